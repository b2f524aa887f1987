#pragma once
// One CFDI 4.0 document: invoice, credit or debit note, fee, rent or donation
// receipt, global invoice, transfer with Carta Porte, payment receipt
// (Pagos 2.0) or retention document (Retenciones 2.0).
//
// The record is a set of public fields named after the standard's elements
// and attributes (`Emisor_RFC`), the host keys, the outcome of sealing,
// stamping and cancelling, and child collections. The field order below is
// the order of the class's public interface and must not change.
//
// Object fields (child collections, host tax collections) are reached through
// accessor functions named after the field: the first read of an unset field
// creates an empty collection and keeps it; `Set<Field>(nullptr)` discards it
// and the next read creates a fresh one.
//
// Writers build the XML text by concatenation. Every attribute goes through
// `BuildAttribute`, which escapes the value (see below), so data holding "&",
// "<" or quotes gives a valid document.
#include "core/common/AmountFormat.h"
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

class clsDocumentItem40;
class clsDocumentItems40;
class clsCfdiRelacionados40;
class clsPagos20;
class clsDocumentItemRetentions;
class clsComplementRetentionItems;
class IHostEngine;

class clsDocument40 : public Object, public IDispatchable {
public:
    clsDocument40();
    ~clsDocument40() override;
    clsDocument40(const clsDocument40&) = delete;
    clsDocument40& operator=(const clsDocument40&) = delete;
    std::string TypeName() const override { return "clsDocument40"; }

    // By member name (clsDocument40_ByName.cpp): every public field read and
    // written as a typed property (object fields get and set), and the
    // operations; an unknown name raises 438. Register makes
    // "Fiscora.clsDocument40" creatable by name.
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;
    static void Register();

    // ---- Host keys and state ------------------------------------------------
    std::string Key;
    std::string Action;
    std::string XML;
    // The parsed tree of `XML` the writer or the complement insertion left
    // for the next step that parses the same text (not a host field).
    KeptParse KeptXmlTree;
    int32_t DocumentID = 0;
    int32_t businessEntityID = 0;
    int32_t FinancialOperationID = 0;
    // A receipt's partiality numbers the host left at 0 (docDocumentPayment
    // row id -> the number the receipt carries): loading writes nothing; the
    // save of the receipt's stamp writes them, and only that save.
    std::map<int32_t, int16_t> PartialitiesToStore;
    int32_t DocumentCFDID = 0;
    int32_t NumeroInterno = 0;
    int16_t CFDStatusID = 0;
    // Set by the loader when this document could not be loaded whole: the
    // drivers leave it alone and show the load message.
    bool LoadFailed = false;
    // Set by the drivers when the document was refused before anything of
    // it left (its checks or its seal): its save writes the failure's status
    // and words alone, no CFDI it does not have.
    bool RefusedBeforeSend = false;
    // Set by a cancellation exchange that refused the document before
    // anything of it left (the stamped CFDI its row keeps cannot be read):
    // its save writes nothing of it.
    bool CancellationRefused = false;
    // Set by the cancellation of a CFDI the authority's download lists (not a
    // host field): its RFCs, total and UUID are the authority's record of the
    // CFDI, the values its requests name (it has no stamped text of its own).
    bool ValuesFromAuthorityList = false;
    // The complements the seal's schema check left to the service (no local
    // schema of theirs), in words; "" when every part was checked.
    std::string ComplementsNotCheckedHere;
    int16_t CFDStatusCancelledID = 0;
    int16_t PAC = 0;
    std::string TipoDeComprobante;
    std::string TipoDeComprobanteNombre;
    int32_t DocumentType = 0;
    Variant CancelledOn;  // Empty on a new document; Null when not cancelled
    int32_t AddendaDefinicionID = 0;
    int16_t CFDCancelApprovalStatusID = 0;
    DateValue CFDCancelRequestedOn;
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
    std::string CFDIExportacion;

    // ---- Comprobante header ---------------------------------------------------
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

    // ---- Emisor and Receptor --------------------------------------------------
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

    // ---- Outcome of sealing, stamping and cancelling -------------------------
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
    std::string RespuestaCCPQRImage;
    std::string RespuestaCCPFolioFiscal;

    // ---- Retention document (Retenciones 2.0) --------------------------------
    int32_t RetentionComplementRetentionID = 0;
    int16_t RetentionComplementTypeID = 0;
    int16_t RetentionStartPeriodID = 0;
    int16_t RetentionEndPeriodID = 0;
    int16_t RetentionExerciseID = 0;
    double RetentionTotalAmountOperations = 0.0;
    double RetentionTotalTaxed = 0.0;
    double RetentionTotalExempt = 0.0;

