/*
 * Builds the names a person reads and the file names of a document from its kind, series, folio
 * and id. DocumentName joins the number through SeriesFolio and falls back to the id when that is
 * empty.
 */
#include "core/common/DocumentName.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

std::string DocumentKindName(int32_t documentType, const std::string& typeName) {
    return documentType == 31 ? kPaymentReceiptKind : typeName;
}

std::string DocumentKindName(int32_t documentType, DocumentNameTable table) {
    return DocumentKindName(documentType, DocumentTypeName(documentType, table));
}

std::string SeriesFolio(const std::string& series, const std::string& folio) {
    const std::string s = Trim(series), f = Trim(folio);
    // With one part blank the sum is just the other, so no stray dash appears.
    if (s.empty() || f.empty()) return s + f;
    return s + "-" + f;
}

std::string DocumentName(const std::string& kind, const std::string& series, const std::string& folio, int32_t id) {
    const std::string shown = SeriesFolio(series, folio);
    return kind + " " + (shown.empty() ? "ID" + std::to_string(id) : shown);
}

std::string TargetFileName(const std::string& issuerRfc, const std::string& kindKeyword, const std::string& series,
                           const std::string& folio, int32_t hostKey, const std::string& receiverRfc) {
    // Joined without trimming or a dash, unlike SeriesFolio: "A" and "1002" give "A1002".
    std::string number = series + folio;
    if (number.empty()) number = "ID" + std::to_string(hostKey);
    return SafeFileName(issuerRfc + "_" + kindKeyword + "_CFDi-" + number + "_" + receiverRfc);
}

} // namespace fiscora
