// Field access by name for the 3.2 layout templates: `Value` answers a fixed
// list of the record's field names (compared in capitals), each with its
// field's type, plus the RFC properties with their fallback, the issuer
// locality the record does not keep, and two payroll sums.
#include "cfdi_v32/clsDocument.h"

#include "cfdi_v32/clsDocumentFields.h"
#include "core/common/modMain.h"
#include "model/FieldLookup.h"

#include <functional>
#include <unordered_map>

namespace fiscora {

namespace {

// The record fields a template may name: texts, 16-bit integers, the
// Boolean and the doubles, in the record's order within each kind. Keys,
// state, the XML texts, the stamp answer and the host objects are left out.
const char* const kV32TemplateFieldNames[] = {
    "Cliente", "TipoDeComprobante", "RazonSocialEmisor", "Serial", "Folio", "NumeroInterno", "LugarExpedicion",
    "NumCtaPago", "EmisorDomicilioFiscalCalle", "EmisorDomicilioFiscalNumeroExterior",
    "EmisorDomicilioFiscalNumeroInterior", "EmisorDomicilioFiscalColonia", "EmisorDomicilioFiscalCodigoColonia",
    "EmisorDomicilioFiscalMunicipio", "EmisorDomicilioFiscalCodigoMunicipio", "EmisorDomicilioFiscalEstado",
    "EmisorDomicilioFiscalCodigoEstado", "EmisorDomicilioFiscalPais", "EmisorDomicilioFiscalCodigoPais",
    "EmisorDomicilioFiscalCodigoPostal", "EmisorDomicilioEmisionCalle", "EmisorDomicilioEmisionNumeroExterior",
    "EmisorDomicilioEmisionNumeroInterior", "EmisorDomicilioEmisionColonia", "EmisorDomicilioEmisionCodigoColonia",
    "EmisorDomicilioEmisionMunicipio", "EmisorDomicilioEmisionCodigoMunicipio", "EmisorDomicilioEmisionEstado",
    "EmisorDomicilioEmisionCodigoEstado", "EmisorDomicilioEmisionPais", "EmisorDomicilioEmisionCodigoPais",
    "EmisorDomicilioEmisionCodigoPostal", "EmisorRegimenFiscal", "CdgPaisReceptor", "NombreReceptor",
    "ReceptorDomicilioFiscalCalle", "ReceptorDomicilioFiscalNumeroExterior", "ReceptorDomicilioFiscalNumeroInterior",
    "ReceptorDomicilioFiscalColonia", "ReceptorDomicilioFiscalCodigoColonia", "ReceptorDomicilioFiscalMunicipio",
    "ReceptorDomicilioFiscalCodigoMunicipio", "ReceptorDomicilioFiscalEstado", "ReceptorDomicilioFiscalCodigoEstado",
    "ReceptorDomicilioFiscalPais", "ReceptorDomicilioFiscalCodigoPais", "ReceptorDomicilioFiscalCodigoPostal",
    "ReceptorDomicilioFiscalLocalidad", "TotalesMoneda", "TotalesSubTotalBruto", "TotalesSubTotal",
    "TotalesDescuentoMonto", "TotalDescuentoServicio", "TotalesTotal", "TotalesTotalEnLetra",
    "TotalesTotalEnLetraWalmart", "TotalesFormaDePago", "ComprobanteExTextoDeCabecera", "Sucursal",
    "ComprobanteExVendedor", "ComprobanteExNumeroOrdenDeVenta", "ComprobanteExTerminosDePago",
    "ComprobanteExTextoDePie", "ComprobanteExEmailContacto1", "ComprobanteExContactoDeCobranzaNombre",
    "ComprobanteExContactoDeCobranzaEmail", "ComprobanteExMetodoDePago", "ComprobanteExSenderID",
    "ComprobanteExReceiverID", "ComprobanteExFechaOrdenDeCompra", "ComprobanteExDivision",
    "ComprobanteExNumeroDeProveedor", "ComprobanteExNumeroOrdenDeCompra", "ComprobanteExLugarDeEntregaEntradaNumero",
    "ComprobanteExLugarDeEntregaRemisionNumero", "ComprobanteExEmailCobranza", "GLNExpedicion",
    "ComprobanteExDatosDeEmbarqueLugarNombre", "GLNPrincipal", "GLNEntrega", "ComprobanteExSubAddenda1",
    "ComprobanteExDatosDeEmbarqueLugarCodigo", "ComprobanteExDatosDeEmbarqueLugarCodigo2",
    "ComprobanteExDatosDeEmbarqueRemisionNumero", "ComprobanteExDatosDeEmbarqueRemisionFecha",
    "ComprobanteExDatosDeEmbarqueCita", "ComprobanteExDatosDeEmbarqueFechaDeEntrega",
    "ComprobanteExSorianaTipoBulto", "ComprobanteExSorianaCantidadBultos", "ComprobanteExDomicilioEmbarqueCalle",
    "ComprobanteExDomicilioEmbarqueNumeroExterior", "ComprobanteExDomicilioEmbarqueNumeroInterior",
    "ComprobanteExDomicilioEmbarqueColonia", "ComprobanteExDomicilioEmbarqueMunicipio",
    "ComprobanteExDomicilioEmbarqueEstado", "ComprobanteExDomicilioEmbarquePais",
    "ComprobanteExDomicilioEmbarqueCodigoPostal", "noCertificado", "NoCertificado", "FechaExpedicion",
    "TipoDeComprobanteSAT", "AddendaPepsiCoIdSolicitudPago", "AddendaPepsiCoIdRecepcion", "AddendaPepsiCoReferencia",
    "TotalImpuestosRetenidos", "TotalImpuestosTrasladados", "MetodoDePago", "SubTotal", "Descuento", "TipoDeCambio",
    "Moneda", "Total", "ConceptoCantidad", "ConceptoUnidadDeMedida", "ConceptoCodigo", "ConceptoDescription",
    "TotalPercepciones", "TotalIncapacidades", "TotalHorasExtras", "EmisorRegistroPatronal", "ReceptorNumEmpleado",
    "ReceptorCURP", "ReceptorTipoRegimen", "ReceptorNumSeguridadSocial", "FechaPago", "FechaInicial", "FechaFinal",
    "NumDiasPagados", "Departamento", "CLABE", "Banco", "FechaIngreso", "Antiguedad", "Puesto", "TipoContrato",
    "TipoJornada", "PeriodicidadPago", "SalarioBaseCotApor", "RiesgoPuesto", "SalarioDiarioIntegrado",
    "TotalPercepcionesGravado", "TotalPercepcionesExento", "TotalDeduccionesGravado", "TotalDeduccionesExento",
    "Custom1", "Custom2", "Custom3", "Custom4", "Custom5", "Custom6", "Custom7", "Custom8", "Custom9", "Custom10",
    "EmisorDomicilioFiscal", "FormOfPaymentPartialityNbr", "FormOfPaymentPartialityTotal", "MostrarDireccionEntrega",
    "CantidadCuentas", "CountImpuestosTrasladados", "FormOfPaymentPartialities", "TotalesTipoDeCambioVenta",
    "TotalesImpuestoIVABase0", "TotalesImpuestoIVAMonto0", "TotalesImpuestoIVABase11", "TotalesImpuestoIVAMonto11",
    "TotalesImpuestoIVABase16", "TotalesImpuestoIVAMonto16", "TotalesImpuestoIVARetenidoBase7_3",
    "TotalesImpuestoIVARetenidoMonto7_3", "TotalesImpuestoIVARetenidoBase10_6",
    "TotalesImpuestoIVARetenidoMonto10_6", "TotalesImpuestoIVARetenidoBase11", "TotalesImpuestoIVARetenidoMonto11",
    "TotalesImpuestoIVARetenidoBase16", "TotalesImpuestoIVARetenidoMonto16", "TotalesImpuestoIVARetenidoBase4",
    "TotalesImpuestoIVARetenidoMonto4", "TotalesImpuestoIVARetenidoBase5", "TotalesImpuestoIVARetenidoMonto5",
    "TotalesImpuestoIVARetenidoBase10", "TotalesImpuestoIVARetenidoMonto10", "TotalesImpuestoISRRetenidoBase10",
    "TotalesImpuestoISRRetenidoMonto10", "TotalesImpuestoISRRetenidoBase16", "TotalesImpuestoISRRetenidoMonto16",
    "TotalesImpuestoIEPSBase", "TotalesImpuestoIEPSTasa", "TotalesImpuestoIEPSMonto",
    "TotalesImpuestoRetenidoLocalBase", "TotalesImpuestoRetenidoLocalTasa", "TotalesImpuestoRetenidoLocalMonto",
    "TotalesImpuestoTrasladoLocalBase", "TotalesImpuestoTrasladoLocalTasa", "TotalesImpuestoTrasladoLocalMonto",
    "TotalTrasladosFederales", "TotalIVATrasladado", "TotalIEPSTrasladado", "TotalImpuestoRetenidoLocal",
    "TotalImpuestoTrasladoLocal", "TotalRetencionesFederales", "TotalISRRetenido", "TotalIVARetenido",
};

// Folds a name to capitals for use as a table key, so "Folio", "folio" and "FOLIO" all become
// "FOLIO". Only the letters a to z change; digits, underscores and the bytes of accented letters
// stay as they are, whatever the locale. The table's keys and the name asked for must both go
// through this same folding, or a lookup misses.
std::string V32UpperName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

using V32Getter = std::function<Variant(clsDocument&)>;

// The sum of two payroll amounts stored as texts (a blank or non-numeric
// text counts as 0).
Variant V32SumOfTexts(const std::string& a, const std::string& b) {
    Variant first(a);
    Variant second(b);
    // Each text is normalized on its own before anything is added, so a blank in one amount does
    // not spoil the other.
    const Variant x = NormalizeNumber(first);
    const Variant y = NormalizeNumber(second);
    // An Empty result is tested for before CDbl and stands for 0.0. With "1500.50" and a blank
    // text the sum is 1500.5 + 0.0 = 1500.5.
    const double sum = (x.IsEmpty() ? 0.0 : CDbl(x)) + (y.IsEmpty() ? 0.0 : CDbl(y));
    // The answer is a double, although both amounts are kept as texts. It is not rounded or
    // formatted here, so a template that needs two decimals has to format it.
    return Variant(sum);
}

// Builds the map from capitalized name to getter on the first call, then returns that same map for
// every document. This works because no getter holds a document: each receives one as its argument
// when it is called. A getter that captured a document would answer for the wrong one, or for one
// already gone.
const std::unordered_map<std::string, V32Getter>& V32ValueTable() {
    static const std::unordered_map<std::string, V32Getter> table = [] {
        std::unordered_map<std::string, V32Getter> t;
        // The walk goes over the record's bindings and keeps those named in the list above. A
        // listed name that has no binding therefore gets no entry and raises no error here; it
        // shows only later, when Value reports it as not found. A new template field needs both a
        // binding and a place in the list.
        for (const auto& binding : clsDocumentFieldBindings()) {
            const std::string upper = V32UpperName(binding.name);
            for (const char* name : kV32TemplateFieldNames) {
                // Both sides are folded, so the list's "noCertificado" and "NoCertificado" are one
                // name here, NOCERTIFICADO.
                if (V32UpperName(name) != upper) continue;
                // emplace leaves an existing key alone. If two bindings differ only in case, the
                // one that comes first in clsDocumentFieldBindings answers for both spellings. The
                // getter is copied into the lambda, so the entry does not refer back to the loop's
                // binding.
                t.emplace(upper, [get = binding.get](clsDocument& d) { return get(d); });
                break;
            }
        }
        // The five entries from here on are computed and not read from a listed field. Their keys
        // must be typed in capitals, since Value searches with the folded name. None of them is in
        // the list above; if one were added there and had a binding, the loop's entry would
        // already hold the key and the emplace here would do nothing.
        t.emplace("RFCEMISOR", [](clsDocument& d) { return Variant(d.RFCEmisor()); });
        t.emplace("RFCRECEPTOR", [](clsDocument& d) { return Variant(d.RFCReceptor()); });
        // Having an entry makes this name known: a template that asks for it gets an Empty value,
        // without the not-found report that a missing key would cause.
        t.emplace("EMISORDOMICILIOFISCALLOCALIDAD", [](clsDocument&) { return Variant(); });
        // Answered as the sum of the two amounts, never as the two texts run together.
        t.emplace("TOTALPERCEPCIONESGRAVADOEXENTO", [](clsDocument& d) {
            // Taxed "800.00" and exempt "200.00" give 1000, where joining the texts would give
            // "800.00200.00".
            return V32SumOfTexts(d.TotalPercepcionesGravado, d.TotalPercepcionesExento);
        });
        // Added up from its taxed and exempt parts at each call, so it follows any change to those
        // two fields.
        t.emplace("TOTALDEDUCCIONES", [](clsDocument& d) {
            return V32SumOfTexts(d.TotalDeduccionesExento, d.TotalDeduccionesGravado);
        });
        return t;
    }();
    return table;
}

} // namespace

// Looks the folded name up in the shared table and runs the getter found on this document. The
// value is read at the time of the call, so a template sees the fields as they stand then.
Variant clsDocument::Value(const std::string& FieldName) {
    const auto& table = V32ValueTable();
    auto it = table.find(V32UpperName(FieldName));
    if (it != table.end()) return it->second(*this);
    // The name is reported as the caller wrote it, not in its folded form, which keeps the
    // template's own spelling in the report. If the report returns, the answer is Empty, the same
    // value the issuer locality gives, so a caller cannot tell the two cases apart by the result
    // alone.
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
