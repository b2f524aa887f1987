#pragma once
// A stop told by the signal that asked for it. The texts of a stop are
// written for Ctrl-C, the key a person presses ("Ctrl-C: el proceso se
// detendrá ...", "terminado con Ctrl-C"); a SIGTERM, sent by the system or
// another program, is named as what it is.
#include <string>

namespace fiscora {

// `text`, written for a Ctrl-C, said of a SIGTERM: "con Ctrl-C" becomes
// "por SIGTERM (señal de terminación)", "otro Ctrl-C" "otra señal", a line
// that opens "Ctrl-C: ..." opens "SIGTERM (señal de terminación): ...", any
// other "Ctrl-C" "SIGTERM".
std::string SigtermWording(const std::string& text);

// `text` as the stop that came tells it: unchanged after a Ctrl-C,
// SigtermWording once a SIGTERM was heard
// (ConsoleUserInterface::TerminationAsked).
std::string StopWording(const std::string& text);

} // namespace fiscora
