// Saving the outcome of a 4.0 document: the cancellation date on the host's
// own row, the document's CFDI row in docDocumentCFD and the payment links in
// docDocumentPayment. Every call rewrites the rows from the current fields.
#include "cfdi_v40/clsDocument40.h"

#include "core/DocumentSave.h"
#include "core/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {

using save::DateText;
using save::NullForEmpty;

} // namespace

void clsDocument40::Save() {
    try {
        const bool payment = FinancialOperationID > 0;
        // A record without either id would take the row of every payment
        // receipt (DocumentID 0): nothing is written.
        if (!payment && DocumentID == 0) return;
        auto engine = HostEngine();
        auto data = engine->DataLayer();
        const Variant cancelledOn =
            RespuestaDateCancelled.days == 0 ? Variant::Null() : Variant(DateText(RespuestaDateCancelled));

        // ---- The host's own row ----
        if (!payment) {
            RecordsetRef rs = data->GetRecordset("SELECT * FROM docDocument WHERE DocumentID=" +
                                                     std::to_string(DocumentID),
                                                 Variant(false));
            if (!rs->Eof()) {
                businessEntityID = CLng(rs->Value("BusinessEntityID"));
                const Variant cancelledBy = cancelledOn.IsNull() ? Variant::Null() : Variant(int32_t{engine->UserId()});
                // A row that already holds these values is not written again
                // (a document is saved twice per stamping, and rarely cancelled).
                if (!(rs->Value("CancelledOn") == cancelledOn && rs->Value("CancelledBy") == cancelledBy)) {
                    rs->SetValue("CancelledOn", cancelledOn);
                    rs->SetValue("CancelledBy", cancelledBy);
                    rs->Update();
                }
            }
            data->Dispose(rs);
        } else {
            RecordsetRef rs = data->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID=" +
                                                     std::to_string(FinancialOperationID),
                                                 Variant(false));
            if (!rs->Eof()) {
                rs->SetValue("CancelledOn", cancelledOn);
                rs->SetValue("CancelledBy", cancelledOn.IsNull() ? Variant(int32_t{0})
                                                                 : Variant(int32_t{engine->UserId()}));
                rs->Update();
            }
            rs->Close();
        }

        // ---- The CFDI row ----
        RecordsetRef rs = data->GetRecordset(
            payment ? "SELECT * FROM docDocumentCFD WHERE FinancialOperationID=" + std::to_string(FinancialOperationID)
                    : "SELECT * FROM docDocumentCFD WHERE DocumentID=" + std::to_string(DocumentID),
            Variant(false));
        if (rs->Eof()) rs->AddNew();
        save::CfdRow row(*rs);
        const Variant rfc = data->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                          "BusinessEntityID=" + std::to_string(businessEntityID));
        const std::string statusError = (!RespuestaError.empty() && CFDStatusID < 0) ? RespuestaError : "";
        const std::string cancelError = (!RespuestaError.empty() && CFDStatusCancelledID == -1) ? RespuestaError : "";
        if (!payment) {
            row.Always("DocumentID", Variant(DocumentID));
            row.WhileEmpty("Anexo20Ver", "4.0");
            row.Always("CFDDocumentID", Variant(DocumentCFDID));
            row.Always("CFDFileXML", NullForEmpty(CFDFileXML));
            row.Always("CFDStatusID", Variant(int32_t{CFDStatusID}));
            row.Always("CFDStatusError", NullForEmpty(statusError));
            row.Always("CFDCancelledStatusID",
                       Variant(int32_t{CFDStatusCancelledID == 4 ? int16_t{0} : CFDStatusCancelledID}));
            row.Always("CFDCancelStatusError", NullForEmpty(cancelError));
            row.Always("TipoComprobanteID", Variant(int32_t{1}));
            row.Always("RFC", rfc);
            row.WhenGiven("CFDSello", RespuestaCFDSello);
            row.WhenGiven("CFDCadenaOriginal", RespuestaCFDCadenaOriginal);
            row.WhenGiven("CFDCertificado", RespuestaCFDCertificado);
            row.WhileEmpty("CFDAprobacion", RespuestaCFDAprobacion);
            row.WhileEmpty("CFDIFolioFiscal", RespuestaCFDIFolioFiscal);
        } else {
            row.Always("DocumentID", Variant(int32_t{0}));
            row.Always("FinancialOperationID", Variant(FinancialOperationID));
            row.Always("Anexo20Ver", Variant(std::string("4.0")));
            row.Always("CFDDocumentID", Variant(DocumentCFDID));
            row.Always("CFDStatusID", Variant(int32_t{CFDStatusID}));
            row.Always("CFDStatusError", NullForEmpty(statusError));
            row.Always("CFDCancelledStatusID", Variant(int32_t{CFDStatusCancelledID}));
            row.Always("CFDCancelStatusError", NullForEmpty(cancelError));
            row.Always("TipoComprobanteID", Variant(int32_t{1}));
            row.Always("RFC", rfc);
            row.WhenGiven("CFDSello", RespuestaCFDSello);
            row.WhenGiven("CFDCadenaOriginal", RespuestaCFDICadenaOriginal);
            row.WhenGiven("CFDCertificado", RespuestaCFDCertificado);
            row.WhileEmpty("CFDAprobacion", RespuestaCFDAprobacion);
            if (RespuestaCFDIFolioFiscal == save::kZeroUuid)
                row.Always("CFDIFolioFiscal", Variant(save::ZeroUuidReplacement()));
            else
                row.WhileEmpty("CFDIFolioFiscal", RespuestaCFDIFolioFiscal);
        }
        row.WhileEmpty("CFDIFechaCertificacion", RespuestaCFDIFechaCertificacion);
        row.WhileEmpty("CFDINumSerieCertificadoSAT", RespuestaCFDINumSerieCertificadoSAT);
        row.WhileEmpty("CFDINumSerieCertificadoEmisor", RespuestaCFDINumSerieCertificadoEmisor);
        row.WhileEmpty("CFDISelloDigitalSAT", RespuestaCFDISelloDigitalSAT);
        row.WhileEmpty("CFDISelloDigitalEmisor", RespuestaCFDISelloDigitalEmisor);
        row.WhenDifferent("CFDICadenaOriginalCFDI", RespuestaCFDICadenaOriginal);
        row.WhileEmpty("CFDITimbreImage", RespuestaCFDITimbreImage);
        row.WhenGiven("CFDIFechaExpedicion", RespuestaCFDIFechaExpedicion);
        if (!payment) {
            row.Always("PAC", Variant(int32_t{PAC}));
            row.Always("ExportID", NullForEmpty(CFDIExportacion));
            row.Always("FinancialOperationID", Variant(int32_t{0}));
            row.Always("LugarExpedicion", NullForEmpty(LugarExpedicion));
            if (CFDCancelRequestedOn.days != 0 && rs->Value("CFDCancelRequestedOn").IsNull())
                row.Always("CFDCancelRequestedOn", Variant(DateText(CFDCancelRequestedOn)));
            row.Always("CFDCancelApprovalStatusID", Variant(int32_t{CFDCancelApprovalStatusID}));
        } else {
            row.Always("LugarExpedicion", Variant(LugarExpedicion));
            row.Always("PAC", Variant(int32_t{PAC}));
            row.Always("ExportID", NullForEmpty(CFDIExportacion));
        }
        row.Always("CFDiCancellationReasonID", NullForEmpty(CFDIMotivoCancelacionID));
        row.Always("CFDiCancellationReplacementFolio", NullForEmpty(CFDIFolioFiscalSustitucion));
        if (payment) row.Always("CFDFileXML", NullForEmpty(CFDFileXML));
        row.WhileEmpty("CCPQRImage", RespuestaCCPQRImage);
        row.WhileEmpty("CCPFolioFiscal", RespuestaCCPFolioFiscal);
        rs->Update();
        if (payment)
            rs->Close();
        else
            data->Dispose(rs);

        // ---- Payment links ----
        save::PaymentLinks links;
        links.documentId = DocumentID;
        links.financialOperationId = FinancialOperationID;
        links.cfdStatusId = CFDStatusID;
        links.cfdStatusCancelledId = CFDStatusCancelledID;
        links.partialities = PartialitiesToStore;
        save::SavePaymentLinks(*engine, links);
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "Guardando documento");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "Guardando documento");
    }
}

} // namespace fiscora
