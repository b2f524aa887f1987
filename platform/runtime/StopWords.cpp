/*
 * Rewords a stop message written for Ctrl-C through an ordered phrase table once a SIGTERM was
 * heard.
 */
#include "platform/runtime/StopWords.h"

#include "platform/runtime/UserInterface.h"

#include <utility>

namespace fiscora {

std::string SigtermWording(const std::string& text) {
    // The order counts: the bare "Ctrl-C" stands last, since run first it would leave "con
    // SIGTERM" and the longer phrases would find nothing.
    static const std::pair<const char*, const char*> kPhrases[] = {
        {"con Ctrl-C", "por SIGTERM (señal de terminación)"},
        {"otro Ctrl-C", "otra señal"},
        {"Otro Ctrl-C", "Otra señal"},
        {"Ctrl-C: ", "SIGTERM (señal de terminación): "},
        {"Ctrl-C", "SIGTERM"},
    };
    std::string out = text;
    for (const auto& [from, to] : kPhrases) {
        const std::string said = from, says = to;
        for (std::size_t at = out.find(said); at != std::string::npos; at = out.find(said, at + says.size()))
            out.replace(at, said.size(), says);
    }
    return out;
}

std::string StopWording(const std::string& text) {
    return ConsoleUserInterface::TerminationAsked() ? SigtermWording(text) : text;
}

} // namespace fiscora
