#include "platform/db/SqliteConnection.h"

#include "platform/db/CrashLayer.h"
#include "platform/db/LiftedStatement.h"
#include "platform/db/Sql.h"
#include "platform/db/SqlTranslator.h"
#include "platform/db/SqliteProcess.h"
#include "platform/db/WalCheckpointer.h"
#include "platform/db/WriteLockTrace.h"
#include "platform/db/WriteLockWait.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace fiscora {

namespace {

constexpr std::size_t kCacheLimit = 256;
constexpr const char* kRowIdAlias = "__fiscora_rowid__";

std::string SqliteUpper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Compared in place: a row written back compares each of its columns with
// each field of the recordset.
bool SameColumnName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a == b) return true;  // most often written alike
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string QuoteIdent(const std::string& name) {
    std::string q;
    q.reserve(name.size() + 2);
    q += '"';
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    q += '"';
    return q;
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.fff]]", "yyyy-mm-ddThh:nn:ss" or "hh:nn:ss".
bool ParseDbDate(const char* text, DateValue& out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    std::string t(text);
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && used == 10) {
        std::string rest = t.substr(10);
        if (!rest.empty()) {
            if (rest[0] != ' ' && rest[0] != 'T') return false;
            int u2 = 0;
            if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &h, &mi, &u2) != 2) return false;
            std::string tail = rest.substr(1 + static_cast<std::size_t>(u2));
            if (!tail.empty() && tail[0] == ':' && std::sscanf(tail.c_str(), ":%2d", &s) != 1) return false;
        }
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
        out = MakeDate({y, mo, d, h, mi, s});
        return true;
    }
    if (std::sscanf(t.c_str(), "%2d:%2d:%2d%n", &h, &mi, &s, &used) == 3 && used == static_cast<int>(t.size())) {
        out = MakeDate({1899, 12, 30, h, mi, s});
        return true;
    }
    return false;
}

std::string DateText(DateValue d) {
    DateParts p = SplitDate(d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

enum class Kind { Any, Integer, Real, Boolean, Date, Text };

Kind KindOf(const char* decl) {
    if (!decl) return Kind::Any;
    // Asked for every column of every row written back: the declared type is
    // matched without case in place (the words looked for are ASCII).
    const std::string_view u(decl);
    auto has = [&u](std::string_view word) {
        for (std::size_t p = 0; p + word.size() <= u.size(); ++p) {
            std::size_t k = 0;
            while (k < word.size() && std::toupper(static_cast<unsigned char>(u[p + k])) == word[k]) ++k;
            if (k == word.size()) return true;
        }
        return false;
    };
    if (has("BIT") || has("BOOL")) return Kind::Boolean;
    if (has("DATE") || has("TIME")) return Kind::Date;
    if (has("CHAR") || has("TEXT") || has("CLOB") || has("MEMO")) return Kind::Text;
    if (has("INT")) return Kind::Integer;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("MONEY") || has("DEC") || has("NUM") || has("CURR"))
        return Kind::Real;
    return Kind::Any;
}

int AdoType(Kind k, int storage) {
    switch (k) {
    case Kind::Integer: return adtype::Integer;
    case Kind::Real: return adtype::Double;
    case Kind::Boolean: return adtype::Boolean;
    case Kind::Date: return adtype::Date;
    case Kind::Text: return adtype::VarWChar;
    case Kind::Any: break;
    }
    if (storage == SQLITE_INTEGER) return adtype::Integer;
    if (storage == SQLITE_FLOAT) return adtype::Double;
    return adtype::VarWChar;
}

Variant ColumnValue(sqlite3_stmt* st, int i, Kind k) {
    int storage = sqlite3_column_type(st, i);
    if (storage == SQLITE_NULL) return Variant::Null();
    auto text = [&]() {
        const unsigned char* p = sqlite3_column_text(st, i);
        return std::string(p ? reinterpret_cast<const char*>(p) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    };
    switch (k) {
    case Kind::Boolean:
        if (storage == SQLITE_TEXT) {
            std::string u = SqliteUpper(text());
            if (u == "TRUE") return Variant(true);
            if (u == "FALSE") return Variant(false);
        }
        return Variant(sqlite3_column_double(st, i) != 0.0);
    case Kind::Date:
        if (storage == SQLITE_TEXT) {
            DateValue d;
            std::string t = text();
            if (ParseDbDate(t.c_str(), d)) return Variant(d);
            return Variant(t);
        }
        return Variant(DateValue{sqlite3_column_double(st, i)});
    case Kind::Real:
        if (storage == SQLITE_TEXT) {
            double v;
            std::string t = text();
            if (TryParseNumber(t, v)) return Variant(v);
            return Variant(t);
        }
        return Variant(sqlite3_column_double(st, i));
    case Kind::Integer:
        if (storage == SQLITE_INTEGER) return Variant(static_cast<int64_t>(sqlite3_column_int64(st, i)));
        if (storage == SQLITE_FLOAT) return Variant(sqlite3_column_double(st, i));
        return Variant(text());
    case Kind::Text:
        return Variant(text());
    case Kind::Any:
        break;
    }
    if (storage == SQLITE_INTEGER) return Variant(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    if (storage == SQLITE_FLOAT) return Variant(sqlite3_column_double(st, i));
    return Variant(text());
}

// Words at parenthesis depth 0 of a translated statement, outside literals.
std::vector<std::string> TopLevelWords(const std::string& sql) {
    std::vector<std::string> words;
    int depth = 0;
    for (std::size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t e = i + 1;
            while (e < sql.size()) {
                if (sql[e] == c) {
                    if (e + 1 < sql.size() && sql[e + 1] == c) { e += 2; continue; }
                    break;
                }
                ++e;
            }
            i = e + 1;
        } else if (c == '(') { ++depth; ++i; }
        else if (c == ')') { --depth; ++i; }
        else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t e = i;
            while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_')) ++e;
            if (depth == 0) words.push_back(SqliteUpper(sql.substr(i, e - i)));
            i = e;
        } else ++i;
    }
    return words;
}

// The table named right after the top-level FROM ("" for a sub-query or a
// parenthesised join).
std::string FromTable(const std::string& sql) {
    int depth = 0;
    for (std::size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t e = i + 1;
            while (e < sql.size() && !(sql[e] == c && (e + 1 >= sql.size() || sql[e + 1] != c))) e += sql[e] == c ? 2 : 1;
            i = e + 1;
        } else if (c == '(') { ++depth; ++i; }
        else if (c == ')') { --depth; ++i; }
        else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t e = i;
            while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_')) ++e;
            bool from = depth == 0 && SqliteUpper(sql.substr(i, e - i)) == "FROM";
            i = e;
            if (!from) continue;
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
            if (i >= sql.size()) return {};
            if (sql[i] == '"') {
                std::size_t q = sql.find('"', i + 1);
                return q == std::string::npos ? std::string() : sql.substr(i + 1, q - i - 1);
            }
            std::size_t w = i;
            while (w < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[w])) || sql[w] == '_')) ++w;
            return sql.substr(i, w - i);
        } else ++i;
    }
    return {};
}

void FormatFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    try {
        if (argc < 1) { sqlite3_result_null(ctx); return; }
        Variant v;
        switch (sqlite3_value_type(argv[0])) {
        case SQLITE_NULL: v = Variant::Null(); break;
        case SQLITE_INTEGER: v = Variant(static_cast<double>(sqlite3_value_int64(argv[0]))); break;
        case SQLITE_FLOAT: v = Variant(sqlite3_value_double(argv[0])); break;
        default: {
            const char* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            DateValue d;
            if (t && ParseDbDate(t, d)) v = Variant(d);
            else v = Variant(std::string(t ? t : ""));
        }
        }
        std::string mask;
        if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL)
            mask = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        std::string r = Format(v, mask);
        sqlite3_result_text(ctx, r.c_str(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

void IsNumericFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: sqlite3_result_int(ctx, 0); return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: sqlite3_result_int(ctx, 1); return;
    default: {
        const char* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        double d;
        sqlite3_result_int(ctx, t && *t && TryParseNumber(t, d) ? 1 : 0);
    }
    }
}

struct WriterShape;

} // namespace

struct SqliteConnection::Impl {
    sqlite3* db = nullptr;
    // The thread that opened the connection: the only one that may use it.
    std::thread::id owner = std::this_thread::get_id();
    // What a prepared statement's columns are: read once per preparation
    // (SQLite prepares a statement again by itself after a schema change,
    // which the statement's re-preparation count tells).
    // Shared, never changed once read: each recordset of the statement
    // holds its names and kinds instead of a copy.
    struct Columns {
        std::vector<std::string> names;
        std::vector<std::string> tables;
        std::vector<std::string> origins;
        std::vector<Kind> kinds;
        bool nameShowsParameter = false;
        std::string table;      // the one table the columns come from ("" when none)
        bool oneTable = false;  // no column comes from another table
    };
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        uint64_t lastUse = 0;
        int reprepares = -1;
        std::shared_ptr<const Columns> columns;
        // Read from the statement's text once.
        bool textRead = false;
        std::string fromTable;
        bool combinesRows = false;  // DISTINCT, GROUP, a compound or a join at the top level
        std::string keyedText;      // the statement reading the row id too ("" when it cannot)
        // The writers' share of a statement that reads the row id (renewed
        // with its columns).
        std::shared_ptr<WriterShape> writerShape;
    };
    // Looked up by the caller's view of the text (no copy to find a kept one).
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    };
    std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache;
    uint64_t uses = 0;
    // What this connection wrote, for the content version: rows by table
    // (names folded to lower case), all rows followed, and writes whose rows
    // cannot be followed.
    std::unordered_map<std::string, int64_t> rowsByTable;
    int64_t rowsFollowed = 0;
    int64_t unfollowedWrites = 0;
    // A transaction begun synced runs under synchronous=FULL until it ends.
    bool syncedTransaction = false;

    // Counts a statement about to run that may write. Only INSERT, UPDATE,
    // DELETE and REPLACE have their rows followed (by the update hook, which
    // also sees what their triggers and foreign-key actions write); anything
    // else that writes (a schema change, a pragma, a statement opening with
    // WITH) counts as unfollowed.
    void CountWrite(sqlite3_stmt* st) {
        if (!sqlite3_stmt_readonly(st) && !WritesRowsOnly(sqlite3_sql(st))) ++unfollowedWrites;
    }
    static bool WritesRowsOnly(const char* sql) {
        if (!sql) return false;
        const char* p = sql;
        while (*p) {
            if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') {
                ++p;
            } else if (p[0] == '-' && p[1] == '-') {
                while (*p && *p != '\n') ++p;
            } else if (p[0] == '/' && p[1] == '*') {
                const char* end = std::strstr(p + 2, "*/");
                if (!end) return false;
                p = end + 2;
            } else {
                break;
            }
        }
        for (const char* word : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) {
            const std::size_t n = std::strlen(word);
            if (sqlite3_strnicmp(p, word, static_cast<int>(n)) == 0 && !IsWordChar(p[n])) return true;
        }
        return false;
    }
    static bool IsWordChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    static std::string FoldedName(std::string_view name) {
        std::string folded(name);
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    static void RowWritten(void* self, int, const char*, const char* table, sqlite3_int64) {
        auto* im = static_cast<Impl*>(self);
        ++im->rowsFollowed;
        ++im->rowsByTable[FoldedName(table ? table : "")];
    }
    std::unordered_set<std::string> unkeyable;  // statements that cannot read a row id
    long prepared = 0;

    // Copies the write-ahead log outside the commits (none for a database in memory).
    std::unique_ptr<WalCheckpointer> checkpointer;
    // The busy handler and the write trace (when asked): both outlive the handle.
    std::unique_ptr<WriteLockWait> lockWait;
    std::unique_ptr<WriteLockTrace> lockTrace;

    ~Impl() { Close(); }

    void Close() {
        for (auto& [k, c] : cache) sqlite3_finalize(c.statement);
        cache.clear();
        // Its connection first: this one, the last to the file, then copies
        // the rest of the log as it closes and removes it.
        checkpointer.reset();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    [[noreturn]] void Fail() const {
        RaiseError(SqlTranslator::SqlErrorNumber, db ? sqlite3_errmsg(db) : "La base de datos est\xC3\xA1 cerrada");
    }

    // The statement cache and the handle belong to the opening thread; a
    // second thread would race on them, so its use is refused.
    void RequireOwnerThread() const {
        if (std::this_thread::get_id() != owner)
            RaiseError(kWrongThreadError,
                       "The database connection was opened on another thread: each thread opens its own.",
                       "SqliteConnection");
    }

    void RequireOpen() const {
        RequireOwnerThread();
        if (!db) RaiseError(3704, "No se permite realizar la operaci\xC3\xB3n si el objeto est\xC3\xA1 cerrado.");
    }

    // A cached prepared statement for one statement's text; nullptr when the
    // text holds no statement.
    sqlite3_stmt* Prepare(const std::string& sql) {
        Cached* c = PrepareEntry(sql);
        return c ? c->statement : nullptr;
    }

    // The cache entry of a statement's text (valid until the next Prepare).
    Cached* PrepareEntry(std::string_view sql) {
        RequireOpen();
        auto it = cache.find(sql);
        if (it != cache.end()) {
            it->second.lastUse = ++uses;
            sqlite3_reset(it->second.statement);
            sqlite3_clear_bindings(it->second.statement);
            return &it->second;
        }
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK) Fail();
        ++prepared;
        if (tail) {
            const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
            if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
                sqlite3_finalize(st);
                RaiseError(SqlTranslator::SqlErrorNumber, "A query can hold only one statement");
            }
        }
        if (!st) return nullptr;
        if (cache.size() >= kCacheLimit) EvictLeastRecentlyUsed();
        Cached entry;
        entry.statement = st;
        entry.lastUse = ++uses;
        return &cache.emplace(std::string(sql), std::move(entry)).first->second;
    }

    std::shared_ptr<const Columns> ColumnsOf(Cached& c) {
        const int reprepares = sqlite3_stmt_status(c.statement, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (c.columns && reprepares == c.reprepares) return c.columns;
        auto cols = std::make_shared<Columns>();
        const int n = sqlite3_column_count(c.statement);
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(c.statement, i);
            const char* t = sqlite3_column_table_name(c.statement, i);
            const char* o = sqlite3_column_origin_name(c.statement, i);
            cols->names.emplace_back(name ? name : "");
            cols->tables.emplace_back(t ? t : "");
            cols->origins.emplace_back(o && t ? o : "");
            cols->kinds.push_back(KindOf(sqlite3_column_decltype(c.statement, i)));
            if (name && std::strchr(name, '?')) cols->nameShowsParameter = true;
        }
        cols->oneTable = n > 0;
        for (const std::string& t : cols->tables) {
            if (t.empty()) continue;
            if (cols->table.empty()) cols->table = t;
            else if (!SameColumnName(cols->table, t)) cols->oneTable = false;
        }
        c.columns = cols;
        c.reprepares = reprepares;
        return cols;
    }

    void ReadText(Cached& c, std::string_view text) {
        if (c.textRead) return;
        const std::string sql(text);
        c.fromTable = FromTable(sql);
        for (auto& w : TopLevelWords(sql))
            if (w == "DISTINCT" || w == "GROUP" || w == "UNION" || w == "EXCEPT" || w == "INTERSECT" || w == "JOIN")
                c.combinesRows = true;
        std::size_t p = sql.find_first_not_of(" \t\r\n");
        if (p != std::string::npos && SqliteUpper(sql.substr(p, 6)) == "SELECT" && p + 6 < sql.size() &&
            std::isspace(static_cast<unsigned char>(sql[p + 6])))
            c.keyedText = sql.substr(0, p) + "SELECT rowid AS " + kRowIdAlias + "," + sql.substr(p + 6);
        c.textRead = true;
    }

    // Makes room for one statement by finalising the one used longest ago,
    // so the statements a batch repeats stay prepared however many one-off
    // statements pass between them.
    void EvictLeastRecentlyUsed() {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        if (oldest == cache.end()) return;
        sqlite3_finalize(oldest->second.statement);
        cache.erase(oldest);
    }

    void BindAll(sqlite3_stmt* st, const std::vector<Variant>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) Bind(st, static_cast<int>(i + 1), values[i]);
    }

    void Bind(sqlite3_stmt* st, int index, const Variant& v) {
        int rc;
        switch (v.Type()) {
        case VarType::Empty:
        case VarType::Null: rc = sqlite3_bind_null(st, index); break;
        case VarType::Boolean: rc = sqlite3_bind_int(st, index, v.AsBool() ? 1 : 0); break;
        case VarType::Integer: rc = sqlite3_bind_int(st, index, v.AsInteger()); break;
        case VarType::Long: rc = sqlite3_bind_int(st, index, v.AsLong()); break;
        case VarType::Double: rc = sqlite3_bind_double(st, index, v.AsDouble()); break;
        case VarType::Date: {
            std::string t = DateText(v.AsDate());
            rc = sqlite3_bind_text(st, index, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            break;
        }
        case VarType::String:
            rc = sqlite3_bind_text(st, index, v.AsString().c_str(), static_cast<int>(v.AsString().size()),
                                   SQLITE_TRANSIENT);
            break;
        default: RaiseTypeMismatch();
        }
        if (rc != SQLITE_OK) Fail();
    }
};

