// The replacement search window: the statement each filter builds, the rows
// it finds on the host's database, the selection check, and the search
// reached from the reason window's "&Añadir Folio Fiscal".
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "entry/forms/frmCFDIsParaSustitucion.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <set>

namespace fiscora::test {
namespace {

using Kind = ReplacementSearchAction::Kind;

// Builds a search step for the queue. Arguments run series, folio, UUID, from, to, and one left
// out stays an empty string, which sets no condition. Find("", "2001") therefore filters on the
// folio alone. Dates are the raw text of the date boxes, so a test can also pass a day that does
// not exist.
ReplacementSearchAction Find(std::string serie = {}, std::string folio = {}, std::string uuid = {},
                             std::string from = {}, std::string to = {}) {
    ReplacementSearchAction a;
    a.kind = Kind::Find;
    a.serie = std::move(serie);
    a.folio = std::move(folio);
    a.uuid = std::move(uuid);
    a.dateFrom = std::move(from);
    a.dateTo = std::move(to);
    return a;
}
// The index counts into the `types` of the drawn state, so it depends on the order in which the
// window lists them. The series travels along because changing the type also runs a search; the
// other filters of this step stay empty.
ReplacementSearchAction ChangeType(int index, std::string serie = {}) {
    ReplacementSearchAction a;
    a.kind = Kind::ChangeType;
    a.typeIndex = index;
    a.serie = std::move(serie);
    return a;
}
// The row is a zero-based index into the rows drawn last, and -1 stands for pressing the button
// with no row chosen.
ReplacementSearchAction Select(int row) {
    ReplacementSearchAction a;
    a.kind = Kind::Select;
    a.row = row;
    return a;
}

// Compares whole statements without running them, so the order of the conditions, the blanks and
// the closing ORDER BY are all fixed here. A filter left empty must add no text.
TEST(ReplacementSearchStatement, EachFilterAndDialect) {
    using F = frmCFDIsParaSustitucion::Filters;
    // The uneven blanks around the equals sign belong to the expected text, since the comparison
    // is exact.
    const std::string base = "SELECT * FROM vwOrvanDocumentosParaSustituir WHERE DocumentID > 0 AND DocumentTypeID =5";
    const std::string order = " ORDER BY DocumentID";
    const DateValue jan31 = DateSerial(2024, 1, 31), feb2 = DateSerial(2024, 2, 2);
    struct Case {
        const char* name;
        F filters;
        int dbEngine;
        std::string expected;
    };
    // The filters stand in the order type, from, to, series, folio, UUID. Engine 1 expects a plain
    // Format, while 0 and 2 expect dbo.Format. Quotes are doubled inside the literal: the series
    // A' OR '1'='1 becomes 'A'' OR ''1''=''1', and a lone quote as UUID becomes '%''%', still one
    // pattern between its two percent signs.
    const std::vector<Case> cases = {
        {"type only", F{"5", {}, {}, "", "", ""}, 1, base + order},
        {"lower date, Jet", F{"5", jan31, {}, "", "", ""}, 1,
         base + " AND Format(DateDocument, 'YYYYMMDD') >= '20240131'" + order},
        {"upper date only, SQL Server", F{"5", {}, feb2, "", "", ""}, 2,
         base + " AND dbo.Format(DateDocument, 'YYYYMMDD') <= '20240202'" + order},
        {"both dates, SQL Server", F{"5", jan31, feb2, "", "", ""}, 0,
         base + " AND dbo.Format(DateDocument, 'YYYYMMDD') >= '20240131' AND dbo.Format(DateDocument, 'YYYYMMDD') <= "
                "'20240202'" + order},
        {"series, folio, part of the UUID", F{"5", {}, {}, "A", "1002", "3F2A"}, 1,
         base + " AND FolioPrefix='A' AND Folio='1002' AND UUID Like '%3F2A%'" + order},
        {"quotes typed stay text", F{"5", {}, {}, "A' OR '1'='1", "1'; DROP TABLE docDocument; --", "'"}, 1,
         base + " AND FolioPrefix='A'' OR ''1''=''1' AND Folio='1''; DROP TABLE docDocument; --' AND UUID Like "
                "'%''%'" + order},
        {"everything", F{"5", jan31, feb2, "B", "7", "ab"}, 1,
         base + " AND Format(DateDocument, 'YYYYMMDD') >= '20240131' AND Format(DateDocument, 'YYYYMMDD') <= "
                "'20240202' AND FolioPrefix='B' AND Folio='7' AND UUID Like '%ab%'" + order},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frmCFDIsParaSustitucion::SearchStatement(c.filters, c.dbEngine), c.expected);
    }
    // A type code is a number or nothing reaches the statement.
    EXPECT_THROW(frmCFDIsParaSustitucion::SearchStatement(F{"5 OR 1=1", {}, {}, "", "", ""}, 1), ComError);
    // The date boxes take real days only.
    EXPECT_EQ(frmCFDIsParaSustitucion::ParseDateBox("2024-02-29"), DateSerial(2024, 2, 29));
    // The first two have the right shape but name no real day, and must throw instead of rolling
    // over into the next month or year. The others break the shape: another order, no separators,
    // empty, a month of one digit.
    for (const char* bad : {"2024-02-30", "2024-13-01", "31/01/2024", "20240131", "", "2024-1-31"})
        EXPECT_THROW(frmCFDIsParaSustitucion::ParseDateBox(bad), ComError) << bad;
}

// Reduces the host to two stamped invoices, A 1002 and B 2001, so a test can state the complete
// set of UUIDs a search must return. This relies on the search leaving out documents that have
// DeletedOn set: if it listed them, even the unfiltered cases would fail.
class ReplacementSearch : public CancelWorkflow {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, because the lines below already use the host's
        // database through its helpers.
        CancelWorkflow::SetUp();
        a = Id("A", "1002");
        b = Id("B", "2001");
        // Both documents need a UUID before any test runs, since the expected results are compared
        // by UUID. The ids go in as one comma-separated list.
        Stamp(std::to_string(a) + "," + std::to_string(b));
        // Only these two stand among the host's documents.
        Sql("UPDATE docDocument SET DeletedOn = '2026-01-01 00:00:00' WHERE DocumentID NOT IN (" + std::to_string(a) +
            "," + std::to_string(b) + ")");
        // Read from the host instead of written as a number, and kept as text because the window's
        // DocumentTypeID takes text, either one code or a list of them.
        invoiceType = Doc(a, "DocumentTypeID");
        // Tests that open the window with this one code expect to see both documents. If the types
        // differed, this fatal check would keep the test body from running at all.
        ASSERT_EQ(Doc(b, "DocumentTypeID"), invoiceType);
    }
    // The UUIDs of the rows of a drawn state.
    static std::set<std::string> Uuids(const ReplacementSearchState& s) {
        std::set<std::string> out;
        // Cell 6 holds the UUID, as the test of the list's columns confirms. Collecting into a set
        // ignores the order of the rows, but it also hides a row listed twice.
        for (const auto& r : s.rows) out.insert(r.at(6));
        return out;
    }
    // Looks the position up by code because the list is ordered by name, so an index written into
    // a test would shift with the names. Returns -1 when the code is not offered, which ChangeType
    // would pass on as no entry.
    static int TypeIndex(const ReplacementSearchState& s, const std::string& code) {
        for (size_t i = 0; i < s.types.size(); ++i)
            if (s.types[i].code == code) return static_cast<int>(i);
        return -1;
    }
    // Lets SQLite shift the document's own date by a text such as "+1 day" and drop the time. The
    // result has the year-month-day form the date boxes accept, and it doesn't depend on the day
    // the test runs.
    std::string Day(int32_t doc, const std::string& shift) {
        return Str(engine->DataLayer()->ExecuteScalar("SELECT date(DateDocument, '" + shift +
                                                      "') FROM docDocument WHERE DocumentID = " + std::to_string(doc)));
    }
    // Document ids: `a` is the one of series A, `b` the one of series B. Both are 0 until SetUp
    // has looked them up.
    int32_t a = 0, b = 0;
    std::string invoiceType;
};

