#pragma once
// The payment receipt loader's frame, over the version's receipt document and
// collection: the id list, the selection of the host's financial operations,
// one receipt per operation (header, receiver fallback, place of issue, third
// party, stored stamp data), the steps that fill its payment nodes, and the
// finish (XML choice and target name).
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "core/load/PaymentLoad.h"
#include "core/load/PaymentLoadCreditNotes.h"
#include "core/load/PaymentLoadFactoring.h"
#include "core/load/PaymentLoadNode.h"
#include "core/load/PaymentLoadRelated.h"
#include "core/load/SalesLoader.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora::payments {

inline std::string PaymentLoadNowText() {
    const Variant now(Now());
    return Format(now, "yyyy-mm-dd") + "T" + Format(now, "hh:nn:ss");
}

template <class Doc>
void LoadOperationStampData(PaymentLoad& load, Recordset& op, Doc& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" +
                               std::to_string(doc.FinancialOperationID));
    if (!rs->Eof()) {
        loader::ReadStampColumns(doc, *rs);
        doc.NumeroInterno = loader::NormalizedLong(op.Value("DocumentID"));
        doc.CfdiRelacionados()->TipoRelacion = Str(rs->Value("CFDTipoRelacion"));
        doc.Confirmacion = Str(rs->Value("CFDClaveConfirmacion"));
        if (!load.profile.multiPayment || load.profile.storedXmlInMultiPayment)
            doc.CFDFileXML = Str(rs->Value("CFDFileXML"));
    }
    dl->Dispose(rs);
}

// Header, receiver fallback, place of issue, third party and stored stamp data.
template <class Doc>
void LoadOperationHeader(PaymentLoad& load, Recordset& op, Doc& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    const std::string owned = std::to_string(engine.OwnedBusinessEntityID());
    const int32_t businessEntity = loader::NormalizedLong(op.Value("BusinessEntityID"));

    // Flags of the counterpart.
    load.isSupplierPayment = CLng(Variant(engine.GetValue(op.Value("DocRecipientID")))) == 99;
    const std::string criteria = "BusinessEntityID=" + std::to_string(businessEntity) +
                                 " and OwnedBusinessEntityID=" + owned;
    load.customerDoubleNode = CBool(engine.Dlookupvalue("DobleNodoXMLRep", "orgCustomer", criteria));
    load.supplierDoubleNode =
        load.isSupplierPayment && CBool(engine.Dlookupvalue("DobleNodoXMLRep", "orgSupplier", criteria));

    doc.FinancialOperationID = loader::NormalizedLong(op.Value("FinancialOperationID"));
    doc.businessEntityID = businessEntity;
    if (!load.profile.carryPaidDocumentsRfc) load.paidDocumentsRfc.clear();
    if (businessEntity == 0) {
        load.paidDocumentsBusinessEntityId = PaidDocumentsReceiver(engine, doc.FinancialOperationID, load.paidDocumentsRfc);
        doc.businessEntityID = load.paidDocumentsBusinessEntityId;
    }

    doc.DocumentType = loader::NormalizedLong(op.Value("DocumentTypeID"));
    doc.Serie = Str(op.Value("FolioPrefix"));
    doc.Folio = Str(op.Value("DocumentNumber"));
    doc.Fecha = PaymentLoadNowText();
    doc.Sello.clear();
    doc.NoCertificado.clear();
    doc.Certificado.clear();
    doc.TipoDeComprobante = "P";
    doc.Descuento = 0;
    doc.SubTotal = 0;
    doc.Total = 0;

    load.operationCurrencyId = CLng(Variant(engine.GetValue(op.Value("CurrencyID"))));
    if (load.operationCurrencyId == 0) load.operationCurrencyId = kNationalCurrencyId;
    doc.Moneda = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + std::to_string(load.operationCurrencyId)));
    doc.NumDecimalesMoneda =
        static_cast<int16_t>(CInt(Variant(engine.GetValue(engine.Dlookupvalue("Decimales", "vwcboAnexo20v33_Moneda",
                                                                             "Clave=" + SqlQuote(doc.Moneda))))));
    doc.Moneda = "XXX";

    // Place of issue: the depot of a paid document, else the company's fiscal postal code.
    load.paidDocumentId = CLng(Variant(engine.GetValue(engine.Dlookupvalue(
        "DocumentID", "docDocumentPayment", "DeletedOn is Null AND FinancialOperationID=" +
                                                std::to_string(doc.FinancialOperationID)))));
    if (load.paidDocumentId > 0) {
        const int32_t depot = CLng(Variant(engine.GetValue(
            engine.Dlookupvalue("DepotID", "docDocument", "DocumentID=" + std::to_string(load.paidDocumentId)))));
        if (depot > 0) {
            const int32_t address = CLng(Variant(engine.GetValue(
                engine.Dlookupvalue("AddressDetailID", "orgDepot", "DepotID=" + std::to_string(depot)))));
            if (address > 0)
                doc.LugarExpedicion =
                    Str(dl->DLookup("ZipCode", "orgAddressDetail", "AddressDetailID=" + std::to_string(address)));
        }
    }
    if (doc.LugarExpedicion.empty())
        doc.LugarExpedicion = Str(dl->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList", "ID=" + owned));

    doc.Confirmacion.clear();
    doc.TipoDeComprobanteNombre = "COBRO_CLIENTE";
    if (!op.Value("CancelledOn").IsNull()) doc.CancelledOn = op.Value("CancelledOn");
    doc.Receptor_UsoCFDI = load.profile.usoCfdi;

    // Payment on account of another party (receipts that carry one).
    if constexpr (requires { doc.RfcACuentaTerceros; }) {
        const double thirdParty = engine.GetValue(op.Value("ThirdPartyBusinessEntityID"));
        if (thirdParty > 0) {
            auto rs = dl->GetRecordset(
                "SELECT ID,OfficialName,OfficialNumber,CompanyTypeName,AddressFiscalZipCode from "
                "vwOrvanBusinessEntityMainInfoList Where ID = " +
                std::to_string(CLng(Variant(thirdParty))));
            if (!rs->Eof()) {
                doc.RfcACuentaTerceros = Str(rs->Value("OfficialNumber"));
                doc.NombreACuentaTerceros = Str(rs->Value("OfficialName"));
                doc.RegimenFiscalACuentaTerceros = Left(Str(rs->Value("CompanyTypeName")), 3);
                doc.DomicilioFiscalACuentaTerceros = Str(rs->Value("AddressFiscalZipCode"));
            }
            dl->Dispose(rs);
        }
    }

    LoadOperationStampData(load, op, doc);
    if (load.profile.multiPayment && load.profile.clearRelationInMultiPayment)
        doc.CfdiRelacionados()->TipoRelacion.clear();
}

