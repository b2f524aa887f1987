#pragma once
// The frame both retention writers (`GetXMLRetention` of Retenciones 1.0 and
// 2.0) fill: their template loaded from the component's folder, the
// selection namespaces, the issue date, the retention lines and the errors
// told to the user. What each version writes stays its own.
#include "core/write/RetentionComplements.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace fiscora {

class XmlDocument;
class clsDocumentItemRetention;
class clsDocumentItemRetentions;

// "xmlns:retenciones='<namespace>'" and each complement's prefix and namespace.
std::string RetentionSelectionNamespaces(const char* retentionNamespace,
                                         std::span<const RetentionComplementInfo* const> complements);

// `FechaExp`: the document's date and time in the standard's form (a "T"
// between them). With `withOffset` (Retenciones 1.0, whose schema requires
// it) a date already written with its offset from UTC stands as it is, and
// any other is the time at the issuer's place, the zone of the local clock,
// and takes that zone's offset on that date.
std::string RetentionIssueDate(const std::string& fecha, bool withOffset);

// The retention lines under `Totales`: line 1 fills the template's
// `ImpRetenidos`; each further line is a copy of it (attributes only)
// appended in line order. `values` gives a line's four attribute values, in
// the order of `names`.
void WriteRetentionLines(const XmlNodeRef& dom, clsDocumentItemRetentions& lines,
                         const std::array<const char*, 4>& names,
                         const std::function<std::array<std::string, 4>(const clsDocumentItemRetention&)>& values);

// The writer's run: the template `templateName` loaded from the component's
// folder with the selection namespaces set, `fill` writing the document into
// it, the template's `Addenda` element removed and the serialisation
// returned. A template that cannot be read and any error while filling are
// told in a box (a field the writer refuses is named, so that the user can
// mend it) and give "".
std::string WriteRetentionDocument(const char* templateName, const std::string& selectionNamespaces,
                                   const std::function<void(const std::shared_ptr<XmlDocument>&)>& fill);

} // namespace fiscora
