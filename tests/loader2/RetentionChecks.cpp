/*
 * Two independent checks of a retention document's text, sharing no state. One picks schema files
 * by retention key and validates the text against them; the other parses the text and compares the
 * figures under its totals node. The amounts check doesn't validate structure, so a test needs
 * both to cover form and arithmetic.
 */
#include "Loader2Fixture.h"

#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <cmath>
#include <cstdlib>

namespace fiscora::test {

namespace {

// An empty result means the key adds no second schema, and the caller then validates against the
// base one alone.
std::string ComplementSchema(int key) {
    switch (key) {
    case 2: case 4: case 5: case 18: return "1/pagosaextranjeros/pagosaextranjeros.xsd";
    case 6: return "1/enajenaciondeacciones/enajenaciondeacciones.xsd";
    case 14: return "1/dividendos/dividendos.xsd";
    case 16: return "1/intereses/intereses.xsd";
    case 26: return "1/PlataformasTecnologicas10/ServiciosPlataformasTecnologicas10.xsd";
    default: return {};
    }
}

// Text that doesn't start with a number reads as 0, so it raises no error here and shows up only
// if a sum fails.
double Number(const XmlNodeRef& node, const char* name) {
    return std::strtod(Str(node->getAttribute(name)).c_str(), nullptr);
}

} // namespace

::testing::AssertionResult IsValidRetention(const std::string& xml, int retentionKey) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string schemas = RetentionSchemaPath("2/retencionpagov2.xsd");
    const std::string complement = ComplementSchema(retentionKey);
    if (!complement.empty()) schemas += "|" + RetentionSchemaPath(complement);
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

std::vector<std::string> CheckRetentionAmounts(const std::string& xml) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {"the text is not XML"};
    auto totals = dom->selectSingleNode("/retenciones:Retenciones/retenciones:Totales");
    if (!totals) return {"no totals"};
    std::vector<std::string> faults;
    double sum = 0;
    // With no withholding lines the sum stays 0, and a nonzero MontoTotRet is then reported.
    auto lines = totals->selectNodes("retenciones:ImpRetenidos");
    for (long i = 0; lines && i < lines->length(); ++i) {
        auto line = lines->item(i);
        const double base = Number(line, "BaseRet"), withheld = Number(line, "MontoRet");
        // Half a cent absorbs binary rounding yet catches a whole cent: on a base of 100.00,
        // 100.00 passes and 100.01 is reported.
        if (withheld < 0 || withheld > base + 0.005)
            faults.push_back("withholding " + std::to_string(i + 1) + ": MontoRet " + std::to_string(withheld) +
                             " outside 0.." + std::to_string(base));
        sum += withheld;
    }
    if (std::fabs(sum - Number(totals, "MontoTotRet")) > 0.005)
        faults.push_back("MontoTotRet " + Str(totals->getAttribute("MontoTotRet")) + " is not the withholdings' sum " +
                         std::to_string(sum));
    const double operations = Number(totals, "MontoTotOperacion");
    if (std::fabs(operations - Number(totals, "MontoTotGrav") - Number(totals, "MontoTotExent")) > 0.005)
        faults.push_back("MontoTotOperacion " + std::to_string(operations) + " is not taxed plus exempt");
    return faults;
}

} // namespace fiscora::test
