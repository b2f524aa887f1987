#pragma once
// The addenda or complement definition of a document's customer and the
// namespaces a definition puts on the document's root element, as every
// version's loaders look them up. Read through `BatchLookups`: a batch writes
// no customer and no definition row.
#include <cstdint>
#include <string>

namespace fiscora {

class IHostEngine;

namespace loader {

// The definition the issuing company's row of customer `customerId` names
// (orgCustomer.AddendaDefinicionID); 0 when it names none.
int32_t CustomerDefinitionId(IHostEngine& engine, int32_t customerId);

// The same definition only while it is in use (not deleted, switched on);
// 0 otherwise.
int32_t ActiveCustomerDefinitionId(IHostEngine& engine, int32_t customerId);

// The schema-location pair (xsi) and namespace declaration (xmlns) of
// definition `definitionId`.
struct DefinitionNamespaces {
    std::string xsi;
    std::string xmlns;
};
DefinitionNamespaces ReadDefinitionNamespaces(IHostEngine& engine, int32_t definitionId);

// The document's namespaces become those of the definition.
template <class Doc>
void SetDefinitionNamespaces(IHostEngine& engine, Doc& doc, int32_t definitionId) {
    DefinitionNamespaces ns = ReadDefinitionNamespaces(engine, definitionId);
    doc.xsi = std::move(ns.xsi);
    doc.xmlns = std::move(ns.xmlns);
}

// The definition's namespaces added beside the document's (a complement's
// among them), unless it holds them already.
template <class Doc>
void AddDefinitionNamespaces(IHostEngine& engine, Doc& doc, int32_t definitionId) {
    const DefinitionNamespaces ns = ReadDefinitionNamespaces(engine, definitionId);
    if (doc.xsi.find(ns.xsi) == std::string::npos) doc.xsi += " " + ns.xsi;
    if (doc.xmlns.find(ns.xmlns) == std::string::npos) doc.xmlns += " " + ns.xmlns;
}

} // namespace loader
} // namespace fiscora
