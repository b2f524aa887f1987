// File names, print recordset, HTML and PDF of a 4.0 document.
#include "cfdi_v40/clsDocument40.h"

namespace fiscora {

std::string clsDocument40::GetDocumentFileName(std::string& FileExtension) { return "." + FileExtension; }
RecordsetRef clsDocument40::GetDocRecordset(int32_t, int32_t, int32_t) { return nullptr; }
std::string clsDocument40::CreateHTML() { return {}; }
std::string clsDocument40::SDKCreateHTML() { return {}; }
std::string clsDocument40::CreatePDF(std::string&) { return {}; }
bool clsDocument40::SendByMail(bool, const Variant&) { return false; }
void clsDocument40::ExecuteActionsAfterProcess() {}
bool clsDocument40::RetrieveAllFilesFromCorvantaServer() { return false; }
void clsDocument40::LoadBasicInformation() {}
bool clsDocument40::OpenDocument(std::string&) { return false; }

} // namespace fiscora
