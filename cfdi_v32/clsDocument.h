#pragma once
// One CFDI 3.2 document: invoice, credit or debit note, fee, rent or donation
// receipt, payment receipt or payroll receipt (Nómina 1.1).
//
// The record is a set of public fields that the 3.2 loaders fill and the 3.2
// layout templates read by name (`Value`, clsDocument_Value.cpp). The field
// order below is the order of the class's public interface and must not
// change; the by-name table (clsDocument_ByName.cpp) follows it.
//
// Object fields are reached through accessor functions named after the
// field: the first read of an unset one creates it empty and keeps it;
// `Set<Field>(nullptr)` discards it and the next read creates a fresh one.
// `RFCEmisor` and `RFCReceptor` fall back to the document's own read XML
// (`XMLDocument`) while nothing is stored.
#include "core/cancel/RequestSettle.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDocumentItems;
class clsDocumentDiscounts;
class clsBankAccounts;
class clsPercepcionesDocumentItems;
class clsDeduccionesDocumentItems;
class clsIncapacidadesDocumentItems;
class clsHorasExtrasDocumentItems;

namespace cfdi32 {
class XMLDocument;
}

class clsDocument : public Object, public IDispatchable {
public:
    clsDocument();
    ~clsDocument() override;
    clsDocument(const clsDocument&) = delete;
    clsDocument& operator=(const clsDocument&) = delete;
    std::string TypeName() const override { return "clsDocument"; }

    // By member name (clsDocument_ByName.cpp): every public field read and
    // written as a typed property (object fields get and set), the
    // properties and the operations; an unknown name raises 438. Register
    // makes "Fiscora.clsDocument" and "Fiscora.XMLDocument" creatable by name.
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;
    static void Register();

    // ---- Identification, keys and state --------------------------------------
    // (XMLDocument, the first field, is the accessor pair further below.)
    std::string Key;
    std::string Action;
    std::string XML;
    std::string XML_Personalizado;
    std::string Referencia;
    std::string NombreArchivoDestino;
    int32_t DocumentCFDID = 0;
    int32_t DocumentID = 0;
    int32_t businessEntityID = 0;
    int32_t FinancialOperationID = 0;
    int32_t DocumentType = 0;
    int16_t CFDStatusID = 0;
    int16_t CFDStatusCancelledID = 0;
    Variant CancelledOn;  // Empty on a new document (never set); Null when not cancelled
    // Set by the cancellation exchange (not a host field): the request
    // awaits the service's word, nothing about it was learnt.
    bool CancellationAwaitsService = false;
    // Set by the status query (not a host field): the service does not know
    // the CFDI of the printed expression sent ("No Encontrado").
    bool CancellationUnknownToService = false;
    // Set by the cancellation exchanges (not a host field): when the latest
    // request for the UUID that may still be at the service left (zero for
    // none), kept in the mark of a request awaiting the word.
    cancel::RequestDeparture CancellationLeftOn;
    // Set by the status query (not a host field): the approval status the
    // service's word gives (2 in process, 1/3/4 cancelled, 5 rejected).
    int16_t CancellationApprovalHeld = 0;
    // The service's date of the request in process (set by the cancellation
    // exchange from the service's answer; zero when it gave none).
    DateValue CFDCancelRequestedOn;
    std::string Cliente;
    int16_t PAC = 0;
    DateValue DateDocument;
    int32_t TipoComprobanteID = 0;
    std::string RFC;
    std::string Comentarios;
    int32_t EmployeeID = 0;

    // ---- Voucher header and issuer ---------------------------------------------
    std::string TipoDeComprobante;
    std::string RazonSocialEmisor;
    std::string Serial;
    std::string Folio;
    std::string NumeroInterno;
    std::string LugarExpedicion;
    std::string NumCtaPago;
    int16_t EmisorDomicilioFiscal = 0;
    std::string EmisorDomicilioFiscalCalle;
    std::string EmisorDomicilioFiscalNumeroExterior;
    std::string EmisorDomicilioFiscalNumeroInterior;
    std::string EmisorDomicilioFiscalColonia;
    std::string EmisorDomicilioFiscalCodigoColonia;
    std::string EmisorDomicilioFiscalMunicipio;
    std::string EmisorDomicilioFiscalCodigoMunicipio;
    std::string EmisorDomicilioFiscalEstado;
    std::string EmisorDomicilioFiscalCodigoEstado;
    std::string EmisorDomicilioFiscalPais;
    std::string EmisorDomicilioFiscalCodigoPais;
    std::string EmisorDomicilioFiscalCodigoPostal;
    std::string EmisorDomicilioEmisionCalle;
    std::string EmisorDomicilioEmisionNumeroExterior;
    std::string EmisorDomicilioEmisionNumeroInterior;
    std::string EmisorDomicilioEmisionColonia;
    std::string EmisorDomicilioEmisionCodigoColonia;
    std::string EmisorDomicilioEmisionMunicipio;
    std::string EmisorDomicilioEmisionCodigoMunicipio;
    std::string EmisorDomicilioEmisionEstado;
    std::string EmisorDomicilioEmisionCodigoEstado;
    std::string EmisorDomicilioEmisionPais;
    std::string EmisorDomicilioEmisionCodigoPais;
    std::string EmisorDomicilioEmisionCodigoPostal;
    std::string EmisorRegimenFiscal;
    std::string EmisorRegistroPatronal;

