#pragma once
// One CFDI 3.3 document: invoice, credit or debit note, fee, rent or donation
// receipt, global invoice, transfer with Carta Porte, payment receipt
// (Pagos 1.0) or retention document (Retenciones 1.0).
//
// The record is a set of public fields named after the standard's elements
// and attributes (`Emisor_RFC`), the host keys, the outcome of sealing,
// stamping and cancelling, and child collections. The field order below is
// the order of the class's public interface and must not change.
//
// Object fields (child collections, host tax collections) are reached through
// accessor functions named after the field: the first read of an unset field
// creates an empty collection and keeps it; `Set<Field>(nullptr)` discards it
// and the next read creates a fresh one. `Pagos20` is part of the interface
// and never used by the class.
//
// What the 3.3 and 4.0 documents do alike lives below both, in core/
// (core/common/DocumentRecord.h and the writer templates); this class holds the
// fields and the choices that are 3.3's own.
#include "core/write/KeptParse.h"
#include "core/cancel/RequestSettle.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace fiscora {

class clsDocumentItems33;
class clsCfdiRelacionados33;
class clsPagos10;
class clsPagos20;
class clsDocumentItemRetentions;
class XmlDocument;

class clsDocument33 : public Object, public IDispatchable {
public:
    clsDocument33();
    ~clsDocument33() override;
    clsDocument33(const clsDocument33&) = delete;
    clsDocument33& operator=(const clsDocument33&) = delete;
    std::string TypeName() const override { return "clsDocument33"; }

    // By member name (clsDocument33_ByName.cpp): every public field read and
    // written as a typed property (object fields get and set), and the
    // operations; an unknown name raises 438. Register makes
    // "Fiscora.clsDocument33" creatable by name.
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;
    static void Register();

    // ---- Host keys and state (1-18) -----------------------------------------
    std::string Key;
    std::string Action;
    std::string XML;
    // The parsed tree of `XML` the writer or the complement insertion left
    // for the next step that parses the same text (not a host field).
    KeptParse KeptXmlTree;
    int32_t DocumentID = 0;
    int32_t businessEntityID = 0;
    int32_t FinancialOperationID = 0;
    int32_t DocumentCFDID = 0;
    int32_t NumeroInterno = 0;
    // Partiality numbers a payment receipt gave credit-note links the host
    // left without one (link id -> number): saved with the receipt's stamp,
    // never while merely loading.
    std::map<int32_t, int16_t> PartialitiesToStore;
    int16_t CFDStatusID = 0;
    int16_t CFDStatusCancelledID = 0;
    int16_t PAC = 0;
    std::string TipoDeComprobante;
    std::string TipoDeComprobanteNombre;
    int32_t DocumentType = 0;
    Variant CancelledOn;  // Empty on a new document; Null when not cancelled
    int32_t AddendaDefinicionID = 0;
    int16_t CFDCancelApprovalStatusID = 0;
    // The reason and replacing UUID a cancellation asks for (the authority
    // refuses a 3.3 cancellation without a reason).
    std::string CFDIMotivoCancelacionID;
    std::string CFDIFolioFiscalSustitucion;
    // Set by the cancellation exchanges (not host fields): the reason and
    // replacing UUID above are the ones the service holds for the UUID, to be
    // recorded; and the request awaits the service's word (nothing learnt).
    bool CancellationReasonHeld = false;
    bool CancellationAwaitsService = false;
    // Set by the status query (not a host field): the service does not know
    // the CFDI of the printed expression sent ("No Encontrado").
    bool CancellationUnknownToService = false;
    // Set by the cancellation exchanges (not a host field): when the latest
    // request for the UUID that may still be at the service left (zero for
    // none), kept in the mark of a request awaiting the word.
    cancel::RequestDeparture CancellationLeftOn;
    DateValue CFDCancelRequestedOn;