namespace {

struct Resetter {
    sqlite3_stmt* st;
    ~Resetter() {
        if (st) sqlite3_reset(st);
    }
};

// What the writers of one updatable statement share: its table, fields and
// the statements that write and read back a row, each text built once (a
// batch updates the same rows of the same statements for every document).
struct WriterShape {
    std::shared_ptr<const SqliteConnection::Impl::Columns> columns;  // the statement's
    std::shared_ptr<const SqliteConnection::Impl::Columns> keyed;    // the one reading the row id too
    std::string table;
    std::vector<Kind> kinds;
    // For each field, the first field of the same name (a row written back
    // names its columns; a name held twice writes through the first).
    std::vector<std::size_t> firstOfName;
    std::string readBack;
    // INSERT and UPDATE texts by the fields they write (at most kTextsKept).
    std::unordered_map<std::string, std::string> insertTexts;
    std::unordered_map<std::string, std::string> updateTexts;
    static constexpr std::size_t kTextsKept = 64;

    WriterShape(std::shared_ptr<const SqliteConnection::Impl::Columns> cols,
                std::shared_ptr<const SqliteConnection::Impl::Columns> keyedCols, std::vector<Kind> fieldKinds)
        : columns(std::move(cols)), keyed(std::move(keyedCols)), table(columns->table), kinds(std::move(fieldKinds)) {
        const std::vector<std::string>& names = columns->names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::size_t f = 0;
            while (!SameColumnName(names[f], names[i])) ++f;
            firstOfName.push_back(f);
        }
        std::string list;
        for (auto& o : columns->origins) list += (list.empty() ? "" : ",") + (o.empty() ? std::string("NULL") : QuoteIdent(o));
        readBack = "SELECT " + list + " FROM " + QuoteIdent(table) + " WHERE rowid=?";
    }

