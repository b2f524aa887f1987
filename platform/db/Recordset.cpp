/*
 * Keeps the rows of a query, or of a list built by hand, in memory behind an ADO-like cursor.
 * Recordset, Fields and Field all work on one shared RecordsetState, so a Field shows the value of
 * whatever row the cursor is on. The first assignment, or AddNew, opens an edit in a buffer;
 * Update sends the changed columns to the writer, if there is one, and then stores the row. Moving
 * the cursor saves a pending edit first. A recordset built by hand takes its fields through
 * AppendField before Open.
 */
#include "platform/db/Recordset.h"

#include "platform/runtime/ComError.h"

#include <algorithm>
#include <cctype>

namespace fiscora {

namespace {

// ADO's own error numbers, so a handler that tests the number finds the one it would get from ADO.
constexpr long kErrNoCurrentRecord = 3021;
constexpr long kErrNotFound = 3265;
constexpr long kErrNotUpdatable = 3251;
constexpr long kErrClosed = 3704;
constexpr long kErrContext = 3219;

// ASCII case only, as <cctype> in the "C" locale the process runs in, without
// a call per character: every field read by name compares names.
char FieldNameLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes outside ASCII must match exactly, so an accented letter in capitals differs from the same
// letter in lower case.
bool SameFieldName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FieldNameLower(a[i]) != FieldNameLower(b[i])) return false;
    return true;
}

} // namespace

// Held by shared pointer, so a Field kept by a caller stays usable after its Recordset is gone.
struct RecordsetState {
    enum class Mode { None, Adding, Editing };

    bool open = false;
    bool disconnected = true;
    // Shared with the statement that read them; a disconnected recordset's
    // own list is copied before a field is appended.
    std::shared_ptr<const std::vector<std::string>> namesList = std::make_shared<const std::vector<std::string>>();
    const std::vector<std::string>& Names() const { return *namesList; }
    // One type per name, in the same order.
    std::vector<int> types;
    std::vector<std::vector<Variant>> rows;
    // The writer's key for each row, in step with `rows`: whatever adds or clears one must do the
    // same to the other.
    std::vector<int64_t> keys;
    long pos = 0;  // -1 BOF, rows.size() EOF
    Recordset::Lock lock = Recordset::Lock::Updatable;
    // Null for a recordset without a database behind it; its edits then change only the rows in
    // memory.
    std::shared_ptr<IRecordsetWriter> writer;
    std::string table;

    Mode mode = Mode::None;
    // The row as edited so far. It is filled only while `mode` is not None, and `rows` stays
    // untouched until Update.
    std::vector<Variant> buffer;
    // Marks the fields assigned in this edit; only these are passed to the writer.
    std::vector<bool> dirty;

    void RequireOpen() const {
        if (!open) RaiseError(kErrClosed, "No se permite realizar la operaci\xC3\xB3n si el objeto est\xC3\xA1 cerrado.");
    }
    bool AtRow() const { return pos >= 0 && pos < static_cast<long>(rows.size()); }
    // A plain search in column order: when a query returns two columns of the same name, the first
    // one wins.
    std::size_t IndexOf(std::string_view name) const {
        const std::vector<std::string>& names = Names();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (SameFieldName(names[i], name)) return i;
        return std::string::npos;
    }
    Variant Get(std::size_t i) const {
        RequireOpen();
        // A pending edit is read before the cursor is looked at, so values assigned after AddNew
        // can be read back even when there are no rows. The index is not checked here; callers do
        // that.
        if (mode != Mode::None) return buffer[i];
        if (!AtRow())
            RaiseError(kErrNoCurrentRecord,
                       "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
                       "requires a current record.");
        return rows[static_cast<std::size_t>(pos)][i];
    }
    // The checks come before any change, so a refused value neither starts an edit nor disturbs
    // one already open.
    void Set(std::size_t i, const Variant& v) {
        RequireOpen();
        if (lock != Recordset::Lock::Updatable)
            RaiseError(kErrNotUpdatable,
                       "Current Recordset does not support updating. This may be a limitation of the provider, or "
                       "of the selected locktype.");
        if (v.IsObject()) RaiseTypeMismatch();
        if (mode == Mode::None) {
            if (!AtRow())
                RaiseError(kErrNoCurrentRecord,
                           "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
                           "requires a current record.");
            // Assigning to a field is enough to begin editing the current row. The whole row is
            // copied, so fields not assigned still read as before.
            mode = Mode::Editing;
            buffer = rows[static_cast<std::size_t>(pos)];
            dirty.assign(Names().size(), false);
        }
        buffer[i] = v;
        // Marked even when the new value equals the old one, so the column is written all the
        // same.
        dirty[i] = true;
    }
};

