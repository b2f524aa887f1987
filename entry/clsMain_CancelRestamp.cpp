// Cancel-and-restamp for 3.3 and 3.2: the shared procedure of
// entry/CancelRestamp.h with each version's differences.
#include "entry/clsMain.h"

#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "core/DocumentAction.h"
#include "core/modMain.h"
#include "entry/CancelRestamp.h"
#include "platform/engine/IHostEngine.h"

#include <vector>

namespace fiscora {

bool clsMain::CancelarYTimbrar33() {
    static constexpr cancelrestamp::Profile kProfile33{.errorTitle = "CancelarYTimbrar33",
                                                       .clearsBusy = true,
                                                       .reportOnlyWhenEmpty = true,
                                                       .notStampedOpening = "Hay documentos que no fueron timbrados. ",
                                                       .countsKept = false};
    if (AllIDs.empty()) return false;
    // Under a version no driver stamps, nothing is dated nor saved.
    const std::string version = Str(RequireQuindleLib()->GetDefaultValue("CFDIAnexo20"));
    if (version != "3.3" && version != "4.0") {
        ErrorDescription = "La versión de CFDI configurada en \"CFDIAnexo20\" ('" + version + "') no se puede timbrar";
        return false;
    }
    // The documents this call dated: the date goes back where no
    // cancellation was recorded or is in process.
    struct Dated {
        int32_t documentId, financialOperationId;
    };
    std::vector<Dated> dated;
    return cancelrestamp::Run(
        *this, documents33_, kProfile33,
        [&](clsDocument33& d) {
            // The payment loader rebuilds a receipt's text unsealed: the saves
            // below and the driver's keep the stored stamped CFDI.
            const std::string stored = cancelrestamp::StoredStampedXml(d);
            if (!stored.empty()) d.CFDFileXML = stored;
            if (HasCancellationDate(d.CancelledOn)) return;
            // The 4.0 road reloads from the host and needs the stored date.
            d.RespuestaDateCancelled = Now();
            d.CancelledOn = Variant(d.RespuestaDateCancelled);
            d.Save();
            dated.push_back({d.DocumentID, d.FinancialOperationID});
        },
        [&](long) {
            const bool answer = Timbrar("TIMBRAR");
            auto dl = RequireQuindleLib()->DataLayer();
            for (const auto& k : dated) {
                const bool payment = k.documentId <= 0;
                const std::string key = payment ? "FinancialOperationID=" + std::to_string(k.financialOperationId)
                                                : "DocumentID=" + std::to_string(k.documentId);
                const int32_t state = CLng(NullTo(dl->DLookup("CFDCancelledStatusID", "docDocumentCFD", key),
                                                  Variant(int32_t{0})));
                // In process: 4 on a receipt's row; a document's row keeps 0
                // and records when the cancellation was requested, without a
                // refusal text.
                if (state == 3 || state == 4) continue;
                if (!payment && !dl->DLookup("CFDCancelRequestedOn", "docDocumentCFD", key).IsNull() &&
                    Str(dl->DLookup("CFDCancelStatusError", "docDocumentCFD", key)).empty())
                    continue;
                dl->ExecuteNonQuery(payment ? "UPDATE docFinancialOperation SET CancelledOn = NULL, CancelledBy = 0 WHERE " +
                                                  key
                                            : "UPDATE docDocument SET CancelledOn = NULL, CancelledBy = NULL WHERE " +
                                                  key);
            }
            return answer;
        });
}

bool clsMain::CancelarYTimbrar32() {
    static constexpr cancelrestamp::Profile kProfile32{.errorTitle = "CancelarYTimbrar32",
                                                       .clearsBusy = false,
                                                       .reportOnlyWhenEmpty = false,
                                                       .notStampedOpening = "Hay documentos que no fueron timbrados . ",
                                                       .countsKept = true};
    return cancelrestamp::Run(
        *this, documents32_, kProfile32,
        // No date is set beforehand: the cancellation gives the document its
        // date once the service confirmed it, and the driver's save writes
        // it; after a failed cancellation the host's row stays as it was.
        [](clsDocument&) {},
        // The 3.2 driver takes the prepared collection as it is.
        [this](long) { return Timbrar32(); });
}

} // namespace fiscora
