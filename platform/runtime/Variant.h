#pragma once
// The VB Variant the component's logic is written against: Empty, Null,
// Boolean, Integer (16-bit), Long (32-bit), Double, Date (OLE automation days
// since 1899-12-30), String (UTF-8) and Object (a shared reference, or Nothing).
//
// Conversions follow VB: see the free functions CInt, CLng, CDbl, CBool, CStr,
// CDate below and docs/architecture.md ("The VB-style runtime").
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace fiscora {

// Base of every object a Variant can hold (documents, collections, recordsets...).
class Object {
public:
    virtual ~Object();
    // The VB TypeName of the object ("Collection", "Recordset", ...).
    virtual std::string TypeName() const { return "Object"; }
};
using ObjectRef = std::shared_ptr<Object>;

// An OLE automation date: whole days since 1899-12-30, time as the fraction.
struct DateValue {
    double days = 0.0;
    friend bool operator==(const DateValue&, const DateValue&) = default;
};

enum class VarType : int {
    Empty = 0,
    Null = 1,
    Integer = 2,
    Long = 3,
    Double = 5,
    Date = 7,
    String = 8,
    Object = 9,
    Boolean = 11,
};

struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
};

[[noreturn]] void RaiseTypeMismatch();

class Variant {
public:
    Variant() = default;                 // Empty
    Variant(NullTag) : v_(NullTag{}) {}  // Null
    Variant(bool b) : v_(b) {}
    Variant(int16_t i) : v_(i) {}
    Variant(int32_t l) : v_(l) {}
    Variant(int64_t l);                  // Long when it fits, else Double
    Variant(double d) : v_(d) {}
    Variant(DateValue d) : v_(d) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(std::string_view s) : v_(std::string(s)) {}
    Variant(const char* s) : v_(std::string(s ? s : "")) {}
    Variant(ObjectRef o) : v_(std::move(o)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Variant(std::shared_ptr<T> o) : v_(ObjectRef(std::move(o))) {}

    static Variant Null() { return Variant(NullTag{}); }
    static Variant Empty() { return Variant(); }
    static Variant Nothing() { return Variant(ObjectRef()); }
    static Variant Integer(int16_t i) { return Variant(i); }
    static Variant Long(int32_t l) { return Variant(l); }

    VarType Type() const;
    bool IsEmpty() const { return std::holds_alternative<std::monostate>(v_); }
    bool IsNull() const { return std::holds_alternative<NullTag>(v_); }
    bool IsObject() const { return std::holds_alternative<ObjectRef>(v_); }
    bool IsNothing() const { return IsObject() && !std::get<ObjectRef>(v_); }
    bool IsString() const { return std::holds_alternative<std::string>(v_); }
    bool IsBoolean() const { return std::holds_alternative<bool>(v_); }
    bool IsDate() const { return std::holds_alternative<DateValue>(v_); }
    // Integer, Long, Double or Boolean (the numeric subtypes).
    bool IsNumber() const;

    // Direct access to the stored subtype; the caller has checked Type().
    bool AsBool() const { return std::get<bool>(v_); }
    int16_t AsInteger() const { return std::get<int16_t>(v_); }
    int32_t AsLong() const { return std::get<int32_t>(v_); }
    double AsDouble() const { return std::get<double>(v_); }
    const std::string& AsString() const { return std::get<std::string>(v_); }
    const ObjectRef& AsObject() const { return std::get<ObjectRef>(v_); }
    DateValue AsDate() const { return std::get<DateValue>(v_); }

    // The object held, cast to T; nullptr for Nothing or another class.
    // Raises 13 (type mismatch) when the Variant holds no object at all.
    template <class T>
    std::shared_ptr<T> As() const;

    // VB TypeName: "Empty", "Null", "Boolean", "Integer", "Long", "Double",
    // "Date", "String", "Nothing" or the object's own name.
    std::string TypeName() const;

    // Same subtype and value (Null equals Null). For VB comparison use Compare.
    friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, NullTag, bool, int16_t, int32_t, double, DateValue, std::string, ObjectRef> v_;
};

template <class T>
std::shared_ptr<T> Variant::As() const {
    if (!IsObject()) RaiseTypeMismatch();
    return std::dynamic_pointer_cast<T>(std::get<ObjectRef>(v_));
}

// ---- Conversions with VB semantics -----------------------------------------
// Numbers from text: optional blanks, sign, digits, one ".", an exponent; also
// "&H" hexadecimal. Anything else raises 13. Null raises 94 where a value is
// needed; Empty converts to 0 / "" / False.

// IsNumeric: Empty is numeric (0), Null is not; text is numeric when it converts.
bool IsNumeric(const Variant& v);
bool IsNull(const Variant& v);

double CDbl(const Variant& v);
// Round half to even, raise 6 outside the 16/32-bit range.
int16_t CInt(const Variant& v);
int32_t CLng(const Variant& v);
bool CBool(const Variant& v);
// Null raises 94. Double: shortest text with at most 15 significant digits
// (0.1 + 0.2 gives "0.3"). Boolean: "True"/"False". Date: see FormatDateDefault.
std::string CStr(const Variant& v);
DateValue CDate(const Variant& v);

// `v & ""`: like CStr but Null (and Empty) give "".
std::string Str(const Variant& v);
// `Nz`-like helper used everywhere: the value, or `fallback` for Null/Empty.
Variant NullTo(const Variant& v, Variant fallback);

// VB Round(x, digits): halves to even on the binary value.
double Round(double x, int digits = 0);
// VB Fix/Int.
double Fix(double x);
double Int(double x);

// The text form VB gives a double: at most 15 significant digits, exponent
// form "1E+16" / "1E-07" outside 1E-06 .. 1E+15.
std::string DoubleToText(double d);

// ---- Single (VB's single-precision number) ---------------------------------
// Fields of the data model typed Single hold a float. VB shows a Single with
// at most 7 significant digits, so a stored 1.1 reads "1.1", not the float's
// binary neighbour 1.10000002384186.

// CSng: the value as a Single (nearest float); 6 outside its range, 13/94 as CDbl.
float CSng(const Variant& v);
// The text VB gives a Single: at most 7 significant digits, exponent form
// "1E+07" / "1E-07" outside 1E-06 .. 1E+07.
std::string SingleToText(float f);
// The Single as VB shows it, as a Double: the number of its 7-digit text
// (1.1f gives 1.1, 0.16f gives 0.16). This is what the model hands out for a
// Single field and what it computes with.
double SingleToDouble(float f);
// Text to number as CDbl does; false (no throw) when the text is not a number.
bool TryParseNumber(std::string_view text, double& out);

// VB comparison of two values (numbers numerically, texts ordinally and
// case-sensitively): -1, 0 or 1. Null on either side raises 94.
int Compare(const Variant& a, const Variant& b);

// ---- Dates ------------------------------------------------------------------
struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
DateValue MakeDate(const DateParts& p);
DateParts SplitDate(DateValue d);
DateValue DateSerial(int year, int month, int day);
DateValue TimeSerial(int hour, int minute, int second);
DateValue Now();  // local clock, whole seconds
// CStr of a date: "yyyy-mm-dd hh:nn:ss"; the time is left out at midnight and
// the date is left out when it is 1899-12-30 (a pure time).
std::string FormatDateDefault(DateValue d);

} // namespace fiscora