// ---- Field --------------------------------------------------------------------

Field::Field(std::shared_ptr<RecordsetState> state, std::size_t index) : state_(std::move(state)), index_(index) {}

const std::string& Field::Name() const { return state_->Names()[index_]; }
Variant Field::Value() const { return state_->Get(index_); }
void Field::SetValue(const Variant& v) { state_->Set(index_, v); }
int Field::Type() const { return state_->types[index_]; }

// ---- Fields -------------------------------------------------------------------

long Fields::Count() const { return static_cast<long>(state_->Names().size()); }

// Indexes start at 0.
std::shared_ptr<Field> Fields::Item(std::size_t index) const {
    if (index >= state_->Names().size())
        RaiseError(kErrNotFound, "No se encontr\xC3\xB3 el elemento en la colecci\xC3\xB3n que corresponde al nombre o al ordinal solicitado.");
    return std::make_shared<Field>(state_, index);
}

std::shared_ptr<Field> Fields::Item(std::string_view name) const {
    std::size_t i = state_->IndexOf(name);
    if (i == std::string::npos)
        RaiseError(kErrNotFound, "No se encontr\xC3\xB3 el elemento en la colecci\xC3\xB3n que corresponde al nombre o al ordinal solicitado.");
    return std::make_shared<Field>(state_, i);
}

std::shared_ptr<Field> Fields::Item(const Variant& nameOrIndex) const {
    // A string is taken as a name even when it holds digits: "1" looks for a field called 1, while
    // the number 1 gives the second field.
    if (nameOrIndex.IsString()) return Item(std::string_view(nameOrIndex.AsString()));
    long i = CLng(nameOrIndex);
    // Checked before the cast, which would turn a negative number into a huge unsigned one.
    if (i < 0)
        RaiseError(kErrNotFound, "No se encontr\xC3\xB3 el elemento en la colecci\xC3\xB3n que corresponde al nombre o al ordinal solicitado.");
    return Item(static_cast<std::size_t>(i));
}

bool Fields::Exists(std::string_view name) const { return state_->IndexOf(name) != std::string::npos; }

std::vector<std::shared_ptr<Field>> Fields::All() const {
    std::vector<std::shared_ptr<Field>> out;
    for (std::size_t i = 0; i < state_->Names().size(); ++i) out.push_back(std::make_shared<Field>(state_, i));
    return out;
}

// ---- Recordset ----------------------------------------------------------------

Recordset::Recordset() : state_(std::make_shared<RecordsetState>()) {}

Recordset::Recordset(std::vector<std::string> names, std::vector<int> types, std::vector<std::vector<Variant>> rows,
                     std::vector<int64_t> rowKeys, Lock lock, std::shared_ptr<IRecordsetWriter> writer)
    : Recordset(std::make_shared<const std::vector<std::string>>(std::move(names)), std::move(types), std::move(rows),
                std::move(rowKeys), lock, std::move(writer)) {}

// Takes the list of names by shared pointer, so recordsets read by the same statement need not
// copy it. The recordset is open at once, without a call to Open.
Recordset::Recordset(std::shared_ptr<const std::vector<std::string>> names, std::vector<int> types,
                     std::vector<std::vector<Variant>> rows, std::vector<int64_t> rowKeys, Lock lock,
                     std::shared_ptr<IRecordsetWriter> writer)
    : state_(std::make_shared<RecordsetState>()) {
    auto& s = *state_;
    s.namesList = names ? std::move(names) : std::make_shared<const std::vector<std::string>>();
    s.types = std::move(types);
    // Brings the types to one per name: missing ones become text, surplus ones are dropped.
    s.types.resize(s.Names().size(), adtype::VarWChar);
    s.rows = std::move(rows);
    s.keys = std::move(rowKeys);
    // Gives each row a key even when none were passed; the filler is 0.
    s.keys.resize(s.rows.size(), 0);
    s.lock = lock;
    s.writer = std::move(writer);
    s.disconnected = !s.writer;
    s.open = true;
    // With rows this is the first one; without rows position 0 is already the end, so Eof and Bof
    // are both true.
    s.pos = 0;
}