    // ---- Comprobante header (19-39) ------------------------------------------
    std::string Serie;
    std::string Folio;
    std::string Fecha;
    std::string Sello;
    std::string FormaPago;
    std::string NoCertificado;
    std::string Certificado;
    std::string CondicionesDePago;
    double SubTotal = 0.0;
    double Descuento = 0.0;
    std::string Moneda;
    double TipoCambio = 0.0;
    double Total = 0.0;
    std::string MetodoPago;
    std::string LugarExpedicion;
    std::string Confirmacion;
    int16_t NumDecimalesPUnitario = 0;
    int16_t NumDecimalesMoneda = 0;
    int16_t NumDecimalesConceptos = 0;
    double TotalRetencionesLocal = 0.0;
    double TotalTrasladosLocal = 0.0;

    // ---- Emisor and Receptor (40-50) -----------------------------------------
    std::string Emisor_RFC;
    std::string Emisor_Nombre;
    std::string Emisor_RegimenFiscal;
    std::string Emisor_CURP;
    std::string Receptor_RFC;
    std::string Receptor_Nombre;
    std::string Receptor_ResidenciaFiscal;
    std::string Receptor_NumRegIdTrib;
    std::string Receptor_UsoCFDI;
    std::string Receptor_CURP;
    std::string Receptor_Nacionalidad;

    // ---- Outcome of sealing, stamping and cancelling (51-66) -----------------
    std::string RespuestaCFDSello;
    std::string RespuestaCFDCadenaOriginal;
    std::string RespuestaCFDCertificado;
    std::string RespuestaCFDAprobacion;
    std::string RespuestaCFDIFolioFiscal;
    std::string RespuestaCFDIFechaCertificacion;
    std::string RespuestaCFDINumSerieCertificadoSAT;
    std::string RespuestaCFDINumSerieCertificadoEmisor;
    std::string RespuestaCFDISelloDigitalSAT;
    std::string RespuestaCFDISelloDigitalEmisor;
    std::string RespuestaCFDICadenaOriginal;
    std::string RespuestaCFDITimbreImage;
    std::string RespuestaCFDIFechaExpedicion;
    std::string RespuestaError;
    std::string NombreArchivoDestino;
    DateValue RespuestaDateCancelled;

    // ---- Retention document and its complements (67-97) ----------------------
    int16_t RetentionComplementTypeID = 0;
    int16_t RetentionStartPeriodID = 0;
    int16_t RetentionEndPeriodID = 0;
    int16_t RetentionExerciseID = 0;
    double RetentionTotalAmountOperations = 0.0;
    double RetentionTotalTaxed = 0.0;
    double RetentionTotalExempt = 0.0;
    bool IsPaymentBeneficiary = false;
    int16_t ForeignCountryResidenceID = 0;
    int32_t ForeignTaxpayerTypeID = 0;
    std::string ForeignPaymentDescription;
    std::string RFCLegalRepresentative;
    std::string CURPLegalRepresentative;
    std::string OfficialNameLegalRepresentative;
    int32_t LegalRepresentativeTaxpayerTypeID = 0;
    std::string PaymentDescriptionLegalRepresentative;
    int32_t DividendTypeID = 0;
    double NationalDividendRetention = 0.0;
    double ForeignDividendRetention = 0.0;
    double ForeignDividendRetentionOverDividends = 0.0;
    int16_t SocietyTypeID = 0;
    double NationalCreditableISR = 0.0;
    double NationalCumulativeDividend = 0.0;
    double ForeignCumulativeDividend = 0.0;
    double ShareholdersCommissionPct = 0.0;
    bool InterestComeFromFinancialSystem = false;
    bool InterestWithdrawnInPeriod = false;
    bool InterestCorrespondDerivativeFinancialOperations = false;
    double TotalNominalInterest = 0.0;
    double AmountRealInterest = 0.0;
    double LossFromInterestEarned = 0.0;

