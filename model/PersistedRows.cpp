/*
 * Copies persisted lines to and from host table rows column by column through callbacks, so
 * nothing here knows a line's fields. SaveRow pulls each value from `get`, while LoadRow and
 * LoadRows push each one into a `let`. These three hold their recordset under a DisposeGuard, so
 * it goes back to the data layer on errors too.
 */
#include "model/PersistedRows.h"

#include "model/ModelHost.h"
#include "platform/runtime/ComError.h"

namespace fiscora::persisted {

std::string RemoveBlanks(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != ' ') out.push_back(c);
    return out;
}

bool IsColumnNumber(const Variant& colIndex, int number) {
    switch (colIndex.Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double:
        return CDbl(colIndex) == number;
    default:
        return false;
    }
}

bool IsColumnName(const Variant& colIndex, const char* name) {
    return colIndex.IsString() && colIndex.AsString() == name;
}

Variant TextOrNull(const std::string& text) { return text.empty() ? Variant::Null() : Variant(text); }

DataLayerRef DataLayer() {
    DataLayerRef dl = ModelEngine().DataLayer();
    if (!dl) RaiseError(vberr::ObjectVariableNotSet);
    return dl;
}

DisposeGuard::~DisposeGuard() {
    if (!rs_) return;
    try {
        dl_.Dispose(rs_);
    } catch (...) {
        // Releasing a recordset must not hide the error that brought us here.
    }
}

namespace {

std::string Select(const RowSpec& spec, const std::string& where) {
    return std::string("SELECT * FROM [") + spec.table + "] WHERE [" + spec.keyColumn + "] " + where;
}

} // namespace

Variant SaveRow(const RowSpec& spec, int32_t id, const std::function<Variant(const std::string&)>& get,
                bool insertWhenMissing) {
    const DataLayerRef layer = DataLayer();
    IDataLayer& dl = *layer;
    RecordsetRef rs;
    // The guard refers to the variable, not its present value, so it covers whichever recordset
    // `rs` holds at the end. `layer` is declared earlier and therefore outlives it.
    DisposeGuard guard(dl, rs);
    if (id > 0) {
        rs = dl.GetRecordset(Select(spec, "= " + std::to_string(id)), Variant(false));
        if (rs->Eof()) {
            if (!insertWhenMissing)
                RaiseError(3021, "BOF o EOF es True, o el registro actual se elimin\xC3\xB3.");
            // Clearing `rs` after the Dispose keeps the guard from disposing the same recordset
            // twice, and sends the code on to the insert below.
            dl.Dispose(rs);
            rs.reset();
        }
    }
    if (!rs) {
        // The key is assigned by the database, so no row has a Null one: this opens an empty
        // recordset that still carries the table's columns.
        rs = dl.GetRecordset(Select(spec, "is Null"), Variant(false));
        rs->AddNew();
    }
    for (const auto& field : rs->GetFields()->All()) {
        const std::string column = RemoveBlanks(field->Name());
        // The match is exact, so `keyColumn` must have the letter case of the database's column
        // name.
        if (column == spec.keyColumn) continue;
        Variant v = get(column);
        // Empty and Null differ here: Empty skips the column, while Null, as TextOrNull gives for
        // "", is written and clears it.
        if (v.IsEmpty()) continue;
        field->SetValue(v);
    }
    rs->Update();
    // Read only after Update, since a new row has no key before it.
    return rs->Value(spec.keyColumn);
}

bool LoadRow(const RowSpec& spec, int32_t id, const std::function<void(const std::string&, const Variant&)>& let) {
    if (id <= 0) return false;
    const DataLayerRef layer = DataLayer();
    IDataLayer& dl = *layer;
    RecordsetRef rs;
    DisposeGuard guard(dl, rs);
    rs = dl.GetRecordset(Select(spec, "= " + std::to_string(id)));
    if (rs->Eof()) return false;
    for (const auto& field : rs->GetFields()->All()) let(RemoveBlanks(field->Name()), field->Value());
    return true;
}

void DeleteRow(const RowSpec& spec, int32_t id) {
    DataLayer()->ExecuteNonQuery(std::string("DELETE FROM [") + spec.table + "] WHERE [" + spec.keyColumn +
                                "] = " + std::to_string(id));
}

void LoadRows(const std::string& sql, const std::function<std::function<void(const std::string&, const Variant&)>(
                                          const Recordset& row)>& add) {
    const DataLayerRef layer = DataLayer();
    IDataLayer& dl = *layer;
    RecordsetRef rs;
    DisposeGuard guard(dl, rs);
    rs = dl.GetRecordset(sql);
    // The field objects are fetched once and reused, each reading the row the recordset stands on.
    const auto fields = rs->GetFields()->All();
    while (!rs->Eof()) {
        auto let = add(*rs);
        for (const auto& field : fields) let(RemoveBlanks(field->Name()), field->Value());
        rs->MoveNext();
    }
}

} // namespace fiscora::persisted