// Runs the whole table through a single opening of the window, so it also shows that one search
// leaves nothing behind for the next. State 0 is the window as it opens, and state i + 1 is the
// result of case i.
TEST_F(ReplacementSearch, FiltersFindTheRightRowsOnTheHost) {
    const std::string ua = Uuid(a), ub = Uuid(b);
    // All three days are taken from document `a`. The date cases expect both documents together,
    // so they hold only while `b` carries the same day.
    const std::string today = Day(a, "+0 day"), tomorrow = Day(a, "+1 day"), yesterday = Day(a, "-1 day");
    struct Case {
        const char* name;
        ReplacementSearchAction action;
        std::set<std::string> found;
    };
    // substr(9, 9) skips the first group of eight characters and its hyphen, then takes groups two
    // and three with the hyphen between them, which shows that a match may begin inside the UUID.
    // Using the same day as both limits still finds B, so both limits are inclusive. The last case
    // repeats the first to show that the empty results before it don't stick.
    const std::vector<Case> cases = {
        {"no filter", Find(), {ua, ub}},
        {"series", Find("A"), {ua}},
        {"folio", Find("", "2001"), {ub}},
        {"part of the UUID", Find("", "", ua.substr(9, 9)), {ua}},
        {"from the documents' day", Find("", "", "", today), {ua, ub}},
        {"from the next day", Find("", "", "", tomorrow), {}},
        {"up to the documents' day", Find("", "", "", "", today), {ua, ub}},
        {"up to the day before", Find("", "", "", "", yesterday), {}},
        {"within the day, series B", Find("B", "", "", today, today), {ub}},
        {"quote in the series", Find("A' OR '1'='1"), {}},
        {"quote in the folio", Find("", "1002'; DROP TABLE docDocument; --"), {}},
        {"quote in the UUID", Find("", "", "'"), {}},
        {"everything again", Find(), {ua, ub}},
    };
    // The steps must be queued before Show, which works through them and returns once the queue is
    // empty.
    for (const auto& c : cases) ui->QueueReplacementSearch(c.action);
    frmCFDIsParaSustitucion window;
    window.DocumentTypeID = invoiceType;
    window.Show();
    // No step selected a row, so running out of steps counts as dismissing the window.
    EXPECT_TRUE(window.Cancelled);
    // Typed quotes broke nothing: no error box, the host's table is still there.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox")[0].text;
    EXPECT_EQ(Doc(a, "Folio"), "1002");

    const auto& draws = ui->ReplacementSearchDraws();
    // Thirteen cases give fourteen states: one on opening and one after each search. The check is
    // fatal because the loop below indexes up to cases.size().
    ASSERT_EQ(draws.size(), cases.size() + 1);
    // A list of one code preselects its type and the window opens searched.
    ASSERT_EQ(draws[0].types.size(), 1u);
    EXPECT_EQ(draws[0].selectedType, 0);
    EXPECT_EQ(Uuids(draws[0]), (std::set<std::string>{ua, ub}));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Uuids(draws[i + 1]), cases[i].found);
        // The flag for an empty result has to agree with the rows in both directions, raised when
        // nothing is found and lowered again by the next search that finds something.
        EXPECT_EQ(draws[i + 1].noResults, cases[i].found.empty());
    }
}