    // ---- Service answer, stored XML, complements and children (98-109) -------
    std::string ResponseValue;
    std::string CFDFileXML;
    std::string xsi;    // further schema-location pairs for xsi:schemaLocation
    std::string xmlns;  // further namespace declarations for the root start tag
    std::string Complemento;
    std::shared_ptr<clsDocumentItems33> DocumentItems();
    void SetDocumentItems(std::shared_ptr<clsDocumentItems33> v);
    std::shared_ptr<DocTaxes> ImpuestosTrasladados();
    void SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v);
    std::shared_ptr<DocTaxes> ImpuestosRetenidos();
    void SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v);
    std::shared_ptr<clsCfdiRelacionados33> CfdiRelacionados();
    void SetCfdiRelacionados(std::shared_ptr<clsCfdiRelacionados33> v);
    std::shared_ptr<clsPagos10> Pagos();
    void SetPagos(std::shared_ptr<clsPagos10> v);
    // Never read or written by the class; held for the host.
    std::shared_ptr<clsPagos20> Pagos20() { return pagos20_; }
    void SetPagos20(std::shared_ptr<clsPagos20> v);
    std::shared_ptr<clsDocumentItemRetentions> DocumentItemsRetention();
    void SetDocumentItemsRetention(std::shared_ptr<clsDocumentItemRetentions> v);

    // ---- Members ----------------------------------------------------------------

    // A header field by name (case-insensitive): Double fields as Double, the
    // others as String. An unknown name shows "Campo '<name>' no encontrado"
    // and returns Empty.
    Variant Value(const std::string& FieldName);

    // Document-kind keyword of `DocumentType` ("FACTURA", "NOTA_DE_CREDITO", ...).
    std::string GetTipoDeComprobante() const;

    // The unsigned CFDI text written afresh from the current fields: the
    // Carta Porte writer for 44, the retention writer for 83, the CFDI 3.3
    // writer for any other type (payment receipts included: their loaders
    // call GetXMLPago). Storing the result in `XML` is the caller's step.
    std::string GetXML();
    // CFDI 3.3 text of invoices, notes, receipts and global invoices. Returns
    // the text as built and stores the parser's serialisation in `XML`; an
    // empty text (after the log line and the message "No se pudo cargar el
    // XML para generar el CFDI") when the built text does not parse.
    std::string GetXMLCFDI33();
    // CFDI 3.3 text of a transfer (type 44) that will carry Carta Porte; sets
    // `Moneda` to "XXX" unless the customer's complement is Comercio
    // Exterior 2.0.
    std::string GetXMLCartaPorte();
    // The CFDI 3.3 text of a payment receipt with the Pagos 1.0 complement;
    // `xsi` and `xmlns` become the Pagos 1.0 pair and declaration, `XML`
    // receives the parser's serialisation and is returned ("" after the
    // message "No se pudo cargar el XML modelo para generar el CFDI"). A paid
    // UUID, payment or currency the host does not know raises an error that
    // names it. `Moneda` keeps its value.
    std::string GetXMLPago();
    // The Retenciones 1.0 text of a retention document (type 83), filled into
    // "VOVODA.RetentionTemplate.xml"; "" after a failure, which is shown.
    std::string GetXMLRetention();

    // Puts the document's own complement, or else the customer's complement
    // template, into `XML` in place of "<cfdi:Complemento/>". True when the
    // text is ready for sealing (also when there is no complement); false
    // with `CFDStatusID` -1 and `RespuestaError`. Never raises.
    bool ObtieneComplemento();
    // "ImpuestosLocales" (exact): the local-tax complement text, which also
    // stands in `XML`; `xsi` and `xmlns` become the implocal declarations.
    // Any other name: "".
    std::string GetComplemento(const std::string& Modelo);

    // The gate before sealing (clsDocument33_Validation.cpp): the message of
    // the first rule the document breaks, "" when it may be sealed; a check
    // that raised gives a message saying it could not be made (never "").
    // Comercio Exterior 1.1 may store the day's dollar rate and give lines
    // without a tariff fraction the unit "99", writing `XML` again.
    std::string ValidData();
    // The mandatory fields of the customer's addenda or complement definition
    // that have no value: "" or "Addenda y complemento, campos sin llenar: "
    // and the list (invoices only).
    std::string CheckAddendaMandatoryFieldsOK();

    // Whether ObtieneComplemento leaves the text of a document awaiting its
    // stamp answer (`CFDStatusID` 2) as it was sent; the stamping road sets it.
    bool LeaveAwaitingStampAlone = false;
    // Set when a loader failed while filling the document: the drivers never
    // seal, send or save it (its `RespuestaError` says why).
    bool LoadFailed = false;
    // Set by the drivers when the document was refused before anything of
    // it left (its checks or its seal): its save writes the failure's status
    // and words alone, no CFDI it does not have.
    bool RefusedBeforeSend = false;
    // Set by a cancellation exchange that refused the document before
    // anything of it left (the stamped CFDI its row keeps cannot be read):
    // its save writes nothing of it.
    bool CancellationRefused = false;
    // The complements the seal's schema check left to the service (no local
    // schema of theirs), in words; "" when every part was checked.
    std::string ComplementsNotCheckedHere;

    // ==== Saving, file names, print, mail, after-actions, fetch and open ======
    // (clsDocument33_Save.cpp, _Output.cpp, _Mail.cpp, _Files.cpp; the bodies
    // are the versions' shared ones in core/stamp/DocumentSave.h,
    // core/output/DocumentOutput.h, core/output/DocumentMail.h and core/output/DocumentFiles.h)
    // Writes the outcome into the host database: the cancellation date on the
    // host's row, the docDocumentCFD row ("3.3") and the payment links.
    // Failures are only shown ("Guardando documento").
    void Save();
    // The name of one of the document's files, without a folder: the UUID
    // (when stamped and the host setting "CFDNameUseUUID" is 1) or
    // `NombreArchivoDestino` made safe (kept in the field), a dot and the
    // extension, which is lower-cased in the caller's variable.
    std::string GetDocumentFileName(std::string& FileExtension);
    std::string GetDocumentFileName(const char* FileExtension) {
        std::string ext(FileExtension);
        return GetDocumentFileName(ext);
    }
    // Mails the document's files to its customer through the host engine.
    // True when the host accepted the mail (or, for a software type other
    // than 10, when the files were prepared).
    bool SendByMail(bool ForceSend = false, const Variant& UseSMTP = Variant());
    // The print rows of the record through the format's, the module's or the
    // default 3.3 print query; nullptr when the query failed (shown).
    RecordsetRef GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID);
    // After stamping: opens the files the company asked for, mails them and
    // runs the host's after-process function.
    void ExecuteActionsAfterProcess();
    // Fetches the stamped XML again from the maker's file service into the
    // destination folder, with the customer's addenda. Always false: callers
    // look for the file.
    bool RetrieveAllFilesFromCorvantaServer();
    // The stamped text the document's record keeps, written as its stamped
    // XML file in the destination folder with the customer's addenda, as a
    // fetched one is (core/output/StampedFiles.h finishes a record's files with it).
    bool WriteStampedFile(const std::string& stampedText);
    // The fields the file names need, from the host database.
    void LoadBasicInformation();
    // Opens the file of the extension ("XML", "HTML", "PDF"), making or
    // fetching it when missing; true when a file was handed to the shell.
    bool OpenDocument(std::string& FileExtension);
    // The HTML print in the destination folder through the host's report
    // component; its full path, or "" when none was made. SDKCreateHTML shows
    // nothing and asks nothing.
    std::string CreateHTML();
    std::string SDKCreateHTML();
    // The PDF of the HTML file through the host engine (SDKCreatePDF: its
    // silent rendering); its full path or "".
    std::string CreatePDF(std::string& HTMLPath);
    std::string SDKCreatePDF(std::string& HTMLPath);
    // ==== end of saving, file names, print, mail, after-actions, fetch, open ==

    // ==== Choice of action, sealing, stamping exchange and date-time ==========
    // (clsDocument33_Sealing.cpp, _Stamping.cpp, _DateTime.cpp; the bodies are
    // the versions' shared ones in core/common/DocumentAction.h, core/stamp/SealSteps.h,
    // core/stamp/StampExchange.h and core/service/AdditionalResources.h)
    // What the batch does with the document: chosen only while `Action` is
    // empty; `ActionName` is taken as it stands with software type 1.
    void SetAction(const std::string& ActionName = "");
    // Display name of the document kind ("Factura", "Nota de Crédito", ...).
    std::string DocumentTypeName() const;
    // Put the issuer's seal and certificate into the unsigned text in `XML`.
    // True when sealed; on failure false, with `CFDStatusID` -1 and
    // `RespuestaError`, except for a missing stylesheet, which is only shown.
    // `SDKSellar` is the silent variant.
    bool Sellar();
    bool SDKSellar();
    // Sends the sealed `XML` to the stamping service and brings the stamp back
    // into the document, the database and the destination folder. True
    // exactly when the service answered with a stamp. A document the
    // database shows as sent without an answer is sent again with its stored
    // sealed text, so the service answers with the first stamp; one already
    // stamped is not sent. `SDKWSTimbrar`: the same without windows, logs,
    // PDF or usage reports.
    bool WSTimbrar();
    bool SDKWSTimbrar();
    // Whether the database shows this document as sent without an answer.
    bool AwaitsStampAnswer() const;
    // The date-time at a postal code from the maker's additional-resources
    // service; "" when none was obtained.
    std::string GetDateTimeZipCode(std::string& ZipCode);
    // The daily stamping log of the issuer (core/stamp/StampingLog.h).
    void PurgeStampLogs();
    void OpenStampLog();
    void WriteStampLog(const std::string& text);
    std::string GetComputerName();
    // ==== end of choice of action, sealing, stamping exchange and date-time ===

    // ==== Cancellation, its status and answers to cancellation requests ======
    // (clsDocument33_Cancel*.cpp; the bodies are the versions' shared ones in
    // core/cancel/CancellationSteps.h with the 3.3 profile)
    // Cancels the stamped CFDI under the authority's procedure in which the
    // receiver may have to accept it: true when cancelled or in process; the
    // outcome stands in CFDStatusCancelledID, CFDCancelApprovalStatusID, the
    // dates and RespuestaError. WSCancelar runs WSCancelarConAceptacion.
    bool WSCancelar();
    bool WSCancelarConAceptacion();
    // The earlier immediate form, at the maker's fixed stamping address:
    // true when cancelled (3) or still in process (4).
    bool WSCancelarSinAceptacion();
    // Where the cancellation stands with the authority; false (with the
    // reason) when the answer does not say, the stored state then untouched.
    bool WSActualizarEstatusCancelacion();
    // The company's answer, as receiver, to a supplier's cancellation request
    // (true accepts); true when the service registered it.
    bool WSCancelacionAceptarRechazarSolicitud(bool& Value);
    // The text signed with the owned company's CSD; "" on a failure, with
    // CFDStatusCancelledID -1 and the reason.
    std::string SignXML(std::string& XMLToSign);
    // The related-UUID query for `UUID`: "True" or "False"; the related UUIDs
    // are in the acknowledgement file.
    std::string WSCancelarObtenerUUIDsRelacionados(std::string& UUID);
    // ==== end of cancellation ================================================

private:
    std::string BuildImpuestosLocales();
    // The complement the retention key chooses, in the loaded template.
    void FillRetentionComplement(const std::shared_ptr<XmlDocument>& dom);
    // " Name=\"value\"" or "": the value converted to text, CR LF pairs
    // removed, escaped once for an attribute; nothing when `Emit` is false or
    // the value is blank (core/common/DocumentRecord.h).
    std::string BuildAttribute(const std::string& Name, const Variant& Value, bool Emit = true) const;

    std::shared_ptr<clsDocumentItems33> documentItems_;
    std::shared_ptr<DocTaxes> impuestosTrasladados_;
    std::shared_ptr<DocTaxes> impuestosRetenidos_;
    std::shared_ptr<clsCfdiRelacionados33> cfdiRelacionados_;
    std::shared_ptr<clsPagos10> pagos_;
    std::shared_ptr<clsPagos20> pagos20_;
    std::shared_ptr<clsDocumentItemRetentions> documentItemsRetention_;
};

} // namespace fiscora
