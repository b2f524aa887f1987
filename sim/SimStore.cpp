/*
 * Keeps the simulator's stamps, tokens and request log in sim.db, and a second table of the
 * stamped documents in CFD2.db for clients to query with their own SQL. Work on these two
 * long-lived connections runs under the store's lock and, apart from schema scripts, through Stmt,
 * which can reuse prepared statements. RunRemoteQuery stands apart: it opens a read-only
 * connection for each call and takes no lock of the store. Tokens also live in a memory map with
 * its own mutex, which is taken after the store's lock when both are held.
 */
#include "sim/SimStore.h"

#include "platform/db/SqliteProcess.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace fiscora::sim {

namespace {

// SealHash is unique, so a second stamp for the same seal fails on insert. Seq records the order
// of issue. The NOCASE index serves lookups by UUID that ignore case, which the primary key's own
// index cannot. IF NOT EXISTS lets the store open again on a directory that already holds data.
const char* kStoreSchema = R"SQL(
CREATE TABLE IF NOT EXISTS Stamp (
  Uuid TEXT PRIMARY KEY,
  SealHash TEXT NOT NULL UNIQUE,
  DocumentId TEXT, BusinessEntityId TEXT, IssuerRfc TEXT, ReceiverRfc TEXT, Total TEXT, Version TEXT,
  CertificationDate TEXT, StampedXml TEXT, CfdSeal TEXT, SatSeal TEXT, SatCertificate TEXT, TfdChain TEXT,
  QrPng TEXT, CcpFolio TEXT, CcpQrPng TEXT, ExpeditionDate TEXT, Serie TEXT, Folio TEXT,
  Sends INTEGER NOT NULL DEFAULT 1, Seq INTEGER);
CREATE INDEX IF NOT EXISTS StampByDocument ON Stamp(DocumentId);
CREATE INDEX IF NOT EXISTS StampBySeq ON Stamp(Seq);
CREATE INDEX IF NOT EXISTS StampByUuidNoCase ON Stamp(Uuid COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS Token (Token TEXT PRIMARY KEY, Rfc TEXT NOT NULL, ExpiresAt INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS Request (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, ReceivedAt TEXT, Route TEXT, Action TEXT, DocumentId TEXT,
  Outcome TEXT, Millis INTEGER);
)SQL";

// InsertStamp adds the rows here, MarkRemoteCancelled updates them and RunRemoteQuery reads them.
// The column names are what clients write in their SQL, so renaming one breaks their queries.
const char* kRemoteSchema = R"SQL(
CREATE TABLE IF NOT EXISTS docDocumentCFD (
  DocumentCFDID INTEGER PRIMARY KEY AUTOINCREMENT, DocumentID INTEGER, BusinessEntityID INTEGER,
  CFDSerial TEXT, CFDFolio TEXT, CFDStatusID INTEGER, DateDocument TEXT, DateCancelled TEXT,
  CFDStatusCancelledID INTEGER, PAC INTEGER, UUID TEXT, RFC TEXT);
-- A client asks for an awaited document's stamps by its id: keyed, at any size of the service's history.
CREATE INDEX IF NOT EXISTS RemoteCfdByDocument ON docDocumentCFD(DocumentID);
)SQL";

// SQLite keeps the message of the latest call on the connection, so this must run before any other
// call on it.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

sqlite3* OpenDb(const fs::path& path) {
    ConfigureSqliteProcess();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.string().c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close.
        std::string msg = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        throw std::runtime_error("El simulador no puede abrir " + path.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db, 5000);
    // Write-ahead logging lets RunRemoteQuery read CFD2.db from its own connection while
    // InsertStamp writes to it.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return db;
}

// Runs all the statements of a script in turn. SQLite allocates the error text, so it is copied
// and freed before the throw.
void ExecScript(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        throw std::runtime_error("El almac\xC3\xA9n del simulador: " + msg);
    }
}