// Fixes the order and the format of the seven cells of a row. The helper that collects UUIDs
// depends on this order.
TEST_F(ReplacementSearch, RowsShowTheListsColumns) {
    frmCFDIsParaSustitucion window;
    window.DocumentTypeID = invoiceType;
    ui->QueueReplacementSearch(Find("A"));
    window.Show();
    // The last state is the one after the search for series A, the opening state having listed
    // both documents.
    const auto& shown = ui->ReplacementSearchDraws().back();
    ASSERT_EQ(shown.rows.size(), 1u);
    const auto& row = shown.rows[0];
    EXPECT_EQ(row[0], std::to_string(a));
    EXPECT_EQ(row[1], shown.types[0].name);
    // The expected text is made from the stored date with the same Format function, so the test
    // checks that "Medium Date" is the format used without spelling out month names. The total
    // below is handled likewise with "Standard".
    EXPECT_EQ(row[2], Format(Variant(CDate(engine->DLookup("DateDocument", "docDocument", "DocumentID=" + std::to_string(a)))),
                             "Medium Date"));
    EXPECT_EQ(row[3], "A");
    EXPECT_EQ(row[4], "1002");
    EXPECT_EQ(row[5], Format(CDbl(engine->DLookup("Total", "docDocument", "DocumentID=" + std::to_string(a))), "Standard"));
    EXPECT_EQ(row[6], Uuid(a));
}

