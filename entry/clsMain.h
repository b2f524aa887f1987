#pragma once
// The entry class the host creates: the public fields of a call and the
// settings properties, which read and write the thread's settings block (so
// every clsMain on a thread sees the same settings). The operations are
// added beside these members by the roads that implement them.
#include "core/common/ThreadSettings.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fiscora {

class clsDocuments;
class clsDocuments33;
class clsDocuments40;

class clsMain : public Object, public IDispatchable {
public:
    std::string TypeName() const override { return "clsMain"; }

    // ---- Public fields, in interface order ----
    std::string RutaCSDFileCER;
    std::string RutaCSDFileKEY;
    std::string CSDPassword;
    bool CSDAvisarVigencia = false;
    DateValue CSDFechaVigencia{};
    std::string XMLPorTimbrar;
    std::string SoftwareName;
    int16_t DocumentType = 0;
    std::string AllIDs;                   // selected host ids joined by ","
    bool ShowProgress = false;
    std::string DestinationDirectory;
    std::string DestinationFileName;
    std::string ErrorDescription;
    std::string CFDiCancellationReasonID;  // two-character reason code
    std::string CFDiCancellationReplacementFolio;
    int16_t CFDStatusID = 0;              // outcome of the last document of a batch
    std::string CFDRespuestaError;        // its error text
    std::string Trace;                    // last step of the silent road
    int16_t ModuleID = 0;

    // ---- Settings properties ----
    // CFDStatusID widened with its sign.
    int32_t CFDIStatusID() const { return CFDStatusID; }
    // CFDRespuestaError as a 32-bit integer: halves to even; a text that is
    // not a number (the empty text, an error message) raises 13.
    int32_t CFDIRespuestaError() const;

    bool SDKMode() const { return Settings().gSDKMode; }
    void SDKMode(bool value) { Settings().gSDKMode = value; }
    // Set: replaces the reference; nullptr releases it.
    void Conn(ConnectionRef value) { Settings().gConn = std::move(value); }
    int32_t CFDIBusinessEntityID() const { return Settings().gCFDIBusinessEntityID; }
    void CFDIBusinessEntityID(int32_t value) { Settings().gCFDIBusinessEntityID = value; }
    int16_t SoftwareType() const { return Settings().gSoftwareType; }
    void SoftwareType(int16_t value) { Settings().gSoftwareType = value; }
    std::string SoftwareVersion() const { return Settings().gSoftwareVersion; }
    void SoftwareVersion(const std::string& value) { Settings().gSoftwareVersion = value; }
    bool TestMode() const { return Settings().gTestMode; }
    void TestMode(bool value) { Settings().gTestMode = value; }
    std::string LogoEmpresa() const { return Settings().gLogoEmpresa; }
    void LogoEmpresa(const std::string& value) { Settings().gLogoEmpresa = value; }
    void QuindleLib(HostEngineRef value) { Settings().gQuindleLib = std::move(value); }
    // -1 once any operation on this thread asked for a refresh, else 0.
    int32_t MustRefreshList() const { return Settings().gMustRefreshList ? -1 : 0; }
    bool ShowMsg() const { return Settings().gShowMsg; }
    void ShowMsg(bool value) { Settings().gShowMsg = value; }

    // ==== Stamping entry, drivers, set-up checks, certificates, mail ==========
    // (clsMain_Stamping.cpp, clsMain_Setup.cpp, clsMain_Certificates.cpp,
    // clsMain_Mail.cpp)

    // Events of the outgoing interface: the text of each step, and the
    // document a batch begins (title, position from 1, documents in the batch).
    std::function<void(const std::string& Message)> eMessage;
    std::function<void(const std::string& Title, long Current, long Max)> eProgress;

    // Stamps the selected documents with the driver of the version the host
    // setting "CFDIAnexo20" names ("4.0"; "3.3" for the action "TIMBRAR").
    // Errors end the driver and give False; their text is left in
    // `ErrorDescription`.
    bool Timbrar(const std::string& Action = "TIMBRAR");
    // The interactive 4.0 batch driver (progress window when `ShowProgress`).
    bool Timbrar40();
    // The silent 4.0 batch driver: no window, no message, steps in `Trace`.
    // `Action` presets the action of the documents that have none; a document
    // that is already stamped is never stamped again.
    bool SDKTimbrar40(const std::string& Action = "TIMBRAR");
    // The 3.3 batch drivers (clsMain_Stamping33.cpp), as their 4.0 twins.
    bool Timbrar33();
    bool SDKTimbrar33(const std::string& Action = "TIMBRAR");
    // The 3.2 batch driver (clsMain_Stamping32.cpp): the host calls it
    // itself (no setting selects it). It processes the prepared 3.2
    // collection, else loads the selection; its errors are trapped (a box
    // titled "TIMBRAR", False), and the documents that run finished leave the
    // kept collection so a retry takes only the rest.
    bool Timbrar32();
    // Prepares a ready CFDI 3.2 XML (the text itself) for `Timbrar32` as the
    // document of host document `DocumentID` (above 0); its files are named
    // `NombreArchivoDestino`, else built from the XML's parties. A second
    // call before `Timbrar32` raises the duplicate-key error.
    void CargarXMLPorTimbrar(const std::string& RutaXML, int32_t DocumentID,
                             const std::string& NombreArchivoDestino = {});
    // Several selected payments (`AllIDs`) of one customer as one receipt
    // (entry/clsMain_Payments.cpp): the entry sets the payments' document type
    // and the progress window and picks the version's driver; the driver
    // checks, confirms, stamps the merged receipt and saves its outcome under
    // every selected payment.
    bool TimbrarNPagos();
    bool TimbrarNPagos40();
    bool TimbrarNPagos33();

