/*
 * Formats the CFDI values listed in a table and looks for each in the text extracted from the PDF.
 * A row pairs an XPath with attribute names and a print style; the check runs the rows over the
 * CFDI, formats each non-empty attribute and does a plain substring search. Blanks are removed
 * from both sides first, so the two forms stay comparable. Counts are added to the caller's map
 * without a reset, so one map can serve several PDFs, while the overload that takes XML text
 * discards them.
 */
#pragma once
// What a printed CFDI must show of its XML, by complement, and the check of
// a PDF's text against it: every amount (and every complement value) the
// CFDI carries is found in the text as the templates print it. One table for
// the demo's PDFs (tests/cli) and the output tests' own (tests/output*).
#include "platform/runtime/Files.h"
#include "platform/runtime/Variant.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fiscora::test {

// Drops ASCII blanks only, form feeds between pages included; a non-breaking space in UTF-8 stays.
// Both sides of the search must pass through here, or a value with blanks would not be found.
inline std::string WithoutSpaces(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out += c;
    return out;
}

// The text in reading order with no white space at all: a value a table
// cell or a label wraps is still found whole.
inline std::string ReadingText(const std::filesystem::path& pdf) {
    // The "-" sends the text to standard output, and the quotes keep a path with blanks in one
    // piece. If no text comes back, the values looked up in it are reported as missing.
    return WithoutSpaces(RunShell("pdftotext '" + pdf.string() + "' - 2>/dev/null").output);
}

// How a CFDI value is printed: an amount with thousands separators and its
// cents (and the further decimals it states, up to six), a quantity with the
// decimals it has, any other value as it stands.
enum class Shown { Text, Amount, Quantity };
// As an Amount, "1234567.5" gives 1,234,567.50 and "1234.125000" gives 1,234.125; as a Quantity,
// "10.500" gives 10.5 and "3.0" gives 3.
inline std::string AsPrinted(const std::string& value, Shown kind) {
    if (kind == Shown::Text) return value;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // Nothing numeric at the start, so the value is compared as it stands.
    if (end == value.c_str()) return value;
    // Has room for 56 whole digits, the point, six decimals and the terminator. The split below
    // looks for '.', so the numeric locale must print a point.
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.6f", std::fabs(number));
    std::string whole(digits, std::strchr(digits, '.')), decimals(std::strchr(digits, '.') + 1);
    // Trailing zeros go until this many decimals are left: 125000 becomes 125, and 500000 stops at
    // 50 for an amount but at 5 for a quantity.
    const size_t keep = kind == Shown::Amount ? 2 : 0;
    while (decimals.size() > keep && decimals.back() == '0') decimals.pop_back();
    // Works from the right, so a comma already placed does not shift the next position: 1234567
    // takes one at 4, then one at 1. Stopping above 0 keeps 123 from becoming ,123.
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<size_t>(at), ",");
    // The digits come from the absolute value, so the sign is put back here and does not count in
    // the grouping.
    return (number < 0 ? "-" : "") + whole + (decimals.empty() ? "" : "." + decimals);
}


// A row: the nodes (by local name, as every version writes them under its
// own prefix) and the attributes of them a printed CFDI shows.
struct PrintedValue {
    // Labels the failure message and keys the counts; rows that share it are counted together.
    const char* complement;
    const char* nodes;
    std::vector<const char*> attributes;
    Shown kind;
    // The check below does not read this flag: a row runs wherever its nodes are found.
    bool inDemo = true;  // a complement the demo stamps
};

