// Several payments of one customer as one 3.3 receipt: each payment loaded as
// a receipt of its own, written fresh, then every payment node of the further
// receipts moved into the first receipt's text; the others leave the
// collection. Pagos 1.0 has no totals to add up.
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v33/clsDocuments33_Payments.h"

#include "core/load/PaymentLoadMerge.h"

#include <vector>

namespace fiscora {

void clsDocuments33::LoadFinancialOperationNPagos(std::string& IDs) {
    payments::LoadAndMergeReceipts(*this, IDs, payments::Receipts33Profile(true), [this] {
        const int32_t n = Count();
        if (n <= 1) return;  // one payment keeps its own receipt
        auto first = Item(Variant(int32_t{1}));
        std::vector<payments::ReceiptText> further;
        for (int32_t i = 2; i <= n; ++i) {
            auto receipt = Item(Variant(i));
            further.push_back({receipt->FinancialOperationID, receipt->XML});
        }
        const std::string xml = payments::MergePaymentNodes({first->FinancialOperationID, first->XML}, further);
        for (int32_t i = n; i >= 2; --i) Remove(Variant(i));
        first->XML = xml;
        first->CFDFileXML = xml;
    });
}

} // namespace fiscora
