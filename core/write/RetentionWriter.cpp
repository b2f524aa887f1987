/*
 * Turns a retention template into the XML text of a document. WriteRetentionDocument loads the
 * template, declares the selection prefixes, lets the caller's fill callback write into the DOM,
 * then drops the Addenda node and serialises. The namespace, date and tax-line functions supply
 * pieces for that work, and WriteRetentionLines changes the DOM it is given in place. A failure is
 * shown to the user and gives an empty string, except an XML character error, which is thrown on
 * to the caller.
 */
#include "core/write/RetentionWriter.h"

#include "core/common/ThreadSettings.h"
#include "core/write/WriterChecks.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/ClockZone.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlCharacters.h"
#include "platform/xml/XmlDocument.h"

#include <exception>
#include <regex>

namespace fiscora {

std::string RetentionSelectionNamespaces(const char* retentionNamespace,
                                         std::span<const RetentionComplementInfo* const> complements) {
    std::string s = std::string("xmlns:retenciones='") + retentionNamespace + "'";
    for (const auto* c : complements) s += std::string(" xmlns:") + c->prefix + "='" + c->namespaceUri + "'";
    return s;
}

std::string RetentionIssueDate(const std::string& fecha, bool withOffset) {
    static const std::regex kWrittenWithOffset(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
    // A date that already carries an offset, such as "2024-05-01T10:00:00-06:00", is kept as it
    // stands; without this return it would go through CDate and get an offset again.
    if (withOffset && std::regex_match(fecha, kWrittenWithOffset)) return fecha;
    std::string text = fecha;
    for (char& c : text)
        if (c == 'T') c = ' ';
    const DateValue local = CDate(Variant(text));
    std::string written = Replace(Format(Variant(local), "YYYY-MM-DD HH:NN:ss"), " ", "T");
    if (withOffset) {
        // The offset is worked out for the document's own date and time, not the present moment,
        // since daylight saving can make the two differ.
        const DateParts p = SplitDate(local);
        written += LocalUtcOffsetText(p.year, p.month, p.day, p.hour, p.minute, p.second);
    }
    return written;
}

void WriteRetentionLines(const XmlNodeRef& dom, clsDocumentItemRetentions& lines,
                         const std::array<const char*, 4>& names,
                         const std::function<std::array<std::string, 4>(const clsDocumentItemRetention&)>& values) {
    XmlNodeRef totales = SelectRetentionNode(dom, "//retenciones:Totales");
    // Only needed from the second line on, so a missing child is an error only then.
    XmlNodeRef model = totales->firstChild();
    const int32_t count = lines.Count();
    if (count > 32767) RaiseError(vberr::Overflow);
    for (int32_t i = 1; i <= count; ++i) {
        auto line = lines.Item(Variant(i));
        if (!line) RaiseError(vberr::ObjectVariableNotSet);
        const std::array<std::string, 4> written = values(*line);
        XmlNodeRef target;
        if (i == 1) {
            target = SelectRetentionNode(dom, "//retenciones:Totales//retenciones:ImpRetenidos");
        } else {
            if (!model) RaiseError(vberr::ObjectVariableNotSet);
            // The shallow clone copies attributes but no children; the four named attributes are
            // overwritten below.
            target = model->cloneNode(false);
        }
        for (std::size_t k = 0; k < names.size(); ++k) target->setAttribute(names[k], Variant(written[k]));
        // The first line fills the element already in place, so three lines mean one filled
        // element and two appended clones. With no lines the template's element stays untouched.
        if (i > 1) totales->appendChild(target);
    }
}

std::string WriteRetentionDocument(const char* templateName, const std::string& selectionNamespaces,
                                   const std::function<void(const std::shared_ptr<XmlDocument>&)>& fill) {
    auto dom = XmlDocument::Create();
    if (!dom->load(ResolvePath(ComponentFolder() + "\\" + templateName))) {
        MsgBox("Error al cargar template de retención XML", vbCritical | vbOKOnly, "Aviso");
        return {};
    }
    try {
        // Must come before fill, whose XPath selections use these prefixes.
        dom->setProperty("SelectionNamespaces", Variant(selectionNamespaces));
        fill(dom);
        RemoveRetentionNode(SelectRetentionNode(dom, "//retenciones:Addenda"));
        return dom->xml();
    } catch (const std::exception& e) {
        // Null for an exception that is not a ComError, which then gets the general message
        // without a description.
        const auto* refused = dynamic_cast<const ComError*>(&e);
        // A character XML cannot carry fails the document with its field named.
        if (refused && refused->Number() == kXmlCharacterError) throw;
        std::string message = "Se presentó un problema al crear el XML de retención para timbrar";
        if (refused && refused->Number() == kRefusedDocumentField) message += ": " + refused->Description();
        MsgBox(message, vbCritical | vbOKOnly, "Aviso");
        return {};
    }
}

} // namespace fiscora
