#pragma once
// The seal call, shared by the sealing and stamping steps of the 4.0, 3.3 and
// 3.2 document classes. (The rewrapping of a stamped CFDI, WrapStampedXml, is
// core/output/StampedFiles.h's: the file fetch takes it too.)
#include <cstdint>
#include <string>

namespace fiscora {

class XmlDocument;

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

} // namespace fiscora
