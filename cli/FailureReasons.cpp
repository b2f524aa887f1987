/*
 * Explains two bare failure texts by looking up what the host database holds. For a refused
 * cancellation, the stamped receipts of the document's payments are collected and named through
 * Label; for a ready XML, the issuer and certificate it declares are compared with those of the
 * engine's company. Both work through the given engine and only read from it.
 */
#include "cli/FailureReasons.h"

#include "cli/DocumentNames.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/StampClaim.h"
#include "host/HostEngine.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <set>
#include <vector>

namespace fiscora::cli {

namespace {

constexpr const char* kNotCancellable = "No Cancelable";

// The payments applied to document `id` whose receipt is stamped and not
// cancelled: one per receipt (a receipt of several payments is named by
// the first), in the order of their payments.
std::vector<int32_t> StandingReceipts(HostEngine& engine, int32_t id) {
    auto dl = engine.DataLayer();
    // COALESCE matters here: a NULL cancellation status compared with <> 3 would drop the row,
    // though such a receipt still stands.
    auto rs = dl->GetRecordset(
        "SELECT p.FinancialOperationID AS Payment, c.CFDIFolioFiscal AS Uuid FROM docDocumentPayment p "
        "INNER JOIN docDocumentCFD c ON c.FinancialOperationID = p.FinancialOperationID "
        "WHERE p.DocumentID = " + std::to_string(id) +
        " AND p.FinancialOperationID > 0 AND c.CFDStatusID = 3 AND COALESCE(c.CFDCancelledStatusID, 0) <> 3 "
        "ORDER BY p.FinancialOperationID");
    std::vector<int32_t> out;
    std::set<std::string> uuids;
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = UCase(Trim(Str(rs->Value("Uuid"))));
        // A receipt covering payments 7 and 9 comes back as two rows with one UUID, and only 7 is
        // kept. Rows with a blank UUID cannot be told apart, so each of them stays.
        if (!uuid.empty() && !uuids.insert(uuid).second) continue;
        out.push_back(CLng(rs->Value("Payment")));
    }
    dl->Dispose(rs);
    return out;
}

} // namespace

std::string CancelRefusalText(HostEngine& engine, int type, int32_t id, const std::string& why) {
    // The match is exact and case-sensitive once trimmed; any other reason goes back untouched.
    if (Trim(why) != kNotCancellable) return why;
    // A payment's id is a FinancialOperationID, so searching for it as a DocumentID could name
    // another record's receipts; payments go straight to the general text.
    if (type != kPaymentsType) {
        const auto receipts = StandingReceipts(engine, id);
        if (!receipts.empty()) {
            std::string names;
            for (std::size_t i = 0; i < receipts.size(); ++i)
                names += (i ? ", " : "") + Label(engine, kPaymentsType, receipts[i]);
            // The plural is built from pieces: "se cancela" + "n esos recibos" for two receipts,
            // "se cancela" + " ese recibo" for one.
            return std::string(kNotCancellable) + ": " +
                   (receipts.size() == 1 ? "tiene un recibo de pago vigente (" : "tiene recibos de pago vigentes (") +
                   names + "); se cancela" + (receipts.size() == 1 ? " ese recibo" : "n esos recibos") + " primero";
        }
    }
    return std::string(kNotCancellable) +
           ": otro CFDI vigente lo relaciona (un recibo de pago, una nota de crédito o un sustituto); se cancela "
           "ese primero";
}

std::string ReadyXmlMismatch(HostEngine& engine, const std::string& path) {
    auto dom = XmlDocument::Create();
    // An XML that cannot be loaded gives "", the same answer as one with no mismatch.
    if (!dom->load(path) || !dom->documentElement()) return {};
    const XmlNodeRef root = dom->documentElement();
    // The first spelling present wins: CFDI 3.2 writes these attributes in lower case at the
    // start, later versions with a capital.
    const auto attribute = [](const XmlNodeRef& node, std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (const Variant v = node->getAttribute(name); v.IsString()) return Trim(v.AsString());
        return std::string();
    };
    const std::string number = attribute(root, {"noCertificado", "NoCertificado"});
    // Matching on local-name() finds the issuer whatever namespace prefix the file uses.
    const XmlNodeRef issuer = root->selectSingleNode("*[local-name()='Emisor']");
    const std::string rfc = issuer ? attribute(issuer, {"rfc", "Rfc"}) : std::string();
    const std::string company = std::to_string(engine.OwnedBusinessEntityID());
    const std::string ownRfc =
        Trim(Str(engine.DataLayer()->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", "BusinessEntityID=" + company)));
    const std::string ownNumber =
        Trim(Str(engine.DataLayer()->DLookup("CSDnoCertificado", "orgBusinessEntityCFD", "BusinessEntityID=" + company)));
    std::string out;
    // A value missing on either side counts as no mismatch. RFCs are compared without regard to
    // case, certificate numbers exactly; when both differ, the two reasons are joined with "; ".
    if (!rfc.empty() && !ownRfc.empty() && UCase(rfc) != UCase(ownRfc))
        out = "el XML es de otro emisor (" + rfc + "; la empresa es " + ownRfc + ")";
    if (!number.empty() && !ownNumber.empty() && number != ownNumber)
        out += std::string(out.empty() ? "" : "; ") + "el XML indica el certificado " + number +
               " y la empresa sella con el " + ownNumber + " (un XML listo se sella solo con el certificado que indica)";
    return out;
}

} // namespace fiscora::cli
