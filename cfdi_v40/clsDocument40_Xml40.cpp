// The CFDI text of a 4.0 document: the 4.0 layout (GetXMLCFDI40) and, with
// the differences as options, the 3.3 layout (GetXMLCFDI33, in
// clsDocument40_Xml33.cpp). The text is one line built by concatenation;
// every attribute goes through BuildAttribute, which escapes it.
#include "cfdi_v40/clsDocument40.h"

#include "core/WriterChecks.h"

#include "platform/engine/IHostEngine.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPartes33.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"

#include <algorithm>
#include <vector>

namespace fiscora {

namespace {

const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The first year the schema takes in the global information.
constexpr int16_t kFirstGlobalInformationYear = 2019;

// "0.000000" for rates and quotas.
std::string Rate6(double rate) { return FormatFixed(rate, 6); }

// Local taxes travel in the host's collections beside the federal ones;
// they belong to the local-tax complement, never to cfdi:Impuestos.
bool IsLocalTax(const DocTax& t) { return t.LocalTax() != 0 || t.RegionalTaxID() > 0; }

using TaxList = std::vector<std::shared_ptr<DocTax>>;

TaxList FederalTaxes(const DocTaxes& taxes) {
    TaxList out;
    for (const auto& t : taxes)
        if (!IsLocalTax(*t)) out.push_back(t);
    return out;
}

// The collection's total without its local taxes.
double FederalTotal(const DocTaxes& taxes) {
    double total = taxes.TotalAmount();
    for (const auto& t : taxes)
        if (IsLocalTax(*t)) total -= t->Importe();
    return total;
}

// Transfers and withholdings of a line need this many decimals (2 to 6),
// starting from `start`.
int16_t TaxDecimals(const TaxList& taxes, int16_t start) {
    int16_t d = start;
    for (const auto& t : taxes) {
        d = std::max(d, DecimalsNeeded(t->Importe()));
        d = std::max(d, DecimalsNeeded(t->Base()));
    }
    if (d == 0) d = 2;
    if (d > 6) d = 6;
    return d;
}

} // namespace

std::string clsDocument40::CfdiRelacionadosGroups() {
    auto rels = CfdiRelacionados();
    std::string out;
    if (rels->Count() == 0) return out;
    for (const auto& r : *rels) r->Agrupado = false;
    for (const auto& first : *rels) {
        if (first->Agrupado) continue;
        out += "<cfdi:CfdiRelacionados ";
        out += BuildAttribute("TipoRelacion", Variant(first->TipoRelacion));
        out += ">";
        const std::string type = first->TipoRelacion;
        for (const auto& r : *rels) {
            if (r->Agrupado || r->TipoRelacion != type) continue;
            out += "<cfdi:CfdiRelacionado ";
            out += BuildAttribute("UUID", Variant(r->UUID));
            out += "/>";
            r->Agrupado = true;
        }
        out += "</cfdi:CfdiRelacionados>";
        rels->Agrupado = true;
    }
    return out;
}

std::string clsDocument40::WriteComprobante(const LayoutOptions& opt) {
    auto A = [this](const std::string& name, const Variant& value, bool emit = true) {
        return BuildAttribute(name, value, emit);
    };
    const bool global = DocumentType == 82;
    const bool foreignTrade = xmlns.find(opt.foreignTradeMarker) != std::string::npos;
    bool linesWithTaxes = false;

    std::string t;
    t.reserve(4096);
    t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    t += "<cfdi:Comprobante";
    t += " xsi:schemaLocation=\"" + opt.schemaLocation;
    if (!xsi.empty()) t += " " + xsi;
    t += "\"";
    t += " xmlns:cfdi=\"" + opt.cfdiNamespace + "\"";
    t += std::string(" xmlns:xsi=\"") + kXsiNamespace + "\" ";
    t += xmlns;

    t += A("Version", Variant(opt.version));
    t += A("Serie", Variant(Serie));
    t += A("Folio", Variant(Folio));
    t += A("Fecha", Variant(Fecha));
    t += A("Sello", Variant("Sello"));
    t += A("FormaPago", Variant(FormaPago));
    t += A("NoCertificado", Variant(NoCertificado));
    t += A("Certificado", Variant("Certificado"));
    t += A("CondicionesDePago", Variant(CondicionesDePago), !global);
    t += A("SubTotal", Variant(FormatDecimalAmount(SubTotal, NumDecimalesMoneda)));
    t += A("Descuento", Variant(FormatDecimalAmount(Descuento, NumDecimalesMoneda)), Descuento != 0.0);
    t += A("Moneda", Variant(Moneda));
    t += A("TipoCambio", Variant(PlainNumberText(TipoCambio)), Moneda != "XXX");
    t += A("Total", Variant(FormatDecimalAmount(Total, NumDecimalesMoneda)));
    t += A("TipoDeComprobante", Variant(TipoDeComprobante));
    if (opt.cfdi40) t += A("Exportacion", Variant(CFDIExportacion), !global);
    t += A("MetodoPago", Variant(MetodoPago));
    t += A("LugarExpedicion", Variant(LugarExpedicion));
    t += A("Confirmacion", Variant(Confirmacion));
    if (opt.cfdi40) t += A("Exportacion", Variant("01"), global);
    t += ">";

    if (opt.cfdi40 && global && !foreignTrade) {
        // The global information is required as a whole; a period or a year
        // the host left unset has no meaning the writer could supply.
        if (Trim(Periodicidad_InfoGlobal).empty())
            RefuseDocumentField("Periodicidad", "de la informaci\xC3\xB3n global no est\xC3\xA1 definido.",
                                "GetXMLCFDI40");
        if (Trim(Meses_InfoGlobal).empty())
            RefuseDocumentField("Meses", "de la informaci\xC3\xB3n global no est\xC3\xA1 definido.", "GetXMLCFDI40");
        if (Anio_InfoGlobal < kFirstGlobalInformationYear)
            RefuseDocumentField("A\xC3\xB1o",
                                "de la informaci\xC3\xB3n global no es v\xC3\xA1lido (" +
                                    std::to_string(Anio_InfoGlobal) + "): debe ser " +
                                    std::to_string(kFirstGlobalInformationYear) + " o posterior.",
                                "GetXMLCFDI40");
        t += "<cfdi:InformacionGlobal ";
        t += A("Periodicidad", Variant(Periodicidad_InfoGlobal));
        t += A("Meses", Variant(Meses_InfoGlobal));
        t += A("A\xC3\xB1o", Variant(Anio_InfoGlobal));
        t += "/>";
    }

    if (opt.cfdi40) {
        t += CfdiRelacionadosGroups();
    } else {
        auto rels = CfdiRelacionados();
        if (rels->Count() > 0) {
            t += "<cfdi:CfdiRelacionados ";
            t += A("TipoRelacion", Variant(rels->TipoRelacion));
            t += ">";
            for (const auto& r : *rels) {
                t += "<cfdi:CfdiRelacionado ";
                t += A("UUID", Variant(r->UUID));
                t += "/>";
            }
            t += "</cfdi:CfdiRelacionados>";
        }
    }

    t += "<cfdi:Emisor ";
    t += A("Rfc", Variant(UCase(Emisor_RFC)));
    t += A("Nombre", Variant(Emisor_Nombre));
    t += A("RegimenFiscal", Variant(Emisor_RegimenFiscal));
    t += "/>";

    t += "<cfdi:Receptor ";
    t += A("Rfc", Variant(UCase(Receptor_RFC)));
    if (opt.cfdi40) {
        t += A("Nombre", Variant(global ? std::string("PUBLICO EN GENERAL") : Receptor_Nombre));
        t += A("DomicilioFiscalReceptor",
               Variant(Receptor_RFC == "XEXX010101000" ? LugarExpedicion : DomicilioFiscalReceptor));
        t += A("RegimenFiscalReceptor", Variant(RegimenFiscalReceptor));
        t += A("ResidenciaFiscal", Variant(Receptor_ResidenciaFiscal), !global);
        t += A("NumRegIdTrib", Variant(Receptor_NumRegIdTrib), !global);
    } else {
        // The 3.3 receiver has no fiscal address attribute.
        t += A("Nombre", Variant(Receptor_Nombre), !global);
        t += A("ResidenciaFiscal", Variant(Receptor_ResidenciaFiscal), !global);
        t += A("NumRegIdTrib", Variant(Receptor_NumRegIdTrib), !global);
    }
    t += A("UsoCFDI", Variant(Receptor_UsoCFDI));
    t += "/>";

    auto items = DocumentItems();
    const int32_t count = items->Count();
    const bool progress = count > 100;
    auto engine = progress ? HostEngine() : nullptr;
    if (progress)
        engine->ShowFrmStatusActivity("Timbrado Factura No." + Folio + " - Generación del XML",
                                      "Generación de XML...", count, false);

    int16_t conceptDecimals = 0;
    for (const auto& it : *items) {
        conceptDecimals = std::max(conceptDecimals, DecimalsNeeded(it->Concepto_Importe));
        conceptDecimals = std::max(conceptDecimals, DecimalsNeeded(it->Concepto_DescuentoMonto));
    }
    if (conceptDecimals == 0) conceptDecimals = 2;
    // Amounts the host supplies with more decimals are written with the six
    // the schema takes, each rounded once.
    conceptDecimals = AtMostSixDecimals(conceptDecimals);
    const int16_t amountDecimals = AtMostSixDecimals(NumDecimalesConceptos);

    int16_t taxDecimals = 0;
    int32_t counter = 0;
    t += "<cfdi:Conceptos>";
    for (const auto& it : *items) {
        if (progress) {
            ++counter;
            if (counter == count || counter % 100 == 0) {
                bool cancel = false;
                engine->UpdateStatusActivity(std::to_string(counter) + " de " + std::to_string(count) + ": " +
                                                 it->Concepto_Description,
                                             counter, cancel);
            }
        }
        std::string c;
        c += "    <cfdi:Concepto";
        c += A("ClaveProdServ", Variant(it->Concepto_ClaveProdServ));
        c += A("NoIdentificacion", Variant(it->Concepto_NoIdentificacion));
        c += A("Cantidad", Variant(opt.cfdi40 ? FormatTextNumber(it->Concepto_Cantidad, 4) : it->Concepto_Cantidad));
        c += A("ClaveUnidad", Variant(it->Concepto_ClaveUnidad));
        const std::string objetoImp = FormatTextNumber(it->Concepto_ObjetoImpuesto, 0, 2);
        if (opt.cfdi40) c += A("ObjetoImp", Variant(objetoImp));
        c += A("Unidad", Variant(it->Concepto_Unidad), !global);
        c += A("Descripcion", Variant(it->Concepto_Description));
        c += A("ValorUnitario", Variant(FormatDecimalAmount(it->Concepto_ValorUnitario,
                                                            AtMostSixDecimals(NumDecimalesPUnitario))));
        c += A("Importe",
               Variant(FormatTextNumber(FormatDecimalAmount(it->Concepto_Importe, amountDecimals), conceptDecimals)));
        c += A("Descuento",
               Variant(FormatTextNumber(FormatDecimalAmount(it->Concepto_DescuentoMonto, amountDecimals),
                                        conceptDecimals)),
               it->Concepto_DescuentoMonto != 0.0);
        c += ">";

        bool writeTaxes = true;
        if (opt.cfdi40) {
            writeTaxes = objetoImp == "02" || objetoImp == "05" || objetoImp == "06" || objetoImp == "07" ||
                         objetoImp == "08";
            if (writeTaxes) linesWithTaxes = true;
        }
        const TaxList tras = FederalTaxes(*it->ImpuestosTrasladados());
        const TaxList ret = FederalTaxes(*it->ImpuestosRetenidos());
        if (writeTaxes && (!tras.empty() || !ret.empty())) {
            c += "         <cfdi:Impuestos>";
            if (!tras.empty()) {
                c += "             <cfdi:Traslados>";
                taxDecimals = TaxDecimals(tras, taxDecimals);
                for (const auto& tax : tras) {
                    c += "                 <cfdi:Traslado";
                    if (tax->Base() != 0.0) {
                        c += A("Base", Variant(FormatDecimalAmount(tax->Base(), taxDecimals)));
                    } else {
                        tax->SetBase(0.000001);
                        c += A("Base", Variant(FormatDecimalAmount(0.000001, 6)));
                    }
                    c += A("Impuesto", Variant(tax->Impuesto()));
                    c += A("TipoFactor", Variant(tax->TipoFactor()));
                    if (tax->TipoFactor() != "Exento") {
                        c += A("TasaOCuota", Variant(Rate6(tax->TasaOCuota())));
                        double amount = tax->Importe();
                        if (opt.cfdi40 && tax->Impuesto() == "002" && it->IVAImport > 0.0) amount = it->IVAImport;
                        c += A("Importe", Variant(FormatDecimalAmount(amount, taxDecimals)));
                    }
                    c += "/>";
                }
                c += "             </cfdi:Traslados>";
            }
            if (!ret.empty()) {
                c += "             <cfdi:Retenciones>";
                taxDecimals = TaxDecimals(ret, 0);
                for (const auto& tax : ret) {
                    c += "                 <cfdi:Retencion";
                    c += A("Base", Variant(FormatDecimalAmount(tax->Base(), taxDecimals)));
                    c += A("Impuesto", Variant(tax->Impuesto()));
                    c += A("TipoFactor", Variant(tax->TipoFactor()));
                    if (tax->TipoFactor() != "Exento") {
                        c += A("TasaOCuota", Variant(Rate6(tax->TasaOCuota())));
                        c += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), taxDecimals)));
                    }
                    c += "/>";
                }
                c += "             </cfdi:Retenciones>";
            }
            c += "         </cfdi:Impuestos>";
        }

        bool closeNow = false;
        if (opt.cfdi40) {
            auto terceros = it->InformacionTerceros();
            if (!foreignTrade && !terceros->RfcACuentaTerceros.empty()) {
                c += "<cfdi:ACuentaTerceros ";
                c += A("RfcACuentaTerceros", Variant(terceros->RfcACuentaTerceros));
                c += A("NombreACuentaTerceros", Variant(terceros->NombreACuentaTerceros));
                c += A("RegimenFiscalACuentaTerceros", Variant(terceros->RegimenFiscalACuentaTerceros));
                c += A("DomicilioFiscalACuentaTerceros", Variant(terceros->DomicilioFiscalACuentaTerceros));
                c += " />";
            }
            if (!foreignTrade && !global) {
                if (!it->Concepto_InformacionAduanera_NumeroPedimento.empty())
                    c += "         <cfdi:InformacionAduanera" +
                         A("NumeroPedimento", Variant(it->Concepto_InformacionAduanera_NumeroPedimento)) + "/>";
                if (!it->Concepto_CuentaPredial_Numero.empty())
                    c += "         <cfdi:CuentaPredial" + A("Numero", Variant(it->Concepto_CuentaPredial_Numero)) + "/>";
            }
            closeNow = global;
        } else {
            if (!foreignTrade) {
                if (global) closeNow = true;
                else if (!it->Concepto_InformacionAduanera_NumeroPedimento.empty())
                    c += "         <cfdi:InformacionAduanera" +
                         A("NumeroPedimento", Variant(it->Concepto_InformacionAduanera_NumeroPedimento)) + "/>";
            }
            if (!global && !it->Concepto_CuentaPredial_Numero.empty())
                c += "         <cfdi:CuentaPredial" + A("Numero", Variant(it->Concepto_CuentaPredial_Numero)) + "/>";
            if (global) closeNow = true;
        }
        if (!closeNow) c += ConceptComplementAndParts(*it);
        c += "    </cfdi:Concepto>";
        t += c;
    }
    t += "</cfdi:Conceptos>";

    const TaxList docRet = FederalTaxes(*ImpuestosRetenidos());
    TaxList docTras = FederalTaxes(*ImpuestosTrasladados());
    // The 4.0 document lists its transfers with a base; an entry without one
    // is left out, and a group left without entries is not written at all
    // (with the total that goes with it).
    if (opt.cfdi40) {
        TaxList withBase;
        for (const auto& tax : docTras)
            if (tax->Base() > 0.0) withBase.push_back(tax);
        docTras = std::move(withBase);
    }
    const bool anyDocTaxes = !docRet.empty() || !docTras.empty();
    if (anyDocTaxes && (linesWithTaxes || !opt.cfdi40)) {
        t += "<cfdi:Impuestos";
        if (!docRet.empty())
            t += A("TotalImpuestosRetenidos",
                   Variant(FormatDecimalAmount(FederalTotal(*ImpuestosRetenidos()), NumDecimalesMoneda)));
        const std::string totalTras = FormatDecimalAmount(FederalTotal(*ImpuestosTrasladados()), NumDecimalesMoneda);
        if (opt.cfdi40) {
            for (const auto& tax : docTras) {
                if (tax->TipoFactor() == "Exento") continue;
                t += A("TotalImpuestosTrasladados", Variant(totalTras));
                break;
            }
        } else if (!docTras.empty()) {
            t += A("TotalImpuestosTrasladados", Variant(totalTras));
        }
        t += ">";
        if (!docRet.empty()) {
            t += "     <cfdi:Retenciones>";
            for (const auto& tax : docRet) {
                t += "     <cfdi:Retencion";
                t += A("Impuesto", Variant(tax->Impuesto()));
                t += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), NumDecimalesMoneda)));
                t += "/>";
            }
            t += "     </cfdi:Retenciones>";
        }
        if (!docTras.empty()) {
            t += "     <cfdi:Traslados>";
            for (const auto& tax : docTras) {
                t += "     <cfdi:Traslado";
                if (opt.cfdi40) {
                    t += A("Base", Variant(FormatDecimalAmount(tax->Base(), NumDecimalesMoneda)));
                    t += A("Impuesto", Variant(tax->Impuesto()));
                    t += A("TipoFactor", Variant(tax->TipoFactor()));
                    if (tax->TipoFactor() != "Exento") {
                        t += A("TasaOCuota", Variant(Rate6(tax->TasaOCuota())));
                        t += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), NumDecimalesMoneda)));
                    }
                } else {
                    t += A("Impuesto", Variant(tax->Impuesto()));
                    t += A("TipoFactor", Variant(tax->TipoFactor()));
                    t += A("TasaOCuota", Variant(Rate6(tax->TasaOCuota())));
                    t += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), NumDecimalesMoneda)));
                }
                t += "/>";
            }
            t += "     </cfdi:Traslados>";
        }
        t += "</cfdi:Impuestos>";
    }

    t += "<cfdi:Complemento/>";
    t += "</cfdi:Comprobante>";
    if (progress) engine->CloseFrmStatusActivity();
    return FinishText(t);
}