    // ---- Receiver ----------------------------------------------------------------
    std::string CdgPaisReceptor;
    std::string NombreReceptor;
    std::string ReceptorDomicilioFiscalCalle;
    std::string ReceptorDomicilioFiscalNumeroExterior;
    std::string ReceptorDomicilioFiscalNumeroInterior;
    std::string ReceptorDomicilioFiscalColonia;
    std::string ReceptorDomicilioFiscalCodigoColonia;
    std::string ReceptorDomicilioFiscalMunicipio;
    std::string ReceptorDomicilioFiscalCodigoMunicipio;
    std::string ReceptorDomicilioFiscalEstado;
    std::string ReceptorDomicilioFiscalCodigoEstado;
    std::string ReceptorDomicilioFiscalPais;
    std::string ReceptorDomicilioFiscalCodigoPais;
    std::string ReceptorDomicilioFiscalCodigoPostal;
    std::string ReceptorDomicilioFiscalLocalidad;

    // ---- Totals ------------------------------------------------------------------
    std::string TotalesMoneda;
    double TotalesTipoDeCambioVenta = 0.0;
    std::string TotalesSubTotalBruto;
    std::string TotalesSubTotal;
    std::string TotalesDescuentoMonto;
    std::string TotalDescuentoServicio;

    // ---- Tax totals by tax and rate ------------------------------------------------
    double TotalesImpuestoIVABase0 = 0.0;
    double TotalesImpuestoIVAMonto0 = 0.0;
    double TotalesImpuestoIVABase11 = 0.0;
    double TotalesImpuestoIVAMonto11 = 0.0;
    double TotalesImpuestoIVABase16 = 0.0;
    double TotalesImpuestoIVAMonto16 = 0.0;
    double TotalesImpuestoIVARetenidoBase7_3 = 0.0;
    double TotalesImpuestoIVARetenidoMonto7_3 = 0.0;
    double TotalesImpuestoIVARetenidoBase10_6 = 0.0;
    double TotalesImpuestoIVARetenidoMonto10_6 = 0.0;
    double TotalesImpuestoIVARetenidoBase11 = 0.0;
    double TotalesImpuestoIVARetenidoMonto11 = 0.0;
    double TotalesImpuestoIVARetenidoBase16 = 0.0;
    double TotalesImpuestoIVARetenidoMonto16 = 0.0;
    double TotalesImpuestoIVARetenidoBase4 = 0.0;
    double TotalesImpuestoIVARetenidoMonto4 = 0.0;
    double TotalesImpuestoIVARetenidoBase5 = 0.0;
    double TotalesImpuestoIVARetenidoMonto5 = 0.0;
    double TotalesImpuestoIVARetenidoBase10 = 0.0;
    double TotalesImpuestoIVARetenidoMonto10 = 0.0;
    double TotalesImpuestoISRRetenidoBase10 = 0.0;
    double TotalesImpuestoISRRetenidoMonto10 = 0.0;
    double TotalesImpuestoISRRetenidoBase16 = 0.0;
    double TotalesImpuestoISRRetenidoMonto16 = 0.0;
    double TotalesImpuestoIEPSBase = 0.0;
    double TotalesImpuestoIEPSTasa = 0.0;
    double TotalesImpuestoIEPSMonto = 0.0;
    double TotalesImpuestoRetenidoLocalBase = 0.0;
    double TotalesImpuestoRetenidoLocalTasa = 0.0;
    double TotalesImpuestoRetenidoLocalMonto = 0.0;
    double TotalesImpuestoTrasladoLocalBase = 0.0;
    double TotalesImpuestoTrasladoLocalTasa = 0.0;
    double TotalesImpuestoTrasladoLocalMonto = 0.0;

