#pragma once
// Errors as the component reports them to its host: a COM/VB error number, a
// description and a source, carried by a C++ exception. An error that nothing
// traps reaches the host as the failing call's error.
#include <exception>
#include <string>

namespace fiscora {

namespace vberr {
constexpr long InvalidProcedureCall = 5;
constexpr long Overflow = 6;
constexpr long OutOfMemory = 7;
constexpr long SubscriptOutOfRange = 9;
constexpr long DivisionByZero = 11;
constexpr long TypeMismatch = 13;
constexpr long BadFileNameOrNumber = 52;
constexpr long FileNotFound = 53;
constexpr long PathNotFound = 76;
constexpr long ObjectVariableNotSet = 91;
constexpr long InvalidUseOfNull = 94;
constexpr long CantCreateObject = 429;
constexpr long ObjectDoesntSupport = 438;
constexpr long KeyAlreadyAssociated = 457;
// vbObjectError: the base of application-defined error numbers (0x80040000).
constexpr long ObjectErrorBase = -2147221504L;
} // namespace vberr

// The platform's own text for an error number ("Type mismatch", ...); empty if unknown.
std::string DefaultErrorDescription(long number);

class ComError : public std::exception {
public:
    ComError(long number, std::string description = {}, std::string source = {});
    long Number() const noexcept { return number_; }
    const std::string& Description() const noexcept { return description_; }
    const std::string& Source() const noexcept { return source_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    long number_;
    std::string description_;
    std::string source_;
};

// Err.Raise: throws ComError; an empty description takes the platform's text.
[[noreturn]] void RaiseError(long number, std::string description = {}, std::string source = {});

} // namespace fiscora
