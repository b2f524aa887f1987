// The host's own writes on a database of 10,000 documents, with the run's
// selection aid kept (host/HostPendingMarks.h) and without any: recording a
// stamp (a row's status and UUID, as the host's UPDATE writes them),
// issuing a document with its row (each through one prepared statement and
// with its SQL parsed per statement), and cancelling a document and issuing
// it again. Per iteration 10,000 writes in one transaction, rolled back;
// compare the CPU column of "kept" with "none". The host's long transactions
// where one trigger-bearing statement's journal passes SQLite's 64 KiB (the
// issue inside a savepoint, a row saved whole, a packed database) run with
// the connection's temporary storage as SQLite's default (a file, as before)
// and as the connection sets it (memory). "writes/doc": write calls of the
// process a document (the journal's file, the log's pages).
//   ./build/tests/bench/bench_host_writes
#include "host/HostDemo.h"
#include "host/HostPendingMarks.h"
#include "platform/db/SqliteConnection.h"
#include "tests/support/OlderHostLayout.h"
#include "tests/support/StampedHistory.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace fiscora;

constexpr int kDocuments = 10000;

struct WritesBenchDatabase {
    std::unique_ptr<test::TempDir> dir;
    std::string path;
    std::vector<int64_t> rows;       // the history's unstamped docDocumentCFD rows
    std::vector<int64_t> documents;  // and their documents
};

// The demo with 10,000 earlier documents whose rows wait for their stamp;
// `aid`: the selection aid kept, or none of it (as a database the stamping
// never opened); `packed`: its pages packed full, as VACUUM leaves them.
const WritesBenchDatabase& Database(bool aid, bool packed = false) {
    static std::map<std::pair<bool, bool>, WritesBenchDatabase> made;
    if (auto found = made.find({aid, packed}); found != made.end()) return found->second;
    WritesBenchDatabase db;
    db.dir = std::make_unique<test::TempDir>();
    db.path = HostDemo::Create(db.dir->path().string(), (test::TestDataDir() / "csd").string()).databasePath;
    auto cn = SqliteConnection::Open(db.path);
    test::DropPendingMarksLayout(*cn);
    const int64_t before = static_cast<int64_t>(CDbl(cn->Scalar("SELECT COALESCE(MAX(DocumentCFDID), 0) FROM "
                                                                "docDocumentCFD")));
    test::AddStampedHistory(*cn, kDocuments);
    cn->RunScript("UPDATE docDocumentCFD SET CFDStatusID = 0, CFDIFolioFiscal = NULL WHERE DocumentCFDID > " +
                  std::to_string(before) + " AND FinancialOperationID = 0");
    if (aid && !HostPendingMarks::Ensure(*cn)) std::abort();
    auto rs = cn->Query("SELECT DocumentCFDID, DocumentID FROM docDocumentCFD WHERE DocumentCFDID > " +
                            std::to_string(before) + " AND FinancialOperationID = 0 ORDER BY DocumentCFDID",
                        false);
    for (; !rs->Eof(); rs->MoveNext()) {
        db.rows.push_back(static_cast<int64_t>(CDbl(rs->Value(std::size_t{0}))));
        db.documents.push_back(static_cast<int64_t>(CDbl(rs->Value(std::size_t{1}))));
    }
    if (packed) cn->RunScript("VACUUM");
    return made.emplace(std::make_pair(aid, packed), std::move(db)).first->second;
}

void Exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The process's write calls so far (its threads' too), as the kernel counts them.
int64_t WriteCalls() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return 0;
    char line[128];
    int64_t calls = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "syscw:", 6) == 0) calls = std::atoll(line + 6);
    std::fclose(f);
    return calls;
}

// Per iteration `write` (`documents` documents) in one transaction, rolled
// back; the write calls a document in "writes/doc".
template <class Write>
void InTransaction(benchmark::State& state, sqlite3* h, int64_t documents, Write write) {
    int64_t calls = 0;
    for (auto _ : state) {
        const int64_t before = WriteCalls();
        Exec(h, "BEGIN");
        write();
        calls += WriteCalls() - before;
        state.PauseTiming();
        Exec(h, "ROLLBACK");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * documents);
    state.counters["writes/doc"] = static_cast<double>(calls) / static_cast<double>(state.iterations() * documents);
}