    // ---- Tax sums ------------------------------------------------------------------
    std::string TotalImpuestosRetenidos;
    std::string TotalImpuestosTrasladados;
    double TotalTrasladosFederales = 0.0;
    double TotalIVATrasladado = 0.0;
    double TotalIEPSTrasladado = 0.0;
    double TotalImpuestoRetenidoLocal = 0.0;
    double TotalImpuestoTrasladoLocal = 0.0;
    double TotalRetencionesFederales = 0.0;
    double TotalISRRetenido = 0.0;
    double TotalIVARetenido = 0.0;

    // ---- Total and payment -----------------------------------------------------------
    std::string TotalesTotal;
    std::string TotalesTotalEnLetra;
    std::string TotalesTotalEnLetraWalmart;
    std::string TotalesFormaDePago;
    bool FormOfPaymentPartialities = false;
    int16_t FormOfPaymentPartialityNbr = 0;
    int16_t FormOfPaymentPartialityTotal = 0;
    // How many transferred taxes the template shows (the loaders count the
    // document's transferred taxes, leaving out "IVA Exento").
    int16_t CountImpuestosTrasladados = 0;

    // ---- Extended data for customer addenda and layouts --------------------------------
    std::string ComprobanteExTextoDeCabecera;
    std::string Sucursal;
    std::string ComprobanteExVendedor;
    std::string ComprobanteExNumeroOrdenDeVenta;
    std::string ComprobanteExTerminosDePago;
    std::string ComprobanteExTextoDePie;
    std::string ComprobanteExEmailContacto1;
    std::string ComprobanteExContactoDeCobranzaNombre;
    std::string ComprobanteExContactoDeCobranzaEmail;
    std::string ComprobanteExMetodoDePago;
    std::string ComprobanteExSenderID;
    std::string ComprobanteExReceiverID;
    std::string ComprobanteExFechaOrdenDeCompra;
    std::string ComprobanteExDivision;
    std::string ComprobanteExNumeroDeProveedor;
    std::string ComprobanteExNumeroOrdenDeCompra;
    std::string ComprobanteExLugarDeEntregaEntradaNumero;
    std::string ComprobanteExLugarDeEntregaRemisionNumero;
    std::string ComprobanteExEmailCobranza;
    std::string GLNExpedicion;
    std::string ComprobanteExDatosDeEmbarqueLugarNombre;
    std::string GLNPrincipal;
    std::string GLNEntrega;
    std::string ComprobanteExSubAddenda1;
    std::string ComprobanteExDatosDeEmbarqueLugarCodigo;
    std::string ComprobanteExDatosDeEmbarqueLugarCodigo2;
    std::string ComprobanteExDatosDeEmbarqueRemisionNumero;
    std::string ComprobanteExDatosDeEmbarqueRemisionFecha;
    std::string ComprobanteExDatosDeEmbarqueCita;
    std::string ComprobanteExDatosDeEmbarqueFechaDeEntrega;
    std::string ComprobanteExSorianaTipoBulto;
    std::string ComprobanteExSorianaCantidadBultos;
    std::string ComprobanteExDomicilioEmbarqueCalle;
    std::string ComprobanteExDomicilioEmbarqueNumeroExterior;
    std::string ComprobanteExDomicilioEmbarqueNumeroInterior;
    std::string ComprobanteExDomicilioEmbarqueColonia;
    std::string ComprobanteExDomicilioEmbarqueMunicipio;
    std::string ComprobanteExDomicilioEmbarqueEstado;
    std::string ComprobanteExDomicilioEmbarquePais;
    std::string ComprobanteExDomicilioEmbarqueCodigoPostal;
    std::string AddendaContrareciboFecha;
    std::string AddendaContrareciboNumero;
    std::string AddendaNumeroDeDepartamento;
    std::string AddendaDiasDePago;
    std::string AddendaPepsiCoIdSolicitudPago;
    std::string AddendaPepsiCoIdRecepcion;
    std::string AddendaPepsiCoReferencia;

    // ---- Stamp answer and stored stamp ---------------------------------------------------
    DateValue RespuestaDateDocument;
    DateValue RespuestaDateCancelled;
    std::string RespuestaMySuiteXML;
    std::string RespuestaError;
    std::string RespuestaArchivoXML;
    std::string RespuestaArchivoPDF;
    std::string RespuestaArchivoHTML;
    std::string RespuestaMySuiteDocumentoExiste;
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
    std::string SolicitudXML;

