// The steps of core/output/DocumentFiles.h that do not depend on the document
// class, and the 3.x form of the maker's file service.
#include "core/output/DocumentFiles.h"

#include "core/common/RunSecrets.h"
#include "core/common/modBase64.h"
#include "platform/xml/XmlNode.h"

namespace fiscora::output {

// Supplies the steps that bring a stamped CFDI back from the file service: forming the address,
// unpacking the answer, choosing between the stored file and the fetched bytes, and splicing in
// the addenda. FetchStampedFiles calls KeepOrReplaceStampedFile first, reads the file back from
// disk and then passes that text to PlaceFetchedAddenda, so the addenda goes into whichever copy
// was kept.
void KeepOrReplaceStampedFile(const std::string& path, const std::string& fetched, const std::string& uuid) {
    if (FileExists(path)) {
        const std::string stored = ReadFileBytes(path);
        if (IsXmlDocumentText(stored)) {
            const std::string held = UCase(Trim(StampUuidOf(DeclaredXmlText(stored))));
            if (uuid.empty() || held == UCase(Trim(uuid))) return;
            // Another CFDI's stamped file is never written over.
            if (!held.empty())
                RaiseError(vberr::ObjectErrorBase + 0x1322,
                           "El archivo '" + path + "' es de otro CFDI (UUID " + held + "); no se reemplaza");
        }
    }
    // Reached when the file is missing, is no XML, or carries no stamp although `uuid` is given.
    // Checking before the write leaves the stored file untouched by a bad answer.
    if (!IsXmlDocumentText(fetched))
        RaiseError(vberr::ObjectErrorBase + 0x1320, "El archivo que devolvió el servidor no es un XML válido");
    WriteFileBytes(path, fetched);
}

void PlaceFetchedAddenda(std::string& xml, const std::string& addenda, const std::string& checkpointPrefix,
                         const std::string& startTagAttributes) {
    if (addenda.empty()) {
        xml = Replace(Replace(xml, "<cfdi:Addenda/>", ""), "<cfdi:Addenda />", "");
        return;
    }
    // A stored file that already carries its addenda keeps it: a second one
    // would make a document the schema refuses.
    if (xml.find("</cfdi:Addenda>") != std::string::npos) return;
    // `startTagAttributes` is joined straight to the tag name, so it must bring its own leading
    // blank.
    const std::string element = "<cfdi:Addenda" + startTagAttributes + ">" + addenda + "</cfdi:Addenda>";
    if (xml.find("<cfdi:Addenda/>") != std::string::npos) {
        LogActivity(checkpointPrefix + "35");
        xml = Replace(xml, "<cfdi:Addenda/>", element);
    } else if (xml.find("<cfdi:Addenda />") != std::string::npos) {
        LogActivity(checkpointPrefix + "36");
        xml = Replace(xml, "<cfdi:Addenda />", element);
    } else {
        LogActivity(checkpointPrefix + "37");
        // Without a placeholder the element follows the closing Complemento tag; a text lacking
        // that tag stays unchanged.
        xml = Replace(xml, "</cfdi:Complemento>", "</cfdi:Complemento>" + element);
    }
}

// Gives "" both for a text that does not parse and for one without a stamp, so callers cannot tell
// the two apart.
std::string StampUuidOf(const std::string& text) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(kStampedFileDeclaration + WithoutXmlDeclaration(text))) return {};
    // Binds the prefix the query below uses; the stamp is matched by namespace, whatever prefix
    // the file itself has.
    dom->setProperty("SelectionNamespaces", Variant(std::string("xmlns:tfd='http://www.sat.gob.mx/TimbreFiscalDigital'")));
    XmlNodeRef stamp = dom->selectSingleNode("//tfd:TimbreFiscalDigital");
    return stamp ? Str(stamp->getAttribute("UUID")) : std::string();
}

void ReadNormalisedRfc(IHostEngine& engine, int32_t entity, std::string& target) {
    auto data = engine.DataLayer();
    auto rs = data->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" + std::to_string(entity));
    // For example, "abc-010203 xy1" becomes "ABC010203XY1".
    if (!rs->Eof()) target = UCase(Replace(Replace(AsText(rs->Value("OfficialNumber")), "-", ""), " ", ""));
    data->Dispose(rs);
}

// `cfdId` counts only when `uuid` is empty: id 57 then ends the address in "Get/57".
std::string FixedServiceStampedFileAddress(IHostEngine&, const std::string& uuid, int32_t cfdId) {
    return FixedStampingServiceUrl() +
           (uuid.empty() ? "ElectronicInvoicingRestService.svc/Document/Format/Get/" + std::to_string(cfdId)
                         : "ElectronicInvoicingRestService.svc/Document/Format/GetByUUID/" + uuid);
}

std::optional<std::string> ResultDocumentXmlBytes(const ForeignBytes& answer) {
    auto outer = XmlDocument::Create();
    // The stamped file inside is checked by the caller to be the document's own.
    if (!outer->loadXML(answer.BytesToParse()))
        RaiseError(outer->parseError().errorCode, ServiceWords(outer->parseError().reason), "RetrieveAllFilesFromCorvantaServer");
    XmlNodeRef first = outer->documentElement();
    const std::string inner = first ? Windows1252ToUtf8(DecodeBase64(first->text())) : std::string();
    // No inner text means no file, which FetchStampedFiles reports differently from an error.
    if (inner.empty()) return std::nullopt;
    auto result = XmlDocument::Create();
    result->loadXML(inner);
    XmlNodeRef node = result->selectSingleNode("/Result/DocumentXml");
    if (!node) RaiseError(vberr::ObjectVariableNotSet, "La respuesta no contiene /Result/DocumentXml");
    // Unlike the first Base64 layer, this one is returned byte for byte, with no code page
    // conversion.
    const Bytes bytes = DecodeBase64(node->text());
    return std::string(bytes.begin(), bytes.end());
}

} // namespace fiscora::output
