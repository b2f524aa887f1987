// fiscora: the command-line driver of the component on the embedded reference
// host (SQLite) and the local stamping-service simulator.
#include "platform/runtime/Variant.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage() {
    std::cout << "usage: fiscora demo [--db PATH]\n"
                 "  demo   create the embedded demo database and run the main job on it\n";
    return 2;
}

int Demo() {
    std::cout << "Fiscora demo\n"
                 "Built so far: the VB-style runtime.\n"
                 "Not built yet: the reference host and its demo database, the CFDI writers,\n"
                 "sealing, stamping through the simulator, output and mail.\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "demo") return Demo();
    return Usage();
}