    // ---- Display flags ------------------------------------------------------------------
    int16_t MostrarDireccionEntrega = 0;  // -1 when the document has a delivery address
    int16_t CantidadCuentas = 0;

    // ---- Payroll receipt (texts from the host's payroll views) ---------------------------
    std::string MetodoDePago;
    std::string TipoDeCambio;
    std::string ReceptorNumEmpleado;
    std::string ReceptorCURP;
    std::string ReceptorTipoRegimen;
    std::string ReceptorNumSeguridadSocial;
    std::string FechaPago;
    std::string FechaInicial;
    std::string FechaFinal;
    std::string NumDiasPagados;
    std::string Departamento;
    std::string CLABE;
    std::string Banco;
    std::string FechaIngreso;
    std::string Antiguedad;
    std::string Puesto;
    std::string TipoContrato;
    std::string TipoJornada;
    std::string PeriodicidadPago;
    std::string SalarioBaseCotApor;
    std::string RiesgoPuesto;
    std::string SalarioDiarioIntegrado;
    std::string ConceptoCantidad;
    std::string ConceptoUnidadDeMedida;
    std::string ConceptoCodigo;
    std::string ConceptoDescription;
    std::string Moneda;
    std::string SubTotal;
    std::string Total;
    std::string Descuento;
    std::string TotalPercepciones;
    std::string TotalPercepcionesGravado;
    std::string TotalPercepcionesExento;
    std::string TotalDeduccionesGravado;
    std::string TotalDeduccionesExento;
    std::string TotalIncapacidades;
    std::string TotalHorasExtras;

    // ---- Certificate and issue -----------------------------------------------------------
    std::string NoCertificado;
    std::string FechaExpedicion;       // "YYYY-MM-DDThh:nn:ss" as the XML writes it
    std::string TipoDeComprobanteSAT;  // "ingreso", "egreso"

    // ---- Marketplace addenda (not used) ---------------------------------------------------
    std::string AddendaMLtipoDocumento;
    std::string AddendaMLvalor1C;
    std::string AddendaMLnumeroConector;
    std::string AddendaMLnumeroDocumentos;

    // ---- Custom texts ----------------------------------------------------------------------
    std::string Custom1;
    std::string Custom2;
    std::string Custom3;
    std::string Custom4;
    std::string Custom5;
    std::string Custom6;
    std::string Custom7;
    std::string Custom8;
    std::string Custom9;
    std::string Custom10;

