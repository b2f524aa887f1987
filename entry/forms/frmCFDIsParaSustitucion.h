#pragma once
// The window in which the user looks up, among the host's documents, the CFDI
// that replaces one being cancelled with the reason "01". Modal; created by
// its caller for one showing: the caller sets `DocumentTypeID`, calls `Show`,
// reads `Cancelled` and, when false, the UUID of the selected row.
//
// The documents come from the host's view vwOrvanDocumentosParaSustituir,
// filtered by document type, a range of document dates, series and folio
// (exact) and part of the UUID. What the user types reaches the statement
// only as quoted SQL text; the date bounds are written in the dialect the
// data layer's DBEngine names. The thread's user interface draws the state
// and hands back the button pressed with the filters as they stand.
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Variant.h"

#include <optional>
#include <string>
#include <vector>

namespace fiscora {

class frmCFDIsParaSustitucion {
public:
    // The filters of one search.
    struct Filters {
        std::string typeCode;              // the document type's code
        std::optional<DateValue> dateFrom;  // lower bound of the document date
        std::optional<DateValue> dateTo;    // upper bound
        std::string serie, folio, uuid;     // as typed; empty: no filter
    };

    // Set by the caller before showing: the document type codes to offer, a
    // comma-separated list of numbers ("5, 6, 7"), the one the window opens
    // on first.
    std::string DocumentTypeID;
    // The UUIDs of the documents being cancelled: never offered (a CFDI does
    // not replace itself).
    std::vector<std::string> ExcludedUUIDs;
    // True unless a row was chosen (the button "Seleccionar").
    bool Cancelled = true;

    // Loads the window (type list, empty filters), searches once and runs
    // the user's steps until a row is chosen or the window is dismissed.
    void Show();

    // What the window shows: types, filters, rows (ID, type, date, series,
    // folio, total, UUID), the "Busqueda sin resultados" panel.
    const ReplacementSearchState& State() const { return state_; }
    // The selected row of the list (-1 none) and its UUID column.
    int SelectedRow() const { return selectedRow_; }
    std::string SelectedUUID() const;
    // The statement of the last search ("" before the first).
    const std::string& LastStatement() const { return lastStatement_; }

    // The search statement for the filters in the dialect of `dbEngine`
    // (1 Jet, any other value SQL Server). Raises for a type code that is not
    // a number.
    static std::string SearchStatement(const Filters& filters, int dbEngine);

    // A date as the date boxes take it ("yyyy-mm-dd"); raises for any other text.
    static DateValue ParseDateBox(const std::string& text);

private:
    void Load();
    void Search();
    void ApplyControls(const ReplacementSearchAction& action);
    void SearchFailed(const std::string& why);

    ReplacementSearchState state_;
    bool ready_ = false;
    int selectedRow_ = -1;
    std::string lastStatement_;
};

} // namespace fiscora
