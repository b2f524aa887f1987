// The CFDI 4.0 text of a transfer (document type 44) that will carry the
// Carta Porte complement: no amounts, no taxes, currency "XXX" unless the
// customer's complement is Comercio Exterior 2.0. The complement itself is
// inserted later by ObtieneComplemento.
#include "cfdi_v40/clsDocument40.h"

#include "core/WriterChecks.h"

#include "core/modMain.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPartes33.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

bool clsDocument40::HasCartaPorteComplement() {
    bool found = false;
    try {
        auto engine = HostEngine();
        int16_t definition =
            CInt(engine->Dlookupvalue("AddendaDefinicionID", "orgCustomer",
                                      "DeletedOn is Null AND BusinessEntityID=" + std::to_string(businessEntityID) +
                                          " AND OwnedBusinessEntityID=" +
                                          std::to_string(engine->OwnedBusinessEntityID())));
        if (definition == 0) {
            Variant module = engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(DocumentID));
            definition = CInt(engine->Dlookupvalue("DefaultComplementoID", "engDRLGridProperties",
                                                   "ModuleID=" + std::to_string(CLng(module))));
            if (definition == 0) return false;
        }
        auto layer = engine->DataLayer();
        RecordsetRef rs = layer->GetRecordset(
            "SELECT [XML] FROM engAddendaDefinicion WHERE DeletedOn IS NULL AND Activado <> 0 AND TipoModeloID = 2 "
            "AND AddendaDefinicionID = " +
            std::to_string(definition));
        try {
            if (rs && !rs->Eof()) {
                const std::string xml = Str(rs->Value("XML"));
                found = xml.find("ObtenerCadena{Transport.XMLComplemento}") != std::string::npos ||
                        xml.find("ObtenerCadena{TransportV3.XMLComplemento}") != std::string::npos;
            }
        } catch (...) {
            layer->Dispose(rs);
            throw;
        }
        layer->Dispose(rs);
    } catch (const std::exception&) {
        ShowMessage("Error al verificar existencia de complemento de carta porte en documento",
                    MessageKind::Information, "Aviso");
    }
    return found;
}

