// The receipt's parties and its operation's own payment node: related CFDI,
// issuer and certificate number, the date of issue, receiver, the single
// concept, the addenda definition, and the payment's date, form, currency,
// rate, amount, bank accounts and SPEI chain, over the receipt document.
#pragma once
#include "core/load/PaymentLoad.h"

#include "core/common/AmountFormat.h"
#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

namespace fiscora::payments {

// Turns one financial operation row into the party fields and the payment node of a receipt, on
// top of what LoadOperationHeader has already put in `doc` and `load`. LoadOperationParties ends
// by calling LoadPaymentNode, which leaves its node in load.currentPago for the steps that follow.
// The receipt type is a template parameter, so fields that only some versions have are tested at
// compile time. Issuer and receiver RFC lose their hyphens and spaces and become upper case here,
// so "abc-010101-xy1" gives "ABC010101XY1".
inline std::string PaymentsNodeCleanRfc(const Variant& column) { return UCase(Replace(Replace(Str(column), "-", ""), " ", "")); }

template <class Doc>
void PaymentsNodeAddRelatedUuids(IDataLayer& dl, const std::string& sql, Doc& doc) {
    auto rs = dl.GetRecordset(sql);
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = Str(rs->Value("UUID"));
        // A related operation or document may have a row without a fiscal folio; it is skipped,
        // since the UUID serves both as the collection key and as the value.
        if (uuid.empty()) continue;
        doc.CfdiRelacionados()->Add(uuid)->UUID = uuid;
    }
    dl.Dispose(rs);
}

inline bool PaymentsNodeOneOf(const std::string& s, std::initializer_list<const char*> list) {
    for (const char* c : list)
        if (s == c) return true;
    return false;
}

template <class Doc>
void LoadPaymentNode(PaymentLoad& load, Recordset& op, Doc& doc);