TEST_F(ReplacementSearch, TypeListOfTheReasonWindowAndTypeChange) {
    frmCFDIsParaSustitucion window;
    // Here the window gets the reason window's own list of type codes, where most other tests pass
    // a single code.
    window.DocumentTypeID = frmCFDiCancellationReason::kReplacementDocumentTypes;
    // The window opens on the caller's first type (invoices), not on the
    // first by name (Carta Porte), which has no documents.
    ui->QueueReplacementSearch(ChangeType(-2));  // no entry: nothing changes
    window.Show();
    // A copy, not a reference: the second Show below adds more states, and `first` must not depend
    // on where the recorder keeps them.
    const auto first = ui->ReplacementSearchDraws().at(0);
    ASSERT_EQ(first.types.size(), 10u);
    EXPECT_EQ(first.types[0].name, "Carta Porte");
    const int invoices = TypeIndex(first, invoiceType);
    ASSERT_GE(invoices, 0);
    // The preselected entry follows the order of the caller's codes, although the entries
    // themselves are shown by name, with Carta Porte first.
    EXPECT_EQ(first.selectedType, invoices);
    EXPECT_FALSE(first.rows.empty());
    EXPECT_FALSE(first.noResults);

    // Changing the type searches again with the filters as they stand.
    ui->QueueReplacementSearch(ChangeType(0, "B"));
    // The step before this one moves to entry 0, which has no documents, with the same series.
    // Coming back to invoices must therefore run a new search, otherwise Select(0) would have no
    // row to take.
    ui->QueueReplacementSearch(ChangeType(invoices, "B"));
    ui->QueueReplacementSearch(Select(0));
    // The same window object is shown a second time, so its result must come from this run and
    // replace the dismissal that ended the first one.
    window.Show();
    const auto& draws = ui->ReplacementSearchDraws();
    // Selecting closes the window without drawing it again, so the last state is still the list
    // the row was chosen from.
    EXPECT_EQ(Uuids(draws.back()), std::set<std::string>{Uuid(b)});
    EXPECT_FALSE(draws.back().noResults);
    EXPECT_FALSE(window.Cancelled);
    EXPECT_EQ(window.SelectedUUID(), Uuid(b));
}

// Selects three times and expects two refusals. After each refusal the window stays open and goes
// on with the next step, so the final Select(0) can still succeed with the row of series A.
TEST_F(ReplacementSearch, SelectingNeedsARow) {
    frmCFDIsParaSustitucion window;
    window.DocumentTypeID = invoiceType;
    ui->QueueReplacementSearch(Select(-1));
    ui->QueueReplacementSearch(Find("Z"));
    ui->QueueReplacementSearch(Select(0));  // the list is empty now
    ui->QueueReplacementSearch(Find("A"));
    ui->QueueReplacementSearch(Select(0));
    window.Show();
    // The first box comes from row -1 and the second from row 0 of the emptied list. An index that
    // was valid in the earlier list must not reach a row that is no longer shown.
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.title, "Validación");
        EXPECT_EQ(box.text, "Tiene que seleccionar un documento en la lista");
        EXPECT_EQ(box.icon, vbInformation);
    }
    EXPECT_FALSE(window.Cancelled);
    EXPECT_EQ(window.SelectedUUID(), Uuid(a));

    // Dismissed: nothing handed back.
    frmCFDIsParaSustitucion again;
    again.DocumentTypeID = invoiceType;
    // Nothing is queued for this second window, so it closes as dismissed, and the UUID chosen in
    // the first one must not turn up here.
    again.Show();
    EXPECT_TRUE(again.Cancelled);
    EXPECT_EQ(again.SelectedUUID(), "");
}

TEST_F(ReplacementSearch, SearchErrorsAreShownAndTheWindowStaysOpen) {
    frmCFDIsParaSustitucion window;
    window.DocumentTypeID = invoiceType;
    // The shape is right but February has no such day, so the error arises inside the search,
    // after the window has opened. The next step leaves the date empty and must succeed.
    ui->QueueReplacementSearch(Find("", "", "", "2024-02-30"));
    ui->QueueReplacementSearch(Find("A"));
    ui->QueueReplacementSearch(Select(0));
    window.Show();
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "CFDIs para sustitución");
    EXPECT_EQ(boxes[0].icon, vbInformation);
    // The message has to repeat the text as typed, so the user can tell which box it speaks of.
    EXPECT_NE(boxes[0].text.find("2024-02-30"), std::string::npos);
    EXPECT_EQ(window.SelectedUUID(), Uuid(a));
    // The window says why its list is empty until a search runs again.
    const auto& draws = ui->ReplacementSearchDraws();
    // Opening, failed search, repeated search; the selection that follows draws nothing. The
    // problem text is empty, then equal to the message box, then empty again.
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].problem, "");
    EXPECT_EQ(draws[1].problem, boxes[0].text);
    EXPECT_TRUE(draws[1].rows.empty());
    EXPECT_EQ(draws[2].problem, "");
}

