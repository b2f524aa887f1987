// The older 3.2 sales loaders (LoadDocumentsOld, LoadDocumentsOld2): one
// implementation with a switch for the second. They take the sales loader's
// steps for the header, stored CFDI data, issuer, place of issue, certificate
// number, receiver, per-line complement, namespaces, XML and target name, and
// compute each line's price, discounts and taxes themselves from the host's
// tax catalogue (clsDocuments_OldTaxes.cpp), without the host's calculation.
//
// Where the two differ:
//   checkpoints       Old: "LoadDOcuments - 0".."20"; Old2: none
//   running sums      Old: from 0, its subtotal the line amounts;
//                     Old2: the row's stored SubTotal and Total
//   IEPS stage        Old2: only when the customer does not break IEPS out
//                     (else the line amount is the row's Total)
//   unit value        Old: the raised unit price; Old2: net of both discounts
//   totals            Old: from the running sums; Old2: the stored subtotal
//                     (raised by the folded IEPS) and total
//   CFDFileXML        Old: the XML; Old2: not set
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v32/clsDocuments_OldBatch.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/load/SystemTaxCatalogue.h"
#include "model/clsDocumentItems.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {

std::string OldId(int32_t n) { return std::to_string(n); }

double OldNormalized(const Variant& column) {
    Variant v = column;
    return CDbl(NormalizeNumber(v));
}

// A number written with two decimals and read back, as the "Fixed" texts are.
double OldFixed(double n) { return CDbl(Variant(Format(n, "Fixed"))); }

linetax::Profile OldProfile(IHostEngine& engine, bool second) {
    linetax::Profile p;
    p.roundWithheld = OldFixed;
    if (!second) {
        p.roundTransferred = [&engine](double n) { return engine.GetValue(Variant(n), Variant(int32_t{2})); };
        return p;
    }
    p.breakOutByShowTax = false;
    p.foldAdds = false;
    p.fixedAmounts = false;
    p.skipExemptType = true;
    p.keyByKind = false;
    p.roundTransferred = OldFixed;
    return p;
}

} // namespace

void clsDocuments::OldBatch::Checkpoint(int n) const {
    if (!second) LogActivity("LoadDOcuments - " + std::to_string(n), false);
}

void clsDocuments::LoadDocumentsOld(int16_t& DocumentType, std::string& IDs, const Variant&, bool) {
    LoadOldDocuments(false, DocumentType, IDs);
}

void clsDocuments::LoadDocumentsOld2(int16_t& DocumentType, std::string& IDs, const Variant&, bool) {
    LoadOldDocuments(true, DocumentType, IDs);
}

void clsDocuments::LoadOldDocuments(bool second, int16_t documentType, std::string& IDs) {
    OldBatch batch;
    batch.second = second;
    std::string firstFailure;
    try {
        batch.Checkpoint(0);
        if (IDs.empty()) return;
        batch.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.engine;
        // Blanks, two trailing commas or anything else that is no id list
        // stop here with a clear message, before the host is asked.
        loader::CheckIdList(IDs, "docDocument", "DocumentID");
        batch.Checkpoint(1);
        // Prices computed with part of the catalogue would look right and be wrong.
        std::string catalogueError;
        if (!LoadSystemTaxCatalogue(batch.catalogue, catalogueError)) return;
        batch.profile = OldProfile(engine, second);
        batch.Checkpoint(2);
        batch.concatComments = engine.GetValue(engine.GetDefaultValue("CFDConcatDescriptionAndComments")) != 0;
        batch.Checkpoint(3);

        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")");
        for (; !rs->Eof(); rs->MoveNext()) {
            batch.Checkpoint(4);
            auto current = Add("ID" + OldId(CLng(rs->Value("DocumentID"))));
            loader::LoadOneOfBatch(*current, firstFailure, [&] { LoadOldDocument(batch, *rs, *current, documentType); });
            batch.Checkpoint(19);
        }
        dl->Dispose(rs);
        batch.Checkpoint(20);
        if (!firstFailure.empty()) MsgBox(firstFailure, vbInformation, "Carga de documentos");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "Carga de documentos");
    }
}