// XML choice and target name.
template <class Doc>
void FinishReceipt(PaymentLoad& load, Doc& doc) {
    if (doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) {
        // Sent before without an answer: the same XML goes again.
        doc.XML = doc.CFDFileXML;
    } else if (!doc.Confirmacion.empty() && (!load.profile.multiPayment || load.profile.storedXmlInMultiPayment)) {
        std::string stored = doc.CFDFileXML;
        if (loader::WriteConfirmationKey(stored, doc.Confirmacion, vberr::ObjectErrorBase + 0x1605,
                                         "El XML guardado del cobro " + std::to_string(doc.FinancialOperationID) +
                                             " no es un comprobante")) {
            doc.XML = stored;
            doc.CFDFileXML = stored;
        }
    } else {
        doc.XML = PaymentReceiptXml(doc, load.profile.multiPayment);
        doc.CFDFileXML = doc.XML;
    }
    if (!doc.XML.empty()) {
        std::string folio = doc.Serie + doc.Folio;
        if (folio.empty()) folio = "ID" + std::to_string(doc.FinancialOperationID);
        doc.NombreArchivoDestino =
            SafeFileName(doc.Emisor_RFC + "_" + doc.TipoDeComprobanteNombre + "_CFDi-" + folio + "_" + doc.Receptor_RFC);
    }
}

// One receipt per selected operation into `collection`; false when a receipt
// failed or the load ended on an error (already reported). A receipt that
// fails is marked failed, so no driver seals or saves it, and the others go
// on; the collection's `RespuestaError` holds the first failure.
template <class Collection>
bool LoadReceipts(Collection& collection, std::string& IDs, const PaymentLoadProfile& profile) {
    std::string firstFailure;
    bool creditNoteFailed = false;
    try {
        if (IDs.empty()) return true;
        IDs = Trim(IDs);
        if (!IDs.empty() && IDs.back() == ',') IDs.pop_back();
        if (IDs.empty()) return true;
        if (!IsIdList(IDs))
            RaiseError(vberr::ObjectErrorBase + 0x1606, "La lista de cobros no es válida: " + IDs);
        collection.RespuestaError.clear();

        PaymentLoad load;
        load.engine = RequireQuindleLib();
        load.profile = profile;
        load.ids = IDs;
        auto dl = load.engine->DataLayer();
        auto operations = dl->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID in(" + IDs + ")");
        for (; !operations->Eof(); operations->MoveNext()) {
            auto current = collection.Add("ID" + Str(operations->Value("FinancialOperationID")));
            loader::LoadOneOfBatch(*current, firstFailure, [&] {
                try {
                    loader::RequireFiniteAmounts(*operations, "del cobro");
                    LoadOperationHeader(load, *operations, *current);
                    LoadOperationParties(load, *operations, *current);
                    LoadRelatedDocuments(load, *operations, *current);
                    LoadFactoring(load, *operations, *current);
                    LoadCreditNotes(load, *operations, *current);
                    FinishReceipt(load, *current);
                } catch (const CreditNoteWithoutForm&) {
                    if (firstFailure.empty()) creditNoteFailed = true;
                    throw;
                }
            });
        }
        dl->Dispose(operations);
    } catch (const std::exception& e) {
        firstFailure = e.what();
        creditNoteFailed = false;
    }
    if (firstFailure.empty()) return true;
    collection.RespuestaError = firstFailure;
    MsgBox(firstFailure, vbInformation, creditNoteFailed ? "Error en nota de crédito" : "Carga de documentos");
    return false;
}

// The multi-payment load: one receipt per selected operation, then the
// version's `merge` over the collection. A load or merge that fails leaves
// the collection empty after its message: a receipt that was not merged
// whole is never stamped as the receipt of every selected payment.
template <class Collection, class Merge>
void LoadAndMergeReceipts(Collection& collection, std::string& IDs, const PaymentLoadProfile& profile, Merge merge) {
    if (!LoadReceipts(collection, IDs, profile)) {
        collection.Clear();
        return;
    }
    try {
        merge();
    } catch (const std::exception& e) {
        collection.Clear();
        collection.RespuestaError = e.what();
        MsgBox(collection.RespuestaError, vbInformation, "Carga de documentos");
    }
}

} // namespace fiscora::payments