    const std::string& Origin(std::size_t f) const { return columns->origins[f]; }

    const std::string& InsertText(const std::string& key, const std::vector<std::size_t>& fields) {
        auto it = insertTexts.find(key);
        if (it != insertTexts.end()) return it->second;
        std::string sql = "INSERT INTO " + QuoteIdent(table);
        if (fields.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            std::string names, marks;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                names += (i ? "," : "") + QuoteIdent(Origin(fields[i]));
                marks += i ? ",?" : "?";
            }
            sql += " (" + names + ") VALUES (" + marks + ")";
        }
        if (insertTexts.size() >= kTextsKept) insertTexts.clear();
        return insertTexts.emplace(key, std::move(sql)).first->second;
    }

    const std::string& UpdateText(const std::string& key, const std::vector<std::size_t>& fields) {
        auto it = updateTexts.find(key);
        if (it != updateTexts.end()) return it->second;
        std::string sql = "UPDATE " + QuoteIdent(table) + " SET ";
        for (std::size_t i = 0; i < fields.size(); ++i) sql += (i ? "," : "") + QuoteIdent(Origin(fields[i])) + "=?";
        sql += " WHERE rowid=?";
        if (updateTexts.size() >= kTextsKept) updateTexts.clear();
        return updateTexts.emplace(key, std::move(sql)).first->second;
    }
};

