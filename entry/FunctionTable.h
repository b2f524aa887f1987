#pragma once
// The names of the operations `clsMain::ExecuteFunction` runs, in its
// table's order (entry/clsMain_Functions.cpp), for a caller that offers them.
#include <string>
#include <vector>

namespace fiscora {

std::vector<std::string> FunctionTableNames();

} // namespace fiscora
