#pragma once
// The host's own calls run from the command line: opening the files of
// stamped documents, and an operation of the entry class run by its name.
#include <string>
#include <vector>

namespace fiscora::cli {

// `fiscora open`: the XML, PDF or HTML of each selected document, whatever
// CFDI version it was stamped in, opened with the desktop's program.
// Exit codes: 0 every selected document's file opened, 1 some not (not
// stamped, not found, no program to open it), 2 usage or set-up error.
int OpenCommand(const std::vector<std::string>& args);

// `fiscora call NAME`: the operation of the entry's function table named
// NAME over the selection. Exit codes: 0 the operation answered True, 1 it
// answered False, 2 usage or set-up error (a name the table does not have).
int CallCommand(const std::vector<std::string>& args);

} // namespace fiscora::cli