    // ---- Namespaces, file and host objects ---------------------------------------------------
    std::string xsi;    // schema locations of the customer's addenda, in place of "[xsi]"
    std::string xmlns;  // namespace declarations of the customer's addenda, in place of "[xmlns]"
    std::string CFDFileXML;
    // The host's tax collections of the document: read on a new document they
    // give an empty collection that the document keeps (the payment loader
    // adds to it without setting it).
    std::shared_ptr<DocTaxes> ImpuestosRetenidos();
    void SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v);
    std::shared_ptr<DocTaxes> ImpuestosTrasladados();
    void SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v);
    int16_t NumDecimalesPUnitario = 0;
    int16_t NumDecimalesMoneda = 0;
    int16_t NumDecimalesConceptos = 0;

    // The reader of this document's own XML (first field of the interface).
    std::shared_ptr<cfdi32::XMLDocument> XMLDocument();
    void SetXMLDocument(std::shared_ptr<cfdi32::XMLDocument> v);

    // ---- Child collections ----------------------------------------------------------------
    std::shared_ptr<clsHorasExtrasDocumentItems> HorasExtrasDocumentItems();
    void SetHorasExtrasDocumentItems(std::shared_ptr<clsHorasExtrasDocumentItems> v);
    std::shared_ptr<clsIncapacidadesDocumentItems> IncapacidadesDocumentItems();
    void SetIncapacidadesDocumentItems(std::shared_ptr<clsIncapacidadesDocumentItems> v);
    std::shared_ptr<clsDeduccionesDocumentItems> DeduccionesDocumentItems();
    void SetDeduccionesDocumentItems(std::shared_ptr<clsDeduccionesDocumentItems> v);
    std::shared_ptr<clsPercepcionesDocumentItems> PercepcionesDocumentItems();
    void SetPercepcionesDocumentItems(std::shared_ptr<clsPercepcionesDocumentItems> v);
    std::shared_ptr<clsDocumentItems> DocumentItems();
    void SetDocumentItems(std::shared_ptr<clsDocumentItems> v);
    std::shared_ptr<clsDocumentDiscounts> DocumentDiscounts();
    void SetDocumentDiscounts(std::shared_ptr<clsDocumentDiscounts> v);
    std::shared_ptr<clsBankAccounts> BankAccounts();
    void SetBankAccounts(std::shared_ptr<clsBankAccounts> v);

    // ---- Issuer and receiver RFC ------------------------------------------------------------
    // Reading gives the stored text, or, when that is empty, the RFC of the
    // document's read XML (creating the XMLDocument when there is none). The
    // fallback is not stored.
    std::string RFCReceptor();
    void SetRFCReceptor(const std::string& v) { rfcReceptor_ = v; }
    std::string RFCEmisor();
    void SetRFCEmisor(const std::string& v) { rfcEmisor_ = v; }
    // The stored texts alone, without the fallback.
    const std::string& StoredRFCReceptor() const { return rfcReceptor_; }
    const std::string& StoredRFCEmisor() const { return rfcEmisor_; }

    // ---- Operations -------------------------------------------------------------------------
    // A field by its template name (clsDocument_Value.cpp). Unknown names show
    // "Campo '<FieldName>' no encontrado" and give Empty.
    Variant Value(const std::string& FieldName);

    // The document's XML from its layout template (clsDocument_Xml.cpp): the
    // payroll template for type 11, else the customer's model named by its
    // addenda definition (a plain file name in the component's folder), else
    // the standard one. Stores the result in `XML` and, for every type but
    // 11, the host's customer of the document in `businessEntityID`. A
    // template that does not parse shows "No se pudo cargar el XML modelo
    // para generar el CFDI" and gives "".
    std::string GetXML();
    // "XML_Personalizado.xml" filled, without markers ("" when missing).
    std::string GetXMLCustom();
    // "XMLSAT.MercadoLibre.xml" filled, its empty <cfdi:Complemento/> removed.
    std::string GetXMLStandard();

    // The first check before sealing (clsDocument_Checks.cpp): a payroll
    // receipt (`EmployeeID` > 0) needs an 18-digit CLABE when it has one, a
    // pay frequency and an employee number; any other document needs lines.
    // "" when it passes; a check that raises gives "No se pudo completar ...".
    std::string ValidData();

    // Addenda and complements (clsDocument_Complements.cpp). The customer's
    // complement is put into `XML` inside `cfdi:Complemento`, after what the
    // element already holds; False with `CFDStatusID` -1 and a reason in
    // `RespuestaError` when it cannot be. True, `XML` untouched, when there is
    // nothing to add.
    bool ObtieneComplemento();
    // For invoices, the mandatory fields of the customer's definition
    // without a value ("" when none); sets `RFC` and `businessEntityID`.
    std::string CheckAddendaMandatoryFieldsOK();

    // Chooses the document's action while `Action` is empty
    // (core/common/DocumentAction.h); a `CancelledOn` never set means "not cancelled".
    void SetAction(const std::string& ActionName = {});
    // "Factura", "Nota de Crédito", ... and "FACTURA", "NOTA_DE_CREDITO", ...
    std::string DocumentTypeName() const;
    std::string GetTipoDeComprobante() const;

    // ---- Saving, sealing, stamping and output ---------------------------------------------
    // The outcome back to the host's database (clsDocument_Save.cpp): the
    // host's row of the document or payment, its CFDI row in docDocumentCFD
    // and, after a cancellation, the payment links. Errors are shown
    // ("Guardando documento"); nothing is raised.
    void Save();
    // The issuer's seal (SHA-1) on the unsigned `XML` (clsDocument_Sealing.cpp).
    bool Sellar();
    // The stamping exchange with the maker's fixed stamping service
    // (clsDocument_Stamping.cpp); True when the document is stamped.
    bool WSTimbrar();
    // Whether a sealed text of the document was sent and its answer is
    // awaited: it goes again as it stands, neither checked nor sealed anew.
    bool AwaitsStampAnswer() const;
    // The cancellation exchange (clsDocument_Cancel.cpp); True only when the
    // service reports the document cancelled.
    bool WSCancelar();
    // The status query of the stamped CFDI down the 3.2 road (clsDocument_Cancel.cpp):
    // where its cancellation stands at the service, in the cancellation fields.
    bool WSActualizarEstatusCancelacion();
    // The file name of one kind of the document's files (clsDocument_Files.cpp):
    // the base name (the UUID with "CFDNameUseUUID" 1, else the target name),
    // "." and the extension, lower-cased in the caller's variable.
    std::string GetDocumentFileName(std::string& FileExtension);
    std::string GetDocumentFileName(const char* FileExtension) {
        std::string e = FileExtension;
        return GetDocumentFileName(e);
    }
    // Folio, type and target name of a stamped document from the host.
    void LoadBasicInformation();
    // `XML` written to its file in the destination folder; raises when the
    // text does not parse or the file cannot be written.
    void SaveXMLFile();
    // Print rows, HTML and PDF (clsDocument_Output.cpp).
    RecordsetRef GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID);
    std::string CreateHTML();
    std::string CreatePDF(std::string& HTMLPath);

    // ---- After stamping ------------------------------------------------------------------
    // The stamped XML fetched again from the maker's fixed stamping service
    // by UUID, else by CFD id, with the customer's addenda put back
    // (clsDocument_Fetch.cpp). True when the file was written; nothing is
    // asked without either id, and a CFDI of another UUID is refused.
    bool RetrieveAllFilesFromCorvantaServer();
    // The stamped text the document's record keeps, written as its stamped
    // XML file in the destination folder with the customer's addenda, as a
    // fetched one is (core/output/StampedFiles.h finishes a record's files with it).
    bool WriteStampedFile(const std::string& stampedText);
    // One file handed to the shell, made or fetched first when missing
    // (clsDocument_Files.cpp).
    bool OpenDocument(std::string& FileExtension);
    // The files mailed to the customer or the contact through the host
    // (clsDocument_Mail.cpp); False when nothing could go.
    bool SendByMail(bool ForceSend = false, const Variant& UseSMTP = Variant(false));
    // The company's actions after stamping: open PDF, XML, HTML, then mail.
    void ExecuteActionsAfterProcess();

    // ---- Folio numbering (clsDocument_Folio.cpp) -------------------------------------------
    // The next folio of the series by the host parameter "FoliosConsecutivos"
    // (0 per kind, 1 one sequence, 2 the maker's remote copy); nothing is
    // reserved. Database errors reach the caller.
    std::string GetNextFolio();
    std::string GetNextFolioPerDocumentType();
    std::string GetNextFolioConsecutive();
    Variant GetNextFolioSQLServer();

    // ---- Remote services (clsDocument_Remote.cpp) -------------------------------------------
    // The tools service's conversion of the document's QR text; "" after an
    // error (shown).
    std::string GetQRCode();
    // False (with a message) when payments are recorded against the document.
    bool CanCancel();
    // The stamp and cancellation state of the maker's copy, saved when it
    // holds a stamped row.
    void RetrieveServerStatus();

    // Set by a loader that failed while filling this document: the drivers
    // never seal, send or save it (not part of the by-name interface).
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