// One statement's run. With a cache the prepared statement is kept for the
// next run of the same text (reset and unbound when the run ends), so a
// handler holding the store's lock spends no time compiling SQL. The values
// are bound where they are, not copied (a stamp's row carries the stamped
// document): they must outlive the run, as the caller's variables do.
struct Stmt {
    sqlite3* db;
    sqlite3_stmt* st = nullptr;
    // True when the cache owns the statement; the destructor then resets it instead of finalizing
    // it.
    bool kept = false;
    // SQLite numbers parameters from 1, hence the increment before each bind. If Prepare throws,
    // the destructor does not run, but a failed prepare leaves st null, so nothing leaks.
    Stmt(sqlite3* d, const std::string& sql, std::initializer_list<std::string_view> params,
         SimStore::StatementCache* cache = nullptr)
        : db(d) {
        Prepare(sql, cache);
        int i = 0;
        for (std::string_view v : params) Bind(++i, v);
    }
    Stmt(sqlite3* d, const std::string& sql, const std::vector<std::string>& params,
         SimStore::StatementCache* cache = nullptr)
        : db(d) {
        Prepare(sql, cache);
        int i = 0;
        for (const std::string& v : params) Bind(++i, v);
    }
    // Every value is bound as text, which is why the SQL casts numbers such as ExpiresAt to
    // INTEGER. An empty std::string is stored as empty text, not as NULL.
    void Bind(int i, std::string_view v) {
        sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    // The key holds the connection as well as the text, because a statement compiled for sim.db
    // cannot run on CFD2.db. A cached statement serves one run at a time, so callers that pass the
    // cache hold the store's lock for the whole life of the Stmt.
    void Prepare(const std::string& sql, SimStore::StatementCache* cache) {
        if (cache) {
            if (auto it = cache->find({db, sql}); it != cache->end()) {
                st = it->second;
                kept = true;
            }
        }
        if (!st) {
            // The persistent flag tells SQLite that the statement will be kept for a long time.
            // Without a cache it is left off.
            if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), cache ? SQLITE_PREPARE_PERSISTENT : 0,
                                   &st, nullptr) != SQLITE_OK)
                Fail(db, "The simulator's store");
            // The texts are the code's own; the bound keeps a stray caller from growing it.
            if (cache && cache->size() < 64) {
                // Once 64 statements are kept, a new one is used for this run and finalized by the
                // destructor.
                cache->emplace(std::make_pair(db, sql), st);
                kept = true;
            }
        }
    }
    ~Stmt() {
        if (kept) {
            // The reset ends the run and lets go of its locks, even when rows were left unread.
            // Clearing the bindings drops pointers into the caller's strings, which may soon be
            // gone.
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        } else {
            sqlite3_finalize(st);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // True means a row is ready and false means the run is over. Anything else throws, such as a
    // broken UNIQUE rule or a database still locked after the busy timeout.
    bool Step() {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail(db, "The simulator's store");
    }
    // The text is asked for before its size, since that call may convert the value and so set the
    // byte count. NULL reads as an empty string and an integer as its decimal digits.
    std::string Text(int i) const {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)))
                 : std::string();
    }
};

// The order here is a contract: ReadStamp reads by position from 0 to 20, and InsertStamp binds ?1
// to ?20 in the same order, with Sends last. A new column has to be added in all three places and
// in the schema.
const char* kStampColumns =
    "Uuid, SealHash, DocumentId, BusinessEntityId, IssuerRfc, ReceiverRfc, Total, Version, CertificationDate, "
    "StampedXml, CfdSeal, SatSeal, SatCertificate, TfdChain, QrPng, CcpFolio, CcpQrPng, ExpeditionDate, Serie, "
    "Folio, Sends";