void clsDocuments::LoadOldDocument(OldBatch& batch, Recordset& row, clsDocument& doc, int16_t documentType) {
    IHostEngine& engine = *batch.engine;
    LoadSalesHeader(engine, row, doc, documentType);
    batch.subTotal = batch.discount = batch.transferred = batch.withheld = batch.ieps = 0;
    if (batch.second) {
        batch.storedSubTotal = engine.GetValue(row.Value("SubTotal"));
        batch.storedTotal = engine.GetValue(row.Value("Total"));
    }
    batch.Checkpoint(5);
    batch.Checkpoint(6);
    batch.Checkpoint(7);
    LoadStoredCfd(engine, doc);
    batch.Checkpoint(8);
    LoadIssuer(engine, doc);
    batch.Checkpoint(9);
    LoadPlaceOfIssue(engine, row, doc);
    batch.Checkpoint(10);
    LoadCertificateNumber(engine, row, doc);
    batch.Checkpoint(11);
    LoadReceiver(engine, row, doc);
    batch.Checkpoint(12);
    batch.breakOutIeps =
        loader::CustomerBreaksOutIeps(engine, CLng(Variant(engine.GetValue(row.Value("BusinessEntityID")))));
    batch.Checkpoint(13);
    batch.lineComplement = loader::LoadLineComplementDefinition(engine, doc.DocumentID);
    batch.Checkpoint(14);
    LoadOldLines(batch, row, doc);
    SetOldTotals(batch, doc);
    LoadNamespaces(engine, row, doc);
    batch.Checkpoint(18);
    FinishDocument(doc, !batch.second);
}

void clsDocuments::LoadOldLines(OldBatch& batch, Recordset& row, clsDocument& doc) {
    IHostEngine& engine = *batch.engine;
    auto dl = engine.DataLayer();
    batch.unitPriceDecimals =
        static_cast<int16_t>(CInt(Variant(engine.GetValue(engine.GetDefaultValue("DocSalesUnitPriceDecimals")))));
    auto rs = OpenLineRows(engine, doc.DocumentID);
    auto lines = doc.DocumentItems();
    const auto taken = [&lines](const std::string& key) { return lines->Item(Variant(key)) != nullptr; };
    for (; !rs->Eof(); rs->MoveNext()) {
        OldLine l;
        l.item = lines->Add(loader::UniqueLineKey(*rs, taken));
        clsDocumentItem& item = *l.item;
        item.ImpuestosTrasladados = NewDocTaxes();
        item.ImpuestosRetenidos = NewDocTaxes();
        item.DocumentItemID = CLng(rs->Value("DocumentItemID"));
        item.Cliente = doc.Cliente;
        item.ProductID = CLng(Variant(engine.GetValue(rs->Value("ProductID"))));
        item.CoefUnit = engine.GetValue(rs->Value("CoefUnit"));
        item.Unit = Str(rs->Value("Unit"));
        item.ConceptoCuotaIEPS = engine.GetValue(rs->Value("Cuota"));
        item.ConceptoCuotaIVASobreIEPS = engine.GetValue(rs->Value("CuotaIVAsIEPS")) != 0;
        double quantity = 0;
        if (engine.GetValue(rs->Value("PedimentoCantidad")) > 0) {
            quantity = OldNormalized(rs->Value("PedimentoCantidad"));
            item.ConceptoNumeroDePedimento = Str(rs->Value("PedimentoNumero"));
            const Variant date = rs->Value("PedimentoFecha");
            if (!Str(date).empty()) item.ConceptoFechaDePedimento = FormatDate(CDate(date), "yyyy-mm-dd");
            item.ConceptoNombreDeAduana = Str(rs->Value("PedimentoAduana"));
        } else {
            quantity = OldNormalized(rs->Value("Quantity"));
        }
        if (quantity == 0) quantity = 1;
        item.ConceptoCantidad = quantity;
        item.ConceptoUnidadDeMedida = Str(rs->Value("Unit"));
        if (item.ConceptoUnidadDeMedida.empty()) item.ConceptoUnidadDeMedida = "EA";
        item.ConceptoCodigo = Str(rs->Value("ProductKey"));
        if (item.ConceptoCodigo.empty()) item.ConceptoCodigo = "NA";
        item.ConceptoDescription = Str(rs->Value("Description"));
        // 1 where no conversion applies: a 0 would multiply the line's quota
        // and fixed-amount taxes away.
        if (item.CoefUnit == 0) item.CoefUnit = item.GetCoefUnit();
        if (batch.concatComments) item.ConceptoDescription += "\r\n" + Str(rs->Value("Comments"));
        item.ConceptoOpcionesCuentaPredial = Str(rs->Value("CuentaPredial"));
        item.ConceptoExComments = Trim(Str(rs->Value("Comments")));
        if (!batch.lineComplement.xml.empty())
            item.ComplementoConcepto = item.GetComplementoConcepto(batch.lineComplement.id, batch.lineComplement.xml);
        l.unitPrice = engine.GetValue(rs->Value("UnitPrice"));
        l.lineDiscount = engine.GetValue(rs->Value("DiscountPerc"));
        l.globalDiscount = engine.GetValue(row.Value("DiscountGlobalPerc"));

        // The IEPS the unit price carries.
        l.taxes.taxTypeID = CLng(Variant(engine.GetValue(rs->Value("TaxTypeID"))));
        l.taxes.unitPrice = l.unitPrice;
        l.taxes.quantity = quantity;
        l.taxes.coefUnit = item.CoefUnit;
        l.taxes.quotaPerUnit = item.ConceptoCuotaIEPS;
        l.taxes.ivaOverQuota = item.ConceptoCuotaIVASobreIEPS;
        l.taxes.breakOutIeps = batch.breakOutIeps;
        if (batch.second && batch.breakOutIeps) {
            l.lineAmount = engine.GetValue(rs->Value("Total"));
        } else {
            const linetax::Fold fold = linetax::FoldIeps(batch.catalogue, l.taxes, batch.profile);
            item.ConceptoImporteIEPS = fold.iepsPerUnit;
            l.unitPrice = fold.unitPrice;
            l.lineAmount = l.unitPrice * item.ConceptoCantidad;
            if (batch.second) batch.ieps = batch.ieps + item.ConceptoImporteIEPS * item.ConceptoCantidad;
        }

        // Prices and discounts.
        if (batch.unitPriceDecimals == 0 || batch.unitPriceDecimals == 2)
            item.ConceptoExPrecioLista = Format(l.unitPrice, "Fixed");
        else
            item.ConceptoExPrecioLista =
                Str(Variant(engine.GetValue(Variant(l.unitPrice), Variant(int32_t{batch.unitPriceDecimals}))));
        const Variant apply = rs->Value("ApplyGlobalDiscount");
        l.applyGlobal = !apply.IsNull() && engine.GetValue(apply) == 0 ? 0 : 1;
        item.ConceptoExImporteLista = Format(l.lineAmount, "Fixed");
        if (!batch.second) {
            item.ConceptoValorUnitario = l.unitPrice;
            item.ConceptoImporte = item.ConceptoValorUnitario * quantity;
            l.lineAmount = l.unitPrice * quantity;
        } else {
            item.ConceptoValorUnitario = (1 - l.lineDiscount) * l.unitPrice * (1 - l.applyGlobal * l.globalDiscount);
            item.ConceptoImporte = item.ConceptoValorUnitario * quantity;
        }
        item.ConceptoExDescuentoBase = l.lineAmount;
        item.ConceptoExDescuentoTasa = (1 - (1 - l.applyGlobal * l.globalDiscount) * (1 - l.lineDiscount)) * 100;
        item.ConceptoExDescuentoMonto = item.ConceptoExDescuentoBase * item.ConceptoExDescuentoTasa / 100;
        batch.discount = batch.discount + item.ConceptoExDescuentoMonto;

        AddOldLineTaxes(batch, l, doc);
        if (!batch.second) batch.subTotal = batch.subTotal + l.lineAmount;
    }
    dl->Dispose(rs);
}