std::string clsDocument40::GetXMLCartaPorte() {
    auto A = [this](const std::string& name, const Variant& value, bool emit = true) {
        return BuildAttribute(name, value, emit);
    };
    std::string t;
    t.reserve(4096);
    t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    t += "<cfdi:Comprobante";
    t += " xsi:schemaLocation=\"http://www.sat.gob.mx/cfd/4 http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd";
    if (!xsi.empty()) t += " " + xsi;
    t += "\"";
    t += " xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"";
    t += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";
    t += xmlns;

    // A transfer carries no currency unless the customer's complement is
    // Comercio Exterior 2.0.
    if (!HasComercioExterior20(businessEntityID, DocumentID)) Moneda = "XXX";

    t += A("Version", Variant("4.0"));
    t += A("Serie", Variant(Serie));
    t += A("Folio", Variant(Folio));
    t += A("Fecha", Variant(Fecha));
    t += A("Sello", Variant("Sello"));
    t += A("NoCertificado", Variant(NoCertificado));
    t += A("Certificado", Variant("Certificado"));
    t += A("SubTotal", Variant("0"));
    t += A("Moneda", Variant(Moneda));
    t += A("TipoCambio", Variant(PlainNumberText(TipoCambio)), Moneda != "XXX");
    t += A("Total", Variant("0"));
    t += A("TipoDeComprobante", Variant(TipoDeComprobante));
    t += A("Exportacion", Variant(CFDIExportacion));
    t += A("LugarExpedicion", Variant(LugarExpedicion));
    t += A("Confirmacion", Variant(Confirmacion));
    t += ">";

    t += CfdiRelacionadosGroups();

    // Names are escaped by BuildAttribute in the text only; the fields keep
    // the names as loaded.
    t += "<cfdi:Emisor ";
    t += A("Rfc", Variant(UCase(Emisor_RFC)));
    t += A("Nombre", Variant(Emisor_Nombre));
    t += A("RegimenFiscal", Variant(Emisor_RegimenFiscal));
    t += "/>";

    t += "<cfdi:Receptor ";
    t += A("Rfc", Variant(UCase(Receptor_RFC)));
    t += A("Nombre", Variant(Receptor_Nombre));
    t += A("DomicilioFiscalReceptor", Variant(DomicilioFiscalReceptor));
    t += A("RegimenFiscalReceptor", Variant(RegimenFiscalReceptor));
    t += A("ResidenciaFiscal", Variant(Receptor_ResidenciaFiscal));
    t += A("NumRegIdTrib", Variant(Receptor_NumRegIdTrib));
    {
        // All three are evaluated every time (the complement check reports its
        // own failure).
        const bool sameRfc = Receptor_RFC == Emisor_RFC;
        const bool cartaPorte = HasCartaPorteComplement();
        auto engine = HostEngine();
        const Variant entityType =
            engine->Dlookupvalue("BusinessEntityTypeID", "orgBusinessEntity",
                                 "DeletedOn is Null AND BusinessEntityID=" +
                                     std::to_string(engine->OwnedBusinessEntityID()));
        const bool ownedType1 = !entityType.IsNull() && IsNumeric(entityType) && CDbl(entityType) == 1.0;
        if (sameRfc && cartaPorte && ownedType1) Receptor_UsoCFDI = "S01";
    }
    t += A("UsoCFDI", Variant(Receptor_UsoCFDI));
    t += "/>";

    const bool foreignTrade = xmlns.find("xmlns:cce20") != std::string::npos;
    t += "<cfdi:Conceptos>";
    for (const auto& it : *DocumentItems()) {
        std::string c;
        c += "    <cfdi:Concepto";
        c += A("ClaveProdServ", Variant(it->Concepto_ClaveProdServ));
        c += A("NoIdentificacion", Variant(it->Concepto_NoIdentificacion));
        c += A("Cantidad", Variant(FormatTextNumber(it->Concepto_Cantidad, 4)));
        c += A("ClaveUnidad", Variant(it->Concepto_ClaveUnidad));
        c += A("ObjetoImp", Variant("01"));
        c += A("Unidad", Variant(it->Concepto_Unidad));
        c += A("Descripcion", Variant(it->Concepto_Description));
        c += A("ValorUnitario", Variant(it->Concepto_ValorUnitario == 0.0
                                            ? PlainNumberText(0.000001)
                                            : FormatDecimalAmount(it->Concepto_ValorUnitario,
                                                                  AtMostSixDecimals(NumDecimalesPUnitario))));
        // The amount as the host gave it, with no more than the schema's six
        // decimals.
        std::string importe = PlainNumberText(it->Concepto_Importe);
        if (GetDecimalPlaces(importe) > 6) importe = FormatDecimalAmount(it->Concepto_Importe, 6);
        c += A("Importe", Variant(importe));
        c += A("Descuento",
               Variant(FormatDecimalAmount(it->Concepto_DescuentoMonto, AtMostSixDecimals(NumDecimalesConceptos))),
               it->Concepto_DescuentoMonto != 0.0);
        c += ">";
        if (!foreignTrade) {
            if (!it->Concepto_InformacionAduanera_NumeroPedimento.empty())
                c += "         <cfdi:InformacionAduanera" +
                     A("NumeroPedimento", Variant(it->Concepto_InformacionAduanera_NumeroPedimento)) + "/>";
            if (!it->Concepto_CuentaPredial_Numero.empty())
                c += "         <cfdi:CuentaPredial" + A("Numero", Variant(it->Concepto_CuentaPredial_Numero)) + "/>";
        }
        c += ConceptComplementAndParts(*it);
        c += "    </cfdi:Concepto>";
        t += c;
    }
    t += "</cfdi:Conceptos>";
    t += "<cfdi:Complemento/>";
    t += "</cfdi:Comprobante>";
    return FinishText(t);
}

} // namespace fiscora
