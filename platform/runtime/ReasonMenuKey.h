#pragma once
// The key a person types at the console's menu of cancellation reasons. The
// menu lists each reason under its own code ("02 Comprobante emitido con
// errores sin relación") and takes that code: "02", or "2" for the same
// number. It shows no item numbers, so a key is never read as a position in
// the list: with "01" left out, "2" is still reason 02, never the second
// entry. Anything else is not a key of the menu and is refused.
#include "platform/runtime/UserInterface.h"

#include <string_view>
#include <vector>

namespace fiscora {

struct ReasonMenuKey {
    enum class Kind {
        Chosen,     // `index` is the reason chosen
        Dismissed,  // "0": the menu cancelled
        NotValid,   // no reason of the menu has this key
    };
    Kind kind = Kind::NotValid;
    int index = -1;
};

// Reads `typed` (blanks around it ignored) against the reasons the menu shows;
// Enter alone takes `selected` (the entry preselected, -1 none).
ReasonMenuKey ReadReasonMenuKey(std::string_view typed, const std::vector<CancellationReasonOption>& options,
                                int selected);

// The keys the menu takes, for its prompt and its refusal: "02, 03, 04".
std::string ReasonMenuKeys(const std::vector<CancellationReasonOption>& options);

} // namespace fiscora
