/*
 * Describes the three complements as constant records and gives the retention code its checked
 * node selection and removal. The Fill templates of the header start from a record's path, select
 * nodes below it and set attributes on them, so the paths must match the template's structure.
 */
#include "core/write/RetentionComplements.h"

#include "platform/runtime/ComError.h"

namespace fiscora {

const RetentionComplementInfo kRetentionDividendos{
    "dividendos", "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos",
    "/esquemas/retencionpago/1/dividendos/dividendos.xsd", "//retenciones:Complemento//dividendos:Dividendos"};
const RetentionComplementInfo kRetentionIntereses{
    "intereses", "http://www.sat.gob.mx/esquemas/retencionpago/1/intereses",
    "/esquemas/retencionpago/1/intereses/intereses.xsd", "//retenciones:Complemento//intereses:Intereses"};
const RetentionComplementInfo kRetentionPagosExtranjeros{
    "pagosaextranjeros", "http://www.sat.gob.mx/esquemas/retencionpago/1/pagosaextranjeros",
    "/esquemas/retencionpago/1/pagosaextranjeros/pagosaextranjeros.xsd",
    "//retenciones:Complemento//pagosaextranjeros:Pagosaextranjeros"};

// The blank separates the two halves of an xsi:schemaLocation pair. The host is joined without a
// separator, so schemaPath must begin with a slash.
std::string RetentionSchemaPair(const char* namespaceUri, const char* schemaPath) {
    return std::string(namespaceUri) + " " + kRetentionSchemaHost + schemaPath;
}

// Never returns null, which is why callers chain setAttribute onto the result unchecked.
XmlNodeRef SelectRetentionNode(const XmlNodeRef& from, const std::string& path) {
    XmlNodeRef n = from->selectSingleNode(path);
    if (!n) RaiseError(vberr::ObjectVariableNotSet, "El template de retención no tiene " + path, "GetXMLRetention");
    return n;
}

void RemoveRetentionNode(const XmlNodeRef& node) {
    XmlNodeRef parent = node->parentNode();
    if (!parent) RaiseError(vberr::ObjectVariableNotSet);
    parent->removeChild(node);
}

} // namespace fiscora