// Built once, on first use, and shared by reference. A row may list spellings from several
// versions, such as SubTotal and subTotal, because attributes a node lacks are skipped. Attributes
// of one node that print differently need separate rows, since the style applies to the whole row.
// Adding a row makes the check demand those values of each PDF whose CFDI carries them.
inline const std::vector<PrintedValue>& PrintedValues() {
    static const std::vector<PrintedValue> table = {
        {"CFDI", "/*[local-name()='Comprobante']", {"SubTotal", "Descuento", "Total", "subTotal", "descuento", "total"}, Shown::Amount},
        {"CFDI", "/*[local-name()='Comprobante']", {"condicionesDePago", "CondicionesDePago", "NumCtaPago"}, Shown::Text},
        {"CFDI 4.0", "/*[local-name()='Comprobante'][@Version='4.0']", {"Exportacion"}, Shown::Text},
        {"CFDI", "//*[local-name()='Conceptos']/*[local-name()='Concepto']", {"ValorUnitario", "Importe", "Descuento", "valorUnitario", "importe"}, Shown::Amount},
        {"CFDI", "//*[local-name()='Traslado' or local-name()='Retencion']", {"Base", "Importe", "importe"}, Shown::Amount},
        {"CFDI", "/*/*[local-name()='Impuestos']", {"TotalImpuestosTrasladados", "TotalImpuestosRetenidos", "totalImpuestosTrasladados", "totalImpuestosRetenidos"}, Shown::Amount},
        {"CFDI, foreign receiver", "/*/*[local-name()='Receptor']", {"ResidenciaFiscal", "NumRegIdTrib"}, Shown::Text},
        {"implocal", "//*[local-name()='ImpuestosLocales']", {"TotaldeTraslados", "TotaldeRetenciones"}, Shown::Amount},
        {"implocal", "//*[local-name()='TrasladosLocales']", {"ImpLocTrasladado", "TasadeTraslado"}, Shown::Text},
        {"implocal", "//*[local-name()='RetencionesLocales']", {"ImpLocRetenido", "TasadeRetencion"}, Shown::Text},
        {"implocal", "//*[local-name()='TrasladosLocales' or local-name()='RetencionesLocales']", {"Importe"}, Shown::Amount},
        {"iedu", "//*[local-name()='instEducativas']", {"nombreAlumno", "CURP", "nivelEducativo", "autRVOE", "rfcPago"}, Shown::Text},
        {"Comercio Exterior", "//*[local-name()='ComercioExterior']", {"ClaveDePedimento", "Incoterm", "CertificadoOrigen", "TipoCambioUSD"}, Shown::Text},
        {"Comercio Exterior", "//*[local-name()='ComercioExterior']", {"TotalUSD"}, Shown::Amount},
        {"Comercio Exterior", "//*[local-name()='ComercioExterior']/*[local-name()='Receptor']", {"NumRegIdTrib"}, Shown::Text},
        {"Comercio Exterior", "//*[local-name()='ComercioExterior']//*[local-name()='Mercancia']", {"NoIdentificacion", "FraccionArancelaria"}, Shown::Text},
        {"Comercio Exterior", "//*[local-name()='ComercioExterior']//*[local-name()='Mercancia']", {"ValorDolares", "ValorUnitarioAduana"}, Shown::Amount},
        {"Pagos", "//*[local-name()='Pagos']/*[local-name()='Pago']", {"Monto"}, Shown::Amount},
        {"Pagos", "//*[local-name()='Pagos']/*[local-name()='Pago']", {"FormaDePagoP", "MonedaP", "TipoCambioP", "NumOperacion"}, Shown::Text},
        {"Pagos", "//*[local-name()='DoctoRelacionado']", {"ImpSaldoAnt", "ImpPagado", "ImpSaldoInsoluto"}, Shown::Amount},
        {"Pagos", "//*[local-name()='DoctoRelacionado']", {"Serie", "Folio", "MonedaDR", "NumParcialidad"}, Shown::Text},
        {"Pagos 1.0", "//*[local-name()='DoctoRelacionado']", {"TipoCambioDR"}, Shown::Text},
        {"Pagos 2.0", "//*[local-name()='DoctoRelacionado']", {"EquivalenciaDR", "ObjetoImpDR"}, Shown::Text},
        {"Pagos 2.0", "//*[local-name()='TrasladoP' or local-name()='RetencionP']", {"BaseP", "ImporteP"}, Shown::Amount},
        {"Pagos 2.0", "//*[local-name()='TrasladoP']", {"TipoFactorP", "TasaOCuotaP"}, Shown::Text},
        {"Pagos 2.0", "//*[local-name()='TrasladoDR' or local-name()='RetencionDR']", {"BaseDR", "ImporteDR"}, Shown::Amount},
        {"Pagos 2.0", "//*[local-name()='TrasladoDR' or local-name()='RetencionDR']", {"TipoFactorDR", "TasaOCuotaDR"}, Shown::Text},
        {"Pagos 2.0", "//*[local-name()='Totales']",
         {"MontoTotalPagos", "TotalRetencionesIVA", "TotalRetencionesISR", "TotalRetencionesIEPS", "TotalTrasladosBaseIVA16",
          "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA8", "TotalTrasladosImpuestoIVA8", "TotalTrasladosBaseIVA0",
          "TotalTrasladosImpuestoIVA0", "TotalTrasladosBaseIVAExento"},
         Shown::Amount},
        {"Nomina", "//*[local-name()='Nomina']",
         {"RegistroPatronal", "NumEmpleado", "CURP", "TipoRegimen", "NumSeguridadSocial", "FechaPago", "FechaInicialPago",
          "FechaFinalPago", "NumDiasPagados", "Departamento", "CLABE", "Banco", "FechaInicioRelLaboral", "Antiguedad", "Puesto",
          "TipoContrato", "TipoJornada", "PeriodicidadPago", "RiesgoPuesto"},
         Shown::Text},
        {"Nomina", "//*[local-name()='Nomina']", {"SalarioBaseCotApor", "SalarioDiarioIntegrado"}, Shown::Amount},
        {"Nomina", "//*[local-name()='Percepciones' or local-name()='Deducciones']", {"TotalGravado", "TotalExento"}, Shown::Amount},
        {"Nomina", "//*[local-name()='Percepcion' or local-name()='Deduccion']", {"ImporteGravado", "ImporteExento"}, Shown::Amount},
        {"Nomina", "//*[local-name()='Percepcion' or local-name()='Deduccion']", {"Clave", "Concepto"}, Shown::Text},
        {"Nomina, incapacidades", "//*[local-name()='Incapacidad']", {"TipoIncapacidad", "DiasIncapacidad"}, Shown::Text},
        {"Nomina, incapacidades", "//*[local-name()='Incapacidad']", {"Descuento"}, Shown::Amount},
        {"Nomina, horas extra", "//*[local-name()='HorasExtra']", {"Dias", "TipoHoras", "HorasExtra"}, Shown::Text},
        {"Nomina, horas extra", "//*[local-name()='HorasExtra']", {"ImportePagado"}, Shown::Amount},
        {"Carta Porte", "//*[local-name()='CartaPorte']", {"IdCCP", "TranspInternac"}, Shown::Text},
        {"Carta Porte", "//*[local-name()='CartaPorte']", {"TotalDistRec"}, Shown::Quantity},
        {"Carta Porte", "//*[local-name()='CartaPorte']//*[local-name()='Mercancia']", {"PesoEnKg", "Cantidad"}, Shown::Quantity},
            {"Retenciones", "//*[local-name()='Totales']", {"MontoTotOperacion", "MontoTotGrav", "MontoTotExent", "MontoTotRet", "montoTotOperacion", "montoTotGrav", "montoTotExent", "montoTotRet"}, Shown::Amount, false},
        {"Retenciones", "//*[local-name()='ImpRetenidos']", {"BaseRet", "MontoRet", "montoRet"}, Shown::Amount, false},
        {"Retenciones", "/*[local-name()='Retenciones']", {"CveRetenc", "FolioInt"}, Shown::Text, false},
    };
    return table;
}