// Copies each value out of the row, so the result stays valid after the statement is reset.
StoredStamp ReadStamp(const Stmt& s) {
    StoredStamp t;
    t.record.uuid = s.Text(0);
    t.record.sealHash = s.Text(1);
    t.record.documentId = s.Text(2);
    t.record.businessEntityId = s.Text(3);
    t.record.issuerRfc = s.Text(4);
    t.record.receiverRfc = s.Text(5);
    t.record.total = s.Text(6);
    t.record.version = s.Text(7);
    t.record.certificationDate = s.Text(8);
    t.stampedXml = s.Text(9);
    t.cfdSeal = s.Text(10);
    t.satSeal = s.Text(11);
    t.satCertificate = s.Text(12);
    t.tfdChain = s.Text(13);
    t.qrPngBase64 = s.Text(14);
    t.ccpFolio = s.Text(15);
    t.ccpQrPngBase64 = s.Text(16);
    t.expeditionDate = s.Text(17);
    t.serie = s.Text(18);
    t.folio = s.Text(19);
    t.record.sends = sqlite3_column_int64(s.st, 20);
    return t;
}

// Letters, digits and underscores, 1 to 64 of them. "CFD2" passes, while "../x" or "a.b" fails, so
// a name cannot carry a path or an extension.
bool IsPlainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

} // namespace

SimStore::SimStore(const std::string& dataDir) : dataDir_(dataDir) {
    // SQLite creates a missing database file but not its directory, so the directory comes first.
    fs::create_directories(dataDir_);
    db_ = OpenDb(fs::path(dataDir_) / "sim.db");
    remote_ = OpenDb(fs::path(dataDir_) / "CFD2.db");
    ExecScript(db_, kStoreSchema);
    ExecScript(remote_, kRemoteSchema);
    checkpointers_[0] = std::make_unique<WalCheckpointer>(db_);
    checkpointers_[1] = std::make_unique<WalCheckpointer>(remote_);
}

