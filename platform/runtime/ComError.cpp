#include "platform/runtime/ComError.h"

namespace fiscora {

std::string DefaultErrorDescription(long number) {
    switch (number) {
    case vberr::InvalidProcedureCall: return "Invalid procedure call or argument";
    case vberr::Overflow: return "Overflow";
    case vberr::OutOfMemory: return "Out of memory";
    case vberr::SubscriptOutOfRange: return "Subscript out of range";
    case vberr::DivisionByZero: return "Division by zero";
    case vberr::TypeMismatch: return "Type mismatch";
    case vberr::BadFileNameOrNumber: return "Bad file name or number";
    case vberr::FileNotFound: return "File not found";
    case vberr::PathNotFound: return "Path not found";
    case vberr::ObjectVariableNotSet: return "Object variable or With block variable not set";
    case vberr::InvalidUseOfNull: return "Invalid use of Null";
    case vberr::CantCreateObject: return "ActiveX component can't create object";
    case vberr::ObjectDoesntSupport: return "Object doesn't support this property or method";
    case vberr::KeyAlreadyAssociated: return "This key is already associated with an element of this collection";
    default: return {};
    }
}

ComError::ComError(long number, std::string description, std::string source)
    : number_(number), description_(std::move(description)), source_(std::move(source)) {
    if (description_.empty()) description_ = DefaultErrorDescription(number_);
    if (description_.empty()) description_ = "Application-defined or object-defined error";
}

void RaiseError(long number, std::string description, std::string source) {
    throw ComError(number, std::move(description), std::move(source));
}

} // namespace fiscora
