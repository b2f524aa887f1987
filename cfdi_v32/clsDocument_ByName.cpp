// The 3.2 document reached late-bound: "Fiscora.clsDocument" and
// "Fiscora.XMLDocument" are creatable by name, and the document's public
// fields, properties and operations answer by member name.
#include "cfdi_v32/clsDocument.h"

#include "cfdi_v32/XMLDocument.h"
#include "cfdi_v32/clsDocumentFields.h"
#include "core/common/DocumentByName.h"
#include "model/clsBankAccounts.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {
using D = clsDocument;
} // namespace

// Gives the shared list that ties each plain public field's name to its member pointer.
// InvokeMember looks here first, before it tries object fields, RFCs and operations. A new host
// field needs a row here in the same position as in the class, or a late-bound caller falls
// through to the closing error. The fields the class marks as not host fields have no row on
// purpose. The object fields and the two RFCs are absent because they are private and go through
// accessors.
const std::vector<FieldBinding<clsDocument>>& clsDocumentFieldBindings() {
    // Built once, on the first call, and shared by every document from then on. The rows can be
    // shared because a pointer such as &D::Folio names a member of the class, not of one object;
    // the document is supplied only when the row is used. The type of the member goes with its
    // row, so changing a field's type in the class needs no edit here, while renaming one does.
    static const std::vector<FieldBinding<D>> fields = {
        BindField("Key", &D::Key),
        BindField("Action", &D::Action),
        BindField("XML", &D::XML),
        BindField("XML_Personalizado", &D::XML_Personalizado),
        BindField("Referencia", &D::Referencia),
        BindField("NombreArchivoDestino", &D::NombreArchivoDestino),
        BindField("DocumentCFDID", &D::DocumentCFDID),
        BindField("DocumentID", &D::DocumentID),
        BindField("businessEntityID", &D::businessEntityID),
        BindField("FinancialOperationID", &D::FinancialOperationID),
        BindField("DocumentType", &D::DocumentType),
        BindField("CFDStatusID", &D::CFDStatusID),
        BindField("CFDStatusCancelledID", &D::CFDStatusCancelledID),
        BindField("CancelledOn", &D::CancelledOn),
        BindField("Cliente", &D::Cliente),
        BindField("PAC", &D::PAC),
        BindField("DateDocument", &D::DateDocument),
        BindField("TipoComprobanteID", &D::TipoComprobanteID),
        BindField("RFC", &D::RFC),
        BindField("Comentarios", &D::Comentarios),
        BindField("EmployeeID", &D::EmployeeID),
        BindField("TipoDeComprobante", &D::TipoDeComprobante),
        BindField("RazonSocialEmisor", &D::RazonSocialEmisor),
        BindField("Serial", &D::Serial),
        BindField("Folio", &D::Folio),
        BindField("NumeroInterno", &D::NumeroInterno),
        BindField("LugarExpedicion", &D::LugarExpedicion),
        BindField("NumCtaPago", &D::NumCtaPago),
        BindField("EmisorDomicilioFiscal", &D::EmisorDomicilioFiscal),
        BindField("EmisorDomicilioFiscalCalle", &D::EmisorDomicilioFiscalCalle),
        BindField("EmisorDomicilioFiscalNumeroExterior", &D::EmisorDomicilioFiscalNumeroExterior),
        BindField("EmisorDomicilioFiscalNumeroInterior", &D::EmisorDomicilioFiscalNumeroInterior),
        BindField("EmisorDomicilioFiscalColonia", &D::EmisorDomicilioFiscalColonia),
        BindField("EmisorDomicilioFiscalCodigoColonia", &D::EmisorDomicilioFiscalCodigoColonia),
        BindField("EmisorDomicilioFiscalMunicipio", &D::EmisorDomicilioFiscalMunicipio),
        BindField("EmisorDomicilioFiscalCodigoMunicipio", &D::EmisorDomicilioFiscalCodigoMunicipio),
        BindField("EmisorDomicilioFiscalEstado", &D::EmisorDomicilioFiscalEstado),
        BindField("EmisorDomicilioFiscalCodigoEstado", &D::EmisorDomicilioFiscalCodigoEstado),
        BindField("EmisorDomicilioFiscalPais", &D::EmisorDomicilioFiscalPais),
        BindField("EmisorDomicilioFiscalCodigoPais", &D::EmisorDomicilioFiscalCodigoPais),
        BindField("EmisorDomicilioFiscalCodigoPostal", &D::EmisorDomicilioFiscalCodigoPostal),
        BindField("EmisorDomicilioEmisionCalle", &D::EmisorDomicilioEmisionCalle),
        BindField("EmisorDomicilioEmisionNumeroExterior", &D::EmisorDomicilioEmisionNumeroExterior),
        BindField("EmisorDomicilioEmisionNumeroInterior", &D::EmisorDomicilioEmisionNumeroInterior),
        BindField("EmisorDomicilioEmisionColonia", &D::EmisorDomicilioEmisionColonia),
        BindField("EmisorDomicilioEmisionCodigoColonia", &D::EmisorDomicilioEmisionCodigoColonia),
        BindField("EmisorDomicilioEmisionMunicipio", &D::EmisorDomicilioEmisionMunicipio),
        BindField("EmisorDomicilioEmisionCodigoMunicipio", &D::EmisorDomicilioEmisionCodigoMunicipio),
        BindField("EmisorDomicilioEmisionEstado", &D::EmisorDomicilioEmisionEstado),
        BindField("EmisorDomicilioEmisionCodigoEstado", &D::EmisorDomicilioEmisionCodigoEstado),
        BindField("EmisorDomicilioEmisionPais", &D::EmisorDomicilioEmisionPais),
        BindField("EmisorDomicilioEmisionCodigoPais", &D::EmisorDomicilioEmisionCodigoPais),
        BindField("EmisorDomicilioEmisionCodigoPostal", &D::EmisorDomicilioEmisionCodigoPostal),
        BindField("EmisorRegimenFiscal", &D::EmisorRegimenFiscal),
        BindField("EmisorRegistroPatronal", &D::EmisorRegistroPatronal),
        BindField("CdgPaisReceptor", &D::CdgPaisReceptor),
        BindField("NombreReceptor", &D::NombreReceptor),
        BindField("ReceptorDomicilioFiscalCalle", &D::ReceptorDomicilioFiscalCalle),
        BindField("ReceptorDomicilioFiscalNumeroExterior", &D::ReceptorDomicilioFiscalNumeroExterior),
        BindField("ReceptorDomicilioFiscalNumeroInterior", &D::ReceptorDomicilioFiscalNumeroInterior),
        BindField("ReceptorDomicilioFiscalColonia", &D::ReceptorDomicilioFiscalColonia),
        BindField("ReceptorDomicilioFiscalCodigoColonia", &D::ReceptorDomicilioFiscalCodigoColonia),
        BindField("ReceptorDomicilioFiscalMunicipio", &D::ReceptorDomicilioFiscalMunicipio),
        BindField("ReceptorDomicilioFiscalCodigoMunicipio", &D::ReceptorDomicilioFiscalCodigoMunicipio),
        BindField("ReceptorDomicilioFiscalEstado", &D::ReceptorDomicilioFiscalEstado),
        BindField("ReceptorDomicilioFiscalCodigoEstado", &D::ReceptorDomicilioFiscalCodigoEstado),
        BindField("ReceptorDomicilioFiscalPais", &D::ReceptorDomicilioFiscalPais),
        BindField("ReceptorDomicilioFiscalCodigoPais", &D::ReceptorDomicilioFiscalCodigoPais),
        BindField("ReceptorDomicilioFiscalCodigoPostal", &D::ReceptorDomicilioFiscalCodigoPostal),
        BindField("ReceptorDomicilioFiscalLocalidad", &D::ReceptorDomicilioFiscalLocalidad),
        BindField("TotalesMoneda", &D::TotalesMoneda),
        BindField("TotalesTipoDeCambioVenta", &D::TotalesTipoDeCambioVenta),
        BindField("TotalesSubTotalBruto", &D::TotalesSubTotalBruto),
        BindField("TotalesSubTotal", &D::TotalesSubTotal),
        BindField("TotalesDescuentoMonto", &D::TotalesDescuentoMonto),
        BindField("TotalDescuentoServicio", &D::TotalDescuentoServicio),
        BindField("TotalesImpuestoIVABase0", &D::TotalesImpuestoIVABase0),
        BindField("TotalesImpuestoIVAMonto0", &D::TotalesImpuestoIVAMonto0),
        BindField("TotalesImpuestoIVABase11", &D::TotalesImpuestoIVABase11),
        BindField("TotalesImpuestoIVAMonto11", &D::TotalesImpuestoIVAMonto11),
        BindField("TotalesImpuestoIVABase16", &D::TotalesImpuestoIVABase16),
        BindField("TotalesImpuestoIVAMonto16", &D::TotalesImpuestoIVAMonto16),
        BindField("TotalesImpuestoIVARetenidoBase7_3", &D::TotalesImpuestoIVARetenidoBase7_3),
        BindField("TotalesImpuestoIVARetenidoMonto7_3", &D::TotalesImpuestoIVARetenidoMonto7_3),
        BindField("TotalesImpuestoIVARetenidoBase10_6", &D::TotalesImpuestoIVARetenidoBase10_6),
        BindField("TotalesImpuestoIVARetenidoMonto10_6", &D::TotalesImpuestoIVARetenidoMonto10_6),
        BindField("TotalesImpuestoIVARetenidoBase11", &D::TotalesImpuestoIVARetenidoBase11),
        BindField("TotalesImpuestoIVARetenidoMonto11", &D::TotalesImpuestoIVARetenidoMonto11),
        BindField("TotalesImpuestoIVARetenidoBase16", &D::TotalesImpuestoIVARetenidoBase16),
        BindField("TotalesImpuestoIVARetenidoMonto16", &D::TotalesImpuestoIVARetenidoMonto16),
        BindField("TotalesImpuestoIVARetenidoBase4", &D::TotalesImpuestoIVARetenidoBase4),
        BindField("TotalesImpuestoIVARetenidoMonto4", &D::TotalesImpuestoIVARetenidoMonto4),
        BindField("TotalesImpuestoIVARetenidoBase5", &D::TotalesImpuestoIVARetenidoBase5),
        BindField("TotalesImpuestoIVARetenidoMonto5", &D::TotalesImpuestoIVARetenidoMonto5),
        BindField("TotalesImpuestoIVARetenidoBase10", &D::TotalesImpuestoIVARetenidoBase10),
        BindField("TotalesImpuestoIVARetenidoMonto10", &D::TotalesImpuestoIVARetenidoMonto10),
        BindField("TotalesImpuestoISRRetenidoBase10", &D::TotalesImpuestoISRRetenidoBase10),
        BindField("TotalesImpuestoISRRetenidoMonto10", &D::TotalesImpuestoISRRetenidoMonto10),
        BindField("TotalesImpuestoISRRetenidoBase16", &D::TotalesImpuestoISRRetenidoBase16),
        BindField("TotalesImpuestoISRRetenidoMonto16", &D::TotalesImpuestoISRRetenidoMonto16),
        BindField("TotalesImpuestoIEPSBase", &D::TotalesImpuestoIEPSBase),
        BindField("TotalesImpuestoIEPSTasa", &D::TotalesImpuestoIEPSTasa),
        BindField("TotalesImpuestoIEPSMonto", &D::TotalesImpuestoIEPSMonto),
        BindField("TotalesImpuestoRetenidoLocalBase", &D::TotalesImpuestoRetenidoLocalBase),
        BindField("TotalesImpuestoRetenidoLocalTasa", &D::TotalesImpuestoRetenidoLocalTasa),
        BindField("TotalesImpuestoRetenidoLocalMonto", &D::TotalesImpuestoRetenidoLocalMonto),
        BindField("TotalesImpuestoTrasladoLocalBase", &D::TotalesImpuestoTrasladoLocalBase),
        BindField("TotalesImpuestoTrasladoLocalTasa", &D::TotalesImpuestoTrasladoLocalTasa),
        BindField("TotalesImpuestoTrasladoLocalMonto", &D::TotalesImpuestoTrasladoLocalMonto),
        BindField("TotalImpuestosRetenidos", &D::TotalImpuestosRetenidos),
        BindField("TotalImpuestosTrasladados", &D::TotalImpuestosTrasladados),
        BindField("TotalTrasladosFederales", &D::TotalTrasladosFederales),
        BindField("TotalIVATrasladado", &D::TotalIVATrasladado),
        BindField("TotalIEPSTrasladado", &D::TotalIEPSTrasladado),
        BindField("TotalImpuestoRetenidoLocal", &D::TotalImpuestoRetenidoLocal),
        BindField("TotalImpuestoTrasladoLocal", &D::TotalImpuestoTrasladoLocal),
        BindField("TotalRetencionesFederales", &D::TotalRetencionesFederales),
        BindField("TotalISRRetenido", &D::TotalISRRetenido),
        BindField("TotalIVARetenido", &D::TotalIVARetenido),
        BindField("TotalesTotal", &D::TotalesTotal),
        BindField("TotalesTotalEnLetra", &D::TotalesTotalEnLetra),
        BindField("TotalesTotalEnLetraWalmart", &D::TotalesTotalEnLetraWalmart),
        BindField("TotalesFormaDePago", &D::TotalesFormaDePago),
        BindField("FormOfPaymentPartialities", &D::FormOfPaymentPartialities),
        BindField("FormOfPaymentPartialityNbr", &D::FormOfPaymentPartialityNbr),
        BindField("FormOfPaymentPartialityTotal", &D::FormOfPaymentPartialityTotal),
        BindField("CountImpuestosTrasladados", &D::CountImpuestosTrasladados),
        BindField("ComprobanteExTextoDeCabecera", &D::ComprobanteExTextoDeCabecera),
        BindField("Sucursal", &D::Sucursal),
        BindField("ComprobanteExVendedor", &D::ComprobanteExVendedor),
        BindField("ComprobanteExNumeroOrdenDeVenta", &D::ComprobanteExNumeroOrdenDeVenta),
        BindField("ComprobanteExTerminosDePago", &D::ComprobanteExTerminosDePago),
        BindField("ComprobanteExTextoDePie", &D::ComprobanteExTextoDePie),
        BindField("ComprobanteExEmailContacto1", &D::ComprobanteExEmailContacto1),
        BindField("ComprobanteExContactoDeCobranzaNombre", &D::ComprobanteExContactoDeCobranzaNombre),
        BindField("ComprobanteExContactoDeCobranzaEmail", &D::ComprobanteExContactoDeCobranzaEmail),
        BindField("ComprobanteExMetodoDePago", &D::ComprobanteExMetodoDePago),
        BindField("ComprobanteExSenderID", &D::ComprobanteExSenderID),
        BindField("ComprobanteExReceiverID", &D::ComprobanteExReceiverID),
        BindField("ComprobanteExFechaOrdenDeCompra", &D::ComprobanteExFechaOrdenDeCompra),
        BindField("ComprobanteExDivision", &D::ComprobanteExDivision),
        BindField("ComprobanteExNumeroDeProveedor", &D::ComprobanteExNumeroDeProveedor),
        BindField("ComprobanteExNumeroOrdenDeCompra", &D::ComprobanteExNumeroOrdenDeCompra),
        BindField("ComprobanteExLugarDeEntregaEntradaNumero", &D::ComprobanteExLugarDeEntregaEntradaNumero),
        BindField("ComprobanteExLugarDeEntregaRemisionNumero", &D::ComprobanteExLugarDeEntregaRemisionNumero),
        BindField("ComprobanteExEmailCobranza", &D::ComprobanteExEmailCobranza),
        BindField("GLNExpedicion", &D::GLNExpedicion),
        BindField("ComprobanteExDatosDeEmbarqueLugarNombre", &D::ComprobanteExDatosDeEmbarqueLugarNombre),
        BindField("GLNPrincipal", &D::GLNPrincipal),
        BindField("GLNEntrega", &D::GLNEntrega),
        BindField("ComprobanteExSubAddenda1", &D::ComprobanteExSubAddenda1),
        BindField("ComprobanteExDatosDeEmbarqueLugarCodigo", &D::ComprobanteExDatosDeEmbarqueLugarCodigo),
        BindField("ComprobanteExDatosDeEmbarqueLugarCodigo2", &D::ComprobanteExDatosDeEmbarqueLugarCodigo2),
        BindField("ComprobanteExDatosDeEmbarqueRemisionNumero", &D::ComprobanteExDatosDeEmbarqueRemisionNumero),
        BindField("ComprobanteExDatosDeEmbarqueRemisionFecha", &D::ComprobanteExDatosDeEmbarqueRemisionFecha),
        BindField("ComprobanteExDatosDeEmbarqueCita", &D::ComprobanteExDatosDeEmbarqueCita),
        BindField("ComprobanteExDatosDeEmbarqueFechaDeEntrega", &D::ComprobanteExDatosDeEmbarqueFechaDeEntrega),
        BindField("ComprobanteExSorianaTipoBulto", &D::ComprobanteExSorianaTipoBulto),
        BindField("ComprobanteExSorianaCantidadBultos", &D::ComprobanteExSorianaCantidadBultos),
        BindField("ComprobanteExDomicilioEmbarqueCalle", &D::ComprobanteExDomicilioEmbarqueCalle),
        BindField("ComprobanteExDomicilioEmbarqueNumeroExterior", &D::ComprobanteExDomicilioEmbarqueNumeroExterior),
        BindField("ComprobanteExDomicilioEmbarqueNumeroInterior", &D::ComprobanteExDomicilioEmbarqueNumeroInterior),
        BindField("ComprobanteExDomicilioEmbarqueColonia", &D::ComprobanteExDomicilioEmbarqueColonia),
        BindField("ComprobanteExDomicilioEmbarqueMunicipio", &D::ComprobanteExDomicilioEmbarqueMunicipio),
        BindField("ComprobanteExDomicilioEmbarqueEstado", &D::ComprobanteExDomicilioEmbarqueEstado),
        BindField("ComprobanteExDomicilioEmbarquePais", &D::ComprobanteExDomicilioEmbarquePais),
        BindField("ComprobanteExDomicilioEmbarqueCodigoPostal", &D::ComprobanteExDomicilioEmbarqueCodigoPostal),
        BindField("AddendaContrareciboFecha", &D::AddendaContrareciboFecha),
        BindField("AddendaContrareciboNumero", &D::AddendaContrareciboNumero),
        BindField("AddendaNumeroDeDepartamento", &D::AddendaNumeroDeDepartamento),
        BindField("AddendaDiasDePago", &D::AddendaDiasDePago),
        BindField("AddendaPepsiCoIdSolicitudPago", &D::AddendaPepsiCoIdSolicitudPago),
        BindField("AddendaPepsiCoIdRecepcion", &D::AddendaPepsiCoIdRecepcion),
        BindField("AddendaPepsiCoReferencia", &D::AddendaPepsiCoReferencia),
        BindField("RespuestaDateDocument", &D::RespuestaDateDocument),
        BindField("RespuestaDateCancelled", &D::RespuestaDateCancelled),
        BindField("RespuestaMySuiteXML", &D::RespuestaMySuiteXML),
        BindField("RespuestaError", &D::RespuestaError),
        BindField("RespuestaArchivoXML", &D::RespuestaArchivoXML),
        BindField("RespuestaArchivoPDF", &D::RespuestaArchivoPDF),
        BindField("RespuestaArchivoHTML", &D::RespuestaArchivoHTML),
        BindField("RespuestaMySuiteDocumentoExiste", &D::RespuestaMySuiteDocumentoExiste),
        BindField("RespuestaCFDSello", &D::RespuestaCFDSello),
        BindField("RespuestaCFDCadenaOriginal", &D::RespuestaCFDCadenaOriginal),
        BindField("RespuestaCFDCertificado", &D::RespuestaCFDCertificado),
        BindField("RespuestaCFDAprobacion", &D::RespuestaCFDAprobacion),
        BindField("RespuestaCFDIFolioFiscal", &D::RespuestaCFDIFolioFiscal),
        BindField("RespuestaCFDIFechaCertificacion", &D::RespuestaCFDIFechaCertificacion),
        BindField("RespuestaCFDINumSerieCertificadoSAT", &D::RespuestaCFDINumSerieCertificadoSAT),
        BindField("RespuestaCFDINumSerieCertificadoEmisor", &D::RespuestaCFDINumSerieCertificadoEmisor),
        BindField("RespuestaCFDISelloDigitalSAT", &D::RespuestaCFDISelloDigitalSAT),
        BindField("RespuestaCFDISelloDigitalEmisor", &D::RespuestaCFDISelloDigitalEmisor),
        BindField("RespuestaCFDICadenaOriginal", &D::RespuestaCFDICadenaOriginal),
        BindField("RespuestaCFDITimbreImage", &D::RespuestaCFDITimbreImage),
        BindField("RespuestaCFDIFechaExpedicion", &D::RespuestaCFDIFechaExpedicion),
        BindField("SolicitudXML", &D::SolicitudXML),
        BindField("MostrarDireccionEntrega", &D::MostrarDireccionEntrega),
        BindField("CantidadCuentas", &D::CantidadCuentas),
        BindField("MetodoDePago", &D::MetodoDePago),
        BindField("TipoDeCambio", &D::TipoDeCambio),
        BindField("ReceptorNumEmpleado", &D::ReceptorNumEmpleado),
        BindField("ReceptorCURP", &D::ReceptorCURP),
        BindField("ReceptorTipoRegimen", &D::ReceptorTipoRegimen),
        BindField("ReceptorNumSeguridadSocial", &D::ReceptorNumSeguridadSocial),
        BindField("FechaPago", &D::FechaPago),
        BindField("FechaInicial", &D::FechaInicial),
        BindField("FechaFinal", &D::FechaFinal),
        BindField("NumDiasPagados", &D::NumDiasPagados),
        BindField("Departamento", &D::Departamento),
        BindField("CLABE", &D::CLABE),
        BindField("Banco", &D::Banco),
        BindField("FechaIngreso", &D::FechaIngreso),
        BindField("Antiguedad", &D::Antiguedad),
        BindField("Puesto", &D::Puesto),
        BindField("TipoContrato", &D::TipoContrato),
        BindField("TipoJornada", &D::TipoJornada),
        BindField("PeriodicidadPago", &D::PeriodicidadPago),
        BindField("SalarioBaseCotApor", &D::SalarioBaseCotApor),
        BindField("RiesgoPuesto", &D::RiesgoPuesto),
        BindField("SalarioDiarioIntegrado", &D::SalarioDiarioIntegrado),
        BindField("ConceptoCantidad", &D::ConceptoCantidad),
        BindField("ConceptoUnidadDeMedida", &D::ConceptoUnidadDeMedida),
        BindField("ConceptoCodigo", &D::ConceptoCodigo),
        BindField("ConceptoDescription", &D::ConceptoDescription),
        BindField("Moneda", &D::Moneda),
        BindField("SubTotal", &D::SubTotal),
        BindField("Total", &D::Total),
        BindField("Descuento", &D::Descuento),
        BindField("TotalPercepciones", &D::TotalPercepciones),
        BindField("TotalPercepcionesGravado", &D::TotalPercepcionesGravado),
        BindField("TotalPercepcionesExento", &D::TotalPercepcionesExento),
        BindField("TotalDeduccionesGravado", &D::TotalDeduccionesGravado),
        BindField("TotalDeduccionesExento", &D::TotalDeduccionesExento),
        BindField("TotalIncapacidades", &D::TotalIncapacidades),
        BindField("TotalHorasExtras", &D::TotalHorasExtras),
        BindField("NoCertificado", &D::NoCertificado),
        BindField("FechaExpedicion", &D::FechaExpedicion),
        BindField("TipoDeComprobanteSAT", &D::TipoDeComprobanteSAT),
        BindField("AddendaMLtipoDocumento", &D::AddendaMLtipoDocumento),
        BindField("AddendaMLvalor1C", &D::AddendaMLvalor1C),
        BindField("AddendaMLnumeroConector", &D::AddendaMLnumeroConector),
        BindField("AddendaMLnumeroDocumentos", &D::AddendaMLnumeroDocumentos),
        BindField("Custom1", &D::Custom1),
        BindField("Custom2", &D::Custom2),
        BindField("Custom3", &D::Custom3),
        BindField("Custom4", &D::Custom4),
        BindField("Custom5", &D::Custom5),
        BindField("Custom6", &D::Custom6),
        BindField("Custom7", &D::Custom7),
        BindField("Custom8", &D::Custom8),
        BindField("Custom9", &D::Custom9),
        BindField("Custom10", &D::Custom10),
        BindField("xsi", &D::xsi),
        BindField("xmlns", &D::xmlns),
        BindField("CFDFileXML", &D::CFDFileXML),
        BindField("NumDecimalesPUnitario", &D::NumDecimalesPUnitario),
        BindField("NumDecimalesMoneda", &D::NumDecimalesMoneda),
        BindField("NumDecimalesConceptos", &D::NumDecimalesConceptos),
    };
    // The reference stays valid until the program ends, since the vector is static and const.
    // Callers may keep it and need no copy.
    return fields;
}