SimStore::~SimStore() {
    // The checkpointers first: the last connection to close copies the log
    // into the database and removes it.
    for (auto& c : checkpointers_) c.reset();
    // Statements go before their connections: sqlite3_close refuses to close a connection that
    // still has unfinalized ones.
    for (auto& [key, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
    sqlite3_close(remote_);
}

// Holds the store's mutex for as long as the object lives. Methods take it before they make a
// Stmt, so the statement is reset or finalized before the mutex is released.
SimStore::Held::Held(SimStore& store) : store_(store) { store_.mutex_.lock(); }

SimStore::Held::~Held() { store_.mutex_.unlock(); }

// Lets a service add tables of its own to sim.db, as the file backup does. The script runs
// uncached and may hold several statements.
void SimStore::CreateTables(const std::string& sql) {
    auto lock = Lock();
    ExecScript(db_, sql.c_str());
}

// Runs one statement to its end and drops any rows it gives.
void SimStore::Exec(const std::string& sql, const std::vector<std::string>& params) {
    auto lock = Lock();
    Stmt s(db_, sql, params, &statements_);
    while (s.Step()) {
    }
}

// Each row maps column names to text, with NULL as an empty string. Two columns of the same name
// would fall into one entry, so a query should give them aliases.
std::vector<SimStore::Row> SimStore::Query(const std::string& sql, const std::vector<std::string>& params) {
    auto lock = Lock();
    Stmt s(db_, sql, params, &statements_);
    std::vector<Row> rows;
    int n = sqlite3_column_count(s.st);
    while (s.Step()) {
        Row r;
        for (int i = 0; i < n; ++i) r[sqlite3_column_name(s.st, i)] = s.Text(i);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The condition becomes part of the SQL text and of the cache key, so it must be a fixed string of
// the code; the changing value goes in through ?1. When several stamps share a DocumentId, the one
// issued last is returned.
std::optional<StoredStamp> SimStore::FindOne(const std::string& where, const std::string& value) {
    auto lock = Lock();
    Stmt s(db_, std::string("SELECT ") + kStampColumns + " FROM Stamp WHERE " + where + " ORDER BY Seq DESC LIMIT 1",
           {value}, &statements_);
    if (!s.Step()) return std::nullopt;
    return ReadStamp(s);
}

std::optional<StoredStamp> SimStore::FindBySeal(const std::string& sealHash) { return FindOne("SealHash = ?1", sealHash); }
std::optional<StoredStamp> SimStore::FindByUuid(const std::string& uuid) {
    return FindOne("Uuid = ?1 COLLATE NOCASE", uuid);
}
std::optional<StoredStamp> SimStore::FindByDocumentId(const std::string& documentId) {
    return FindOne("DocumentId = ?1", documentId);
}

// Writes the stamp to sim.db first: a duplicate UUID or seal throws there, before the remote table
// gets a row. The count of sends starts at 1 whatever the record says.
void SimStore::InsertStamp(const StoredStamp& t) {
    auto lock = Lock();
    const auto& r = t.record;
    // Seq is worked out inside the insert as the highest value plus one, so the first stamp gets
    // 1.
    Stmt s(db_,
           std::string("INSERT INTO Stamp (") + kStampColumns +
               ", Seq) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,1,"
               "(SELECT IFNULL(MAX(Seq),0)+1 FROM Stamp))",
           {r.uuid, r.sealHash, r.documentId, r.businessEntityId, r.issuerRfc, r.receiverRfc, r.total, r.version,
            r.certificationDate, t.stampedXml, t.cfdSeal, t.satSeal, t.satCertificate, t.tfdChain, t.qrPngBase64,
            t.ccpFolio, t.ccpQrPngBase64, t.expeditionDate, t.serie, t.folio},
           &statements_);
    s.Step();
    // The maker's remote copy of the stamped-CFD table.
    Stmt m(remote_,
           "INSERT INTO docDocumentCFD (DocumentID, BusinessEntityID, CFDSerial, CFDFolio, CFDStatusID, DateDocument, "
           "PAC, UUID, RFC) VALUES (CAST(?1 AS INTEGER), CAST(?2 AS INTEGER), ?3, ?4, 3, ?5, 4, ?6, ?7)",
           {r.documentId, r.businessEntityId, t.serie, t.folio, t.expeditionDate, r.uuid, r.issuerRfc}, &statements_);
    m.Step();
}

// Changes the remote table alone; the Stamp row stays as it is. A UUID that is not found updates
// nothing and raises no error.
void SimStore::MarkRemoteCancelled(const std::string& uuid, const std::string& dateCancelled) {
    auto lock = Lock();
    Stmt m(remote_, "UPDATE docDocumentCFD SET DateCancelled = ?2, CFDStatusCancelledID = 3 WHERE UUID = ?1 COLLATE NOCASE",
           {uuid, dateCancelled});
    m.Step();
}

// The UUID is compared by exact case here, unlike in FindByUuid, so pass it as the stored record
// spells it.
void SimStore::CountResend(const std::string& uuid) {
    Exec("UPDATE Stamp SET Sends = Sends + 1 WHERE Uuid = ?1", {uuid});
}

// Returns the records in order of issue, oldest first, without the stamped documents and images.
std::vector<StampRecord> SimStore::AllStamps() {
    auto lock = Lock();
    Stmt s(db_, std::string("SELECT ") + kStampColumns + " FROM Stamp ORDER BY Seq", {});
    std::vector<StampRecord> all;
    while (s.Step()) all.push_back(ReadStamp(s).record);
    return all;
}

void SimStore::InsertToken(const std::string& token, const std::string& rfc, int64_t expiresAtEpoch) {
    // The row is written before the map is filled, so a token answered from memory is already in
    // the table. A token that exists is replaced along with its expiry.
    Exec("INSERT OR REPLACE INTO Token (Token, Rfc, ExpiresAt) VALUES (?1, ?2, CAST(?3 AS INTEGER))",
         {token, rfc, std::to_string(expiresAtEpoch)});
    std::lock_guard<std::mutex> lock(tokensMutex_);
    // At the limit the whole map is emptied instead of picking entries to drop. Nothing is lost,
    // because FindToken reads the table again on a miss.
    if (tokens_.size() >= kKeptTokens) tokens_.clear();
    tokens_[token] = {rfc, expiresAtEpoch};
}

// Returns the RFC and the expiry as stored, expired or not; comparing with the clock is left to
// the caller. An unknown token is not remembered, so each request for it goes to the database.
std::optional<std::pair<std::string, int64_t>> SimStore::FindToken(const std::string& token) {
    {
        // Every request asks: a token this store issued or read is answered
        // without waiting for the handlers that write.
        std::lock_guard<std::mutex> lock(tokensMutex_);
        if (auto it = tokens_.find(token); it != tokens_.end()) return it->second;
    }
    auto lock = Lock();
    Stmt s(db_, "SELECT Rfc, ExpiresAt FROM Token WHERE Token = ?1", {token}, &statements_);
    if (!s.Step()) return std::nullopt;
    std::pair<std::string, int64_t> found{s.Text(0), static_cast<int64_t>(sqlite3_column_int64(s.st, 1))};
    // The map's mutex is taken here with the store's lock already held. Taking the two in the
    // opposite order elsewhere could deadlock.
    std::lock_guard<std::mutex> kept(tokensMutex_);
    if (tokens_.size() >= kKeptTokens) tokens_.clear();
    tokens_[token] = found;
    return found;
}

// Adds one row to the request log; the table's own Id keeps the order of arrival in the log.
void SimStore::LogRequest(const std::string& at, const std::string& route, const std::string& action,
                          const std::string& documentId, const std::string& outcome, long millis) {
    Exec("INSERT INTO Request (ReceivedAt, Route, Action, DocumentId, Outcome, Millis) VALUES (?1,?2,?3,?4,?5,"
         "CAST(?6 AS INTEGER))",
         {at, route, action, documentId, outcome, std::to_string(millis)});
}

// "CFD2" gives the path of CFD2.db in the data directory. The file must already exist, so a
// mistyped name gives no path.
std::optional<std::string> SimStore::RemoteDatabasePath(const std::string& name) const {
    if (!IsPlainName(name) || name == "sim") return std::nullopt;
    fs::path p = fs::path(dataDir_) / (name + ".db");
    if (!fs::is_regular_file(p)) return std::nullopt;
    return p.string();
}

namespace {
// A result other than zero makes SQLite interrupt the running statement, and RunRemoteQuery then
// reports the error.
int StopLongQueries(void* steps) {
    return ++*static_cast<long*>(steps) > 2000 ? 1 : 0;   // called every 1000 VM steps: 2 million steps at most
}

// SQL Server's STR(number, length = 10, decimals = 0): the number rounded to
// `decimals` (at most 16), right-aligned in `length` characters (1 to 8000);
// a number that does not fit gives `length` asterisks; NULL stays NULL.
void SqlServerStr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Text that reads as a number is accepted, so '12' works like 12, while 'abc' raises the error
    // below.
    const int type = sqlite3_value_numeric_type(argv[0]);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        sqlite3_result_error(ctx, "STR: the value is not a number", -1);
        return;
    }
    const long long length = argc > 1 ? sqlite3_value_int64(argv[1]) : 10;
    long long decimals = argc > 2 ? sqlite3_value_int64(argv[2]) : 0;
    if (length < 1 || length > 8000 || decimals < 0) {
        sqlite3_result_error(ctx, "STR: invalid length or decimals", -1);
        return;
    }
    // The cap also bounds the text: the largest double has 309 digits, which with a sign, a point
    // and 16 decimals stays well under the 512 bytes of the buffer.
    decimals = std::min(decimals, 16LL);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), sqlite3_value_double(argv[0]));
    std::string text = buf;
    // Decimals give way first when the whole number fits but its decimals do not.
    if (static_cast<long long>(text.size()) > length) {
        const size_t point = text.find('.');
        const size_t whole = point == std::string::npos ? text.size() : point;
        // STR(1234, 3) has four digits for three places and becomes "***".
        if (static_cast<long long>(whole) > length) {
            text.assign(static_cast<size_t>(length), '*');
        } else {
            // One place goes to the point. STR(123.456, 5, 2) first gives "123.46", six
            // characters; keep is 5 - 3 - 1 = 1, so the result is "123.5". When the whole part
            // fills the length, keep is -1 and is raised to 0.
            const long long keep = length - static_cast<long long>(whole) - 1;
            std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(std::max(0LL, keep)), sqlite3_value_double(argv[0]));
            text = buf;
            // Rounding to fewer decimals can add a digit: STR(99.96, 4, 2) keeps one decimal,
            // becomes "100.0", and no longer fits in four places.
            if (static_cast<long long>(text.size()) > length) text.assign(static_cast<size_t>(length), '*');
        }
    }
    // STR(7) becomes nine blanks and "7".
    if (static_cast<long long>(text.size()) < length) text.insert(0, static_cast<size_t>(length) - text.size(), ' ');
    // SQLite must copy the text, as the local string ends with this function.
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

} // namespace

