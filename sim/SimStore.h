#pragma once
// The simulator's state in SQLite files of its data folder:
//   sim.db   stamps (with the stamped XML), tokens, the requests received,
//            and whatever tables later services add (CreateTables);
//   CFD2.db  the maker's remote copy of the stamped-CFD table
//            (docDocumentCFD), which the remote query service reads.
// Every statement binds its values as parameters; nothing is spliced into SQL.
#include "platform/db/WalCheckpointer.h"
#include "sim/SimRecord.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace fiscora::sim {

// A stamp as stored: the record plus what the answer repeats on a re-send.
struct StoredStamp {
    StampRecord record;
    std::string stampedXml;         // UTF-8 text of the stamped document
    std::string cfdSeal;
    std::string satSeal;
    std::string satCertificate;     // NoCertificadoSAT
    std::string tfdChain;           // the stamp's original chain
    std::string qrPngBase64;
    std::string ccpFolio;           // Carta Porte IdCCP, when the document has one
    std::string ccpQrPngBase64;
    std::string expeditionDate;     // the document's issue date as written
    std::string serie;
    std::string folio;
};

class SimStore {
public:
    explicit SimStore(const std::string& dataDir);
    ~SimStore();
    SimStore(const SimStore&) = delete;
    SimStore& operator=(const SimStore&) = delete;

    // ---- Generic access (for the services' own tables) ------------------------------------------
    using Row = std::map<std::string, std::string>;   // column name -> text (NULL as "")
    // Runs one or more statements without parameters (table creation).
    void CreateTables(const std::string& sql);
    // One statement; `params` bind to ?1, ?2, ... as texts. Raises std::runtime_error on failure.
    void Exec(const std::string& sql, const std::vector<std::string>& params = {});
    std::vector<Row> Query(const std::string& sql, const std::vector<std::string>& params = {});
    // Held while a handler runs a read-then-write sequence that must not interleave.
    class Held {
    public:
        explicit Held(SimStore& store);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        SimStore& store_;
    };
    Held Lock() { return Held(*this); }

    // ---- Stamps ----------------------------------------------------------------------------------
    std::optional<StoredStamp> FindBySeal(const std::string& sealHash);
    std::optional<StoredStamp> FindByUuid(const std::string& uuid);
    // The latest stamp sent with this DocumentId.
    std::optional<StoredStamp> FindByDocumentId(const std::string& documentId);
    void InsertStamp(const StoredStamp& stamp);
    void CountResend(const std::string& uuid);
    // The maker's remote copy follows a cancellation the authority took:
    // `DateCancelled` ("yyyy-mm-ddThh:nn:ss") and `CFDStatusCancelledID` 3 on the UUID's row.
    void MarkRemoteCancelled(const std::string& uuid, const std::string& dateCancelled);
    std::vector<StampRecord> AllStamps();

    // ---- Tokens (by their SHA-256 hash; the token itself is never stored) ------------------------
    void InsertToken(const std::string& token, const std::string& rfc, int64_t expiresAtEpoch);
    // The RFC and expiry of a token the server issued.
    std::optional<std::pair<std::string, int64_t>> FindToken(const std::string& token);

    // ---- Requests received -----------------------------------------------------------------------
    void LogRequest(const std::string& at, const std::string& route, const std::string& action,
                    const std::string& documentId, const std::string& outcome, long millis);

    // ---- The remote query's databases ------------------------------------------------------------
    // The file of a remote database by its name (letters, digits, "_"), when it exists.
    std::optional<std::string> RemoteDatabasePath(const std::string& name) const;
    static constexpr std::size_t kRemoteAnswerMaxBytes = 4u << 20;
    // Runs one read-only statement on a remote database (opened read-only;
    // bounded in steps, rows and size: no value and no answer, its values and
    // their column names counted, passes kRemoteAnswerMaxBytes). False with
    // the reason on any failure. Besides SQLite's own functions the statement
    // may use SQL Server's STR(number[, length[, decimals]]).
    bool RunRemoteQuery(const std::string& name, const std::string& sql, std::vector<std::string>& columns,
                        std::vector<std::vector<std::string>>& rows, std::string& error) const;

    const std::string& DataDir() const { return dataDir_; }

    // Prepared statements kept by connection and text (used under the store's lock).
    using StatementCache = std::map<std::pair<sqlite3*, std::string>, sqlite3_stmt*>;

private:
    std::optional<StoredStamp> FindOne(const std::string& where, const std::string& value);

    std::string dataDir_;
    sqlite3* db_ = nullptr;
    sqlite3* remote_ = nullptr;      // CFD2.db (written on each stamp)
    std::recursive_mutex mutex_;
    StatementCache statements_;
    // Each database's write-ahead log is copied outside the store's lock:
    // SQLite's own checkpoint ran inside the commit that crossed the log's
    // bound, file syncs included, and every handler waited behind it.
    // Destroyed before the connections close.
    std::unique_ptr<WalCheckpointer> checkpointers_[2];  // sim.db, CFD2.db
    // Tokens by hash, as stored (bounded: a full map starts again from the store).
    static constexpr std::size_t kKeptTokens = 4096;
    std::mutex tokensMutex_;
    std::unordered_map<std::string, std::pair<std::string, int64_t>> tokens_;
};

} // namespace fiscora::sim
