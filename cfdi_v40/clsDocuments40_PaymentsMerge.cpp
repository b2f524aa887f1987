// Several payments of one counterpart as one receipt: each payment is loaded
// as a receipt of its own with its totals left open, then every payment node
// of the further receipts moves into the first receipt, which receives the
// summed totals; the others are removed.
#include "cfdi_v40/clsDocuments40.h"
#include "cfdi_v40/clsDocuments40_Payments.h"

#include "core/common/AmountFormat.h"
#include "core/load/PaymentLoadMerge.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <array>
#include <exception>
#include <vector>

namespace fiscora {

namespace {

struct TotalRow {
    const char* attribute;
    double clsDocument40::*field;
    // The sum that decides whether the total is written: its own, or for a
    // tax at 0 % (which sums to nothing) its base's.
    double clsDocument40::*writtenWhen;
};

// The receipt totals the complement defines, in the order they are written.
const std::array<TotalRow, 11> kTotals{{
    {"MontoTotalPagos", &clsDocument40::MontoTotalPagos, &clsDocument40::MontoTotalPagos},
    {"TotalRetencionesISR", &clsDocument40::TotalRetencionesImporteISRP, &clsDocument40::TotalRetencionesImporteISRP},
    {"TotalRetencionesIVA", &clsDocument40::TotalRetencionesImporteIVAP, &clsDocument40::TotalRetencionesImporteIVAP},
    {"TotalRetencionesIEPS", &clsDocument40::TotalRetencionesImporteIEPSP, &clsDocument40::TotalRetencionesImporteIEPSP},
    {"TotalTrasladosBaseIVA16", &clsDocument40::TotalTrasladosBaseIVAP, &clsDocument40::TotalTrasladosBaseIVAP},
    {"TotalTrasladosImpuestoIVA16", &clsDocument40::TotalTrasladosImporteIVAP, &clsDocument40::TotalTrasladosImporteIVAP},
    {"TotalTrasladosBaseIVA8", &clsDocument40::TotalTrasladosBaseIVA8P, &clsDocument40::TotalTrasladosBaseIVA8P},
    {"TotalTrasladosImpuestoIVA8", &clsDocument40::TotalTrasladosImporteIVA8P, &clsDocument40::TotalTrasladosImporteIVA8P},
    {"TotalTrasladosBaseIVA0", &clsDocument40::TotalTrasladosBaseIVA0P, &clsDocument40::TotalTrasladosBaseIVA0P},
    {"TotalTrasladosImpuestoIVA0", &clsDocument40::TotalTrasladosImporteIVA0P, &clsDocument40::TotalTrasladosBaseIVA0P},
    {"TotalTrasladosBaseIVAExento", &clsDocument40::TotalTrasladosBasePExento, &clsDocument40::TotalTrasladosBasePExento},
}};

} // namespace

void clsDocuments40::LoadFinancialOperationNPagos(std::string& IDs) {
    PaymentLoadProfile profile;
    profile.multiPayment = true;
    // Receipts that were never merged carry placeholders for their totals:
    // after a failed load or merge nothing is left to stamp.
    payments::LoadAndMergeReceipts(*this, IDs, profile, [this] {
        const int32_t n = Count();
        if (n == 0) return;
        if (n == 1) {
            Remove(Variant(int32_t{1}));
            MsgBox("Para timbrar un solo REP utilice la opción Timbrar CFDI", vbInformation, "Carga de documentos");
            return;
        }

        // A payment that pays only documents settled in one payment (PUE) has
        // no receipt text: it adds no node. The first receipt with a text
        // receives the nodes of the others and stays.
        int32_t base = 0;
        for (int32_t i = 1; i <= n && base == 0; ++i)
            if (!Item(Variant(i))->XML.empty()) base = i;
        if (base == 0) {
            Clear();
            MsgBox("Los cobros seleccionados solo pagan documentos con método de pago PUE: no hay REP que timbrar",
                   vbInformation, "Carga de documentos");
            return;
        }

        std::array<double, kTotals.size()> sums{}, decisive{};
        payments::ReceiptText merged;
        std::vector<payments::ReceiptText> further;
        for (int32_t i = 1; i <= n; ++i) {
            auto receipt = Item(Variant(i));
            if (receipt->XML.empty()) continue;
            for (size_t t = 0; t < kTotals.size(); ++t) {
                sums[t] += (*receipt).*kTotals[t].field;
                decisive[t] += (*receipt).*kTotals[t].writtenWhen;
            }
            if (i == base) merged = {receipt->FinancialOperationID, receipt->XML};
            else further.push_back({receipt->FinancialOperationID, receipt->XML});
        }
        std::string xml = payments::MergePaymentNodes(merged, further);
        auto first = Item(Variant(base));
        for (int32_t i = Count(); i >= 1; --i)
            if (i != base) Remove(Variant(i));

        for (size_t t = 0; t < kTotals.size(); ++t) {
            const std::string name = kTotals[t].attribute;
            const std::string placeholder = "#" + name + "#";
            if (decisive[t] > 0) xml = Replace(xml, placeholder, FormatDecimalAmount(sums[t], 2));
            else xml = Replace(xml, name + "=\"" + placeholder + "\"", "");
        }
        first->XML = xml;
        first->CFDFileXML = xml;
    });
}

} // namespace fiscora