std::string clsDocument40::GetXMLCFDI40() {
    LayoutOptions opt;
    opt.cfdi40 = true;
    opt.version = "4.0";
    opt.cfdiNamespace = "http://www.sat.gob.mx/cfd/4";
    opt.schemaLocation = "http://www.sat.gob.mx/cfd/4 http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd";
    opt.foreignTradeMarker = "xmlns:cce20";
    return WriteComprobante(opt);
}

std::string clsDocument40::FinishText(const std::string& text) {
    auto dom = XmlDocument::Create();
    if (dom->loadXML(text)) {
        XML = dom->xml();
        return text;
    }
    LogText(text);
    ShowMessage("No se pudo cargar el XML para generar el CFDI", MessageKind::Information, "CFDI");
    return {};
}

std::string clsDocument40::ConceptComplementAndParts(clsDocumentItem40& line) const {
    std::string c;
    if (!line.Concepto_ComplementoConcepto.empty())
        c += "         <cfdi:ComplementoConcepto> " + line.Concepto_ComplementoConcepto + "</cfdi:ComplementoConcepto>";
    for (const auto& p : *line.Partes()) {
        c += "                 <cfdi:Parte";
        c += BuildAttribute("ClaveProdServ", Variant(p->ClaveProdServ));
        c += BuildAttribute("NoIdentificacion", Variant(p->NoIdentificacion));
        c += BuildAttribute("Cantidad", Variant(p->Cantidad));
        c += BuildAttribute("Unidad", Variant(p->Unidad));
        c += BuildAttribute("Descripcion", Variant(p->Description));
        if (p->ValorUnitario > 0.0) {
            const int16_t decimals = AtMostSixDecimals(NumDecimalesConceptos);
            c += BuildAttribute("ValorUnitario", Variant(FormatDecimalAmount(p->ValorUnitario, decimals)));
            c += BuildAttribute("Importe", Variant(FormatDecimalAmount(p->Importe, decimals)));
        }
        c += "/>";
    }
    return c;
}

} // namespace fiscora
