#pragma once
// Room core/write/: a document's CFDI text. The writer of invoices, notes,
// receipts and global invoices (this header), of payment receipts
// (PaymentReceiptText, Pagos10Receipt) and of retention documents
// (RetentionWriter, RetentionComplements), the complements put into the text
// (ComplementInsertion), what a writer checks before it hands a text out
// (WriterChecks), and the parsed tree handed on to the sealer (KeptParse). It
// may include core/common/ only.
//
// The CFDI text of invoices, notes, receipts and global invoices, one body for
// the 3.3 and 4.0 document classes. The layout (`ComprobanteLayout`) holds what
// differs between the versions; the pieces only a 4.0 document has (global
// information, Exportacion, ObjetoImp, ACuentaTerceros, IVAImport, relation
// groups) are written only for a 4.0 record in the 4.0 layout.
//
// The text is one line built by concatenation; every attribute goes through
// BuildDocumentAttribute, which escapes it once, so the writers pass the
// fields' raw values and the fields keep theirs.
#include "core/common/AmountFormat.h"
#include "core/common/DocumentRecord.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/write/ComplementSchemas.h"
#include "core/write/KeptParse.h"
#include "core/write/WriterChecks.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

struct ComprobanteLayout {
    bool cfdi40 = true;              // the 4.0 layout (only a 4.0 record writes it)
    std::string version;             // "4.0" / "3.3"
    std::string cfdiNamespace;       // value of xmlns:cfdi
    std::string schemaLocation;      // namespace and schema file pair
    std::string foreignTradeMarker;  // "xmlns:cce20" / "xmlns:cce11"
    // The decimals of a line's transfers start from those of the line before
    // (the 4.0 document's writers); otherwise each line's tax decimals come
    // from that line's entries only (the 3.3 document).
    bool carryLineTaxDecimals = true;
};

ComprobanteLayout Cfdi40Layout();
ComprobanteLayout Cfdi33Layout();

// The end of every CFDI writer: when the text parses, `xmlField` receives the
// parser's serialisation and the text is returned; a text with a character
// XML cannot carry raises kXmlCharacterError naming its field
// (RequireWritableXmlText); otherwise the text goes to the activity log, "No
// se pudo cargar el XML para generar el CFDI" is shown (information icon,
// caption "CFDI") and "" is returned, `xmlField` unchanged.
// The parsed tree is kept in `kept` (when given) for the text returned.
std::string FinishCfdiText(const std::string& text, std::string& xmlField, KeptParse* kept = nullptr);

namespace cfdiwriter {

using TaxList = std::vector<std::shared_ptr<DocTax>>;

// "0.000000" for rates and quotas.
std::string RateText(double rate);
// Local taxes travel in the host's collections beside the federal ones; they
// belong to the local-tax complement, never to cfdi:Impuestos.
bool IsLocalTaxEntry(const DocTax& t);
TaxList FederalTaxEntries(const DocTaxes& taxes);
// The collection's total without its local taxes.
double FederalTaxTotal(const DocTaxes& taxes);
// Transfers and withholdings of a line need this many decimals (2 to 6),
// starting from `start`.
int16_t LineTaxDecimals(const TaxList& taxes, int16_t start);

// Whether the record is a 4.0 document (it has the 4.0-only fields).
template <class Doc>
inline constexpr bool kIsCfdi40Record = requires(Doc& d) {
    d.CFDIExportacion;
    d.Periodicidad_InfoGlobal;
};

} // namespace cfdiwriter