// Related CFDI, issuer, certificate number, date of issue, receiver, concept,
// addenda definition and the operation's own payment node.
template <class Doc>
void LoadOperationParties(PaymentLoad& load, Recordset& op, Doc& doc) {
    // Needs the header step first: the relation type, receiver id, place of issue and stored XML
    // are all read from `doc` below.
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    const std::string operation = std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID")));
    const std::string owned = std::to_string(engine.OwnedBusinessEntityID());

    // Related CFDI: of earlier operations, then of documents.
    if (engine.GetValue(Variant(doc.CfdiRelacionados()->TipoRelacion)) != 0) {
        // The relation type comes from the stored stamp data. Where the profile clears it for
        // multi-payment loads, it is already empty at this point.
        PaymentsNodeAddRelatedUuids(*dl,
                        "SELECT docDocumentCFD.CFDIFolioFiscal AS UUID FROM docDocumentCFD INNER JOIN "
                        "docFinancialOperationCFDIRelacionados ON docDocumentCFD.FinancialOperationID = "
                        "docFinancialOperationCFDIRelacionados.SourceFinancialOperationID WHERE "
                        "docFinancialOperationCFDIRelacionados.SourceFinancialOperationID>0 AND "
                        "docFinancialOperationCFDIRelacionados.FinancialOperationID=" + operation,
                        doc);
        PaymentsNodeAddRelatedUuids(*dl,
                        "SELECT docDocumentCFD.CFDIFolioFiscal AS UUID FROM docFinancialOperationCFDIRelacionados "
                        "INNER JOIN docDocumentCFD ON docFinancialOperationCFDIRelacionados.SourceDocumentID = "
                        "docDocumentCFD.DocumentID WHERE docFinancialOperationCFDIRelacionados.SourceDocumentID>0 AND "
                        "docFinancialOperationCFDIRelacionados.FinancialOperationID=" + operation,
                        doc);
    }

    // Issuer: the engine's own company.
    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" + owned);
    if (!rs->Eof()) {
        doc.Emisor_RFC = PaymentsNodeCleanRfc(rs->Value("OfficialNumber"));
        doc.Emisor_Nombre = Str(rs->Value("OfficialName"));
        const std::string regime = Str(rs->Value("CompanyTypeName"));
        // Only the leading three-character code is kept, so a text that begins with "601" gives
        // "601". A shorter text leaves the field as it was.
        if (Len(regime) >= 3) doc.Emisor_RegimenFiscal = Left(regime, 3);
    }
    dl->Dispose(rs);

    // This lookup goes by the company stored on the operation, while the issuer above goes by the
    // engine's company. Without a row the number stays as the header step left it.
    rs = dl->GetRecordset("SELECT * FROM orgBusinessEntityCFD WHERE BusinessEntityID=" +
                          std::to_string(loader::NormalizedLong(op.Value("OwnedBusinessEntityID"))));
    if (!rs->Eof()) doc.NoCertificado = CStr(rs->Value("CSDnoCertificado"));
    dl->Dispose(rs);

    // Date of issue: the time at the place of issue, unless the stored XML goes again.
    if (doc.CFDStatusID != 2 || doc.CFDFileXML.empty()) {
        // The call gets a local copy, so LugarExpedicion cannot change through it. An empty answer
        // keeps the local time that LoadOperationHeader wrote into Fecha.
        std::string zip = doc.LugarExpedicion;
        const std::string answer = doc.GetDateTimeZipCode(zip);
        if (!answer.empty()) doc.Fecha = answer;
    }

    // Receiver.
    rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" +
                          std::to_string(doc.businessEntityID));
    loader::RequireReceiverFound(!rs->Eof(), doc.CFDStatusID, "BusinessEntityID", doc.businessEntityID, "del cobro");
    // Still tested after the check above, because the columns can be read only when there is a
    // row.
    if (!rs->Eof()) {
        doc.Receptor_RFC = PaymentsNodeCleanRfc(rs->Value("OfficialNumber"));
        std::string name;
        // paidDocumentsRfc is the text handed to PaidDocumentsReceiver when an operation names no
        // counterpart. When it is filled, the commercial name is preferred and the official name
        // is the fallback.
        if (!load.paidDocumentsRfc.empty())
            name = Str(dl->DLookup("CommercialName", "orgBusinessEntity",
                                   "BusinessEntityID=" + std::to_string(doc.businessEntityID)));
        doc.Receptor_Nombre = name.empty() ? Str(rs->Value("OfficialName")) : name;
        const std::string country = Str(rs->Value("AddressFiscalCountryCode"));
        // Foreign residence and tax registration number are filled only for a known country other
        // than MEX; an empty country counts as domestic.
        if (country != "MEX" && !country.empty()) {
            doc.Receptor_ResidenciaFiscal = country;
            doc.Receptor_NumRegIdTrib = Str(rs->Value("NumRegIdTrib"));
        }
        // Receipt types without this member drop the block at compile time. The one test also
        // stands for RegimenFiscalReceptor, so a type that has the first member must have both.
        if constexpr (requires { doc.DomicilioFiscalReceptor; }) {
            const std::string zip = Str(rs->Value("AddressFiscalZipCode"));
            if (!zip.empty()) doc.DomicilioFiscalReceptor = zip;
            const std::string regime = Str(rs->Value("CompanyTypeName"));
            if (!regime.empty()) doc.RegimenFiscalReceptor = Left(regime, 3);
        }
    }
    dl->Dispose(rs);

    // The single concept.
    auto item = doc.DocumentItems()->Add("ID0");
    // The header sets SubTotal and Total to 0, so the concept carries no money either; the paid
    // amount goes into the payment node.
    item->DocumentItemID = 0;
    item->ProductID = 0;
    item->Concepto_ClaveProdServ = "84111506";
    item->Concepto_ClaveUnidad = "ACT";
    item->Concepto_Description = "Pago";
    item->Concepto_Cantidad = "1";
    item->Concepto_ValorUnitario = 0;
    item->Concepto_Importe = 0;
    item->Concepto_DescuentoBase = 0;
    item->Concepto_DescuentoTasa = 0;
    item->Concepto_DescuentoMonto = 0;

    // Addenda definition of the operation's own counterpart.
    doc.AddendaDefinicionID = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
        "AddendaDefinicionID", "orgCustomer",
        "BusinessEntityID=" + std::to_string(loader::NormalizedLong(op.Value("BusinessEntityID"))) + " AND OwnedBusinessEntityID=" + owned))));
    // The definition was looked up by the operation's own counterpart, not by a receiver taken
    // from the paid documents. The namespaces are read only if the profile asks for them.
    if (doc.AddendaDefinicionID > 0 && load.profile.addendaNamespaces) {
        const std::string criteria = "AddendaDefinicionID=" + std::to_string(doc.AddendaDefinicionID);
        doc.xsi = Str(dl->DLookup("xsi", "engAddendaDefinicion", criteria));
        doc.xmlns = Str(dl->DLookup("xmlns", "engAddendaDefinicion", criteria));
    }

    LoadPaymentNode(load, op, doc);
}