void clsDocuments::SetOldTotals(OldBatch& batch, clsDocument& doc) {
    IHostEngine& engine = *batch.engine;
    batch.Checkpoint(16);
    auto number = [&engine](const std::string& text) { return engine.GetValue(Variant(text)); };
    if (!batch.second) {
        doc.TotalesSubTotalBruto = Format(batch.subTotal, "Fixed");
        doc.TotalesSubTotal = Format(batch.subTotal - batch.discount, "Fixed");
    } else {
        // The stored subtotal leaves out the IEPS the prices now carry.
        if (!batch.breakOutIeps) batch.storedSubTotal = batch.storedSubTotal + batch.ieps;
        doc.TotalesSubTotalBruto = Format(batch.storedSubTotal, "Fixed");
        doc.TotalesTotal = Format(batch.storedTotal, "Fixed");
        doc.TotalesSubTotal = Format(batch.storedSubTotal - batch.discount, "Fixed");
    }
    doc.TotalesDescuentoMonto = Format(batch.discount, "Fixed");
    doc.TotalImpuestosRetenidos = Format(batch.withheld, "Fixed");
    doc.TotalImpuestosTrasladados = Format(batch.transferred, "Fixed");
    doc.CountImpuestosTrasladados = static_cast<int16_t>(doc.ImpuestosTrasladados()->Count());
    if (!batch.second)
        doc.TotalesTotal = Format(((batch.subTotal - number(doc.TotalesDescuentoMonto)) +
                                   number(doc.TotalImpuestosTrasladados)) -
                                      number(doc.TotalImpuestosRetenidos),
                                  "Fixed");
    batch.Checkpoint(17);
}

} // namespace fiscora