// The end of a concept that the CFDI and Carta Porte writers share: its
// ComplementoConcepto (as it stands) and its parts.
template <class Doc, class Line>
std::string ConceptComplementAndParts(const Doc& doc, Line& line) {
    std::string c;
    if (!line.Concepto_ComplementoConcepto.empty())
        c += "         <cfdi:ComplementoConcepto> " + line.Concepto_ComplementoConcepto + "</cfdi:ComplementoConcepto>";
    for (const auto& p : *line.Partes()) {
        c += "                 <cfdi:Parte";
        c += BuildDocumentAttribute("ClaveProdServ", Variant(p->ClaveProdServ));
        c += BuildDocumentAttribute("NoIdentificacion", Variant(p->NoIdentificacion));
        c += BuildDocumentAttribute("Cantidad", Variant(p->Cantidad));
        c += BuildDocumentAttribute("Unidad", Variant(p->Unidad));
        c += BuildDocumentAttribute("Descripcion", Variant(p->Description));
        if (p->ValorUnitario > 0.0) {
            const int16_t decimals = AtMostSixDecimals(doc.NumDecimalesConceptos);
            c += BuildDocumentAttribute("ValorUnitario", Variant(FormatDecimalAmount(p->ValorUnitario, decimals)));
            c += BuildDocumentAttribute("Importe", Variant(FormatDecimalAmount(p->Importe, decimals)));
        }
        c += "/>";
    }
    return c;
}

// The 4.0 related CFDI: one group per relation type, in the order the types
// first appear.
template <class Doc>
std::string CfdiRelacionadosGroups(Doc& doc) {
    auto rels = doc.CfdiRelacionados();
    std::string out;
    if (rels->Count() == 0) return out;
    for (const auto& r : *rels) r->Agrupado = false;
    for (const auto& first : *rels) {
        if (first->Agrupado) continue;
        out += "<cfdi:CfdiRelacionados ";
        out += BuildDocumentAttribute("TipoRelacion", Variant(first->TipoRelacion));
        out += ">";
        const std::string type = first->TipoRelacion;
        for (const auto& r : *rels) {
            if (r->Agrupado || r->TipoRelacion != type) continue;
            out += "<cfdi:CfdiRelacionado ";
            out += BuildDocumentAttribute("UUID", Variant(r->UUID));
            out += "/>";
            r->Agrupado = true;
        }
        out += "</cfdi:CfdiRelacionados>";
        rels->Agrupado = true;
    }
    return out;
}

// The XML declaration and the root's start up to its namespace declarations:
// the layout's schema pair, the document's further pairs (`xsi`) and those
// of the authority's concept complements its lines carry, the
// CFDI and schema-instance namespaces and the document's own declarations
// (`xmlns`, as they stand).
template <class Doc>
std::string CfdiRootOpening(Doc& doc, const ComprobanteLayout& opt) {
    std::string t;
    t.reserve(4096);
    t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    t += "<cfdi:Comprobante";
    t += " xsi:schemaLocation=\"" + opt.schemaLocation;
    if (!doc.xsi.empty()) t += " " + doc.xsi;
    // The authority's concept complements on the lines are declared with
    // their schemas, however the line got its complement (as the 3.2 writer).
    std::string complements;
    for (const auto& line : *doc.DocumentItems()) complements += line->Concepto_ComplementoConcepto;
    if (const std::string more = MissingComplementLocations(complements, opt.schemaLocation + " " + doc.xsi);
        !more.empty())
        t += " " + more;
    t += "\"";
    t += " xmlns:cfdi=\"" + opt.cfdiNamespace + "\"";
    t += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";
    t += doc.xmlns;
    return t;
}

// The related CFDI: grouped by relation type in the 4.0 layout of a 4.0
// record; otherwise one group under the collection's `TipoRelacion`.
template <class Doc>
std::string RelatedCfdiText(Doc& doc, bool layout40) {
    if constexpr (cfdiwriter::kIsCfdi40Record<Doc>) {
        if (layout40) return CfdiRelacionadosGroups(doc);
    }
    std::string t;
    auto rels = doc.CfdiRelacionados();
    if (rels->Count() == 0) return t;
    t += "<cfdi:CfdiRelacionados ";
    t += BuildDocumentAttribute("TipoRelacion", Variant(rels->TipoRelacion));
    t += ">";
    for (const auto& r : *rels) {
        t += "<cfdi:CfdiRelacionado ";
        t += BuildDocumentAttribute("UUID", Variant(r->UUID));
        t += "/>";
    }
    t += "</cfdi:CfdiRelacionados>";
    return t;
}

