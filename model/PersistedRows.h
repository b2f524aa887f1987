#pragma once
// Row access shared by the persisted lines (tax details, local taxes,
// retention lines, retention-complement items): each line mirrors one row of
// a host table, addressed by a key column the database assigns, and moves its
// values to and from the row through its `Value` under the column names with
// blanks removed.
#include "platform/engine/IDataLayer.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <functional>
#include <string>

namespace fiscora::persisted {

// The column name with every blank removed.
std::string RemoveBlanks(const std::string& name);

// A `Value` index that selects by number: a numeric Variant (not a text of
// digits, not a Boolean).
bool IsColumnNumber(const Variant& colIndex, int number);
// A `Value` index that selects by name: exactly that text, same case.
bool IsColumnName(const Variant& colIndex, const char* name);

// A text field as `Value` reads it: Null for an empty text.
Variant TextOrNull(const std::string& text);

// The host data layer of the current thread's engine (91 when there is none).
DataLayerRef DataLayer();

// A recordset handed back to the data layer's Dispose when it goes out of
// scope, also when an error leaves the procedure.
class DisposeGuard {
public:
    DisposeGuard(IDataLayer& dl, RecordsetRef& rs) : dl_(dl), rs_(rs) {}
    ~DisposeGuard();
    DisposeGuard(const DisposeGuard&) = delete;
    DisposeGuard& operator=(const DisposeGuard&) = delete;

private:
    IDataLayer& dl_;
    RecordsetRef& rs_;
};

struct RowSpec {
    const char* table;      // "docDocumentItemRetention"
    const char* keyColumn;  // "DocumentItemRetentionID"
};

// Writes a line into its row: the row of `id` when id > 0, else a new row.
// Every column except the key receives `get(column)`; a column the line does
// not know (get gives Empty) is left as the row holds it. When id > 0 and no
// such row exists, `insertWhenMissing` decides between inserting a new row
// and failing (error 3021, no current record). Returns the row's key as the
// database holds it after the update (the new key for an inserted row).
// Errors of the data layer reach the caller; nothing is written then.
Variant SaveRow(const RowSpec& spec, int32_t id, const std::function<Variant(const std::string&)>& get,
                bool insertWhenMissing);

// Reads the row of `id` (only when id > 0) into the line: `let(column, value)`
// for every column. Gives false when there was no row.
bool LoadRow(const RowSpec& spec, int32_t id, const std::function<void(const std::string&, const Variant&)>& let);

// Runs "DELETE FROM [table] WHERE [key] = id".
void DeleteRow(const RowSpec& spec, int32_t id);

// Reads every row of `sql` in order: `add(row)` files a new line for the row
// and gives the setter that receives each column of it.
void LoadRows(const std::string& sql, const std::function<std::function<void(const std::string&, const Variant&)>(
                                          const Recordset& row)>& add);

} // namespace fiscora::persisted