void Recordset::AppendField(const std::string& name, int type) {
    // Fields are fixed once the recordset is open. While it is closed it holds no rows, so none
    // have to be widened for the new column.
    if (state_->open) RaiseError(kErrContext, "No se permite realizar la operaci\xC3\xB3n en este contexto.");
    // The list may be shared with a statement or other recordsets, so it is copied and replaced
    // rather than changed in place.
    auto appended = std::make_shared<std::vector<std::string>>(state_->Names());
    appended->push_back(name);
    state_->namesList = std::move(appended);
    state_->types.push_back(type);
}

// Opens on the fields appended so far. No writer is attached at this point, so what is added
// afterwards lives in memory only.
void Recordset::Open() {
    if (state_->open) RaiseError(kErrContext, "No se permite realizar la operaci\xC3\xB3n si el objeto est\xC3\xA1 abierto.");
    state_->open = true;
    state_->disconnected = true;
    state_->lock = Lock::Updatable;
    state_->pos = 0;
}

bool Recordset::IsOpen() const { return state_->open; }

void Recordset::Close() {
    state_->RequireOpen();
    state_->open = false;
    state_->rows.clear();
    state_->keys.clear();
    // A pending edit is dropped, not saved. The names and types stay, so Open can start again with
    // the same fields and no rows.
    state_->mode = RecordsetState::Mode::None;
    state_->buffer.clear();
    state_->writer.reset();
}

bool Recordset::Eof() const {
    state_->RequireOpen();
    return state_->pos >= static_cast<long>(state_->rows.size());
}

bool Recordset::Bof() const {
    state_->RequireOpen();
    // Nothing here moves the position below 0, so in practice this is true only when there are no
    // rows.
    return state_->pos < 0 || state_->rows.empty();
}

void Recordset::MoveNext() {
    state_->RequireOpen();
    // After AddNew this save also moves the cursor to the new row. With 3 rows, the save makes 4
    // and puts the position at 3; the step below then takes it to 4, the end.
    if (state_->mode != RecordsetState::Mode::None) Update();
    if (Eof())
        RaiseError(kErrNoCurrentRecord,
                   "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires "
                   "a current record.");
    ++state_->pos;
}

void Recordset::MoveFirst() {
    state_->RequireOpen();
    // If the save raises, the cursor does not move and the edit stays pending.
    if (state_->mode != RecordsetState::Mode::None) Update();
    state_->pos = 0;
}

void Recordset::MoveLast() {
    state_->RequireOpen();
    if (state_->mode != RecordsetState::Mode::None) Update();
    // Without rows the position is 0 and not -1, so Eof holds.
    state_->pos = state_->rows.empty() ? 0 : static_cast<long>(state_->rows.size()) - 1;
}

long Recordset::RecordCount() const {
    state_->RequireOpen();
    return static_cast<long>(state_->rows.size());
}

long Recordset::AbsolutePosition() const {
    state_->RequireOpen();
    // Counts from 1, as in ADO, and gives -1 when the cursor is on no row.
    return state_->AtRow() ? state_->pos + 1 : -1;
}

std::shared_ptr<Fields> Recordset::GetFields() const {
    // Made at the first use and kept, so later calls return the same collection.
    if (!fields_) fields_ = std::make_shared<fiscora::Fields>(state_);
    return fields_;
}

std::shared_ptr<Field> Recordset::GetField(std::string_view name) const { return GetFields()->Item(name); }

Variant Recordset::Value(std::string_view name) const {
    // The name is looked up before the open state is checked, so an unknown name on a closed
    // recordset is reported as not found rather than closed.
    std::size_t i = state_->IndexOf(name);
    if (i == std::string::npos)
        RaiseError(kErrNotFound, "No se encontr\xC3\xB3 el elemento en la colecci\xC3\xB3n que corresponde al nombre o al ordinal solicitado.");
    return state_->Get(i);
}

Variant Recordset::Value(std::size_t index) const {
    if (index >= state_->Names().size())
        RaiseError(kErrNotFound, "No se encontr\xC3\xB3 el elemento en la colecci\xC3\xB3n que corresponde al nombre o al ordinal solicitado.");
    return state_->Get(index);
}