// Writes an updatable recordset's rows back to its table.
class SqliteWriter : public IRecordsetWriter {
public:
    SqliteWriter(std::shared_ptr<SqliteConnection::Impl> impl, std::shared_ptr<WriterShape> shape)
        : impl_(std::move(impl)), shape_(std::move(shape)) {}

    std::vector<Variant> Insert(const std::vector<std::size_t>& fields, const std::vector<Variant>& values,
                                int64_t& rowKey) override {
        std::vector<std::size_t> cols;
        std::vector<Variant> vals;
        std::string key;
        Map(fields, values, cols, vals, key);
        Exec(shape_->InsertText(key, cols), vals, nullptr);
        rowKey = sqlite3_last_insert_rowid(impl_->db);
        return ReadBack(rowKey);
    }

    std::vector<Variant> UpdateRow(int64_t rowKey, const std::vector<std::size_t>& fields,
                                   const std::vector<Variant>& values) override {
        std::vector<std::size_t> cols;
        std::vector<Variant> vals;
        std::string key;
        Map(fields, values, cols, vals, key);
        if (!cols.empty()) {
            vals.push_back(Variant(static_cast<int64_t>(rowKey)));
            Exec(shape_->UpdateText(key, cols), vals, nullptr);
        }
        return ReadBack(rowKey);
    }

private:
    // The written fields as the columns they write (`key` names the set).
    void Map(const std::vector<std::size_t>& fields, const std::vector<Variant>& values, std::vector<std::size_t>& cols,
             std::vector<Variant>& vals, std::string& key) const {
        const WriterShape& sh = *shape_;
        cols.reserve(fields.size());
        vals.reserve(fields.size() + 1);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] >= sh.firstOfName.size()) continue;  // not a field of the statement
            const std::size_t f = sh.firstOfName[fields[i]];
            if (sh.Origin(f).empty()) RaiseError(3251, "El campo " + sh.columns->names[f] + " no se puede actualizar");
            cols.push_back(f);
            vals.push_back(sh.kinds[f] == Kind::Boolean ? AsFlag(values[i]) : values[i]);
            key += static_cast<char>(f & 0xFF);
            key += static_cast<char>((f >> 8) & 0xFF);
            key += static_cast<char>((f >> 16) & 0xFF);
        }
    }

    void Exec(const std::string& sql, const std::vector<Variant>& vals, std::vector<Variant>* row) {
        SqliteConnection::Impl::Cached* entry = impl_->PrepareEntry(sql);
        sqlite3_stmt* st = entry->statement;
        Resetter guard{st};
        impl_->CountWrite(st);
        for (std::size_t i = 0; i < vals.size(); ++i) impl_->Bind(st, static_cast<int>(i + 1), vals[i]);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && row) {
            // The kinds as the statement ran (a schema change prepares it
            // anew while it steps), read once per preparation; nothing was
            // prepared since `entry` was taken.
            const std::shared_ptr<const SqliteConnection::Impl::Columns> cols = impl_->ColumnsOf(*entry);
            int n = sqlite3_column_count(st);
            row->reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) row->push_back(ColumnValue(st, i, cols->kinds[static_cast<std::size_t>(i)]));
        } else if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            impl_->Fail();
        }
    }

    std::vector<Variant> ReadBack(int64_t rowKey) {
        const WriterShape& sh = *shape_;
        std::vector<Variant> row;
        Exec(sh.readBack, {Variant(static_cast<int64_t>(rowKey))}, &row);
        const std::vector<std::string>& origins = sh.columns->origins;
        row.resize(origins.size(), Variant::Null());
        for (std::size_t i = 0; i < origins.size(); ++i)
            if (origins[i].empty()) row[i] = Variant();  // kept from the assigned values
        return row;
    }

    // A flag column stores 1 or 0 whatever true value it is given (VB's True
    // is -1), so that comparisons with True find it.
    static Variant AsFlag(const Variant& v) {
        if (v.IsNull() || v.IsEmpty()) return v;
        if (v.IsString()) {
            std::string u = SqliteUpper(v.AsString());
            if (u == "TRUE") return Variant(int32_t{1});
            if (u == "FALSE") return Variant(int32_t{0});
            double d = 0;
            if (!TryParseNumber(v.AsString(), d)) return v;
            return Variant(int32_t{d != 0 ? 1 : 0});
        }
        return Variant(int32_t{CDbl(v) != 0 ? 1 : 0});
    }

    std::shared_ptr<SqliteConnection::Impl> impl_;
    std::shared_ptr<WriterShape> shape_;
};

} // namespace

