/*
 * Builds the errors the runtime throws and supplies Spanish default texts for known error numbers.
 * RaiseError constructs the error and throws it; the constructor fills in a missing description,
 * first from the table and then with a general text, so the description does not stay empty.
 */
#include "platform/runtime/ComError.h"

namespace fiscora {

// Accented letters are written as UTF-8 byte escapes. A hex escape takes in all hex digits that
// follow it, so a letter from a to f straight after one would need the literal split in two.
std::string DefaultErrorDescription(long number) {
    switch (number) {
    case vberr::InvalidProcedureCall: return "Llamada a procedimiento o argumento no v\xC3\xA1lidos";
    case vberr::Overflow: return "Desbordamiento";
    case vberr::OutOfMemory: return "Memoria insuficiente";
    case vberr::SubscriptOutOfRange: return "El sub\xC3\xADndice est\xC3\xA1 fuera del intervalo";
    case vberr::DivisionByZero: return "Divisi\xC3\xB3n por cero";
    case vberr::TypeMismatch: return "No coinciden los tipos";
    case vberr::BadFileNameOrNumber: return "Nombre o n\xC3\xBAmero de archivo incorrecto";
    case vberr::FileNotFound: return "No se encontr\xC3\xB3 el archivo";
    case vberr::PathNotFound: return "No se encontr\xC3\xB3 la ruta de acceso";
    case vberr::ObjectVariableNotSet: return "Variable de objeto o bloque With no establecido";
    case vberr::InvalidUseOfNull: return "Uso no v\xC3\xA1lido de Null";
    case vberr::CantCreateObject: return "El componente ActiveX no puede crear el objeto";
    case vberr::ObjectDoesntSupport: return "El objeto no admite esta propiedad o m\xC3\xA9todo";
    case vberr::KeyAlreadyAssociated: return "Esta clave ya est\xC3\xA1 asociada a un elemento de esta colecci\xC3\xB3n";
    // The empty text tells the constructor that the number is not in the table.
    default: return {};
    }
}

ComError::ComError(long number, std::string description, std::string source)
    : number_(number), description_(std::move(description)), source_(std::move(source)) {
    // Tests the member, since the parameter has already been moved from.
    if (description_.empty()) description_ = DefaultErrorDescription(number_);
    if (description_.empty()) description_ = "Error definido por la aplicaci\xC3\xB3n o el objeto";
}

// Does not return, so code after a guarded call can rely on the condition having held.
void RaiseError(long number, std::string description, std::string source) {
    throw ComError(number, std::move(description), std::move(source));
}

} // namespace fiscora
