// The payment receipt loader's frame: the id list, the selection of the host's
// financial operations, one receipt per operation (header, receiver fallback,
// place of issue, third party, stored stamp data), the steps that fill its
// payment nodes, and the finish (XML choice and target name).
#include "cfdi_v40/clsDocuments40.h"
#include "cfdi_v40/clsDocuments40_Payments.h"

#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "model/clsCfdiRelacionados40.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {

int32_t Normalised(const Variant& column) {
    Variant v = column;
    return CLng(NormalizeNumber(v));
}

std::string NowText() {
    const Variant now(Now());
    return Format(now, "yyyy-mm-dd") + "T" + Format(now, "hh:nn:ss");
}

void LoadOperationStampData(IHostEngine& engine, Recordset& op, clsDocument40& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" +
                               std::to_string(doc.FinancialOperationID));
    if (!rs->Eof()) {
        clsDocuments40::ReadStampColumns(doc, *rs);
        doc.NumeroInterno = Normalised(op.Value("DocumentID"));
        doc.CfdiRelacionados()->TipoRelacion = Str(rs->Value("CFDTipoRelacion"));
        doc.Confirmacion = Str(rs->Value("CFDClaveConfirmacion"));
        doc.CFDFileXML = Str(rs->Value("CFDFileXML"));
    }
    dl->Dispose(rs);
}

} // namespace

namespace payments {

std::string PaymentDate(const Variant& column) {
    if (column.IsNull() || column.IsEmpty() || Str(column).empty()) return "";
    const Variant date(CDate(column));
    return Format(date, "yyyy-mm-dd") + "T" + Format(date, "hh:nn:ss");
}

void LoadOperationHeader(PaymentLoad& load, Recordset& op, clsDocument40& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    const std::string owned = std::to_string(engine.OwnedBusinessEntityID());
    const int32_t businessEntity = CLng(op.Value("BusinessEntityID"));

    // Flags of the counterpart.
    load.isSupplierPayment = CLng(Variant(engine.GetValue(op.Value("DocRecipientID")))) == 99;
    const std::string criteria = "BusinessEntityID=" + std::to_string(businessEntity) +
                                 " and OwnedBusinessEntityID=" + owned;
    load.customerDoubleNode = CBool(engine.Dlookupvalue("DobleNodoXMLRep", "orgCustomer", criteria));
    load.supplierDoubleNode =
        load.isSupplierPayment && CBool(engine.Dlookupvalue("DobleNodoXMLRep", "orgSupplier", criteria));

    doc.businessEntityID = businessEntity;
    if (businessEntity == 0) {
        // The receiver of an operation without one: the one business entity the
        // paid documents of the selection belong to (0 when they differ).
        auto rs = dl->GetRecordset(
            "SELECT Min(docDocument.BusinessEntityID) AS MinOfBusinessEntityID, orgBusinessEntityMainInfo.OfficialNumber as RFC"
            " FROM orgBusinessEntityMainInfo INNER JOIN (docDocumentPayment INNER JOIN docDocument ON "
            "docDocumentPayment.DocumentID = docDocument.DocumentID) ON orgBusinessEntityMainInfo.BusinessEntityID = "
            "docDocument.BusinessEntityID Where docDocumentPayment.FinancialOperationID IN(" +
            load.ids + ") GROUP BY orgBusinessEntityMainInfo.OfficialNumber");
        for (; !rs->Eof(); rs->MoveNext()) {
            const std::string rfc = Str(rs->Value("RFC"));
            if (load.paidDocumentsRfc.empty()) {
                load.paidDocumentsRfc = rfc;
                load.paidDocumentsBusinessEntityId =
                    CLng(Variant(engine.GetValue(rs->Value("MinOfBusinessEntityID"))));
            } else if (rfc != load.paidDocumentsRfc) {
                load.paidDocumentsBusinessEntityId = 0;
                break;
            }
        }
        dl->Dispose(rs);
        doc.businessEntityID = load.paidDocumentsBusinessEntityId;
    }

    doc.FinancialOperationID = CLng(op.Value("FinancialOperationID"));
    doc.DocumentType = CLng(op.Value("DocumentTypeID"));
    doc.Serie = Str(op.Value("FolioPrefix"));
    doc.Folio = Str(op.Value("DocumentNumber"));
    doc.Fecha = NowText();
    doc.Sello.clear();
    doc.NoCertificado.clear();
    doc.Certificado.clear();
    doc.TipoDeComprobante = "P";
    doc.Descuento = 0;
    doc.SubTotal = 0;
    doc.Total = 0;

    load.operationCurrencyId = CLng(Variant(engine.GetValue(op.Value("CurrencyID"))));
    if (load.operationCurrencyId == 0) load.operationCurrencyId = payments::kNationalCurrencyId;
    doc.Moneda = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + std::to_string(load.operationCurrencyId)));
    doc.NumDecimalesMoneda =
        static_cast<int16_t>(CInt(Variant(engine.GetValue(engine.Dlookupvalue("Decimales", "vwcboAnexo20v33_Moneda",
                                                                             "Clave='" + doc.Moneda + "'")))));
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
    doc.Receptor_UsoCFDI = "CP01";

    // Payment on account of another party.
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
    }

    LoadOperationStampData(engine, op, doc);
    if (load.profile.multiPayment) doc.CfdiRelacionados()->TipoRelacion.clear();
}