std::shared_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path) {
    ConfigureSqliteProcess();
    // Only the crash tests set it (platform/db/CrashLayer.h).
    CrashLayer::InstallIfAsked();
    std::shared_ptr<SqliteConnection> c(new SqliteConnection());
    c->impl_ = std::make_shared<Impl>();
    c->path_ = path;
    // One thread uses a connection (RequireOwnerThread), so SQLite need not
    // lock it on every call (each column read of every row took a mutex).
    int rc = sqlite3_open_v2(path.c_str(), &c->impl_->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = c->impl_->db ? sqlite3_errmsg(c->impl_->db) : "cannot open the database";
        c->impl_->Close();
        RaiseError(SqlTranslator::SqlErrorNumber, "No se puede abrir la base de datos " + path + ": " + msg);
    }
    c->impl_->lockWait = std::make_unique<WriteLockWait>(c->impl_->db, path);
    if (WriteLockTrace::On())
        c->impl_->lockTrace = std::make_unique<WriteLockTrace>(c->impl_->db, c->impl_->lockWait.get());
    sqlite3_update_hook(c->impl_->db, &Impl::RowWritten, c->impl_.get());
    // Write-ahead log with one sync per checkpoint instead of one per commit:
    // a crash or power loss may lose the last commits, never corrupts the
    // file, and readers do not wait for writers. Temporary storage in memory:
    // a statement that fires a trigger (the host's pending marks) keeps a
    // statement journal of the pages it changes, and SQLite moves it to a
    // temporary file once one statement's passes 64 KiB, for the rest of the
    // transaction, so every later write of a long host transaction (issuing
    // inside a savepoint, a row saved whole, a packed database) wrote some
    // 20 pages a document to that file.
    sqlite3_exec(c->impl_->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;",
                 nullptr, nullptr, nullptr);
    c->impl_->checkpointer = std::make_unique<WalCheckpointer>(c->impl_->db);
    // A double-quoted name (a bracketed one, translated) that names no column
    // is an error, never a string literal.
    sqlite3_db_config(c->impl_->db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(c->impl_->db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_extended_result_codes(c->impl_->db, 0);
    sqlite3_create_function(c->impl_->db, "Format", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, FormatFunction,
                            nullptr, nullptr);
    sqlite3_create_function(c->impl_->db, "Format", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, FormatFunction,
                            nullptr, nullptr);
    sqlite3_create_function(c->impl_->db, "isnumeric", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            IsNumericFunction, nullptr, nullptr);
    return c;
}

SqliteConnection::~SqliteConnection() = default;

sqlite3* SqliteConnection::Handle() const { return impl_->db; }
long SqliteConnection::PreparedCount() const { return impl_->prepared; }

std::optional<SqliteConnection::ContentVersion> SqliteConnection::CurrentContentVersion(std::string_view table) {
    Impl& im = *impl_;
    im.RequireOpen();
    if (!sqlite3_get_autocommit(im.db)) return std::nullopt;
    // One plain pragma (its table-valued form prepares a statement each time).
    sqlite3_stmt* st = im.Prepare("PRAGMA data_version");
    Resetter guard{st};
    if (sqlite3_step(st) != SQLITE_ROW) im.Fail();
    ContentVersion v;
    v.dataVersion = sqlite3_column_int64(st, 0);
    // Rows SQLite counted as changed that the hook did not see (a delete of
    // a whole table skips the hook, so does a table without row ids) are
    // unfollowed writes too.
    v.unfollowed = im.unfollowedWrites + (sqlite3_total_changes64(im.db) - im.rowsFollowed);
    const auto it = im.rowsByTable.find(Impl::FoldedName(table));
    v.tableRows = it == im.rowsByTable.end() ? 0 : it->second;
    return v;
}
bool SqliteConnection::IsOpen() const { return impl_ && impl_->db; }
void SqliteConnection::Close() {
    impl_->RequireOwnerThread();
    impl_->Close();
}
std::string SqliteConnection::ConnectionString() const { return "SQLite:" + path_; }

// A transaction takes the write lock as it begins, waiting for it within the
// busy time-out: a deferred one that reads first and writes later holds a
// snapshot another run's commit may make stale, and its write then fails at
// once ("database is locked"), never waiting.
void SqliteConnection::BeginTrans() { Run("BEGIN IMMEDIATE"); }
void SqliteConnection::CommitTrans() {
    Run("COMMIT");
    RestoreSyncLevel();
}
void SqliteConnection::RollbackTrans() {
    Run("ROLLBACK");
    RestoreSyncLevel();
}

void SqliteConnection::BeginWriteTrans(bool synced) {
    Impl& im = *impl_;
    im.RequireOpen();
    // The level is read when a transaction begins and may not change inside one.
    if (synced && !im.syncedTransaction && sqlite3_get_autocommit(im.db)) {
        if (sqlite3_exec(im.db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) im.Fail();
        im.syncedTransaction = true;
    }
    try {
        Run("BEGIN IMMEDIATE");
    } catch (...) {
        RestoreSyncLevel();
        throw;
    }
}

bool SqliteConnection::InTransaction() const { return impl_ && impl_->db && !sqlite3_get_autocommit(impl_->db); }

void SqliteConnection::RestoreSyncLevel() {
    Impl& im = *impl_;
    if (!im.syncedTransaction || !im.db || !sqlite3_get_autocommit(im.db)) return;
    sqlite3_exec(im.db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    im.syncedTransaction = false;
}

long SqliteConnection::RunWithValues(const std::string& sqliteSql, const std::vector<Variant>& values) {
    Impl& im = *impl_;
    Impl::Cached* entry = im.PrepareEntry(sqliteSql);
    if (!entry) return 0;
    sqlite3_stmt* st = entry->statement;
    struct ResetAfterRun {
        sqlite3_stmt* st;
        ~ResetAfterRun() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } reset{st};
    im.CountWrite(st);
    im.BindAll(st, values);
    const sqlite3_int64 before = sqlite3_total_changes64(im.db);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) RaiseError(SqlTranslator::SqlErrorNumber, sqlite3_errmsg(im.db));
    return static_cast<long>(sqlite3_total_changes64(im.db) - before);
}

RecordsetRef SqliteConnection::OpenRecordset(std::string_view sql, CursorType, LockType lock) {
    return Query(SqlTranslator::Translate(sql), lock != LockType::ReadOnly);
}

long SqliteConnection::Execute(std::string_view sql) { return Run(SqlTranslator::Translate(sql)); }

RecordsetRef SqliteConnection::Query(const std::string& sqliteSql, bool updatable) {
    Impl& im = *impl_;
    std::string_view sql = sqliteSql;
    while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back()))))
        sql.remove_suffix(1);
    LiftedStatement lifted = LiftComparedLiterals(sql);
    Impl::Cached* entry = nullptr;
    std::shared_ptr<const Impl::Columns> cols;
    if (!lifted.values.empty()) {
        try {
            entry = im.PrepareEntry(lifted.text);
        } catch (const ComError&) {
            entry = nullptr;  // prepared again as written below, so the error names the statement's own text
        }
        // A column named after its expression would show the parameter in its name.
        if (entry) cols = im.ColumnsOf(*entry);
        if (!entry || cols->nameShowsParameter) lifted.values.clear();
    }
    if (lifted.values.empty()) {
        entry = im.PrepareEntry(sql);
        if (entry) cols = im.ColumnsOf(*entry);
    }
    if (!entry) RaiseError(SqlTranslator::SqlErrorNumber, "La consulta no tiene ninguna instrucci\xC3\xB3n");
    if (!lifted.values.empty()) sql = lifted.text;
    im.ReadText(*entry, sql);
    const std::string& table = cols->table;
    bool single = cols->oneTable && !table.empty() && SameColumnName(entry->fromTable, table);
    const bool combinesRows = entry->combinesRows;
    // Copied only for an updatable recordset, which may prepare it.
    const std::string keyed = updatable && single && !combinesRows ? entry->keyedText : std::string();
    sqlite3_stmt* st = entry->statement;
    entry = nullptr;  // a later Prepare may let the entry go
    im.BindAll(st, lifted.values);
    Resetter guard{st};
    const int n = static_cast<int>(cols->names.size());

    // An updatable recordset reads the row id too.
    int keyColumn = -1;
    std::shared_ptr<WriterShape> shape;
    std::shared_ptr<const Impl::Columns> stepped = cols;
    if (updatable && single) {
        if (combinesRows) single = false;
        if (single && !keyed.empty()) {
            if (!im.unkeyable.count(keyed)) {
                // Preparing may renew the statement cache, so the plain
                // statement is let go first and taken again when needed.
                sqlite3_reset(st);
                guard.st = nullptr;
                Impl::Cached* ks = nullptr;
                try {
                    ks = im.PrepareEntry(keyed);
                } catch (const ComError&) {
                    // A view or a sub-query has no row id: the recordset stays read-only.
                    if (im.unkeyable.size() >= kCacheLimit) im.unkeyable.clear();
                    im.unkeyable.insert(keyed);
                }
                if (ks) {
                    st = ks->statement;
                    stepped = im.ColumnsOf(*ks);
                    keyColumn = 0;
                    if (!ks->writerShape || ks->writerShape->columns != cols || ks->writerShape->keyed != stepped) {
                        std::vector<Kind> fieldKinds;
                        for (int i = 0; i < n; ++i) {
                            const std::size_t k = static_cast<std::size_t>(i + 1);
                            fieldKinds.push_back(k < stepped->kinds.size() ? stepped->kinds[k] : Kind::Any);
                        }
                        ks->writerShape = std::make_shared<WriterShape>(cols, stepped, std::move(fieldKinds));
                    }
                    shape = ks->writerShape;
                } else {
                    Impl::Cached* again = im.PrepareEntry(sql);
                    st = again->statement;
                    stepped = im.ColumnsOf(*again);
                }
                im.BindAll(st, lifted.values);
                guard.st = st;
            }
        }
    }
    int off = keyColumn == 0 ? 1 : 0;
    std::vector<Kind> kinds;
    kinds.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i + off);
        kinds.push_back(k < stepped->kinds.size() ? stepped->kinds[k] : Kind::Any);
    }

    im.CountWrite(st);
    std::vector<std::vector<Variant>> rows;
    std::vector<int64_t> keys;
    std::vector<int> firstStorage(static_cast<std::size_t>(n), SQLITE_NULL);
    while (true) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) im.Fail();
        std::vector<Variant> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            if (firstStorage[static_cast<std::size_t>(i)] == SQLITE_NULL)
                firstStorage[static_cast<std::size_t>(i)] = sqlite3_column_type(st, i + off);
            row.push_back(ColumnValue(st, i + off, kinds[static_cast<std::size_t>(i)]));
        }
        rows.push_back(std::move(row));
        keys.push_back(keyColumn == 0 ? sqlite3_column_int64(st, 0) : 0);
    }
    std::vector<int> types;
    types.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        types.push_back(AdoType(kinds[static_cast<std::size_t>(i)], firstStorage[static_cast<std::size_t>(i)]));

    std::shared_ptr<IRecordsetWriter> writer;
    Recordset::Lock lk = Recordset::Lock::ReadOnly;
    if (keyColumn == 0) {
        writer = std::make_shared<SqliteWriter>(impl_, std::move(shape));
        lk = Recordset::Lock::Updatable;
    }
    // The names are the statement's own, shared (they outlive the entry).
    std::shared_ptr<const std::vector<std::string>> names(cols, &cols->names);
    auto rs = std::make_shared<Recordset>(std::move(names), std::move(types), std::move(rows), std::move(keys), lk,
                                          std::move(writer));
    if (single) rs->SetSourceTable(table);
    return rs;
}