// The documents being cancelled are never offered as their replacement, in
// any spelling of their UUID; a list left with none of them says so.
TEST_F(ReplacementSearch, TheDocumentsBeingCancelledAreNotOffered) {
    struct Case {
        const char* name;
        std::vector<std::string> excluded;
        std::set<std::string> found;
    };
    // Case and surrounding blanks are ignored when UUIDs are compared. An empty entry, as a
    // document without a UUID would give, excludes neither document instead of matching them both.
    const std::vector<Case> cases = {
        {"one of the two", {Uuid(a)}, {Uuid(b)}},
        {"lower case, spaces", {" " + LCase(Uuid(b)) + " "}, {Uuid(a)}},
        {"both", {Uuid(a), Uuid(b)}, {}},
        {"none without a UUID", {""}, {Uuid(a), Uuid(b)}},
    };
    for (const auto& c : cases) {
        frmCFDIsParaSustitucion window;
        window.DocumentTypeID = invoiceType;
        window.ExcludedUUIDs = c.excluded;
        window.Show();
        // States pile up across the windows of this loop, so the last one belongs to the current
        // case. With no step queued, it is the window's opening state.
        const auto& shown = ui->ReplacementSearchDraws().back();
        EXPECT_EQ(Uuids(shown), c.found) << c.name;
        EXPECT_EQ(shown.noResults, c.found.empty()) << c.name;
    }
}

// The text begins with a valid code, but the list is refused as a whole instead of being cut down
// to its numeric part. The empty LastStatement shows that no search was even built.
TEST_F(ReplacementSearch, TypeListThatIsNoListOfNumbersOffersNothing) {
    frmCFDIsParaSustitucion window;
    window.DocumentTypeID = "5) OR (1=1";
    // With no rows there is nothing to take, so this selection can't close the window with a
    // result, and it ends as cancelled.
    ui->QueueReplacementSearch(Select(0));
    window.Show();
    const auto& first = ui->ReplacementSearchDraws().at(0);
    EXPECT_TRUE(first.types.empty());
    EXPECT_TRUE(first.rows.empty());
    EXPECT_TRUE(first.noResults);
    EXPECT_EQ(window.LastStatement(), "");
    EXPECT_TRUE(window.Cancelled);
}

// ---- The reason window ----------------------------------------------------------------

class ReasonWindow : public ReplacementSearch {
protected:
    // Instance() hands out one shared window, whose remembered reason and multiple flag outlive a
    // test. Without this reset, the reason chosen in one test would be preselected in the next.
    void SetUp() override {
        ReplacementSearch::SetUp();
        frmCFDiCancellationReason::Instance().CancellationReasonID.clear();
        frmCFDiCancellationReason::Instance().MultipleCFDIsToCancel = false;
    }
    // Unload alone is not enough: the second-use test shows that the remembered reason survives
    // it. It is therefore cleared separately before the base fixture is taken down.
    void TearDown() override {
        frmCFDiCancellationReason::Unload();
        frmCFDiCancellationReason::Instance().CancellationReasonID.clear();
        ReplacementSearch::TearDown();
    }
    // An answer given in the reason window, with the reason and the text in the UUID box. With
    // `search` true it stands for pressing the add button instead of confirming.
    static CancellationReasonAnswer Answer(std::string reason, std::string uuid = {}, bool search = false) {
        CancellationReasonAnswer r;
        r.cancelled = false;
        r.reasonId = std::move(reason);
        r.replacementUuid = std::move(uuid);
        r.searchReplacement = search;
        return r;
    }
    // The reason selected when the window asked the n-th time.
    std::string Preselected(size_t n) {
        // Translates the selected position into its code, because positions shift when "01" is not
        // among the options. A negative position means nothing is selected.
        const auto& p = ui->ReasonPrompts().at(n);
        return p.selected < 0 ? std::string("none") : p.options.at(static_cast<size_t>(p.selected)).code;
    }
};

