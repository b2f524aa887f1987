/*
 * Offers recordset, lookup, scalar and command calls over one shared SQLite connection. Statements
 * pass through SqlTranslator on their way to it; lookups and parameter queries first build their
 * text and then go through GetRecordset. Batches also clear the connection's temporary tables
 * around their run, so they affect whoever else uses temporary tables on it.
 */
#include "host/HostDataLayer.h"

#include "platform/db/Sql.h"
#include "platform/db/SqlTranslator.h"
#include "platform/runtime/ComError.h"

#include <cctype>

namespace fiscora {

namespace {

// Tells a bare name, which LookupSql puts in brackets, from an expression, which it leaves alone:
// "Total-Net" becomes [Total-Net] instead of reading as a subtraction, while "COUNT(*)" stays as
// it is.
bool PlainName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

std::string DataLayerTrim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

HostDataLayer::HostDataLayer(std::shared_ptr<SqliteConnection> connection) : connection_(std::move(connection)) {
    if (!connection_) RaiseError(vberr::ObjectVariableNotSet, "La capa de datos necesita una conexi\xC3\xB3n");
}

RecordsetRef HostDataLayer::GetRecordset(const std::string& sql, const Variant& flag, const Variant&) {
    // Only the presence of the flag counts, not its value: Variant(false) is not empty either.
    return connection_->Query(SqlTranslator::Translate(sql), !flag.IsEmpty());
}

// The criteria go in as written, without the word WHERE and with their values already in SQL form;
// blank criteria select from the whole table.
std::string HostDataLayer::LookupSql(const std::string& field, const std::string& table, const std::string& criteria) {
    std::string f = DataLayerTrim(field), t = DataLayerTrim(table), c = DataLayerTrim(criteria);
    std::string sql = "SELECT " + (PlainName(f) ? "[" + f + "]" : f) + " FROM " + (PlainName(t) ? "[" + t + "]" : t);
    if (!c.empty()) sql += " WHERE " + c;
    return sql;
}

Variant HostDataLayer::DLookup(const std::string& field, const std::string& table, const std::string& criteria) {
    auto rs = GetRecordset(LookupSql(field, table, criteria));
    // With several matches the first row answers. Null can mean no row or a stored null.
    if (rs->Eof() || rs->GetFields()->Count() == 0) return Variant::Null();
    return rs->Value(std::size_t{0});
}

Variant HostDataLayer::ExecuteScalar(const std::string& sql) {
    return connection_->Scalar(SqlTranslator::Translate(sql));
}

long HostDataLayer::ExecuteNonQuery(const std::string& sql) { return connection_->Run(SqlTranslator::Translate(sql)); }
long HostDataLayer::ExecuteNonQueryWithValues(const std::string& sql, const std::vector<Variant>& values) {
    return connection_->RunWithValues(SqlTranslator::Translate(sql), values);
}

// Runs the translated statements in order and returns the scalar of the last SELECT, or Null when
// there is none. Temporary tables are dropped before, after and on failure, so a repeated batch
// can create the same names again.
Variant HostDataLayer::ExecuteTempTable(const std::string& sql) {
    connection_->DropTempTables();
    Variant result = Variant::Null();
    try {
        for (const std::string& stmt : SqlTranslator::TranslateBatch(sql)) {
            // Only the first six letters decide, so a statement that opens with WITH is run and
            // its value is not kept.
            std::string head = Upper(DataLayerTrim(stmt).substr(0, 6));
            if (head == "SELECT") {
                result = connection_->Scalar(stmt);
            } else {
                connection_->Run(stmt);
            }
        }
    } catch (...) {
        connection_->DropTempTables();
        throw;
    }
    connection_->DropTempTables();
    return result;
}

void HostDataLayer::Dispose(RecordsetRef& rs) {
    if (rs && rs->IsOpen()) rs->Close();
    rs.reset();
}

// The variant ends as Nothing whatever it held; only an open recordset is closed first.
void HostDataLayer::Dispose(Variant& rs) {
    if (rs.IsObject()) {
        if (auto r = rs.As<Recordset>(); r && r->IsOpen()) r->Close();
    }
    rs = Variant::Nothing();
}

// Replaces the marker with a filter on the column named in the query's own name. With id 77 and
// mode 1, "SELECT * FROM [qryPay-DocumentID] [#Parameter]" gives the name "qryPay-DocumentID", the
// column "DocumentID" and the ending "WHERE [DocumentID] = 77".
RecordsetRef HostDataLayer::GetRecordsetWithParameter_Improved(const std::string& sql, Variant& id, int16_t mode) {
    // Upper changes bytes in place and keeps the length, so a position found in u is valid in sql.
    std::string u = Upper(sql);
    std::size_t marker = u.find("[#PARAMETER]");
    if (marker == std::string::npos)
        RaiseError(SqlTranslator::SqlErrorNumber, "La consulta con par\xC3\xA1metros no tiene la marca [#Parameter]");
    // The query name is the bracketed name before the marker; its parameter
    // is the column named after its last "-".
    std::size_t close = sql.rfind(']', marker == 0 ? 0 : marker - 1);
    std::size_t open = close == std::string::npos ? std::string::npos : sql.rfind('[', close);
    if (open == std::string::npos) RaiseError(SqlTranslator::SqlErrorNumber, "La consulta con par\xC3\xA1metros no tiene nombre");
    std::string name = sql.substr(open + 1, close - open - 1);
    std::size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 >= name.size())
        RaiseError(SqlTranslator::SqlErrorNumber, "La consulta " + name + " no lleva par\xC3\xA1metros");
    std::string column = name.substr(dash + 1);
    std::string value;
    if (mode == 1) {
        value = std::to_string(CLng(id));
    } else {
        value = SqlQuote(Str(id));
    }
    // 12 is the length of the marker, so whatever follows it, such as an ORDER BY, is kept.
    std::string text = sql.substr(0, marker) + "WHERE [" + column + "] = " + value + sql.substr(marker + 12);
    return GetRecordset(text, Variant(true), Variant(true));
}

// Opens the query to look at its fields, so false means either that the field is absent or that
// the query raised a ComError.
bool HostDataLayer::FieldExistsInQuery(const std::string& sql, const std::string& field) {
    try {
        auto rs = GetRecordset(sql);
        return rs->HasField(field);
    } catch (const ComError&) {
        return false;
    }
}

// Reads the column list without running a query. One pair of outer brackets is removed for the
// lookup, the caller's string stays unchanged, and case is ignored.
bool HostDataLayer::FieldExistsInQuery_Improved(std::string& queryName, const std::string& field) {
    std::string name = DataLayerTrim(queryName);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    for (auto& c : connection_->TableColumns(name))
        if (Upper(c) == Upper(field)) return true;
    return false;
}

} // namespace fiscora
