#pragma once
// What a batch does with one document, and the display names of the document
// kinds. The rule is the same for the CFDI 4.0, 3.3 and 3.2 document classes;
// their `SetAction` and `DocumentTypeName` members are thin calls into this.
#include <cstdint>
#include <string>

#include "platform/runtime/Variant.h"

namespace fiscora {

// Document actions.
inline constexpr const char* kActionTimbrar = "TIMBRAR";
inline constexpr const char* kActionCancelar = "CANCELAR";
inline constexpr const char* kActionNadaYaEstaTimbrado = "NADA_YA_ESTA_TIMBRADO";
inline constexpr const char* kActionNadaYaEstaTimbradaLaCancelacion = "NADA_YA_ESTA_TIMBRADA_LA_CANCELACION";

// The error a batch's row and record give a document stamped before the run
// ("NADA_YA_ESTA_TIMBRADO"): the host's window shows it as a failed row; a
// person reading the terminal is told the outcome instead ("Ya estaba timbrado").
inline constexpr const char* kAlreadyStampedError = "El Documento ya fue timbrado anteriormente";

// Whether a document's cancellation date (`CancelledOn`) holds a date. Null
// and Empty (a field that no loader assigned) both mean "not cancelled": a
// stamped document whose loader left the field unset must not be sent for
// cancellation by a stamping batch.
bool HasCancellationDate(const Variant& cancelledOn);

// The action for a document whose `Action` is still empty:
// - software type 1 (a host that chooses the action itself): `actionName` as given;
// - stamped (`CFDStatusID` 3): cancellation status 3 -> nothing, the cancellation
//   is stamped; -1 -> cancel (again); otherwise cancel when the document has a
//   cancellation date, nothing when it has none;
// - any other stamp status (0, 2, -1, -2): stamp.
std::string ChooseDocumentAction(const std::string& actionName, int16_t softwareType, int16_t cfdStatusID,
                                 int16_t cfdStatusCancelledID, const Variant& cancelledOn);

// `SetAction` of the document classes: chooses the action only while the
// document's `Action` is the empty text (a preset action, even blanks, stays).
// `Doc` has the fields Action, CFDStatusID, CFDStatusCancelledID and CancelledOn.
template <class Doc>
void SetDocumentAction(Doc& doc, const std::string& actionName, int16_t softwareType) {
    if (!doc.Action.empty()) return;
    doc.Action = ChooseDocumentAction(actionName, softwareType, doc.CFDStatusID, doc.CFDStatusCancelledID,
                                      doc.CancelledOn);
}

// Which table of display names a document class uses: the 3.3 and 4.0 classes
// name retention documents (83) and give "Factura" to 12 and 13; the 3.2 class
// names 12 and 13 as donation and rent receipts and has no retention kind.
enum class DocumentNameTable { Cfdi33And40, Cfdi32 };

// Display name of the document kind ("Factura", "Nota de Crédito", ...).
std::string DocumentTypeName(int32_t documentType, DocumentNameTable table);

// Keyword of the document kind ("FACTURA", "NOTA_DE_CREDITO", ...), used in
// file names and by the loaders (`GetTipoDeComprobante`). Both tables name
// 9/13 rent and 10/12 donation receipts; only the 3.3 and 4.0 table has
// retention documents (83).
std::string DocumentTypeKeyword(int32_t documentType, DocumentNameTable table);

} // namespace fiscora
