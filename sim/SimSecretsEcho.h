#pragma once
// A service (or a proxy in front of it) that quotes the run's secrets in its
// answers: the "secrets" fault puts given texts raw into the fields of an
// answer, its headers or the address of a redirect.
#include "sim/SimFaults.h"

#include <map>
#include <string>
#include <vector>

namespace fiscora::sim {

struct SimAnswer;

// The secrets of a "secrets" fault: its text, one secret a line.
std::vector<std::string> SecretsOfEcho(const SimFault& fault);

// The fields the fault fills: its code, names separated by commas; empty
// means every field and the headers (a redirect only when "redirect" is named).
bool EchoFills(const SimFault& fault, const std::string& field);

// The answer with the secrets in each field the fault names: each leaf
// element of an XML answer (its text followed by the secrets; the list of
// "Cancellation_ListResult" gains them as entries), each string value of a
// JSON answer, the whole of any other answer. `headers` gains "Warning" and
// "X-Status-Message" carrying them; a fault naming "redirect" turns the
// answer into a 302 whose "Location" (under `baseUrl`) carries them in its path.
void EchoSecrets(const SimFault& fault, const std::string& baseUrl, SimAnswer& answer,
                 std::map<std::string, std::string>& headers);

} // namespace fiscora::sim