// state.range(0): 1 with the aid; range(1): 1 prepared once, 0 parsed per
// statement.
template <class Write>
void Writes(benchmark::State& state, const char* prepared, Write parsed) {
    const WritesBenchDatabase& db = Database(state.range(0) != 0);
    auto cn = SqliteConnection::Open(db.path);
    sqlite3* h = cn->Handle();
    const bool once = state.range(1) != 0;
    sqlite3_stmt* st = nullptr;
    if (once && sqlite3_prepare_v2(h, prepared, -1, &st, nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        Exec(h, "BEGIN");
        for (std::size_t i = 0; i < db.rows.size(); ++i) {
            const std::string uuid = "0F1C0D2E-0000-4000-8000-" + std::to_string(100000000000 + static_cast<int64_t>(i));
            if (once) {
                sqlite3_bind_text(st, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(st, 2, db.rows[i]);
                if (sqlite3_step(st) != SQLITE_DONE) std::abort();
                sqlite3_reset(st);
            } else {
                Exec(h, parsed(uuid, db.rows[i]));
            }
        }
        state.PauseTiming();
        Exec(h, "ROLLBACK");
        state.ResumeTiming();
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(db.rows.size()));
}

void BM_HostRecordsStamp(benchmark::State& state) {
    Writes(state, "UPDATE docDocumentCFD SET CFDStatusID = 3, CFDIFolioFiscal = ? WHERE DocumentCFDID = ?",
           [](const std::string& uuid, int64_t row) {
               return "UPDATE docDocumentCFD SET CFDStatusID = 3, CFDIFolioFiscal = '" + uuid +
                      "' WHERE DocumentCFDID = " + std::to_string(row);
           });
}

// A document and its docDocumentCFD row, as the host issues one (its
// payment method and use on the row).
void BM_HostIssuesDocument(benchmark::State& state) {
    const WritesBenchDatabase& db = Database(state.range(0) != 0);
    auto cn = SqliteConnection::Open(db.path);
    sqlite3* h = cn->Handle();
    const bool once = state.range(1) != 0;
    const char* const document = "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
                                 "FolioPrefix, Folio, DateDocument) VALUES (1, 1, 5, 'Z', ?, '2024-07-01')";
    const char* const row = "INSERT INTO docDocumentCFD (DocumentID, MetodoPago, FormaPago, UsoCFDI) VALUES "
                            "(last_insert_rowid(), 'PUE', '03', 'G03')";
    sqlite3_stmt* st[2] = {nullptr, nullptr};
    if (once && (sqlite3_prepare_v2(h, document, -1, &st[0], nullptr) != SQLITE_OK ||
                 sqlite3_prepare_v2(h, row, -1, &st[1], nullptr) != SQLITE_OK))
        std::abort();
    for (auto _ : state) {
        Exec(h, "BEGIN");
        for (int i = 0; i < kDocuments; ++i) {
            const std::string folio = std::to_string(i);
            if (once) {
                sqlite3_bind_text(st[0], 1, folio.c_str(), -1, SQLITE_TRANSIENT);
                for (sqlite3_stmt* s : st) {
                    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
                    sqlite3_reset(s);
                }
            } else {
                const std::string text = document;
                Exec(h, text.substr(0, text.find('?')) + "'" + folio + "'" + text.substr(text.find('?') + 1));
                Exec(h, row);
            }
        }
        state.PauseTiming();
        Exec(h, "ROLLBACK");
        state.ResumeTiming();
    }
    for (sqlite3_stmt* s : st) sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * kDocuments);
}

// A document cancelled and issued again, as the host does it: the document
// marked cancelled, a new one and its row; prepared once.
void BM_HostCancelsAndReissues(benchmark::State& state) {
    const WritesBenchDatabase& db = Database(state.range(0) != 0);
    auto cn = SqliteConnection::Open(db.path);
    sqlite3* h = cn->Handle();
    const char* const sql[] = {
        "UPDATE docDocument SET CancelledOn = '2024-07-02' WHERE DocumentID = ?",
        "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, FolioPrefix, Folio, "
        "DateDocument) SELECT OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, 'R', Folio, DateDocument FROM "
        "docDocument WHERE DocumentID = ?",
        "INSERT INTO docDocumentCFD (DocumentID, MetodoPago, FormaPago, UsoCFDI) VALUES (last_insert_rowid(), 'PUE', "
        "'03', 'G03')"};
    sqlite3_stmt* st[3] = {nullptr, nullptr, nullptr};
    for (std::size_t k = 0; k < 3; ++k)
        if (sqlite3_prepare_v2(h, sql[k], -1, &st[k], nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        Exec(h, "BEGIN");
        for (const int64_t document : db.documents) {
            sqlite3_bind_int64(st[0], 1, document);
            sqlite3_bind_int64(st[1], 1, document);
            for (sqlite3_stmt* s : st) {
                if (sqlite3_step(s) != SQLITE_DONE) std::abort();
                sqlite3_reset(s);
            }
        }
        state.PauseTiming();
        Exec(h, "ROLLBACK");
        state.ResumeTiming();
    }
    for (sqlite3_stmt* s : st) sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(db.documents.size()));
}

// range(0): 1 with the aid; range(1): 1 the connection's temporary storage
// (memory), 0 SQLite's default (a file, as before).
std::shared_ptr<SqliteConnection> LongTransactionConnection(benchmark::State& state, const WritesBenchDatabase& db) {
    auto cn = SqliteConnection::Open(db.path);
    if (state.range(1) == 0) Exec(cn->Handle(), "PRAGMA temp_store=DEFAULT");
    return cn;
}

const char* const kIssueDocument = "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
                                   "FolioPrefix, Folio, DateDocument) VALUES (1, 1, 5, 'Z', ?, '2024-07-01')";
const char* const kIssueRow = "INSERT INTO docDocumentCFD (DocumentID, MetodoPago, FormaPago, UsoCFDI) VALUES "
                              "(last_insert_rowid(), 'PUE', '03', 'G03')";

// Issues 10,000 documents with their rows, prepared once.
void IssueDocuments(sqlite3_stmt* document, sqlite3_stmt* row) {
    for (int i = 0; i < kDocuments; ++i) {
        const std::string folio = std::to_string(i);
        sqlite3_bind_text(document, 1, folio.c_str(), -1, SQLITE_TRANSIENT);
        for (sqlite3_stmt* s : {document, row}) {
            if (sqlite3_step(s) != SQLITE_DONE) std::abort();
            sqlite3_reset(s);
        }
    }
}

// Issuing as BM_HostIssuesDocument, prepared once, on a database VACUUM
// `packed` and/or inside a `savepoint`.
void IssuesInLongTransaction(benchmark::State& state, bool packed, bool savepoint) {
    const WritesBenchDatabase& db = Database(state.range(0) != 0, packed);
    auto cn = LongTransactionConnection(state, db);
    sqlite3* h = cn->Handle();
    sqlite3_stmt* st[2] = {nullptr, nullptr};
    if (sqlite3_prepare_v2(h, kIssueDocument, -1, &st[0], nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(h, kIssueRow, -1, &st[1], nullptr) != SQLITE_OK)
        std::abort();
    InTransaction(state, h, kDocuments, [&] {
        if (savepoint) Exec(h, "SAVEPOINT host");
        IssueDocuments(st[0], st[1]);
        if (savepoint) Exec(h, "RELEASE host");
    });
    for (sqlite3_stmt* s : st) sqlite3_finalize(s);
}

// Inside a savepoint (a host's nested transaction; the component's
// all-or-nothing writes inside a caller's): a statement's journal is not
// emptied when it ends while the savepoint still needs a page of it, so it
// grows past 64 KiB.
void BM_HostIssuesInSavepoint(benchmark::State& state) { IssuesInLongTransaction(state, false, true); }

// On a database VACUUM packed: a split of a full index page makes one
// statement's journal pass 64 KiB.
void BM_HostIssuesOnPackedDatabase(benchmark::State& state) { IssuesInLongTransaction(state, true, false); }

// A document's row saved whole with its stamp, as a host's form writes every
// column (the payment method too, so the marks' update trigger is compiled
// in): the seals and chains make each statement journal several pages.
void BM_HostSavesStampedRow(benchmark::State& state) {
    const WritesBenchDatabase& db = Database(state.range(0) != 0);
    auto cn = LongTransactionConnection(state, db);
    sqlite3* h = cn->Handle();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "UPDATE docDocumentCFD SET CFDStatusID = 3, MetodoPago = 'PUE', FormaPago = '03', "
                              "UsoCFDI = 'G03', CFDIFolioFiscal = ?, CFDSello = ?, CFDISelloDigitalSAT = ?, "
                              "CFDCadenaOriginal = ? WHERE DocumentCFDID = ?",
                           -1, &st, nullptr) != SQLITE_OK)
        std::abort();
    const std::string seal(344, 'S'), chain(1200, 'c');
    InTransaction(state, h, static_cast<int64_t>(db.rows.size()), [&] {
        for (std::size_t i = 0; i < db.rows.size(); ++i) {
            const std::string uuid = "0F1C0D2E-0000-4000-8000-" + std::to_string(100000000000 + static_cast<int64_t>(i));
            sqlite3_bind_text(st, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, seal.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, seal.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, chain.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(st, 5, db.rows[i]);
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            sqlite3_reset(st);
        }
    });
    sqlite3_finalize(st);
}

} // namespace

// Args: {aid kept, prepared once}.
BENCHMARK(BM_HostRecordsStamp)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostIssuesDocument)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Arg: aid kept.
BENCHMARK(BM_HostCancelsAndReissues)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Args: {aid kept, temporary storage in memory}.
BENCHMARK(BM_HostIssuesInSavepoint)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostIssuesOnPackedDatabase)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSavesStampedRow)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
