#pragma once
// The signing component: from a document's XML, the stylesheet of its
// original chain and the issuer's CSD (encrypted DER key, DER certificate,
// password) it computes the original chain, the seal and the certificate
// text, or says in its error text what failed.
//
// The seal is RSA PKCS#1 v1.5 over the UTF-8 bytes of the chain, Base64. Its
// digest follows the document's own version (the Version/version attribute of
// its root element): SHA-1 for CFDI 3.2 and earlier and for Retenciones 1.0,
// SHA-256 for CFDI 3.3 and 4.0, Retenciones 2.0 and a root without a version.
// The version text and document type that the caller passes do not choose it:
// callers are known to pass "3.2" for 3.3 documents and the host's setting for
// 4.0 ones.
//
// A chain without data (the stylesheet matched nothing of the document: it is
// of another version or kind) is refused rather than sealed.
//
// Stylesheets (compiled, per path), keys and certificates (per path) stay
// cached until ClearSigningCaches forgets them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Variant.h"
#include "platform/signing/OpenSsl.h"

namespace fiscora {
class XmlDocument;
}

namespace fiscora::signing {

// The result object of ApplySealToDocument. Callers read it by dispatch id
// through Property: 1 seal, 2 certificate, 3 certificate number, 4 original
// chain, 5 error text (empty on success).
struct SealResult {
    std::string Sello;
    std::string Certificado;
    std::string NoCertificado;
    std::string CadenaOriginal;
    std::string Error;
    // Empty for an unknown dispatch id.
    Variant Property(int dispatchId) const;
};

class ISealer {
public:
    virtual ~ISealer() = default;
    // `xml` is the document's text (a String variant; a copy, the caller's
    // text is not touched). Never throws for a failure of the seal itself:
    // the result's Error says what failed and the other texts are empty.
    virtual SealResult ApplySealToDocument(const Variant& xml, const std::string& stylesheetPath,
                                           const std::string& keyPath, const std::string& certificatePath,
                                           const std::string& password, int32_t documentType,
                                           const std::string& version) = 0;
    // The same for a document the caller has already parsed (the sealing
    // steps parse it once for both). The document is only read. By default
    // its text is sealed as above.
    virtual SealResult ApplySealToParsedDocument(const XmlDocument& doc, const std::string& stylesheetPath,
                                                 const std::string& keyPath, const std::string& certificatePath,
                                                 const std::string& password, int32_t documentType,
                                                 const std::string& version);
};

// The OpenSSL/libxslt implementation.
class Sealer : public ISealer {
public:
    SealResult ApplySealToDocument(const Variant& xml, const std::string& stylesheetPath,
                                   const std::string& keyPath, const std::string& certificatePath,
                                   const std::string& password, int32_t documentType,
                                   const std::string& version) override;
    SealResult ApplySealToParsedDocument(const XmlDocument& doc, const std::string& stylesheetPath,
                                         const std::string& keyPath, const std::string& certificatePath,
                                         const std::string& password, int32_t documentType,
                                         const std::string& version) override;
};

// The digest of a document's seal from its root element's local name
// ("Comprobante", "Retenciones") and version text.
SealDigest SealDigestFor(const std::string& rootLocalName, const std::string& versionText);

// Creating the component. The default factory gives a Sealer; a host (or a
// test) may install another. CreateSealer raises error 429 ("ActiveX
// component can't create object") when the factory gives nothing.
using SealerFactory = std::function<std::shared_ptr<ISealer>()>;
void SetSealerFactory(SealerFactory factory);  // an empty function restores the default
std::shared_ptr<ISealer> CreateSealer();

// Forgets the cached keys, certificates and compiled stylesheets.
void ClearSigningCaches();

} // namespace fiscora::signing