namespace {

// A text property with its own read and write (the RFCs).
bool V32TextProperty(const std::string& name, const char* property, int callKind, std::vector<Variant>& args,
                     std::string (D::*get)(), void (D::*set)(const std::string&), D& self, Variant& result) {
    // False means only that the name is not this property, and result is left untouched, so the ||
    // chain in InvokeMember goes on to the next candidate. Once the name matches, the function
    // either answers True or raises.
    if (!SameMemberName(name, property)) return false;
    // callKind is a set of bits, so either write bit is enough, and Let and Set do the same for a
    // text. A call that carried both a read and a write bit would be taken as a write. Whatever
    // has neither write bit, Method included, is taken as a read further down.
    if (callKind & (vbcall::Let | vbcall::Set)) {
        // A write needs its value in args[0]; this check also keeps the next line from indexing an
        // empty vector. Further arguments are ignored. The value is converted to text before the
        // setter runs, so a conversion that raises leaves the stored RFC as it was.
        if (args.empty()) RaiseError(vberr::InvalidProcedureCall);
        (self.*set)(CStr(args[0]));
        // A write answers Empty, but the function still returns True: the True says the member was
        // found, not that there is a value to read. Writing "" is accepted and brings the fallback
        // back, so the next read gives the RFC of the document's XML again.
        result = Variant();
        return true;
    }
    // Reads through the accessor, not the stored text, so a late-bound caller sees the same
    // fallback as a typed one. The read is therefore not free of effects: with no RFC stored and
    // no reader yet, it creates the document's XMLDocument.
    result = Variant((self.*get)());
    return true;
}

} // namespace