    // ---- Retention complements ------------------------------------------------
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
    std::string ContractDescription;
    double ProfitAmountObtained = 0.0;
    double LostContractAmount = 0.0;
    int32_t PeriodicityID = 0;
    int32_t ServiceTypeID = 0;
    double ServicesWithoutVAT = 0.0;
    double VATTransferred = 0.0;
    double VATRetained = 0.0;
    double ISRRetained = 0.0;
    double VATDifferenceDelivered = 0.0;
    double PlatformUse = 0.0;
    double GovernmentContribution = 0.0;
    std::shared_ptr<clsComplementRetentionItems> ComplementRetentionItems();
    void SetComplementRetentionItems(std::shared_ptr<clsComplementRetentionItems> v);

    // ---- Service answer, stored XML, complements and children ----------------
    std::string ResponseValue;
    std::string CFDFileXML;
    std::string xsi;    // further schema-location pairs for xsi:schemaLocation
    std::string xmlns;  // further namespace declarations for the root start tag
    std::string Complemento;
    std::shared_ptr<clsDocumentItems40> DocumentItems();
    void SetDocumentItems(std::shared_ptr<clsDocumentItems40> v);
    std::shared_ptr<DocTaxes> ImpuestosTrasladados();
    void SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v);
    std::shared_ptr<DocTaxes> ImpuestosRetenidos();
    void SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v);
    std::shared_ptr<clsCfdiRelacionados40> CfdiRelacionados();
    void SetCfdiRelacionados(std::shared_ptr<clsCfdiRelacionados40> v);
    std::shared_ptr<clsPagos20> Pagos();
    void SetPagos(std::shared_ptr<clsPagos20> v);
    std::shared_ptr<clsDocumentItemRetentions> DocumentItemsRetention();
    void SetDocumentItemsRetention(std::shared_ptr<clsDocumentItemRetentions> v);

    // ---- Receptor (4.0), InformacionGlobal, third party, Pagos 2.0 totals ----
    std::string DomicilioFiscalReceptor;
    std::string RegimenFiscalReceptor;
    std::string Periodicidad_InfoGlobal;
    std::string Meses_InfoGlobal;
    int16_t Anio_InfoGlobal = 0;
    std::string RfcACuentaTerceros;
    std::string NombreACuentaTerceros;
    std::string RegimenFiscalACuentaTerceros;
    std::string DomicilioFiscalACuentaTerceros;
    bool IsTimbradoNPagos = false;
    double TotalTrasladosBaseIVAP = 0.0;
    double TotalRetencionesBaseIVAP = 0.0;
    double TotalTrasladosBaseIEPSP = 0.0;
    double TotalTrasladosImporteIVAP = 0.0;
    double TotalRetencionesImporteP = 0.0;
    double TotalTrasladosImporteIEPSP = 0.0;
    double TotalTrasladosBasePExento = 0.0;
    double TotalRetencionesImporteIVAP = 0.0;
    double TotalRetencionesImporteIEPSP = 0.0;
    double TotalRetencionesImporteISRP = 0.0;
    double TotalTrasladosBaseIVA0P = 0.0;
    double TotalTrasladosImporteIVA0P = 0.0;
    double TotalTrasladosBaseCuotaIEPSP = 0.0;
    double TotalTrasladosImporteCuotaIEPSP = 0.0;
    double TotalTrasladosBaseIVA8P = 0.0;
    double TotalTrasladosImporteIVA8P = 0.0;
    double TotalRetencionesBaseISRP = 0.0;
    double TotalRetencionesBaseIEPSP = 0.0;
    double MontoTotalPagos = 0.0;

    // ---- Members ----------------------------------------------------------------

    // The private line collection reached only through this property (a
    // collection apart from `DocumentItems`); created on first read.
    std::shared_ptr<clsDocumentItems40> GetclsDocumentItems40();
    void SetclsDocumentItems40(std::shared_ptr<clsDocumentItems40> v);

    // A header field by name (case-insensitive): Double fields as Double, the
    // others as String. An unknown name shows "Campo '<name>' no encontrado"
    // and returns Empty.
    Variant Value(const std::string& FieldName);

    // Document-kind keyword of `DocumentType` ("FACTURA", "NOTA_DE_CREDITO", ...).
    std::string GetTipoDeComprobante() const;

    // The CFDI text written afresh from the current fields: the Carta Porte
    // writer for 44, the retention writer for 83, the CFDI 4.0 writer otherwise.
    std::string GetXML();

    // CFDI 4.0 text of invoices, notes, receipts and global invoices. Returns
    // the text as built and stores the parser's serialisation in `XML`; an
    // empty text when the built text does not parse.
    std::string GetXMLCFDI40();
    // The document in the CFDI 3.3 layout (3.3 namespace, schema and version).
    std::string GetXMLCFDI33();
    // CFDI 4.0 text of a transfer (type 44) that will carry Carta Porte.
    std::string GetXMLCartaPorte();

    // Puts the local-tax and template complements into `XML` and applies the
    // Carta Porte 3.1 corrections. False (with `CFDStatusID` -1 and
    // `RespuestaError`) when the document failed.
    bool ObtieneComplemento();

    // "ImpuestosLocales" (exact): the local-tax complement text, registering its
    // namespace and schema location on the document; any other name: "".
    std::string GetComplemento(const std::string& Modelo);

    // True when an item of the list equals `key` (items, not collection keys).
    template <class Range>
    bool CollectionExistKey(const Range& coll, const std::string& key) const;

    // ==== Choice of action and sealing (clsDocument40_Sealing.cpp) ============
    // What the batch does with the document: chosen only while `Action` is
    // empty (see core/common/DocumentAction.h); `ActionName` is taken as it stands
    // when the host chooses the action itself (software type 1).
    void SetAction(const std::string& ActionName = "");
    // Display name of the document kind ("Factura", "Nota de Crédito", ...).
    std::string DocumentTypeName() const;
    // Put the issuer's seal and certificate into the unsigned text in `XML`
    // (see core/stamp/SealSteps.h). True when sealed; on failure false, with
    // `CFDStatusID` -1 and `RespuestaError`, except for a missing stylesheet,
    // which is only shown. Never raises. `Sellar` logs numbered checkpoints
    // and follows the host setting "CFDIAnexo20"; `SDKSellar` is the silent
    // variant and always seals as 4.0.
    bool Sellar();
    bool SDKSellar();
    // ==== end of choice of action and sealing ==================================

    // ==== Saving, stamping exchange and date-time ==============================
    // (clsDocument40_Save.cpp, clsDocument40_Stamping.cpp, clsDocument40_DateTime.cpp)
    // Writes the outcome into the host database: the cancellation date on the
    // host's row, the docDocumentCFD row and the payment links. Failures are
    // only shown ("Guardando documento").
    void Save();
    // Sends the sealed `XML` to the stamping service and brings the stamp back
    // into the document, the database and the destination folder. True
    // exactly when the service answered with a stamp. A document the database
    // shows as sent without an answer is sent again with its stored sealed
    // text, so the service answers with the first stamp.
    bool WSTimbrar();
    // The same without windows, messages or logs.
    bool SDKWSTimbrar();
    // Whether the database shows this document as sent without an answer
    // (status 2, its sealed text stored, no UUID, no error): the next
    // exchange sends that same text again instead of a new seal.
    bool AwaitsStampAnswer() const;
    // The date-time at a postal code from the maker's additional-resources
    // service; "" when none was obtained.
    std::string GetDateTimeZipCode(std::string& ZipCode);
    // The daily stamping log of the issuer (core/stamp/StampingLog.h).
    void PurgeStampLogs();
    std::string GetComputerName();
    // ==== end of saving, stamping exchange and date-time ========================

    // ==== Cancellation client (clsDocument40_Cancel*.cpp) ======================
    // Cancels the stamped CFDI with its reason and replacing UUID (the receiver
    // may have to accept). True when cancelled (`CFDStatusCancelledID` 3) or in
    // process (4); false otherwise, with the reason in `RespuestaError`.
    bool WSCancelar();
    bool WSCancelarConAceptacion();
    // The earlier exchange: refused (-1) or cancelled (3); an answer in process
    // stays 4, anything unreadable is a failure, never a cancellation.
    bool WSCancelarSinAceptacion();
    // Has the service sign the text with the owned company's CSD; "" on failure.
    std::string SignXML(std::string& XMLToSign);
    // Asks the service where the cancellation stands and records it.
    bool WSActualizarEstatusCancelacion();
    // Accepts (true) or rejects a cancellation a supplier asked for.
    bool WSCancelacionAceptarRechazarSolicitud(bool& Value);
    // The same answer for a given UUID; "True" or "False".
    std::string WSCancelarObtenerUUIDsRelacionados(std::string& UUID);
    // ==== end of cancellation client ==========================================

    // ==== File names, print, mail, after-actions, fetch and open ==============
    // (clsDocument40_Output.cpp, clsDocument40_Mail.cpp, clsDocument40_Files.cpp)
    // The name of one of the document's files, without a folder: the UUID
    // (when stamped and the host setting "CFDNameUseUUID" is 1) or
    // `NombreArchivoDestino` with "/" made "-" (kept in the field), a dot and
    // the extension, which is lower-cased in the caller's variable.
    std::string GetDocumentFileName(std::string& FileExtension);
    std::string GetDocumentFileName(const char* FileExtension) {
        std::string ext(FileExtension);
        return GetDocumentFileName(ext);
    }
    // The print rows of the record through the format's, the module's or the
    // default print query; nullptr when the query failed (shown).
    RecordsetRef GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID);
    // The HTML print in the destination folder through the host's report
    // component; its full path, or "" when none was made. SDKCreateHTML shows
    // nothing and asks nothing.
    std::string CreateHTML();
    std::string SDKCreateHTML();
    // The PDF of the HTML file through the host engine; its full path or "".
    std::string CreatePDF(std::string& HTMLPath);
    // Mails the document's files to its customer through the host engine.
    // True when the host accepted the mail (or, for a software type other
    // than 10, when the files were prepared); False when the user declined,
    // the folder is unusable, an error occurred or the host did not send it.
    bool SendByMail(bool ForceSend = false, const Variant& UseSMTP = Variant());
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
    // ==== end of file names, print, mail, after-actions, fetch and open =======

    // ==== The gate before sealing (clsDocument40_Validation*.cpp) ==============
    // The message of the first rule the document breaks; "" when it may be
    // sealed. Payment receipts, retention documents and the other documents
    // take their own roads; a check that raised gives a message saying it
    // could not be made (never "").
    std::string ValidData();
    // The mandatory addenda and complement items of an invoice that have no
    // value: "" or "Addenda y complemento, campos sin llenar: " and the list.
    std::string CheckAddendaMandatoryFieldsOK();
    // ==== end of the gate before sealing ======================================

    // ==== Members of the payment and retention writers ========================
    // (kept in this section; defined in their own source files)
    std::string GetXMLRetention();
    std::string GetXMLPago20();
    std::string GetXMLPago();
    // ==== end of the payment and retention writers' section ==================