template <class Doc>
std::string IssuerText(const Doc& doc) {
    return "<cfdi:Emisor " + BuildDocumentAttribute("Rfc", Variant(UCase(doc.Emisor_RFC))) +
           BuildDocumentAttribute("Nombre", Variant(doc.Emisor_Nombre)) +
           BuildDocumentAttribute("RegimenFiscal", Variant(doc.Emisor_RegimenFiscal)) + "/>";
}

// The text of the document in `opt`'s layout, finished by FinishCfdiText
// (so `doc.XML` receives the parser's serialisation). Documents of more
// than 100 lines show the host's progress window, refreshed every 100 lines
// and at the last one.
template <class Doc>
std::string WriteComprobante(Doc& doc, const ComprobanteLayout& opt) {
    using namespace cfdiwriter;
    constexpr bool record40 = kIsCfdi40Record<Doc>;
    const bool layout40 = record40 && opt.cfdi40;
    auto A = [](const std::string& name, const Variant& value, bool emit = true) {
        return BuildDocumentAttribute(name, value, emit);
    };
    const bool global = doc.DocumentType == 82;
    const bool foreignTrade = doc.xmlns.find(opt.foreignTradeMarker) != std::string::npos;
    bool linesWithTaxes = false;

    std::string t = CfdiRootOpening(doc, opt);

    t += A("Version", Variant(opt.version));
    t += A("Serie", Variant(doc.Serie));
    t += A("Folio", Variant(doc.Folio));
    t += A("Fecha", Variant(doc.Fecha));
    t += A("Sello", Variant("Sello"));
    t += A("FormaPago", Variant(doc.FormaPago));
    t += A("NoCertificado", Variant(doc.NoCertificado));
    t += A("Certificado", Variant("Certificado"));
    t += A("CondicionesDePago", Variant(doc.CondicionesDePago), !global);
    t += A("SubTotal", Variant(FormatDecimalAmount(doc.SubTotal, doc.NumDecimalesMoneda)));
    t += A("Descuento", Variant(FormatDecimalAmount(doc.Descuento, doc.NumDecimalesMoneda)), doc.Descuento != 0.0);
    t += A("Moneda", Variant(doc.Moneda));
    t += A("TipoCambio", Variant(ExchangeRateText(doc.TipoCambio)), doc.Moneda != "XXX");
    t += A("Total", Variant(FormatDecimalAmount(doc.Total, doc.NumDecimalesMoneda)));
    t += A("TipoDeComprobante", Variant(doc.TipoDeComprobante));
    if constexpr (record40) {
        if (layout40) t += A("Exportacion", Variant(doc.CFDIExportacion), !global);
    }
    t += A("MetodoPago", Variant(doc.MetodoPago));
    t += A("LugarExpedicion", Variant(doc.LugarExpedicion));
    t += A("Confirmacion", Variant(doc.Confirmacion));
    if (layout40) t += A("Exportacion", Variant("01"), global);
    t += ">";

    if constexpr (record40) {
        if (layout40 && global && !foreignTrade) {
            // The global information is required as a whole; a period or a
            // year the host left unset has no meaning the writer could supply.
            constexpr int16_t kFirstGlobalInformationYear = 2019;
            if (Trim(doc.Periodicidad_InfoGlobal).empty())
                RefuseDocumentField("Periodicidad", "de la informaci\xC3\xB3n global no est\xC3\xA1 definido.",
                                    "GetXMLCFDI40");
            if (Trim(doc.Meses_InfoGlobal).empty())
                RefuseDocumentField("Meses", "de la informaci\xC3\xB3n global no est\xC3\xA1 definido.",
                                    "GetXMLCFDI40");
            if (doc.Anio_InfoGlobal < kFirstGlobalInformationYear)
                RefuseDocumentField("A\xC3\xB1o",
                                    "de la informaci\xC3\xB3n global no es v\xC3\xA1lido (" +
                                        std::to_string(doc.Anio_InfoGlobal) + "): debe ser " +
                                        std::to_string(kFirstGlobalInformationYear) + " o posterior.",
                                    "GetXMLCFDI40");
            t += "<cfdi:InformacionGlobal ";
            t += A("Periodicidad", Variant(doc.Periodicidad_InfoGlobal));
            t += A("Meses", Variant(doc.Meses_InfoGlobal));
            t += A("A\xC3\xB1o", Variant(doc.Anio_InfoGlobal));
            t += "/>";
        }
    }

    t += RelatedCfdiText(doc, layout40);
    t += IssuerText(doc);

    t += "<cfdi:Receptor ";
    t += A("Rfc", Variant(UCase(doc.Receptor_RFC)));
    bool receiverWritten = false;
    if constexpr (record40) {
        if (layout40) {
            t += A("Nombre", Variant(global ? std::string("PUBLICO EN GENERAL") : doc.Receptor_Nombre));
            t += A("DomicilioFiscalReceptor",
                   Variant(doc.Receptor_RFC == "XEXX010101000" ? doc.LugarExpedicion : doc.DomicilioFiscalReceptor));
            t += A("RegimenFiscalReceptor", Variant(doc.RegimenFiscalReceptor));
            t += A("ResidenciaFiscal", Variant(doc.Receptor_ResidenciaFiscal), !global);
            t += A("NumRegIdTrib", Variant(doc.Receptor_NumRegIdTrib), !global);
            receiverWritten = true;
        }
    }
    if (!receiverWritten) {
        // The 3.3 receiver has no fiscal address attribute.
        t += A("Nombre", Variant(doc.Receptor_Nombre), !global);
        t += A("ResidenciaFiscal", Variant(doc.Receptor_ResidenciaFiscal), !global);
        t += A("NumRegIdTrib", Variant(doc.Receptor_NumRegIdTrib), !global);
    }
    t += A("UsoCFDI", Variant(doc.Receptor_UsoCFDI));
    t += "/>";

    auto items = doc.DocumentItems();
    const int32_t count = items->Count();
    const bool progress = count > 100;
    auto engine = progress ? RequireQuindleLib() : nullptr;
    if (progress)
        engine->ShowFrmStatusActivity("Timbrado Factura No." + doc.Folio + " - Generación del XML",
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
    const int16_t amountDecimals = AtMostSixDecimals(doc.NumDecimalesConceptos);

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
        c += A("Cantidad", Variant(layout40 ? FormatTextNumber(it->Concepto_Cantidad, 4) : it->Concepto_Cantidad));
        c += A("ClaveUnidad", Variant(it->Concepto_ClaveUnidad));
        bool writeTaxes = true;
        if constexpr (record40) {
            if (layout40) {
                const std::string objetoImp = FormatTextNumber(it->Concepto_ObjetoImpuesto, 0, 2);
                c += A("ObjetoImp", Variant(objetoImp));
                writeTaxes = objetoImp == "02" || objetoImp == "05" || objetoImp == "06" || objetoImp == "07" ||
                             objetoImp == "08";
                if (writeTaxes) linesWithTaxes = true;
            }
        }
        c += A("Unidad", Variant(it->Concepto_Unidad), !global);
        c += A("Descripcion", Variant(it->Concepto_Description));
        c += A("ValorUnitario", Variant(FormatDecimalAmount(it->Concepto_ValorUnitario,
                                                            AtMostSixDecimals(doc.NumDecimalesPUnitario))));
        c += A("Importe",
               Variant(FormatTextNumber(FormatDecimalAmount(it->Concepto_Importe, amountDecimals), conceptDecimals)));
        c += A("Descuento",
               Variant(FormatTextNumber(FormatDecimalAmount(it->Concepto_DescuentoMonto, amountDecimals),
                                        conceptDecimals)),
               it->Concepto_DescuentoMonto != 0.0);
        c += ">";

        const TaxList tras = FederalTaxEntries(*it->ImpuestosTrasladados());
        const TaxList ret = FederalTaxEntries(*it->ImpuestosRetenidos());
        if (writeTaxes && (!tras.empty() || !ret.empty())) {
            c += "         <cfdi:Impuestos>";
            if (!tras.empty()) {
                c += "             <cfdi:Traslados>";
                taxDecimals = LineTaxDecimals(tras, opt.carryLineTaxDecimals ? taxDecimals : int16_t{0});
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
                        c += A("TasaOCuota", Variant(RateText(tax->TasaOCuota())));
                        double amount = tax->Importe();
                        if constexpr (record40) {
                            if (layout40 && tax->Impuesto() == "002" && it->IVAImport > 0.0) amount = it->IVAImport;
                        }
                        c += A("Importe", Variant(FormatDecimalAmount(amount, taxDecimals)));
                    }
                    c += "/>";
                }
                c += "             </cfdi:Traslados>";
            }
            if (!ret.empty()) {
                c += "             <cfdi:Retenciones>";
                taxDecimals = LineTaxDecimals(ret, 0);
                for (const auto& tax : ret) {
                    c += "                 <cfdi:Retencion";
                    c += A("Base", Variant(FormatDecimalAmount(tax->Base(), taxDecimals)));
                    c += A("Impuesto", Variant(tax->Impuesto()));
                    c += A("TipoFactor", Variant(tax->TipoFactor()));
                    if (tax->TipoFactor() != "Exento") {
                        c += A("TasaOCuota", Variant(RateText(tax->TasaOCuota())));
                        c += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), taxDecimals)));
                    }
                    c += "/>";
                }
                c += "             </cfdi:Retenciones>";
            }
            c += "         </cfdi:Impuestos>";
        }

        bool closeNow = false;
        bool lineEndWritten = false;
        if constexpr (record40) {
            if (layout40) {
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
                        c += "         <cfdi:CuentaPredial" + A("Numero", Variant(it->Concepto_CuentaPredial_Numero)) +
                             "/>";
                }
                closeNow = global;
                lineEndWritten = true;
            }
        }
        if (!lineEndWritten) {
            if (!foreignTrade && !global && !it->Concepto_InformacionAduanera_NumeroPedimento.empty())
                c += "         <cfdi:InformacionAduanera" +
                     A("NumeroPedimento", Variant(it->Concepto_InformacionAduanera_NumeroPedimento)) + "/>";
            if (!global && !it->Concepto_CuentaPredial_Numero.empty())
                c += "         <cfdi:CuentaPredial" + A("Numero", Variant(it->Concepto_CuentaPredial_Numero)) + "/>";
            closeNow = global;
        }
        if (!closeNow) c += ConceptComplementAndParts(doc, *it);
        c += "    </cfdi:Concepto>";
        t += c;
    }
    t += "</cfdi:Conceptos>";

    const TaxList docRet = FederalTaxEntries(*doc.ImpuestosRetenidos());
    TaxList docTras = FederalTaxEntries(*doc.ImpuestosTrasladados());
    // The 4.0 document lists its transfers with a base; an entry without one
    // is left out, and a group left without entries is not written at all
    // (with the total that goes with it).
    if (layout40) {
        TaxList withBase;
        for (const auto& tax : docTras)
            if (tax->Base() > 0.0) withBase.push_back(tax);
        docTras = std::move(withBase);
    }
    const bool anyDocTaxes = !docRet.empty() || !docTras.empty();
    if (anyDocTaxes && (linesWithTaxes || !layout40)) {
        t += "<cfdi:Impuestos";
        if (!docRet.empty())
            t += A("TotalImpuestosRetenidos",
                   Variant(FormatDecimalAmount(FederalTaxTotal(*doc.ImpuestosRetenidos()), doc.NumDecimalesMoneda)));
        const std::string totalTras =
            FormatDecimalAmount(FederalTaxTotal(*doc.ImpuestosTrasladados()), doc.NumDecimalesMoneda);
        if (layout40) {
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
                t += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), doc.NumDecimalesMoneda)));
                t += "/>";
            }
            t += "     </cfdi:Retenciones>";
        }
        if (!docTras.empty()) {
            t += "     <cfdi:Traslados>";
            for (const auto& tax : docTras) {
                t += "     <cfdi:Traslado";
                if (layout40) {
                    t += A("Base", Variant(FormatDecimalAmount(tax->Base(), doc.NumDecimalesMoneda)));
                    t += A("Impuesto", Variant(tax->Impuesto()));
                    t += A("TipoFactor", Variant(tax->TipoFactor()));
                    if (tax->TipoFactor() != "Exento") {
                        t += A("TasaOCuota", Variant(RateText(tax->TasaOCuota())));
                        t += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), doc.NumDecimalesMoneda)));
                    }
                } else {
                    t += A("Impuesto", Variant(tax->Impuesto()));
                    t += A("TipoFactor", Variant(tax->TipoFactor()));
                    t += A("TasaOCuota", Variant(RateText(tax->TasaOCuota())));
                    t += A("Importe", Variant(FormatDecimalAmount(tax->Importe(), doc.NumDecimalesMoneda)));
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
    return FinishCfdiText(t, doc.XML, KeptParseOf(doc));
}

