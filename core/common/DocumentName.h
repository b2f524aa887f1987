#pragma once
// How a person is told which document a line, a mail, a file or a printed
// page is about: one name everywhere, made here. The kind a person reads and
// the series and folio joined by a dash ("Factura A-1002", "Cobro Cliente
// P-6801"); the record's id only when it has neither ("Recibo de Nómina
// ID6094"). The same for every CFDI version.
#include <cstdint>
#include <string>

#include "core/common/DocumentAction.h"

namespace fiscora {

// What a person reads as a payment receipt's kind (the host's kind 31): the
// system's own display name of the kind (`DocumentTypeName`), in the terminal,
// the outbox's file names, the mails and the printed page's title. The page's
// heading ("RECIBO ELECTRÓNICO DE PAGO") and the print format's name are the
// host's texts, not a document's name.
inline constexpr const char* kPaymentReceiptKind = "Cobro Cliente";

// The kind of a document as a person reads it: `typeName` (the document
// class's `DocumentTypeName`), a payment receipt's kind for type 31.
std::string DocumentKindName(int32_t documentType, const std::string& typeName);
// The same from the host's kind alone, by the given table of names.
std::string DocumentKindName(int32_t documentType, DocumentNameTable table);

// "A-1002"; the number alone without a series ("1002"), the series alone
// without a number ("A"); "" when both are blank. Blanks around each are
// not part of it.
std::string SeriesFolio(const std::string& series, const std::string& folio);

// "Factura A-1002"; "Factura ID6083" when the record has neither series nor
// folio (`id` is its DocumentID, or a payment's FinancialOperationID).
std::string DocumentName(const std::string& kind, const std::string& series, const std::string& folio, int32_t id);

// The target name of a document's files: issuer RFC, "_", the kind keyword,
// "_CFDi-", series and folio (else "ID" and the host key), "_", receiver
// RFC; every character a file name cannot hold made "-". The loaders give it
// to a document and the output members name its files by it.
std::string TargetFileName(const std::string& issuerRfc, const std::string& kindKeyword, const std::string& series,
                           const std::string& folio, int32_t hostKey, const std::string& receiverRfc);

// The name of a document object of any version ("Factura A-1002", "Cobro
// Cliente P-6801"): its kind, its series (`Serie`, 3.2's `Serial`) and folio,
// its id when it has neither.
template <class Doc>
std::string DocumentNameOf(Doc& d) {
    std::string series, folio;
    if constexpr (requires { d.Serie; }) series = d.Serie;
    else if constexpr (requires { d.Serial; }) series = d.Serial;
    if constexpr (requires { d.Folio; }) folio = d.Folio;
    const bool payment = d.FinancialOperationID > 0;
    return DocumentName(payment ? std::string(kPaymentReceiptKind) : DocumentKindName(d.DocumentType, d.DocumentTypeName()),
                        series, folio, payment ? d.FinancialOperationID : d.DocumentID);
}

} // namespace fiscora
