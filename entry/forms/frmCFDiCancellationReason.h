#pragma once
// The window in which the user chooses the reason of a cancellation and, for
// "01" (replaced by another CFDI), the replacing UUID. Modal; one per host
// thread: the reason chosen last and the caller's flag stay between uses,
// the replacement box starts empty at each showing.
//
// The reasons come from the host's view vwcboCFDiCancellationReason; the
// window preselects the reason chosen last ("01" on the first use); the
// thread's user interface draws the choice and hands the answer back; the
// window checks it (a reason is required, "01" needs a replacing UUID) and
// asks again after a warning. With "01" the user may pick the replacing
// UUID from the host's documents ("&Añadir Folio Fiscal", the search window
// frmCFDIsParaSustitucion).
#include "platform/runtime/UserInterface.h"

#include <string>
#include <vector>

namespace fiscora {

class frmCFDiCancellationReason {
public:
    static frmCFDiCancellationReason& Instance();
    static void Unload();  // the controls go; the public values stay

    // Set by the caller before showing: several CFDI, so "01" is not offered.
    bool MultipleCFDIsToCancel = false;
    // True unless the last showing was accepted.
    bool Cancelled = true;
    // The UUIDs of the documents being cancelled, left out of the search
    // for the replacing CFDI.
    std::vector<std::string> CancelledUUIDs;
    // The code of the reason chosen (kept between uses).
    std::string CancellationReasonID;
    // The replacing UUID (the replacement box).
    std::string txtUUID;

    // Loads the reasons and asks until the answer is accepted or dismissed.
    void Show();
    // The reasons offered at the last showing.
    const std::vector<CancellationReasonOption>& Options() const { return options_; }
    // The entry selected in the list (-1 none).
    int Selected() const { return selected_; }

    // "&Añadir Folio Fiscal": the search window over the host's documents;
    // the UUID of the row chosen goes into the replacement box. Only with
    // the replacement reason selected (the button is disabled otherwise).
    void AddReplacement();
    // The document types the search offers.
    static constexpr const char* kReplacementDocumentTypes = "5, 6, 7, 8, 12, 13, 31, 44, 82, 83";

    // Checks an answer as the accept button does: true when accepted.
    bool Accept(const CancellationReasonAnswer& answer);

private:
    // Selects an entry as the list's change does: the reason becomes the
    // entry's code; any reason but "01" empties the replacement box.
    void SelectEntry(int index);
    std::vector<CancellationReasonOption> options_;
    int selected_ = -1;
};

} // namespace fiscora
