// Fetching a 4.0 document's stamped XML again, and opening its files.
#include "cfdi_v40/clsDocument40.h"

namespace fiscora {

bool clsDocument40::RetrieveAllFilesFromCorvantaServer() { return false; }
void clsDocument40::LoadBasicInformation() {}
bool clsDocument40::OpenDocument(std::string&) { return false; }

} // namespace fiscora
