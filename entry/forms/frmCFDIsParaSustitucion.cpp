#include "entry/forms/frmCFDIsParaSustitucion.h"

#include "core/common/ThreadSettings.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <cctype>

namespace fiscora {

namespace {
// Every press of a button is one step; a user interface that never settles
// leaves the window dismissed.
constexpr int kMaxSteps = 1000;
// The title of the search's error messages: the window's caption.
constexpr const char* kSearchTitle = "CFDIs para sustitución";

std::string DayDigits(const DateValue& d) { return Format(Variant(d), "YYYYMMDD"); }

// A cell of the list: Null as the empty text.
std::string Cell(const Variant& v) { return Str(v); }

std::string DateCell(const Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return {};
    if (v.IsDate()) return Format(v, "Medium Date");
    try {
        return Format(Variant(CDate(v)), "Medium Date");
    } catch (const ComError&) {
        return Str(v);
    }
}
} // namespace

DateValue frmCFDIsParaSustitucion::ParseDateBox(const std::string& text) {
    const std::string t = Trim(text);
    bool shape = t.size() == 10 && t[4] == '-' && t[7] == '-';
    for (size_t i = 0; shape && i < t.size(); ++i)
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(t[i]))) shape = false;
    if (shape) {
        const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
        if (y >= 100 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
            const DateValue date = DateSerial(y, m, d);
            // DateSerial rolls 2024-02-30 over into March: such a day is no date.
            if (Format(Variant(date), "YYYY-MM-DD") == t) return date;
        }
    }
    RaiseError(vberr::TypeMismatch, "La fecha '" + text + "' no es válida (aaaa-mm-dd)");
}

std::string frmCFDIsParaSustitucion::SearchStatement(const Filters& f, int dbEngine) {
    if (!IsIdNumber(f.typeCode)) RaiseError(vberr::TypeMismatch, "El tipo de documento '" + f.typeCode + "' no es válido");
    // The date as the text of its eight digits: the formatted column is a
    // text on every engine, so it is compared with a text.
    const std::string format = dbEngine == 1 ? "Format(DateDocument, 'YYYYMMDD')" : "dbo.Format(DateDocument, 'YYYYMMDD')";
    std::string sql = "SELECT * FROM vwOrvanDocumentosParaSustituir WHERE DocumentID > 0";
    sql += " AND DocumentTypeID =" + Trim(f.typeCode);
    if (f.dateFrom) sql += " AND " + format + " >= " + SqlQuote(DayDigits(*f.dateFrom));
    if (f.dateTo) sql += " AND " + format + " <= " + SqlQuote(DayDigits(*f.dateTo));
    if (!f.serie.empty()) sql += " AND FolioPrefix=" + SqlQuote(f.serie);
    if (!f.folio.empty()) sql += " AND Folio=" + SqlQuote(f.folio);
    if (!f.uuid.empty()) sql += " AND UUID Like " + SqlQuote("%" + f.uuid + "%");
    sql += " ORDER BY DocumentID";
    return sql;
}

std::string frmCFDIsParaSustitucion::SelectedUUID() const {
    if (selectedRow_ < 0 || static_cast<size_t>(selectedRow_) >= state_.rows.size()) return {};
    const auto& row = state_.rows[static_cast<size_t>(selectedRow_)];
    return row.size() > 6 ? row[6] : std::string();
}

void frmCFDIsParaSustitucion::Load() {
    ready_ = false;
    Cancelled = true;
    state_ = ReplacementSearchState{};
    selectedRow_ = -1;
    lastStatement_.clear();
    // The caller's list of codes goes into the statement only when it is a
    // list of numbers; otherwise no type is offered.
    if (IsIdList(DocumentTypeID)) {
        // The caller names its types in order of preference: the first one it
        // offers (invoices, for the reason window) is where the window opens.
        const std::string preferred = Trim(Split(DocumentTypeID, ",").front());
        auto dl = RequireQuindleLib()->DataLayer();
        RecordsetRef rs = dl->GetRecordset(
            "SELECT ID as DocumentTypeID, Value as DocumentTypeName FROM vwcboDocumentType WHERE ID in(" +
            DocumentTypeID + ") ORDER BY Value");
        for (; !rs->Eof(); rs->MoveNext()) {
            DocumentTypeOption o{Str(rs->Value("DocumentTypeID")), Str(rs->Value("DocumentTypeName"))};
            if (o.code == preferred) state_.selectedType = static_cast<int>(state_.types.size());
            state_.types.push_back(std::move(o));
        }
        dl->Dispose(rs);
    }
    if (state_.selectedType < 0 && !state_.types.empty()) state_.selectedType = 0;
    // Both date boxes unchecked: no date bound.
    ready_ = true;
    Search();
}

