#pragma once
// The seal call and the rewrapping of a stamped CFDI, shared by the sealing
// and stamping steps of the 4.0, 3.3 and 3.2 document classes.
#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class XmlDocument;

// The data-contract namespace of the stamping service's answer records; the
// prefix "ns" stands for it in WrapStampedXml.
inline constexpr const char* kStampServiceDataContractNamespace =
    "http://schemas.datacontract.org/2004/07/Fiscora.Stamping";

// Has the signing component compute the original chain, the seal and the
// certificate text of `XML` with the stylesheet, the key, the certificate and
// the password. True on success: `cadenaOriginal`, `sello` and `certificado`
// receive the results. False otherwise: `errorText` says what failed (the
// component's text, or the description of an error met on the way, or
// "Hubo un error al calcular el sello") and the three results are left as
// they were. Never raises; shows nothing. Writes the activity-log lines
// "CalcularSello: 0" to "CalcularSello: 5" (never the password).
// `documentType` and `version` are passed on to the component as the caller
// gives them; the component itself goes by the document's own version.
bool CalcularSello(const std::string& XML, const std::string& stylesheetPath, const std::string& keyPath,
                   const std::string& certificatePath, const std::string& password, std::string& cadenaOriginal,
                   std::string& sello, std::string& certificado, std::string& errorText, int32_t documentType,
                   const std::string& version);

// The same for a text the caller has already parsed: `doc` is sealed as it
// stands (only read), so the text is not parsed a second time. `logLines`
// says whether the activity log takes lines (ActivityLogTakesLines, read once
// by the caller for the whole seal).
bool CalcularSello(const XmlDocument& doc, const std::string& stylesheetPath, const std::string& keyPath,
                   const std::string& certificatePath, const std::string& password, std::string& cadenaOriginal,
                   std::string& sello, std::string& certificado, std::string& errorText, int32_t documentType,
                   const std::string& version, bool logLines);

// Whether the activity log takes lines now (the host setting
// "CFDILogActivated" is not 0). A seal reads it once for all its lines
// instead of once per line; each read is a host lookup. True when there is no
// engine, so that the first line reports the missing engine.
bool ActivityLogTakesLines();

// Replaces `doc` by a new document made of an XML declaration
// "version='1.0' encoding='utf-8'" and the first cfdi:Comprobante element of
// the given one (moved out of it); nothing else of the given document (its
// declaration, comments, processing instructions, wrapper elements) is kept.
// Raises when `doc` is null or has no cfdi:Comprobante element; `doc` is then
// unchanged. Not for retention documents, whose root is not cfdi:Comprobante.
void WrapStampedXml(std::shared_ptr<XmlDocument>& doc);

} // namespace fiscora
