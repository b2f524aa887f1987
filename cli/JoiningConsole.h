#pragma once
// A console whose result tables may be joined: a command that runs several
// drivers one after the other (a cancellation over several versions' roads,
// a stamp run over several kinds of document) shows one table of every
// document when its last driver ends, each row told as it stands then, so
// the rows say what the command's lines and count say at its end.
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fiscora::cli {

class JoiningConsole : public ConsoleUserInterface {
public:
    using ConsoleUserInterface::ConsoleUserInterface;

    // A run over several roads (one driver each) shows one window after the
    // other: while joined, only the first names its caption and the table
    // waits for the last, so the person reads one table of every document.
    std::shared_ptr<IProgressWindow> ProgressWindow() override {
        auto inner = ConsoleUserInterface::ProgressWindow();
        if (!joined_ || joined_->inner != inner) {
            joined_ = std::make_shared<JoinedWindow>(inner);
            // A stop pressed on the console reaches the driver's window.
            std::weak_ptr<JoinedWindow> weak = joined_;
            inner->SetStopHandler([weak] {
                if (auto w = weak.lock()) w->PressStop();
            });
        }
        return joined_;
    }
    // From now on the windows' tables wait for EndJoinedTable, and their
    // progress counts the `documents` of every window as one run (0: as the
    // windows come). `order` holds a row for each document in the order the
    // run announced them: the one table lists them so, whatever order the
    // windows came in (rows of other keys after them), and a document no
    // window had a row for (dropped before its driver sent anything) gets
    // the one given, told as the rows are.
    void JoinTables(long documents = 0, std::vector<ProgressRow> order = {}) {
        ProgressWindow();
        joined_->joining = true;
        joined_->documents = documents;
        joined_->order = std::move(order);
    }
    // The windows' status line names only the document in course (the
    // status window's): at their end it says nothing, and is not written
    // before the table.
    void StatusLineNamesDocumentInCourse() {
        ProgressWindow();
        joined_->statusNamesDocument = true;
    }
    // The one table of the windows shown since JoinTables.
    void EndJoinedTable() {
        if (!joined_) return;
        joined_->joining = false;
        if (joined_->pending) {
            joined_->pending = false;
            auto& rows = joined_->last.rows;
            std::unordered_map<std::string, std::size_t> places;
            for (const ProgressRow& row : joined_->order) places.emplace(row.key, places.size());
            std::unordered_map<std::string, bool> shown;
            for (const ProgressRow& row : rows) shown[row.key] = true;
            for (const ProgressRow& row : joined_->order)
                if (!shown[row.key]) {
                    shown[row.key] = true;
                    rows.push_back(row);
                }
            const auto place = [&places](const ProgressRow& row) {
                const auto at = places.find(row.key);
                return at == places.end() ? places.size() : at->second;
            };
            std::stable_sort(rows.begin(), rows.end(),
                             [&](const ProgressRow& a, const ProgressRow& b) { return place(a) < place(b); });
            joined_->inner->Draw(joined_->last, joined_->lastEnd);
        }
    }

private:
    struct JoinedWindow : IProgressWindow {
        explicit JoinedWindow(std::shared_ptr<IProgressWindow> window) : inner(std::move(window)) {}
        void Draw(const ProgressState& state, Change change) override {
            const bool ends = change == Change::Closed || (change == Change::Buttons && state.visible && state.closeVisible);
            if (ends && statusNamesDocument && !state.status1.empty()) {
                ProgressState quiet = state;
                quiet.status1.clear();
                Draw(quiet, change);
                return;
            }
            if (!joining) {
                inner->Draw(state, change);
                return;
            }
            // A later driver clears the list for its own rows: the earlier
            // ones' stay in the table, and the later rows count on from them.
            // (A window loaded anew for the next batch starts without rows.)
            if ((change == Change::RowsCleared || (change == Change::Shown && state.rows.empty())) && !seen.empty()) {
                carried.insert(carried.end(), seen.begin(), seen.end());
                seen.clear();
            }
            if (change == Change::RowsCleared && !carried.empty()) return;
            seen = state.rows;
            ProgressState shown = state;
            if (!carried.empty()) {
                shown.rows = carried;
                shown.rows.insert(shown.rows.end(), state.rows.begin(), state.rows.end());
                shown.max1 += static_cast<long>(carried.size());
                shown.value1 += static_cast<long>(carried.size());
            }
            // The place of the document in hand counts over the whole run,
            // on the first window too.
            if (!carried.empty() || documents > 0)
                shown.status1 = CountOnPlace(state.status1, static_cast<long>(carried.size()), documents);
            // One counter over the whole run, not one per window.
            if (documents > shown.max1) shown.max1 = documents;
            // Only the first window names its caption.
            if (change == Change::Shown && shownBefore) shown.caption.clear();
            if (change == Change::Shown) shownBefore = true;
            if (ends) {
                // Kept for the one table at the end.
                last = shown;
                lastEnd = change;
                pending = !shown.rows.empty();
                return;
            }
            inner->Draw(shown, change);
        }
        // The document in hand's place counted on from the earlier windows'
        // rows: "Factura B-2001 (2/3)" after 5 rows is "(7/8)", or "(7/N)"
        // where the run's N documents are known.
        static std::string CountOnPlace(const std::string& status, long before, long documents) {
            const std::size_t open = status.rfind(" (");
            const std::size_t slash = status.rfind('/');
            if (open == std::string::npos || slash == std::string::npos || slash < open || status.empty() ||
                status.back() != ')')
                return status;
            const std::string place = status.substr(open + 2, slash - open - 2);
            const std::string of = status.substr(slash + 1, status.size() - slash - 2);
            if (place.empty() || of.empty() || place.find_first_not_of("0123456789") != std::string::npos ||
                of.find_first_not_of("0123456789") != std::string::npos || place.size() > 9 || of.size() > 9)
                return status;
            return status.substr(0, open) + " (" + std::to_string(std::stol(place) + before) + "/" +
                   std::to_string(std::max(std::stol(of) + before, documents)) + ")";
        }
        std::shared_ptr<IProgressWindow> inner;
        bool joining = false, pending = false, shownBefore = false, statusNamesDocument = false;
        long documents = 0;
        std::vector<ProgressRow> order;
        std::vector<ProgressRow> seen, carried;
        ProgressState last;
        Change lastEnd = Change::Closed;
    };
    std::shared_ptr<JoinedWindow> joined_;
};

} // namespace fiscora::cli