// Runs one reading statement of a client against a named database and returns its columns and rows
// as text. The limits on steps, rows and bytes keep one query from taking the simulator's time or
// memory without bound. On false, the error text says why.
bool SimStore::RunRemoteQuery(const std::string& name, const std::string& sql, std::vector<std::string>& columns,
                              std::vector<std::vector<std::string>>& rows, std::string& error) const {
    auto path = RemoteDatabasePath(name);
    if (!path) {
        error = "unknown database '" + name + "'";
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return false;
    }
    // Closes the connection on every way out. The statement's guard is declared later and so runs
    // earlier, as the close needs it finalized.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, sqlite3_close);
    sqlite3_busy_timeout(db, 2000);
    // SQLite registers a function per number of arguments, so STR with one, two and three takes
    // three calls.
    for (int args = 1; args <= 3; ++args)
        sqlite3_create_function(db, "STR", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlServerStr, nullptr,
                                nullptr);
    // SQLite itself refuses to make a longer text or blob (before allocating it).
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kRemoteAnswerMaxBytes));
    const std::string tooLarge = "the answer would exceed " + std::to_string(kRemoteAnswerMaxBytes) +
                                 " bytes; ask for fewer rows or columns";
    // The counter belongs to this call, so queries running at the same time do not use up each
    // other's steps.
    long steps = 0;
    sqlite3_progress_handler(db, 1000, StopLongQueries, &steps);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    // Compiles the first statement and leaves tail at what follows it. Blank text compiles to no
    // statement at all, hence the second test.
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK || !st) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return false;
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(st, sqlite3_finalize);
    std::string rest = tail ? tail : "";
    // "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused.
    if (rest.find_first_not_of(" \t\r\n;") != std::string::npos) {
        error = "only one statement is taken";
        return false;
    }
    // Asked before the first step, so a writing statement gets this plain message and not SQLite's
    // error about a read-only database.
    if (!sqlite3_stmt_readonly(st)) {
        error = "only queries that read are taken";
        return false;
    }
    int n = sqlite3_column_count(st);
    columns.clear();
    for (int i = 0; i < n; ++i) columns.push_back(sqlite3_column_name(st, i));
    rows.clear();
    std::size_t answerBytes = 0;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            error = rc == SQLITE_TOOBIG ? tooLarge : sqlite3_errmsg(db);
            rows.clear();
            return false;
        }
        // Tested when another row arrives, so an answer of exactly 10000 rows still passes.
        if (rows.size() >= 10000) {
            error = "more than 10000 rows";
            return false;
        }
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            // A null pointer means either an SQL NULL or a text SQLite could not allocate; the
            // error code tells them apart.
            if (!t && sqlite3_errcode(db) == SQLITE_NOMEM) {
                error = tooLarge;
                rows.clear();
                return false;
            }
            std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
            // Column names count again for each row because the answer writes them around every
            // value: a 5-byte value under "UUID" adds 9.
            answerBytes += size + columns[static_cast<size_t>(i)].size();
            if (answerBytes > kRemoteAnswerMaxBytes) {
                error = tooLarge;
                rows.clear();
                return false;
            }
            // An SQL NULL becomes an empty text, so each row has as many entries as there are
            // columns, which the code that writes the answer relies on.
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(std::move(row));
    }
    return true;
}

} // namespace fiscora::sim