TEST_F(ReasonWindow, SecondUsePreselectsTheReasonChosenFirst) {
    auto& w = frmCFDiCancellationReason::Instance();
    ui->QueueCancellationReason(Answer("03"));
    w.Show();
    ASSERT_FALSE(w.Cancelled);
    // First use: nothing chosen for the person, least of all "01", which needs a replacing UUID.
    EXPECT_EQ(Preselected(0), "none");
    // Closes the window between two uses. The reason chosen must survive this, which the next Show
    // proves.
    frmCFDiCancellationReason::Unload();

    w.Show();  // dismissed
    EXPECT_EQ(Preselected(1), "03");
    EXPECT_TRUE(w.Cancelled);
    // Dismissing the window keeps the remembered reason and does not clear it.
    EXPECT_EQ(w.CancellationReasonID, "03");

    // Several CFDI: "01" is not offered, so nothing is preselected on a first use.
    w.CancellationReasonID.clear();
    w.MultipleCFDIsToCancel = true;
    w.Show();
    EXPECT_EQ(Preselected(2), "none");
    for (const auto& o : ui->ReasonPrompts().at(2).options) EXPECT_NE(o.code, "01");
}

TEST_F(ReasonWindow, AddButtonTakesTheUuidOfTheRowChosen) {
    // Goes through the shared window four times: once to learn the position of invoices, then with
    // a choice, with a search left without one, and with a reason that has no search.
    auto& w = frmCFDiCancellationReason::Instance();
    ui->QueueCancellationReason(Answer("01", "typed", true));
    // The search opens on the first type by name; the user picks invoices, series A.
    ui->QueueReplacementSearch(ChangeType(-1));
    ui->QueueReplacementSearch(Select(-1));
    w.Show();  // the search's first step is drawn; the queue then runs dry
    // Fatal, because the next line reads the first recorded state.
    ASSERT_FALSE(ui->ReplacementSearchDraws().empty());
    const int invoices = TypeIndex(ui->ReplacementSearchDraws()[0], invoiceType);
    frmCFDiCancellationReason::Unload();
    ui->ClearCalls();

    // Prompts are counted from here on, so the checks below don't depend on how many the pass
    // above has left.
    const size_t prompts = ui->ReasonPrompts().size();
    // The steps in order: the button opens the search, the type and series leave one row, that row
    // is taken, and the reason window asks again and is confirmed with the UUID it now shows. That
    // makes two prompts.
    ui->QueueCancellationReason(Answer("01", "typed", true));
    ui->QueueReplacementSearch(ChangeType(invoices, "A"));
    ui->QueueReplacementSearch(Select(0));
    ui->QueueCancellationReason(Answer("01", Uuid(a)));
    w.Show();
    // The box shows the UUID picked, exactly as the list showed it.
    ASSERT_EQ(ui->ReasonPrompts().size(), prompts + 2);
    // This is the box as it stood when the window asked the second time, before the queued
    // confirmation. "typed" must have been replaced by then.
    EXPECT_EQ(ui->ReasonPrompts()[prompts + 1].replacementUuid, Uuid(a));
    EXPECT_FALSE(w.Cancelled);
    EXPECT_EQ(w.CancellationReasonID, "01");
    EXPECT_EQ(w.txtUUID, Uuid(a));
    frmCFDiCancellationReason::Unload();

    // A search left without a choice leaves the box as the user typed it.
    const size_t before = ui->ReasonPrompts().size();
    ui->QueueCancellationReason(Answer("01", "typed", true));
    w.Show();  // the search is cancelled, the reason window then dismissed
    // Two prompts again: the one answered with the button, and the one after the search was left.
    ASSERT_EQ(ui->ReasonPrompts().size(), before + 2);
    EXPECT_EQ(ui->ReasonPrompts()[before + 1].replacementUuid, "typed");

    // The button belongs to "01" only: with another reason no search opens.
    frmCFDiCancellationReason::Unload();
    const size_t searches = ui->ReplacementSearchDraws().size();
    ui->QueueCancellationReason(Answer("02", "", true));
    w.Show();
    EXPECT_EQ(ui->ReplacementSearchDraws().size(), searches);
    // "01" was the reason chosen before, so a last prompt showing "02" means the window asked
    // again after the button and kept the selection just made.
    EXPECT_EQ(Preselected(ui->ReasonPrompts().size() - 1), "02");
}

} // namespace
} // namespace fiscora::test