// The text of a transfer (document type 44) that will carry the Carta Porte
// complement: no payment attributes, zero amounts, no taxes. Unless the
// customer's complement is Comercio Exterior 2.0 the document's `Moneda`
// becomes "XXX" (a lasting change). `receiverUse` gives the receiver's
// UsoCFDI (the 4.0 writer's "S01" rule); the 3.3 writer passes the field.
template <class Doc, class ReceiverUse>
std::string WriteCartaPorteComprobante(Doc& doc, const ComprobanteLayout& opt, ReceiverUse receiverUse) {
    constexpr bool record40 = cfdiwriter::kIsCfdi40Record<Doc>;
    const bool layout40 = record40 && opt.cfdi40;
    auto A = [](const std::string& name, const Variant& value, bool emit = true) {
        return BuildDocumentAttribute(name, value, emit);
    };
    std::string t = CfdiRootOpening(doc, opt);

    // A transfer carries no currency unless the customer's complement is
    // Comercio Exterior 2.0.
    if (!HasComercioExterior20(doc.businessEntityID, doc.DocumentID)) doc.Moneda = "XXX";

    t += A("Version", Variant(opt.version));
    t += A("Serie", Variant(doc.Serie));
    t += A("Folio", Variant(doc.Folio));
    t += A("Fecha", Variant(doc.Fecha));
    t += A("Sello", Variant("Sello"));
    t += A("NoCertificado", Variant(doc.NoCertificado));
    t += A("Certificado", Variant("Certificado"));
    t += A("SubTotal", Variant("0"));
    t += A("Moneda", Variant(doc.Moneda));
    t += A("TipoCambio", Variant(ExchangeRateText(doc.TipoCambio)), doc.Moneda != "XXX");
    t += A("Total", Variant("0"));
    t += A("TipoDeComprobante", Variant(doc.TipoDeComprobante));
    if constexpr (record40) {
        if (layout40) t += A("Exportacion", Variant(doc.CFDIExportacion));
    }
    t += A("LugarExpedicion", Variant(doc.LugarExpedicion));
    t += A("Confirmacion", Variant(doc.Confirmacion));
    t += ">";

    t += RelatedCfdiText(doc, layout40);
    t += IssuerText(doc);

    t += "<cfdi:Receptor ";
    t += A("Rfc", Variant(UCase(doc.Receptor_RFC)));
    t += A("Nombre", Variant(doc.Receptor_Nombre));
    if constexpr (record40) {
        if (layout40) {
            t += A("DomicilioFiscalReceptor", Variant(doc.DomicilioFiscalReceptor));
            t += A("RegimenFiscalReceptor", Variant(doc.RegimenFiscalReceptor));
        }
    }
    t += A("ResidenciaFiscal", Variant(doc.Receptor_ResidenciaFiscal));
    t += A("NumRegIdTrib", Variant(doc.Receptor_NumRegIdTrib));
    t += A("UsoCFDI", Variant(receiverUse()));
    t += "/>";

    const bool foreignTrade = doc.xmlns.find(opt.foreignTradeMarker) != std::string::npos;
    t += "<cfdi:Conceptos>";
    for (const auto& it : *doc.DocumentItems()) {
        std::string c;
        c += "    <cfdi:Concepto";
        c += A("ClaveProdServ", Variant(it->Concepto_ClaveProdServ));
        c += A("NoIdentificacion", Variant(it->Concepto_NoIdentificacion));
        c += A("Cantidad", Variant(layout40 ? FormatTextNumber(it->Concepto_Cantidad, 4) : it->Concepto_Cantidad));
        c += A("ClaveUnidad", Variant(it->Concepto_ClaveUnidad));
        if (layout40) c += A("ObjetoImp", Variant("01"));
        c += A("Unidad", Variant(it->Concepto_Unidad));
        c += A("Descripcion", Variant(it->Concepto_Description));
        const int16_t lineDecimals = AtMostSixDecimals(doc.NumDecimalesConceptos);
        if (layout40) {
            c += A("ValorUnitario", Variant(it->Concepto_ValorUnitario == 0.0
                                                ? PlainNumberText(0.000001)
                                                : FormatDecimalAmount(it->Concepto_ValorUnitario,
                                                                      AtMostSixDecimals(doc.NumDecimalesPUnitario))));
            // The amount as the host gave it, with no more than the schema's
            // six decimals.
            std::string importe = PlainNumberText(it->Concepto_Importe);
            if (GetDecimalPlaces(importe) > 6) importe = FormatDecimalAmount(it->Concepto_Importe, 6);
            c += A("Importe", Variant(importe));
        } else {
            c += A("ValorUnitario", Variant(FormatDecimalAmount(it->Concepto_ValorUnitario,
                                                                AtMostSixDecimals(doc.NumDecimalesPUnitario))));
            c += A("Importe", Variant(FormatDecimalAmount(it->Concepto_Importe, lineDecimals)));
        }
        c += A("Descuento", Variant(FormatDecimalAmount(it->Concepto_DescuentoMonto, lineDecimals)),
               it->Concepto_DescuentoMonto != 0.0);
        c += ">";
        if (!foreignTrade && !it->Concepto_InformacionAduanera_NumeroPedimento.empty())
            c += "         <cfdi:InformacionAduanera" +
                 A("NumeroPedimento", Variant(it->Concepto_InformacionAduanera_NumeroPedimento)) + "/>";
        // The 4.0 transfer leaves the property account out with Comercio
        // Exterior too; the 3.3 one writes it all the same.
        if ((!foreignTrade || !layout40) && !it->Concepto_CuentaPredial_Numero.empty())
            c += "         <cfdi:CuentaPredial" + A("Numero", Variant(it->Concepto_CuentaPredial_Numero)) + "/>";
        c += ConceptComplementAndParts(doc, *it);
        c += "    </cfdi:Concepto>";
        t += c;
    }
    t += "</cfdi:Conceptos>";
    t += "<cfdi:Complemento/>";
    t += "</cfdi:Comprobante>";
    return FinishCfdiText(t, doc.XML, KeptParseOf(doc));
}

} // namespace fiscora