private:
    // ---- Stamping exchange (clsDocument40_Stamping.cpp) ----
    void OpenStampLog();
    void WriteStampLog(const std::string& text);
    bool StampExchange(bool silent);
    // ---- end of stamping exchange ----
    // " Name=\"value\"" or "" (see clsDocument40.cpp): the value converted to
    // text, CR LF pairs removed, escaped for an attribute; nothing when `Emit`
    // is false or the value is blank.
    std::string BuildAttribute(const std::string& Name, const Variant& Value, bool Emit = true) const;
    // The end of a concept that the 4.0 and Carta Porte writers share: its
    // ComplementoConcepto and its parts.
    std::string ConceptComplementAndParts(clsDocumentItem40& line) const;

    // The end of every writer: when the text parses, `XML` receives the
    // parser's serialisation and the text is returned; otherwise the text goes
    // to the activity log, "No se pudo cargar el XML para generar el CFDI" is
    // shown and "" is returned (`XML` unchanged).
    std::string FinishText(const std::string& text);

    enum class MessageKind { Plain, Information };
    static void ShowMessage(const std::string& text, MessageKind kind, const std::string& title);
    // The host engine of the calling thread and the activity log.
    static std::shared_ptr<IHostEngine> HostEngine();
    static void LogText(const std::string& text);

    // The mandatory addenda fields of CheckAddendaMandatoryFieldsOK (raises on
    // a failing query).
    std::string MissingMandatoryFields();
    bool HasCartaPorteComplement();
    std::string BuildImpuestosLocales();

    std::shared_ptr<clsComplementRetentionItems> complementRetentionItems_;
    std::shared_ptr<clsDocumentItems40> documentItems_;
    std::shared_ptr<DocTaxes> impuestosTrasladados_;
    std::shared_ptr<DocTaxes> impuestosRetenidos_;
    std::shared_ptr<clsCfdiRelacionados40> cfdiRelacionados_;
    std::shared_ptr<clsPagos20> pagos_;
    std::shared_ptr<clsDocumentItemRetentions> documentItemsRetention_;
    std::shared_ptr<clsDocumentItems40> privateItems40_;
};

template <class Range>
bool clsDocument40::CollectionExistKey(const Range& coll, const std::string& key) const {
    return fiscora::CollectionExistKey(coll, key);
}

} // namespace fiscora