private:
    friend struct clsDocumentPrivateAccess;
    // The document's files backed up to the maker's file service; True when
    // the service confirms.
    bool UploadDocumentFormats(int32_t DocumentCFDID, const std::string& DocumentHtml, const std::string& DocumentXml,
                               const std::string& DocumentPdf);
    // A whole file's bytes (none for an empty file); raises when it cannot
    // be read.
    Bytes ReadBinaryFile(const std::string& FilePath);
    // The sealed `XML` dated a second later and sealed again (the stamping
    // exchange's answer was another document's stamp); False when it cannot be.
    bool IssueOneSecondLater();

    std::string rfcEmisor_;
    std::string rfcReceptor_;
    std::shared_ptr<cfdi32::XMLDocument> xmlDocument_;
    std::shared_ptr<DocTaxes> impuestosRetenidos_;
    std::shared_ptr<DocTaxes> impuestosTrasladados_;
    std::shared_ptr<clsHorasExtrasDocumentItems> horasExtras_;
    std::shared_ptr<clsIncapacidadesDocumentItems> incapacidades_;
    std::shared_ptr<clsDeduccionesDocumentItems> deducciones_;
    std::shared_ptr<clsPercepcionesDocumentItems> percepciones_;
    std::shared_ptr<clsDocumentItems> documentItems_;
    std::shared_ptr<clsDocumentDiscounts> documentDiscounts_;
    std::shared_ptr<clsBankAccounts> bankAccounts_;
};

} // namespace fiscora