long SqliteConnection::Run(const std::string& sqliteSql) {
    Impl& im = *impl_;
    im.RequireOpen();
    const char* p = sqliteSql.c_str();
    long changes = 0;
    while (p && *p) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(im.db, p, -1, &st, &tail) != SQLITE_OK) im.Fail();
        ++im.prepared;
        if (st) {
            im.CountWrite(st);
            // Counted as the difference of the running total, so a statement
            // that changes nothing reports 0 (not the count of the one before).
            sqlite3_int64 before = sqlite3_total_changes64(im.db);
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                std::string msg = sqlite3_errmsg(im.db);
                sqlite3_finalize(st);
                RaiseError(SqlTranslator::SqlErrorNumber, msg);
            }
            sqlite3_finalize(st);
            changes = static_cast<long>(sqlite3_total_changes64(im.db) - before);
        }
        p = tail;
    }
    return changes;
}

Variant SqliteConnection::Scalar(const std::string& sqliteSql) {
    auto rs = Query(sqliteSql, false);
    if (rs->Eof() || rs->GetFields()->Count() == 0) return Variant::Null();
    return rs->Value(std::size_t{0});
}

bool SqliteConnection::ReadIntegers(const std::string& sqliteSql, std::span<int64_t> into) {
    Impl& im = *impl_;
    im.RequireOwnerThread();
    sqlite3_stmt* st = im.Prepare(sqliteSql);
    Resetter guard{st};
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) im.Fail();
    for (std::size_t i = 0; i < into.size(); ++i) into[i] = sqlite3_column_int64(st, static_cast<int>(i));
    return true;
}