void frmCFDIsParaSustitucion::ApplyControls(const ReplacementSearchAction& a) {
    state_.dateFrom = a.dateFrom;
    state_.dateTo = a.dateTo;
    state_.serie = a.serie;
    state_.folio = a.folio;
    state_.uuid = a.uuid;
}

void frmCFDIsParaSustitucion::Search() {
    if (!ready_) return;
    try {
        state_.rows.clear();
        state_.problem.clear();
        selectedRow_ = -1;
        if (state_.selectedType < 0 || static_cast<size_t>(state_.selectedType) >= state_.types.size()) {
            // No type to filter by: nothing to list.
            state_.noResults = true;
            return;
        }
        auto engine = RequireQuindleLib();
        auto dl = engine->DataLayer();
        Filters f;
        f.typeCode = state_.types[static_cast<size_t>(state_.selectedType)].code;
        if (!state_.dateFrom.empty()) f.dateFrom = ParseDateBox(state_.dateFrom);
        if (!state_.dateTo.empty()) f.dateTo = ParseDateBox(state_.dateTo);
        f.serie = state_.serie;
        f.folio = state_.folio;
        f.uuid = state_.uuid;
        lastStatement_ = SearchStatement(f, dl->DBEngine());
        DoEvents();
        RecordsetRef rs = dl->GetRecordset(lastStatement_, Variant(true), Variant(true));
        if (rs->Eof()) {
            state_.noResults = true;
            dl->Dispose(rs);
            return;
        }
        state_.noResults = false;
        DoEvents();
        for (; !rs->Eof(); rs->MoveNext()) {
            const std::string uuid = Cell(rs->Value("UUID"));
            if (std::any_of(ExcludedUUIDs.begin(), ExcludedUUIDs.end(), [&](const std::string& excluded) {
                    return !excluded.empty() && StrEquals(Trim(excluded), Trim(uuid), vbTextCompare);
                }))
                continue;
            state_.rows.push_back({Cell(rs->Value("DocumentID")), Cell(rs->Value("DocumentTypeName")),
                                   DateCell(rs->Value("DateDocument")), Cell(rs->Value("FolioPrefix")),
                                   Cell(rs->Value("Folio")), Format(engine->GetValue(rs->Value("Total")), "Standard"),
                                   Cell(rs->Value("UUID"))});
        }
        state_.noResults = state_.rows.empty();
        dl->Dispose(rs);
    } catch (const ComError& e) {
        SearchFailed(e.Description());
    } catch (const std::exception& e) {
        SearchFailed(e.what());
    }
}

void frmCFDIsParaSustitucion::SearchFailed(const std::string& why) {
    // The window shows why the list is empty, not that nothing was found.
    state_.rows.clear();
    state_.noResults = true;
    state_.problem = why;
    MsgBox(why, vbInformation, kSearchTitle);
}

void frmCFDIsParaSustitucion::Show() {
    Load();
    using Kind = ReplacementSearchAction::Kind;
    for (int step = 0; step < kMaxSteps; ++step) {
        const ReplacementSearchAction a = CurrentUI().ReplacementSearchStep(state_);
        switch (a.kind) {
        case Kind::Cancel:
            return;
        case Kind::Find:
            ApplyControls(a);
            Search();
            break;
        case Kind::ChangeType:
            ApplyControls(a);
            // Only a different entry changes the selection (and searches).
            if (a.typeIndex >= 0 && static_cast<size_t>(a.typeIndex) < state_.types.size() &&
                a.typeIndex != state_.selectedType) {
                state_.selectedType = a.typeIndex;
                Search();
            }
            break;
        case Kind::Select:
            ApplyControls(a);
            if (a.row < 0 || static_cast<size_t>(a.row) >= state_.rows.size()) {
                MsgBox("Tiene que seleccionar un documento en la lista", vbInformation, "Validación");
                break;
            }
            selectedRow_ = a.row;
            Cancelled = false;
            return;
        }
    }
}

} // namespace fiscora