void Recordset::SetValue(std::string_view name, const Variant& v) {
    std::size_t i = state_->IndexOf(name);
    if (i == std::string::npos)
        RaiseError(kErrNotFound, "No se encontr\xC3\xB3 el elemento en la colecci\xC3\xB3n que corresponde al nombre o al ordinal solicitado.");
    state_->Set(i, v);
}

bool Recordset::HasField(std::string_view name) const { return state_->IndexOf(name) != std::string::npos; }

// Can be asked of a closed recordset: it answers false instead of raising.
bool Recordset::IsUpdatable() const { return state_->open && state_->lock == Lock::Updatable; }

void Recordset::AddNew() {
    auto& s = *state_;
    s.RequireOpen();
    if (s.lock != Lock::Updatable)
        RaiseError(kErrNotUpdatable,
                   "Current Recordset does not support updating. This may be a limitation of the provider, or of "
                   "the selected locktype.");
    // An edit still pending is saved, not discarded, before the new row begins.
    if (s.mode != RecordsetState::Mode::None) Update();
    s.mode = RecordsetState::Mode::Adding;
    // The new row exists only in the buffer. The cursor stays where it was until Update, so
    // CancelUpdate returns to the same row.
    s.buffer.assign(s.Names().size(), Variant::Null());
    s.dirty.assign(s.Names().size(), false);
}

void Recordset::Update() {
    auto& s = *state_;
    s.RequireOpen();
    // Without a pending edit this does nothing, so callers need not check first.
    if (s.mode == RecordsetState::Mode::None) return;
    // Column positions and their values, in step. If only the fields at 0 and 2 were assigned,
    // `cols` is 0, 2 and `vals` holds those two values.
    std::vector<std::size_t> cols;
    std::vector<Variant> vals;
    for (std::size_t i = 0; i < s.Names().size(); ++i)
        if (s.dirty[i]) {
            cols.push_back(i);
            vals.push_back(s.buffer[i]);
        }
    if (s.mode == RecordsetState::Mode::Adding) {
        std::vector<Variant> row = s.buffer;
        int64_t key = 0;
        if (s.writer) {
            // Runs before anything in memory changes: if the writer raises, no row is added and
            // the edit stays pending, to be corrected or cancelled. The writer hands back the row
            // to keep and sets its key.
            row = s.writer->Insert(cols, vals, key);
            // Keeps each row as wide as the list of names, which Get relies on when it indexes
            // without a check.
            row.resize(s.Names().size(), Variant::Null());
            // Fields the database does not hold (expressions) keep what was assigned.
            for (std::size_t i = 0; i < row.size(); ++i)
                if (row[i].IsEmpty()) row[i] = s.buffer[i];
        }
        s.rows.push_back(std::move(row));
        s.keys.push_back(key);
        // The added row becomes the current one.
        s.pos = static_cast<long>(s.rows.size()) - 1;
    } else {
        std::vector<Variant> row = s.buffer;
        // With no field assigned there is nothing to write, so the writer is not called.
        if (s.writer && !cols.empty()) {
            // `pos` is still the row being edited, because each move of the cursor saves the edit
            // first.
            row = s.writer->UpdateRow(s.keys[static_cast<std::size_t>(s.pos)], cols, vals);
            row.resize(s.Names().size(), Variant::Null());
            for (std::size_t i = 0; i < row.size(); ++i)
                if (row[i].IsEmpty()) row[i] = s.buffer[i];
        }
        // Replaced only once the writer has returned, so a failed write leaves the old row in
        // place.
        s.rows[static_cast<std::size_t>(s.pos)] = std::move(row);
    }
    s.mode = RecordsetState::Mode::None;
    s.buffer.clear();
    s.dirty.clear();
}

// Only the buffer has to be dropped, since the stored row was never touched. Harmless when no edit
// is pending.
void Recordset::CancelUpdate() {
    state_->mode = RecordsetState::Mode::None;
    state_->buffer.clear();
    state_->dirty.clear();
}

bool Recordset::EditPending() const { return state_->mode != RecordsetState::Mode::None; }

const std::string& Recordset::SourceTable() const { return state_->table; }
void Recordset::SetSourceTable(std::string table) { state_->table = std::move(table); }

} // namespace fiscora
