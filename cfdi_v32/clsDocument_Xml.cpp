// The XML of a 3.2 document from its layout template: the template's choice
// (payroll, the customer's own model, or the standard one), its reading, the
// schema-location and namespace markers, the filling, and the two fixed
// templates the host may ask for.
#include "cfdi_v32/LayoutTemplateFiller.h"
#include "cfdi_v32/clsDocument.h"

#include "core/write/ComplementSchemas.h"

#include "core/common/ThreadSettings.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/SealSteps.h"
#include "model/clsDocumentItems.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

#include <regex>

namespace fiscora {

namespace {

constexpr const char* kV32StandardTemplate = "XMLSAT.Standardv3.xml";
constexpr const char* kV32PayrollTemplate = "XMLSAT.ReciboNomina.XML";
constexpr const char* kV32CustomTemplate = "XML_Personalizado.xml";
constexpr const char* kV32MarketplaceTemplate = "XMLSAT.MercadoLibre.xml";

// A customer's model must be a plain file name in the component's folder: a
// name with a folder part, a drive or ".." is never read.
bool V32IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

// The template text: its bytes decoded by the encoding it declares (UTF-8
// when none), its lines joined without breaks.
std::string V32ReadTemplateText(const std::string& path) {
    if (!FileExists(path)) RaiseError(vberr::FileNotFound, "No se encontró la plantilla " + path);
    std::string text = XmlTextFromBytes(ReadFileBytes(path));
    std::string joined;
    joined.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') joined += c;
    return joined;
}

std::string V32ReplaceAllText(const std::string& text, const std::string& what, const std::string& with) {
    return Replace(text, what, with);
}

void V32Fill(XmlDocument& dom, clsDocument& doc) {
    auto source = cfdi32::DocumentLayoutSource(doc);
    cfdi32::FillXmlTemplateNodes(dom.childNodes(), *source);
}

} // namespace

std::string clsDocument::GetXML() {
    std::string templateName = kV32StandardTemplate;
    if (DocumentType == 11) {
        templateName = kV32PayrollTemplate;
    } else {
        auto engine = RequireQuindleLib();
        businessEntityID =
            CLng(engine->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(DocumentID)));
        const Variant definition = engine->Dlookupvalue(
            "AddendaDefinicionID", "orgCustomer",
            "BusinessEntityID=" + std::to_string(businessEntityID) +
                " AND OwnedBusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID()));
        if (!definition.IsNull() && !definition.IsEmpty() && IsNumeric(definition) && CDbl(definition) > 0) {
            const std::string model = Str(engine->DataLayer()->DLookup(
                "XMLModelo", "engAddendaDefinicion", "AddendaDefinicionID=" + std::to_string(CLng(definition))));
            if (V32IsPlainFileName(model) && FileExists(ComponentFilePath(model))) templateName = model;
        }
    }

    XML.clear();
    std::string text = V32ReadTemplateText(ComponentFilePath(templateName));
    // The authority's concept complements on the lines are declared with
    // their schemas, however the line got its complement.
    std::string complements;
    for (const auto& line : *DocumentItems()) complements += line->ComplementoConcepto;
    std::string locations = xsi;
    {
        std::smatch declared;
        const std::string withXsi = V32ReplaceAllText(text, "[xsi]", xsi);
        const std::string more = MissingComplementLocations(
            complements, std::regex_search(withXsi, declared, std::regex(R"re(schemaLocation="([^"]*)")re"))
                             ? declared[1].str()
                             : withXsi);
        if (!more.empty()) locations += " " + more;
    }
    text = V32ReplaceAllText(text, "[xsi]", locations);
    text = V32ReplaceAllText(text, "[xmlns]", xmlns);
    const size_t first = text.find('<');
    text = first == std::string::npos ? std::string() : text.substr(first);
    XML = text;

    auto dom = XmlDocument::Create();
    if (!dom->loadXML(text))
        MsgBox("No se pudo cargar el XML modelo para generar el CFDI", vbInformation, "CFDI");
    else
        V32Fill(*dom, *this);
    // Values stay escaped: a "<" or "&" in a name is data, never markup.
    XML = dom->documentElement() ? dom->xml() : std::string();
    return XML;
}

std::string clsDocument::GetXMLCustom() {
    const std::string path = ComponentFilePath(kV32CustomTemplate);
    if (!FileExists(path)) return {};
    auto dom = XmlDocument::Create();
    if (!dom->load(path)) return {};
    V32Fill(*dom, *this);
    return dom->xml();
}

std::string clsDocument::GetXMLStandard() {
    auto dom = XmlDocument::Create();
    if (!dom->load(ComponentFilePath(kV32MarketplaceTemplate))) return {};
    V32Fill(*dom, *this);
    return V32ReplaceAllText(dom->xml(), "<cfdi:Complemento/>", "");
}

} // namespace fiscora