template <class Doc>
void LoadPaymentNode(PaymentLoad& load, Recordset& op, Doc& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    const std::string operation = std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID")));

    auto pago = doc.Pagos()->Add("ID" + operation, "");
    // The later steps work on this node; LoadRelatedDocuments dereferences it, so it must be set
    // before they run and again for each operation.
    load.currentPago = pago;
    pago->FinancialOperationID = loader::NormalizedLong(op.Value("FinancialOperationID"));
    pago->FechaPago = PaymentDate(op.Value("DateOperation"));
    const int32_t method = CLng(Variant(engine.GetValue(op.Value("PaymentMethodID"))));
    // `method` is the row id, while FormaDePagoP gets the Clave found under it. The tests further
    // down use one or the other, so the two must not be swapped.
    if (method > 0)
        pago->FormaDePagoP = CStr(dl->DLookup("Clave", "vwcboAnexo20v33_FormaPago", "ID=" + std::to_string(method)));
    // Looked up again from the currency id because the header step has already overwritten
    // doc.Moneda with "XXX".
    pago->MonedaP = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + std::to_string(load.operationCurrencyId)));
    pago->TipoCambioP = SixDecimalExchangeRate(engine.GetValue(op.Value("Rate")));
    // The order of these two lines matters: a rate of 1 is first dropped to 0, then pesos get 1
    // whatever was stored. USD at 17.5 stays 17.5, USD at 1 becomes 0, and MXN ends at 1.
    // LoadRelatedDocuments passes the result on to RelatedRate.
    if (pago->TipoCambioP == 1) pago->TipoCambioP = 0;
    if (pago->MonedaP == "MXN") pago->TipoCambioP = 1;
    pago->Monto = engine.GetValue(op.Value("Amount"), Variant(doc.NumDecimalesMoneda));
    pago->NumOperacion = Left(Str(op.Value("Reference")), 100);

    // Ordering account.
    const int32_t ordering = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
        "FinancialEntityID", "docBankTransfer", "DeletedOn is Null AND FinancialOperationID=" + operation))));
    if (ordering > 0) {
        auto rs = dl->GetRecordset("SELECT * FROM orgFinancialEntity WHERE FinancialEntityID=" + std::to_string(ordering));
        if (!rs->Eof()) {
            pago->RfcEmisorCtaOrd = Str(rs->Value("RFCBank"));
            // XEXX010101000 is the generic RFC for foreign parties and does not identify the bank,
            // so the bank's name is added, but only for these payment forms.
            if (pago->RfcEmisorCtaOrd == "XEXX010101000" && PaymentsNodeOneOf(pago->FormaDePagoP, {"02", "03", "04", "28", "29"}))
                pago->NomBancoOrdExt = Str(rs->Value("FinancialEntityName"));
            pago->CtaOrdenante = Trim(Str(rs->Value("FinancialEntityNumber")));
            const std::string clabe = Trim(Str(rs->Value("CLABE")));
            // For form "03" the CLABE replaces the account number set just above; if it is empty,
            // the account number stays.
            if (pago->FormaDePagoP == "03" && !clabe.empty()) pago->CtaOrdenante = clabe;
        }
        dl->Dispose(rs);
    }

    // Beneficiary account.
    if (method == 2 || method == 3 || method == 4 || method == 5 || method == 28 || method == 29) {
        // The beneficiary is the account stored on the operation itself, unlike the ordering
        // account, which comes from the bank transfer row.
        const std::string bank = std::to_string(loader::NormalizedLong(op.Value("FinancialEntityID")));
        auto rs = dl->GetRecordset("SELECT * FROM orgFinancialEntity WHERE FinancialEntityID=" +
                                   bank);
        if (!rs->Eof()) {
            const int32_t entity = CLng(Variant(engine.GetValue(
                engine.Dlookupvalue("FinancialBusinessEntityID", "orgFinancialEntity", "FinancialEntityID=" + bank))));
            // An account not linked to a business entity gets an empty RFC, but its number is
            // still filled below.
            pago->RfcEmisorCtaBen =
                entity > 0 ? Str(dl->DLookup("OfficialNumber", "vwOrvanBusinessEntityList",
                                             "BusinessEntityID=" + std::to_string(entity)))
                           : std::string();
            pago->CtaBeneficiario = Trim(Str(rs->Value("FinancialEntityNumber")));
        }
        dl->Dispose(rs);
    }

    // SPEI payment chain.
    if (pago->FormaDePagoP == "03") {
        // The two-digit format makes a stored 1 into "01", which brings in the seal, certificate
        // and chain below. A stored 0 becomes "00", which means no chain and is cleared at the
        // end.
        pago->TipoCadPago = Format(Variant(engine.GetValue(engine.Dlookupvalue(
                                       "TipoCadenaPago", "docDocumentCFD", "FinancialOperationID=" + operation))),
                                   "00");
        if (pago->TipoCadPago == "01") {
            auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + operation);
            if (!rs->Eof()) {
                pago->SelloPago = Str(rs->Value("XMLCEPSello"));
                pago->CertPago = Str(rs->Value("XMLCEPNoCertificado"));
                pago->CadPago = Str(rs->Value("XMLCEPCadenaCDA"));
            }
            dl->Dispose(rs);
        }
        if (pago->TipoCadPago == "00") pago->TipoCadPago.clear();
    }
}

} // namespace fiscora::payments