// Resolves a name in three stages: plain fields from the table, then the object fields and RFCs
// with their accessors, then the operations by a run of name tests. The first match answers and
// ends the search. Reading "RFCEmisor", for example, misses the table, the ten object fields and
// RFCReceptor, and is answered by the last link of the chain. There is no catch here, so an error
// raised by an accessor or an operation reaches the late-bound caller as it is.
Variant clsDocument::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    // Starts Empty and is filled by whichever helper recognises the name. The operations further
    // down do not use it; they return their own Variant.
    Variant result;
    // The table entry does both the reading and the writing, according to callKind. A false answer
    // means that the name is no plain field, and nothing has been done yet.
    if (InvokeField(*this, clsDocumentFieldBindings(), name, callKind, args, result)) return result;

    // The || chain stops at the first helper that knows the name, so at most one member is touched
    // per call. Each object field is handed its pair of accessors, not its private pointer, which
    // keeps the create-on-first-read rule in one place. The template argument is the class the
    // field holds and must agree with the accessor pair beside it. A new object field needs a link
    // here, as the field table cannot hold it.
    if (DocumentObjectField<cfdi32::XMLDocument>(name, "XMLDocument", callKind, args, &D::XMLDocument, &D::SetXMLDocument,
                                            *this, result) ||
        DocumentObjectField<DocTaxes>(name, "ImpuestosRetenidos", callKind, args, &D::ImpuestosRetenidos,
                                 &D::SetImpuestosRetenidos, *this, result) ||
        DocumentObjectField<DocTaxes>(name, "ImpuestosTrasladados", callKind, args, &D::ImpuestosTrasladados,
                                 &D::SetImpuestosTrasladados, *this, result) ||
        DocumentObjectField<clsHorasExtrasDocumentItems>(name, "HorasExtrasDocumentItems", callKind, args,
                                                    &D::HorasExtrasDocumentItems, &D::SetHorasExtrasDocumentItems,
                                                    *this, result) ||
        DocumentObjectField<clsIncapacidadesDocumentItems>(name, "IncapacidadesDocumentItems", callKind, args,
                                                      &D::IncapacidadesDocumentItems,
                                                      &D::SetIncapacidadesDocumentItems, *this, result) ||
        DocumentObjectField<clsDeduccionesDocumentItems>(name, "DeduccionesDocumentItems", callKind, args,
                                                    &D::DeduccionesDocumentItems, &D::SetDeduccionesDocumentItems,
                                                    *this, result) ||
        DocumentObjectField<clsPercepcionesDocumentItems>(name, "PercepcionesDocumentItems", callKind, args,
                                                     &D::PercepcionesDocumentItems,
                                                     &D::SetPercepcionesDocumentItems, *this, result) ||
        DocumentObjectField<clsDocumentItems>(name, "DocumentItems", callKind, args, &D::DocumentItems,
                                         &D::SetDocumentItems, *this, result) ||
        DocumentObjectField<clsDocumentDiscounts>(name, "DocumentDiscounts", callKind, args, &D::DocumentDiscounts,
                                             &D::SetDocumentDiscounts, *this, result) ||
        DocumentObjectField<clsBankAccounts>(name, "BankAccounts", callKind, args, &D::BankAccounts, &D::SetBankAccounts,
                                        *this, result) ||
        V32TextProperty(name, "RFCReceptor", callKind, args, &D::RFCReceptor, &D::SetRFCReceptor, *this, result) ||
        V32TextProperty(name, "RFCEmisor", callKind, args, &D::RFCEmisor, &D::SetRFCEmisor, *this, result))
        return result;

    // From here on only operations are left, and they can be called but not assigned to. Without
    // this test, a late-bound assignment such as Save = 1 would match the name below and run Save.
    // Get is let through beside Method, since a late-bound call whose result is used can arrive as
    // either or as both. An assignment to an unknown name also ends here, with the error but
    // without the member's name in it.
    if ((callKind & (vbcall::Method | vbcall::Get)) == 0) RaiseError(vberr::ObjectDoesntSupport);
    // Compares with the same SameMemberName as the RFC properties, so names follow one matching
    // rule in both places. It captures name by reference and is meant for use within this call
    // only.
    auto is = [&](const char* member) { return SameMemberName(name, member); };
    // The stated return type matters: it hands out the caller's own Variant. Left to deduction,
    // the lambda would return a copy.
    auto arg = [&](std::size_t i) -> Variant& {
        // Checks a required argument at the moment it is asked for, counting from 0: with two
        // arguments given, arg(2) finds 2 >= 2 and raises. Since arguments are evaluated before
        // the call they belong to, the operation has not started when this raises.
        if (i >= args.size()) RaiseError(vberr::InvalidProcedureCall);
        return args[i];
    };

    // Returned as it comes, because Value already gives a Variant. An unknown name behaves
    // differently on the two roads: asked through Value it shows a message and gives Empty, while
    // asked directly as a member it raises.
    if (is("Value")) return Value(Str(arg(0)));
    if (is("SetAction")) {
        // The action name is optional, so this must be tested before arg(0), which would raise.
        // The comma runs the void call first and then gives an Empty Variant as the answer; the
        // other operations without a result use the same form.
        if (args.empty()) return SetAction(), Variant();
        std::string text = Str(arg(0));
        SetAction(text);
        return Variant();
    }
    if (is("GetXML")) return Variant(GetXML());
    if (is("GetXMLCustom")) return Variant(GetXMLCustom());
    if (is("GetXMLStandard")) return Variant(GetXMLStandard());
    // The checks differ in what counts as success. ValidData and CheckAddendaMandatoryFieldsOK
    // give a text that is "" when all is well, while ObtieneComplemento gives True. A late-bound
    // caller must test for an empty text in the first two and not treat the answer as a yes or no.
    if (is("ValidData")) return Variant(ValidData());
    if (is("ObtieneComplemento")) return Variant(ObtieneComplemento());
    if (is("CheckAddendaMandatoryFieldsOK")) return Variant(CheckAddendaMandatoryFieldsOK());
    if (is("DocumentTypeName")) return Variant(DocumentTypeName());
    if (is("GetTipoDeComprobante")) return Variant(GetTipoDeComprobante());
    // The caller gets Empty whether or not the saving worked, since Save shows its errors instead
    // of raising them. A caller cannot tell success from the answer of this call.
    if (is("Save")) return Save(), Variant();
    // Nothing in this function holds the operations to an order. Sellar works on the text already
    // in XML, so a late-bound caller has to produce it first, for instance with GetXML, and to
    // seal before it asks for the stamp. Each step answers True or False, and the caller must look
    // at it before going on.
    if (is("Sellar")) return Variant(Sellar());
    if (is("WSTimbrar")) return Variant(WSTimbrar());
    if (is("WSCancelar")) return Variant(WSCancelar());
    if (is("LoadBasicInformation")) return LoadBasicInformation(), Variant();
    // Unlike Save, this one raises when the text does not parse or the file cannot be written, and
    // the error passes straight through to the late-bound caller. Empty here does mean that the
    // file was written.
    if (is("SaveXMLFile")) return SaveXMLFile(), Variant();
    if (is("RetrieveAllFilesFromCorvantaServer")) return Variant(RetrieveAllFilesFromCorvantaServer());
    if (is("OpenDocument")) {
        // OpenDocument takes its extension by reference and may change it, so it needs a
        // std::string variable of its own; a Variant or a temporary could not be bound to it.
        std::string extension = Str(arg(0));
        Variant answer(OpenDocument(extension));
        // Copies the extension back so that the late-bound caller sees what a typed caller would
        // see in its variable: if "PDF" became "pdf" inside, args[0] now holds "pdf". The index is
        // safe to use because arg(0) above has already checked it. When OpenDocument raises, this
        // line is not reached and the argument keeps its old value.
        args[0] = Variant(extension);
        return answer;
    }
    if (is("SendByMail")) {
        // Both arguments are optional. The size is tested first, so args[0] is not touched in an
        // empty vector, and an argument left Empty counts as False. With no arguments the call
        // becomes SendByMail(false, Variant(false)); with Empty and True it becomes
        // SendByMail(false, True).
        const bool force = args.size() > 0 && !args[0].IsEmpty() ? CBool(args[0]) : false;
        // The second argument is passed on without conversion, even when it is Empty, so
        // SendByMail itself decides what it means. The conditional expression yields a copy, which
        // leaves the caller's own argument unchanged.
        return Variant(SendByMail(force, args.size() > 1 ? args[1] : Variant(false)));
    }
    if (is("ExecuteActionsAfterProcess")) return ExecuteActionsAfterProcess(), Variant();
    // Since no folio is reserved, two calls made before a document is saved can give the same one.
    if (is("GetNextFolio")) return Variant(GetNextFolio());
    if (is("GetNextFolioPerDocumentType")) return Variant(GetNextFolioPerDocumentType());
    if (is("GetNextFolioConsecutive")) return Variant(GetNextFolioConsecutive());
    // Needs no wrapping, as it already returns a Variant, whereas the other three folio operations
    // return text. A caller should not count on the answer being a string here.
    if (is("GetNextFolioSQLServer")) return GetNextFolioSQLServer();
    if (is("GetQRCode")) return Variant(GetQRCode());
    // This is a question with a visible effect: a False answer comes with a message to the user.
    // It is a separate operation from WSCancelar, and this function does not call one on behalf of
    // the other.
    if (is("CanCancel")) return Variant(CanCancel());
    if (is("RetrieveServerStatus")) return RetrieveServerStatus(), Variant();
    if (is("GetDocRecordset")) {
        // All three ids are required and are given in the order module, print format, document.
        // They are checked and converted before GetDocRecordset starts, in no guaranteed order
        // among themselves, so a call with two arguments raises without any query having been
        // made.
        RecordsetRef rs = GetDocRecordset(static_cast<int32_t>(CLng(arg(0))), static_cast<int32_t>(CLng(arg(1))),
                                          static_cast<int32_t>(CLng(arg(2))));
        // A missing recordset is answered as Nothing and not as Empty, so the caller still
        // receives an object value and can test it with Is Nothing.
        return rs ? Variant(ObjectRef(rs)) : Variant::Nothing();
    }
    // Reached when a read or a call matched no field, property or operation. The text carries the
    // requested name, for example "clsDocument no tiene el miembro Foo", which is how a misspelt
    // name in a script is found. RaiseError does not come back, so no return follows. A new
    // operation needs its own test above this line.
    RaiseError(vberr::ObjectDoesntSupport, "clsDocument no tiene el miembro " + name);
}

// Has to run before a caller asks for either class by name. It is static because no document
// exists at that point; it only stores the two factories and creates nothing itself.
void clsDocument::Register() {
    // The factory runs at each creation and makes a new object, so two documents created by name
    // share no fields.
    RegisterClass("Fiscora.clsDocument", [] { return ObjectRef(std::make_shared<clsDocument>()); });
    // Makes a reader that stands alone and belongs to no document until it is assigned to a
    // document's XMLDocument property. The cfdi32 qualifier is needed, because inside clsDocument
    // the bare name XMLDocument means the accessor function.
    RegisterClass("Fiscora.XMLDocument", [] { return ObjectRef(std::make_shared<cfdi32::XMLDocument>()); });
}

} // namespace fiscora