    // Whether the settings the operation needs are present; the first missing
    // one goes to `ErrorDescription`.
    bool CheckVariables(const std::string& FunctionToExecute);
    // The certificate-expiry check: False only when the warning is on and the
    // expiry date has passed (the reason in `ErrorDescription`).
    bool OrvanVerificarVigenciaCertificado();
    // Certificate, key and key password into the settings block; the
    // interactive form also checks that both files exist.
    bool CargarDatosCertificados();
    bool SDKCargarDatosCertificados();
    // The destination folder of the batch into the settings block; the part
    // files there whose writing process is gone are removed.
    void SetDestinationDirectory();
    // Mails the selected stamped documents; True when at least one went out.
    bool SendMail();
    // The same through the 3.2 collection: the only one that loads payroll
    // receipts (`SendMail`'s 4.0 collection loads none of `DocumentType` 11).
    bool SendMail32();
    // Runs a public operation by its name (clsMain_Functions.cpp): clears the
    // stop request, then the row of the table whose name is equal (exact,
    // case-sensitive); False for a name with no row.
    bool ExecuteFunction(const std::string& FunctionName);

    // The entry object's 4.0 collection (created on first use, kept between
    // calls; a driver releases it at its end).
    std::shared_ptr<clsDocuments40> Documents40();
    // The entry object's 3.3 collection, likewise.
    std::shared_ptr<clsDocuments33> Documents33();
    // The entry object's 3.2 collection, likewise (the ready-XML load and the
    // 3.2 cancel-and-restamp prepare it for `Timbrar32`).
    std::shared_ptr<clsDocuments> Documents32();
    // Opens the file of kind `FileExtension` ("XML", "PDF", "HTML") of each
    // selected document through the document class of the version it was
    // stamped in (clsMain_Open.cpp); the result of the last opening. A
    // selection that is no list of ids opens nothing; a repeated id opens once.
    bool AbrirDocumento(std::string& FileExtension);
    // ==== end of the stamping entry ===========================================

    // ==== Cancellation and status workflows (clsMain_Cancel*.cpp) ============
    // Cancels the selected stamped 4.0 documents through the 4.0 driver
    // (True at once while a batch runs).
    bool CancelarYTimbrar();
    bool CancelarYTimbrar40();
    // The 3.3 and 3.2 operations (clsMain_CancelRestamp.cpp): the kept
    // documents go to the 3.3 driver (under the 4.0 setting the 4.0
    // operation's road) or to `Timbrar32` (3.2); no document is dated before
    // the service cancelled it; the slot is empty afterwards, an error included.
    bool CancelarYTimbrar33();
    bool CancelarYTimbrar32();
    // Cancels the selected rows of docDocumentCFDISAT (reason window, result list).
    Variant CancelarCFDI();
    // Asks the service where each cancellation in process stands and records it.
    bool ActualizarEstatusCancelacion();
    // Software version, test mode and issuing entity from the owned company's row.
    void HostSetUp();
    // The status check of the one selected record (`AllIDs`, `ModuleID`):
    // asks the service where its CFDI stands and brings the host's rows in
    // line (clsMain_ValidateStatus.cpp). False in every case; the outcome is
    // in the database, the message boxes and `MustRefreshList`.
    bool ValidateStatusXML();
    // Asks the authority's public status service about a CFDI by its printed
    // expression: `statusId` 1 valid, 2 another state (cancelled), -1 an
    // invalid expression or a CFDI not found (`ErrorMsg`). True when the
    // service answered with a result.
    bool SATValidateXML(std::string& printedExpression, int16_t& statusId, std::string& ErrorMsg);
    // The host setting "UrlSATConsultaCFDI", else the authority's published address.
    static std::string SATStatusServiceUrl();
    static constexpr const char* kSatStatusServiceUrl =
        "https://consultaqr.facturaelectronica.sat.gob.mx/ConsultaCFDIService.svc";

    // Received cancellation requests (clsMain_CancelRequests.cpp): the
    // selected rows of orgCFDIToConfirmCancellation (`AllIDs`) answered at
    // the service, one result row each; the host rows change only for an
    // answer the service took. All three return False.
    bool CancelacionAceptar();
    bool CancelacionRechazar();
    bool CancelacionAceptarRechazar(bool Value);
    // Brings orgCFDIToConfirmCancellation into line with the service's list
    // of pending requests; `showMessages` shows the outcome (always False).
    bool CancelacionConsultarEstado(bool showMessages = true);
    // Kept for the host's interface: does nothing and gives 0.
    int16_t GetStatusCFDI(std::string& UUID);
    // ==== end of the cancellation workflows ===================================

    // The settings properties by name (the component's own classes create
    // "Fiscora.clsMain" by name to hand the engine over).
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;

private:
    // The 4.0 cancel-and-restamp, its errors shown under `errorTitle` (the
    // 3.3 operation takes this road under the 4.0 setting).
    bool CancelAndRestamp40(const char* errorTitle);
    // Runs a batch driver over its prepared collection as `Timbrar` does:
    // the activity log begun anew, an error ending it with False and its
    // text in `ErrorDescription`.
    bool RunDriver(const std::function<bool()>& driver);

    std::shared_ptr<clsDocuments40> documents40_;
    std::shared_ptr<clsDocuments33> documents33_;
    std::shared_ptr<clsDocuments> documents32_;
};

} // namespace fiscora
