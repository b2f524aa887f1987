#pragma once
// Recordsets as the component reads and writes them: the subset of the ADO
// recordset that the component's logic uses.
//
// A recordset holds its rows in memory once opened (the reference host reads
// the whole result), so `RecordCount` is always known. Reading:
//
//     while (!rs->Eof()) { Variant v = rs->Value("DocumentID"); rs->MoveNext(); }
//
// `EOF`/`BOF` are spelled `Eof()`/`Bof()` because EOF is a C library macro.
// Fields are found by name without regard to case, by 0-based index, or by
// enumeration (`GetFields()`), and their values are Variants: a database NULL is
// a Null Variant, never "".
//
// Writing (updatable recordsets only): `AddNew()`, field assignment through
// `Field::SetValue` (or `SetValue(name, v)`), then `Update()` stores the row.
// Assigning to a field of the current row without `AddNew` edits that row and
// `Update()` writes the change. After `Update()` of a new row the recordset
// stands on that row as the database now holds it, so a generated key can be
// read back.
//
// A disconnected recordset (no database behind it) is built with
// `AppendField` and `Open()`, then filled with `AddNew`/`SetValue`/`Update`.
#include "platform/runtime/Variant.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

// ADO data types the component names when it builds recordsets of its own.
namespace adtype {
constexpr int Empty = 0;
constexpr int Integer = 3;   // adInteger
constexpr int Double = 5;    // adDouble
constexpr int Date = 7;      // adDate
constexpr int BSTR = 8;      // adBSTR
constexpr int Boolean = 11;  // adBoolean
constexpr int VarWChar = 202;
} // namespace adtype

class Recordset;
struct RecordsetState;

// What writes an updatable recordset's rows back to its database. The SQLite
// adapter provides one; a disconnected recordset has none.
class IRecordsetWriter {
public:
    virtual ~IRecordsetWriter() = default;
    // Inserts a row into `table` with the given fields (0-based positions in
    // the recordset) and values and returns the full row as the database now
    // holds it (defaults and generated keys filled in), in the recordset's
    // column order, with its row key.
    virtual std::vector<Variant> Insert(const std::vector<std::size_t>& fields, const std::vector<Variant>& values,
                                        int64_t& rowKey) = 0;
    // Updates the row `rowKey` with the given fields and values and returns the
    // row as the database now holds it.
    virtual std::vector<Variant> UpdateRow(int64_t rowKey, const std::vector<std::size_t>& fields,
                                           const std::vector<Variant>& values) = 0;
};

// One column of a recordset, bound to the recordset's current row.
class Field : public Object {
public:
    Field(std::shared_ptr<RecordsetState> state, std::size_t index);
    std::string TypeName() const override { return "Field"; }

    const std::string& Name() const;
    // The value in the current row (or of the row being added). Reading with
    // no current row raises 3021 like ADO.
    Variant Value() const;
    // Assigns the value in the current row or the row being added; raises 3251
    // on a read-only recordset.
    void SetValue(const Variant& v);
    // The ADO type of the column (adtype::...).
    int Type() const;
    std::size_t Index() const { return index_; }

private:
    std::shared_ptr<RecordsetState> state_;
    std::size_t index_;
};

// The fields of a recordset, in column order.
class Fields : public Object {
public:
    explicit Fields(std::shared_ptr<RecordsetState> state) : state_(std::move(state)) {}
    std::string TypeName() const override { return "Fields"; }

    long Count() const;
    // By 0-based position; raises 3265 when out of range.
    std::shared_ptr<Field> Item(std::size_t index) const;
    // By name, ignoring case; raises 3265 ("Item cannot be found...") when absent.
    std::shared_ptr<Field> Item(std::string_view name) const;
    std::shared_ptr<Field> Item(const char* name) const { return Item(std::string_view(name)); }
    std::shared_ptr<Field> Item(const std::string& name) const { return Item(std::string_view(name)); }
    // By name or position held in a Variant (VB `rs.Fields(x)`).
    std::shared_ptr<Field> Item(const Variant& nameOrIndex) const;
    // Whether a field of that name exists (ignoring case).
    bool Exists(std::string_view name) const;

    // Enumeration in column order.
    std::vector<std::shared_ptr<Field>> All() const;

private:
    std::shared_ptr<RecordsetState> state_;
};

class Recordset : public Object {
public:
    enum class Lock { ReadOnly, Updatable };

    // An empty, closed, disconnected recordset (ADO `New Recordset`).
    Recordset();
    // An open recordset over materialised rows. `writer` is null for a
    // read-only or disconnected one.
    Recordset(std::vector<std::string> names, std::vector<int> types, std::vector<std::vector<Variant>> rows,
              std::vector<int64_t> rowKeys, Lock lock, std::shared_ptr<IRecordsetWriter> writer);
    // The same over names shared with the statement that read them (every
    // recordset of a query has the same names: one list, not a copy each).
    Recordset(std::shared_ptr<const std::vector<std::string>> names, std::vector<int> types,
              std::vector<std::vector<Variant>> rows, std::vector<int64_t> rowKeys, Lock lock,
              std::shared_ptr<IRecordsetWriter> writer);

    std::string TypeName() const override { return "Recordset"; }

    // ---- Building a disconnected recordset ----
    // Appends a field before `Open()`; raises 3219 once the recordset is open.
    void AppendField(const std::string& name, int type = adtype::BSTR);
    // Opens a disconnected recordset with the appended fields and no rows; it
    // takes AddNew/Update in memory.
    void Open();

    bool IsOpen() const;
    // Closes the recordset; further reads raise 3704.
    void Close();

    // ---- Navigation ----
    bool Eof() const;
    bool Bof() const;
    void MoveNext();
    void MoveFirst();
    void MoveLast();
    // The number of rows.
    long RecordCount() const;
    // 1-based position of the current row, or -1 at EOF/BOF (ADO AbsolutePosition).
    long AbsolutePosition() const;

    // ---- Fields ----
    std::shared_ptr<fiscora::Fields> GetFields() const;
    // Shorthands for GetFields()->Item(name) and its Value.
    std::shared_ptr<fiscora::Field> GetField(std::string_view name) const;
    Variant Value(std::string_view name) const;
    Variant Value(std::size_t index) const;
    void SetValue(std::string_view name, const Variant& v);
    bool HasField(std::string_view name) const;

    // ---- Writing ----
    bool IsUpdatable() const;
    // Starts a new row (all fields Null); raises 3251 on a read-only recordset.
    void AddNew();
    // Stores the row being added or the edited current row. Nothing to store is
    // not an error.
    void Update();
    // Drops the row being added or the pending edits.
    void CancelUpdate();
    // Whether AddNew or an edit is pending.
    bool EditPending() const;

    // The SQL table the rows were read from ("" when not a single table).
    const std::string& SourceTable() const;
    void SetSourceTable(std::string table);

private:
    std::shared_ptr<RecordsetState> state_;
    mutable std::shared_ptr<fiscora::Fields> fields_;
};

using RecordsetRef = std::shared_ptr<Recordset>;

} // namespace fiscora
