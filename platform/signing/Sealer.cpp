#include "platform/signing/Sealer.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/CredentialCache.h"
#include "platform/signing/PrivateKey.h"
#include "platform/signing/SigningError.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransformer.h"

namespace fiscora::signing {

Variant SealResult::Property(int dispatchId) const {
    switch (dispatchId) {
    case 1: return Variant(Sello);
    case 2: return Variant(Certificado);
    case 3: return Variant(NoCertificado);
    case 4: return Variant(CadenaOriginal);
    case 5: return Variant(Error);
    default: return Variant();
    }
}

SealDigest SealDigestFor(const std::string& rootLocalName, const std::string& versionText) {
    double version = 0;
    if (!TryParseNumber(versionText, version) || version <= 0) return SealDigest::Sha256;
    if (rootLocalName == "Retenciones") return version < 2.0 ? SealDigest::Sha1 : SealDigest::Sha256;
    return version < 3.3 ? SealDigest::Sha1 : SealDigest::Sha256;
}

namespace {

// The document's own version: "Version" (3.3, 4.0, Retenciones) or "version" (3.2).
std::string RootVersion(const XmlNodeRef& root) {
    for (const char* name : {"Version", "version"}) {
        Variant v = root->getAttribute(name);
        if (v.IsString()) return v.AsString();
    }
    return {};
}

// The certificate number the document names, with the attribute's name:
// "NoCertificado" (3.3, 4.0, Retenciones 2.0), "noCertificado" (3.2) or
// "NumCert" (Retenciones 1.0). Empty texts when it names none.
std::pair<std::string, std::string> NamedCertificateNumber(const XmlNodeRef& root) {
    for (const char* name : {"NoCertificado", "noCertificado", "NumCert"}) {
        Variant v = root->getAttribute(name);
        if (v.IsString()) return {name, v.AsString()};
    }
    return {"NoCertificado", {}};
}

// The file a path names on this machine (names matched without regard to
// case). A batch names the same few files on every seal: a name that resolved
// to an existing file is remembered on the thread; the checks that follow
// (the stylesheet is there, the credential's file is unchanged) still look
// at the file itself each time.
std::string Native(const std::string& path) {
    if (path.empty()) return path;
    thread_local std::map<std::string, std::string> resolved;
    if (auto it = resolved.find(path); it != resolved.end()) return it->second;
    std::string native = ResolvePath(path);
    std::error_code ec;
    if (std::filesystem::exists(native, ec)) resolved.emplace(path, native);
    return native;
}

SealResult SealParsed(const XmlDocument& doc, const std::string& stylesheetPath, const std::string& keyPath,
                      const std::string& certificatePath, const std::string& password);

SealResult Seal(const Variant& xml, const std::string& stylesheetPath, const std::string& keyPath,
                const std::string& certificatePath, const std::string& password) {
    if (!xml.IsString() || xml.AsString().empty()) throw SigningError("No se recibió el XML del documento.");

    auto doc = XmlDocument::Create();
    doc->setPreserveWhiteSpace(true);
    if (!doc->loadXML(xml.AsString())) {
        throw SigningError("El XML del documento no es válido: " + doc->parseError().reason);
    }
    return SealParsed(*doc, stylesheetPath, keyPath, certificatePath, password);
}

SealResult SealParsed(const XmlDocument& doc, const std::string& stylesheetPath, const std::string& keyPath,
                      const std::string& certificatePath, const std::string& password) {
    XmlNodeRef root = doc.documentElement();
    if (!root) throw SigningError("El XML del documento no tiene elemento raíz.");
    SealDigest digest = SealDigestFor(root->baseName(), RootVersion(root));

    // The paths may come in the host's Windows form; they are matched on this
    // machine as the component's other files are.
    const std::string xslt = Native(stylesheetPath);
    std::error_code ec;
    if (xslt.empty() || !std::filesystem::is_regular_file(xslt, ec)) {
        throw SigningError("No se encontró la hoja de estilo de la cadena original '" + stylesheetPath + "'.");
    }
    SealResult out;
    try {
        out.CadenaOriginal = XsltTransformer::Transform(xslt, doc);
    } catch (const ComError& e) {
        throw SigningError("Error en la hoja de estilo de la cadena original '" + stylesheetPath + "': " +
                           e.Description());
    }

    // A stylesheet of another version or document kind matches nothing and
    // leaves only its separators ("|||"): sealing that would give a seal
    // that no receiver can verify against the document.
    if (out.CadenaOriginal.find_first_not_of("| \t\r\n") == std::string::npos) {
        throw SigningError("La hoja de estilo '" + stylesheetPath +
                           "' no produjo la cadena original del documento: no corresponde a su versión o tipo.");
    }

    auto cert = CredentialCache::Shared().Cert(Native(certificatePath));
    auto key = CredentialCache::Shared().Key(Native(keyPath), password);
    if (!cert->Matches(*key)) {
        throw SigningError("La llave privada '" + keyPath + "' no corresponde al certificado '" + certificatePath + "'.");
    }
    // The document names the certificate it is sealed with: under another
    // number the seal verifies, but every validator refuses the document.
    const auto [numberAttribute, number] = NamedCertificateNumber(root);
    if (number != cert->Number()) {
        throw SigningError("El certificado '" + certificatePath + "' tiene el n\xC3\xBAmero " + cert->Number() +
                           " y el documento indica " + numberAttribute + "=\"" + number +
                           "\": el documento no se sella con otro certificado que el que indica.");
    }
    out.Sello = Base64Encode(key->Sign(out.CadenaOriginal, digest));
    out.Certificado = cert->Base64();
    out.NoCertificado = cert->Number();
    return out;
}

std::mutex gFactoryMutex;
SealerFactory gFactory;

// Runs one seal, turning every failure into the result's error text.
template <class F>
SealResult Reported(F&& seal) {
    try {
        return seal();
    } catch (const SigningError& e) {
        SealResult failed;
        failed.Error = e.what();
        return failed;
    } catch (const ComError& e) {
        SealResult failed;
        failed.Error = "Error al calcular el sello: " + e.Description();
        return failed;
    } catch (const std::exception& e) {
        SealResult failed;
        failed.Error = std::string("Error al calcular el sello: ") + e.what();
        return failed;
    }
}

} // namespace

SealResult ISealer::ApplySealToParsedDocument(const XmlDocument& doc, const std::string& stylesheetPath,
                                              const std::string& keyPath, const std::string& certificatePath,
                                              const std::string& password, int32_t documentType,
                                              const std::string& version) {
    return ApplySealToDocument(Variant(doc.xml()), stylesheetPath, keyPath, certificatePath, password, documentType,
                               version);
}

SealResult Sealer::ApplySealToDocument(const Variant& xml, const std::string& stylesheetPath,
                                       const std::string& keyPath, const std::string& certificatePath,
                                       const std::string& password, int32_t /*documentType*/,
                                       const std::string& /*version*/) {
    return Reported([&] { return Seal(xml, stylesheetPath, keyPath, certificatePath, password); });
}

SealResult Sealer::ApplySealToParsedDocument(const XmlDocument& doc, const std::string& stylesheetPath,
                                             const std::string& keyPath, const std::string& certificatePath,
                                             const std::string& password, int32_t /*documentType*/,
                                             const std::string& /*version*/) {
    return Reported([&] { return SealParsed(doc, stylesheetPath, keyPath, certificatePath, password); });
}

void SetSealerFactory(SealerFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

std::shared_ptr<ISealer> CreateSealer() {
    SealerFactory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        factory = gFactory;
    }
    if (!factory) return std::make_shared<Sealer>();
    auto sealer = factory();
    if (!sealer) RaiseError(vberr::CantCreateObject);
    return sealer;
}

void ClearSigningCaches() {
    CredentialCache::Shared().Clear();
    XsltTransformer::ClearCache();
}

} // namespace fiscora::signing