void FinishReceipt(PaymentLoad& load, clsDocument40& doc) {
    if (doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) {
        // Sent before without an answer: the same XML goes again.
        doc.XML = doc.CFDFileXML;
    } else if (!doc.Confirmacion.empty()) {
        clsDocuments40::WriteConfirmationIntoStoredXml(
            doc, vberr::ObjectErrorBase + 0x1605,
            "El XML guardado del cobro " + std::to_string(doc.FinancialOperationID) + " no es un comprobante");
    } else {
        doc.IsTimbradoNPagos = load.profile.multiPayment;
        doc.XML = doc.GetXMLPago20();
        doc.CFDFileXML = doc.XML;
    }
    if (!doc.XML.empty()) {
        std::string folio = doc.Serie + doc.Folio;
        if (folio.empty()) folio = "ID" + std::to_string(doc.FinancialOperationID);
        doc.NombreArchivoDestino =
            SafeFileName(doc.Emisor_RFC + "_" + doc.TipoDeComprobanteNombre + "_CFDi-" + folio + "_" + doc.Receptor_RFC);
    }
}

} // namespace payments

namespace payments {

bool LoadReceipts(clsDocuments40& collection, std::string& IDs, const PaymentLoadProfile& profile) {
    std::shared_ptr<clsDocument40> current;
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
            current = collection.Add("ID" + Str(operations->Value("FinancialOperationID")));
            LoadOperationHeader(load, *operations, *current);
            LoadOperationParties(load, *operations, *current);
            LoadRelatedDocuments(load, *operations, *current);
            LoadFactoring(load, *operations, *current);
            LoadCreditNotes(load, *operations, *current);
            FinishReceipt(load, *current);
            current.reset();
        }
        dl->Dispose(operations);
        return true;
    } catch (const CreditNoteWithoutForm& e) {
        collection.RespuestaError = e.what();
        if (current) clsDocuments40::MarkFailed(*current, collection.RespuestaError);
        MsgBox(collection.RespuestaError, vbInformation, "Error en nota de crédito");
    } catch (const std::exception& e) {
        collection.RespuestaError = e.what();
        if (current) clsDocuments40::MarkFailed(*current, collection.RespuestaError);
        MsgBox(collection.RespuestaError, vbInformation, "Carga de documentos");
    }
    return false;
}

} // namespace payments

void clsDocuments40::LoadFinancialOperations(std::string& IDs) { payments::LoadReceipts(*this, IDs, {}); }

} // namespace fiscora