void SqliteConnection::RunScript(const std::string& script) {
    impl_->RequireOpen();
    ++impl_->unfollowedWrites;
    char* err = nullptr;
    if (sqlite3_exec(impl_->db, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "script failed";
        sqlite3_free(err);
        RaiseError(SqlTranslator::SqlErrorNumber, msg);
    }
}

bool SqliteConnection::TableExists(const std::string& name) {
    std::string q = SqlQuote(name);
    auto rs = Query("SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name = " + q +
                        " COLLATE NOCASE UNION ALL SELECT name FROM sqlite_temp_master WHERE name = " + q +
                        " COLLATE NOCASE",
                    false);
    return !rs->Eof();
}

std::vector<std::string> SqliteConnection::TableColumns(const std::string& name) {
    std::vector<std::string> cols;
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT * FROM " + QuoteIdent(name) + " LIMIT 0";
    impl_->RequireOpen();
    if (sqlite3_prepare_v2(impl_->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return cols;
    }
    for (int i = 0; i < sqlite3_column_count(st); ++i) cols.push_back(sqlite3_column_name(st, i));
    sqlite3_finalize(st);
    return cols;
}

void SqliteConnection::DropTempTables() {
    auto rs = Query("SELECT name FROM sqlite_temp_master WHERE type='table'", false);
    std::vector<std::string> names;
    for (; !rs->Eof(); rs->MoveNext()) names.push_back(Str(rs->Value(std::size_t{0})));
    for (auto& n : names) Run("DROP TABLE temp." + QuoteIdent(n));
}

} // namespace fiscora