// Each value of the table the CFDI carries is in the PDF's text; `met`
// counts the values checked per complement.
inline void ExpectPdfHoldsItsCfdi(const std::filesystem::path& pdf, const XmlDocument& cfdi,
                                  std::map<std::string, int>& met) {
    // Extracted once here, as each call runs an external program.
    const std::string text = ReadingText(pdf);
    for (const auto& row : PrintedValues()) {
        auto nodes = cfdi.selectNodes(row.nodes);
        for (long i = 0; nodes && i < nodes->length(); ++i)
            for (const char* attribute : row.attributes) {
                const std::string value = Str(nodes->item(i)->getAttribute(attribute));
                // An absent or empty attribute has nothing to print, so it is neither counted nor
                // checked.
                if (value.empty()) continue;
                // Counted before the search, so the figure says how many values the CFDI carried,
                // found or not. A complement that stays out of the map had nothing to check.
                ++met[row.complement];
                // The PDF's text has lost its blanks, so a value such as "Pago en parcialidades"
                // must lose them too.
                const std::string printed = WithoutSpaces(AsPrinted(value, row.kind));
                // A miss does not end the loop, so one run lists the missing values together. The
                // value may stand anywhere in the text; its place or label is not checked.
                EXPECT_NE(text.find(printed), std::string::npos)
                    << pdf.filename().string() << ": " << row.complement << " " << attribute << "=\"" << value
                    << "\" printed as " << printed;
            }
    }
}

// For callers that hold the XML as text and need no counts. ASSERT_TRUE leaves this function when
// the XML does not parse, which requires a void return type; the calling test itself goes on.
inline void ExpectPdfHoldsItsCfdi(const std::filesystem::path& pdf, const std::string& cfdiText) {
    auto cfdi = XmlDocument::Create();
    ASSERT_TRUE(cfdi->loadXML(cfdiText));
    std::map<std::string, int> met;
    ExpectPdfHoldsItsCfdi(pdf, *cfdi, met);
}

} // namespace fiscora::test
