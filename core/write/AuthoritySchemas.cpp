/*
 * Judges a CFDI against the local copy of the SAT's schemas and words the first fault in Spanish.
 * ChooseAuthoritySchemas walks the document once and settles the schema list, the complements no
 * local schema covers and the locations the document does not name. AuthoritySchemaList only
 * reports that choice, while AuthoritySchemaRefusal acts on it: it takes the addenda and the
 * uncovered complements out of the tree, validates, puts them back where they stood and, when the
 * CFDI is valid, completes its schemaLocation. What was not checked is told apart from the
 * refusal, through `leftToService`.
 */
#include "core/write/AuthoritySchemas.h"

#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlLocalSchemas.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlResourceResolver.h"
#include "platform/xml/XmlSchemaValidator.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace fiscora {

namespace {

constexpr const char* kAuthoritySitio = "http://www.sat.gob.mx/sitio_internet/cfd/";
constexpr const char* kSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";

// An element of another namespace than its parent's inside the CFDI: a
// complement (or the addenda's content, which is never looked at).
struct ComplementTop {
    XmlNodeRef node;
    std::string ns;
};

// The pairs of one xsi:schemaLocation attribute: namespace -> location.
void AddSchemaLocationPairs(const XmlNodeRef& element, std::map<std::string, std::string>& pairs) {
    // The words of the attribute alternate: "nsA a.xsd nsB b.xsd" gives nsA -> a.xsd and nsB ->
    // b.xsd, and a last namespace without a location is dropped. `emplace` keeps the first
    // location stored for a namespace, so the order in which elements are passed decides which one
    // wins.
    const auto attributes = element->attributes();
    for (long i = 0, n = attributes ? attributes->length() : 0; i < n; ++i) {
        const XmlNodeRef a = attributes->item(i);
        // Matched by local name and namespace, so the attribute is found under whatever prefix the
        // document binds to the schema instance namespace.
        if (!a || a->baseName() != "schemaLocation" || a->namespaceURI() != kSchemaInstanceNs) continue;
        const std::string words = a->text();
        std::string ns;
        bool location = false;
        for (std::size_t p = 0; p < words.size();) {
            const std::size_t start = words.find_first_not_of(" \t\r\n", p);
            if (start == std::string::npos) break;
            std::size_t stop = words.find_first_of(" \t\r\n", start);
            if (stop == std::string::npos) stop = words.size();
            const std::string word = words.substr(start, stop - start);
            if (location) pairs.emplace(ns, word);
            else ns = word;
            location = !location;
            p = stop;
        }
    }
}

bool IsRootAddenda(const XmlNodeRef& root, const XmlNodeRef& child) {
    return child->baseName() == "Addenda" && child->namespaceURI() == root->namespaceURI();
}

// The complements of the CFDI below `element` (an element of the CFDI's own
// namespace): each element of another namespace, not looked into; the
// CFDI's own elements are looked into. The root's addenda is left out.
void FindComplementTops(const XmlNodeRef& root, const XmlNodeRef& element, std::vector<ComplementTop>& tops) {
    // Tops are gathered in document order. An element without a namespace also differs from the
    // CFDI's own and is kept, with an empty `ns`, which ChooseAuthoritySchemas treats apart.
    const std::string own = root->namespaceURI();
    for (XmlNodeRef child = element->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() != XmlNodeType::Element) continue;
        // Only a direct child of the root is passed over as the addenda; an element of that name
        // deeper down is walked like the CFDI's other elements.
        if (element == root && IsRootAddenda(root, child)) continue;
        const std::string ns = child->namespaceURI();
        if (ns == own) FindComplementTops(root, child, tops);
        else tops.push_back(ComplementTop{child, ns});
    }
}

std::string ComplementVersion(const XmlNodeRef& top) {
    // The attribute is spelt either way among complements. A missing one does not come back as a
    // string, so the next spelling is tried, and "" is the answer when neither is there.
    for (const char* name : {"Version", "version"})
        if (const Variant v = top->getAttribute(name); v.IsString()) return v.AsString();
    return {};
}

// The CFDI's own schema; "" for a root that is no CFDI.
std::string OwnAuthoritySchema(const XmlNodeRef& root) {
    if (!root || root->baseName() != "Comprobante") return {};
    const std::string ns = root->namespaceURI();
    if (ns == "http://www.sat.gob.mx/cfd/4") return std::string(kAuthoritySitio) + "4/cfdv40.xsd";
    if (ns == "http://www.sat.gob.mx/cfd/3") {
        // Both 3.x versions share one namespace, so the root's Version decides: "3.3" takes
        // cfdv33.xsd, and anything else, a missing attribute included, takes cfdv32.xsd.
        const bool v33 = Str(root->getAttribute("Version")) == "3.3";
        return std::string(kAuthoritySitio) + (v33 ? "3/cfdv33.xsd" : "3/cfdv32.xsd");
    }
    return {};
}

// What the check reads of a CFDI: its schema list and the complements it
// leaves to the service.
struct SchemaChoice {
    // Schema addresses joined by "|", the CFDI's own first; empty when the root is no CFDI, which
    // callers read as nothing to judge.
    std::string list;
    std::vector<ComplementTop> unchecked;
    // The "namespace location" pairs of the complements judged by their
    // namespace alone (the document names no location for it).
    std::vector<std::string> byNamespace;
};

SchemaChoice ChooseAuthoritySchemas(const XmlDocument& doc) {
    SchemaChoice choice;
    const XmlNodeRef root = doc.documentElement();
    const std::string own = OwnAuthoritySchema(root);
    // Returns before looking for complements: without a schema of its own the document gets an
    // empty choice.
    if (own.empty()) return choice;
    std::vector<ComplementTop> tops;
    FindComplementTops(root, root, tops);
    choice.list = own;
    if (tops.empty()) return choice;
    std::map<std::string, std::string> declared;
    // The root is read before the complements, so where both name a location for one namespace the
    // root's is kept.
    AddSchemaLocationPairs(root, declared);
    for (const ComplementTop& top : tops) AddSchemaLocationPairs(top.node, declared);
    // Guards against listing a file twice, as when two namespaces lead to the same schema; the
    // CFDI's own is in it from the start.
    std::set<std::string> listed{own};
    std::map<std::string, std::string> chosen;  // namespace -> schema ("" none)
    for (const ComplementTop& top : tops) {
        // The schema is looked up once per namespace, at its first element; later elements of that
        // namespace reuse the answer, even when it is "" for none. Each such element is still
        // added to `unchecked` on its own, because each has to be taken out of the tree before
        // validation.
        auto known = chosen.find(top.ns);
        if (known == chosen.end()) {
            std::string schema;
            // The location the document names, where the local copy holds
            // that file for that namespace; otherwise the namespace's own.
            if (const auto named = declared.find(top.ns); named != declared.end() &&
                                                          XmlResourceResolver::IsAuthorityAddress(named->second) &&
                                                          XmlLocalSchemas::Declares(named->second, top.ns))
                schema = named->second;
            else if (!top.ns.empty())
                schema = XmlLocalSchemas::ForNamespace(top.ns, ComplementVersion(top.node));
            // A pair is kept only when the document names no location at all for the namespace. If
            // it names one that could not be used, its schemaLocation already has an entry for
            // that namespace and a second one would contradict it.
            if (!schema.empty() && declared.find(top.ns) == declared.end())
                choice.byNamespace.push_back(top.ns + " " + schema);
            known = chosen.emplace(top.ns, schema).first;
            if (!schema.empty() && listed.insert(schema).second) choice.list += "|" + schema;
        }
        // An element of no namespace has no schema to be judged by and no
        // service to leave it to: the validator refuses it.
        if (known->second.empty() && !top.ns.empty()) choice.unchecked.push_back(top);
    }
    return choice;
}

// Writes into the root's xsi:schemaLocation the pairs of the complements
// judged by their namespace alone, so the CFDI names the schema it was
// judged by. A root without the attribute is left alone.
void WriteJudgedLocations(const XmlNodeRef& root, const std::vector<std::string>& pairs) {
    if (pairs.empty()) return;
    const auto attributes = root->attributes();
    for (long i = 0, n = attributes ? attributes->length() : 0; i < n; ++i) {
        const XmlNodeRef a = attributes->item(i);
        if (!a || a->baseName() != "schemaLocation" || a->namespaceURI() != kSchemaInstanceNs) continue;
        // The pairs go after what the document already lists, parted by one blank: "nsA a.xsd" and
        // the pair "nsB b.xsd" give "nsA a.xsd nsB b.xsd". An empty attribute gets no leading
        // blank.
        std::string value = Trim(a->text());
        for (const std::string& pair : pairs) value += (value.empty() ? "" : " ") + pair;
        // Set under the name as written, prefix included, so the existing attribute is replaced
        // and no second one is added.
        root->setAttribute(a->nodeName(), Variant(value));
        return;
    }
}

std::string NotCheckedHereText(const std::vector<ComplementTop>& unchecked) {
    std::string names;
    std::set<std::string> seen;
    // The same complement found several times is named once, and singular or plural follows the
    // distinct names: two nodes of one complement still read "El complemento ... no se revisó".
    for (const ComplementTop& top : unchecked) {
        const std::string name = top.node->nodeName() + " (" + top.ns + ")";
        if (seen.insert(name).second) names += (names.empty() ? "" : ", ") + name;
    }
    if (names.empty()) return {};
    const bool one = seen.size() == 1;
    return std::string(one ? "El complemento " : "Los complementos ") + names +
           (one ? " no se revis\xC3\xB3" : " no se revisaron") +
           " aqu\xC3\xAD contra el esquema del SAT: la copia local de los esquemas no tiene " +
           (one ? "el suyo" : "los suyos") + "; queda" + (one ? "" : "n") + " a juicio del servicio";
}

// A node taken out of the tree while the rest is validated, and where it stood.
struct SetAside {
    XmlNodeRef parent, node, next;
};

std::string Quoted(const std::string& value) { return "'" + value + "'"; }

std::string Expected(const std::vector<std::string>& names) {
    std::string out;
    // Joins the names as a Spanish choice: one gives "A", two give "A o B", three give "A, B o C".
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " o " : ", ") + names[i];
    return out;
}

} // namespace

// Builds the sentence from the fault's parts: `what` names the element or attribute as subject,
// `whose` as owner of a value. `f.limit` holds whatever the broken rule asks for, so its meaning
// changes with the kind: a length, a pattern, the list of values, a bound, a type or a fixed
// value.
std::string SchemaFaultInSpanish(const XmlSchemaFault& f) {
    using K = XmlSchemaFault::Kind;
    const std::string element = f.element.empty() ? std::string("el documento") : f.element;
    // "el atributo Serie de cfdi:Comprobante" / "el elemento cfdi:Emisor"
    const std::string what =
        f.attribute.empty() ? "el elemento " + element : "el atributo " + f.attribute + " de " + element;
    const std::string whose =
        f.attribute.empty() ? "del elemento " + element : "del atributo " + f.attribute + " de " + element;
    switch (f.kind) {
    case K::Length:
        return what + " tiene " + f.length + " caracteres (" + Quoted(f.value) + ") y el esquema pide exactamente " +
               f.limit + ": corrija el valor";
    case K::MinLength:
        // An empty value gets its own advice, since there is nothing to quote or complete. The
        // literal is split before its last "e" because that letter is a hexadecimal digit and
        // would otherwise be read as part of the escape.
        return f.value.empty() ? what + " est\xC3\xA1 vac\xC3\xADo y el esquema pide al menos " + f.limit +
                                     " caracteres: capture su valor o no lo env\xC3\xAD" "e"
                               : what + " tiene " + f.length + " caracteres (" + Quoted(f.value) +
                                     ") y el esquema pide al menos " + f.limit + ": complete el valor";
    case K::MaxLength:
        return what + " tiene " + f.length + " caracteres y el esquema admite a lo m\xC3\xA1s " + f.limit +
               ": acorte el valor " + Quoted(f.value);
    case K::Pattern:
        return "el valor " + Quoted(f.value) + " " + whose +
               " no tiene la forma que pide el esquema (patr\xC3\xB3n " + f.limit + "): corr\xC3\xADjalo";
    case K::Enumeration:
        return "el valor " + Quoted(f.value) + " " + whose +
               " no es uno de los que admite el esquema (" + f.limit + "): use uno de ellos";
    case K::MinInclusive:
        return "el valor " + f.value + " " + whose +
               " es menor que el m\xC3\xADnimo que admite el esquema (" + f.limit + "): corr\xC3\xADjalo";
    case K::MaxInclusive:
        return "el valor " + f.value + " " + whose +
               " es mayor que el m\xC3\xA1ximo que admite el esquema (" + f.limit + "): corr\xC3\xADjalo";
    case K::MinExclusive:
        return "el valor " + f.value + " " + whose + " debe ser mayor que " + f.limit +
               ": corr\xC3\xADjalo";
    case K::MaxExclusive:
        return "el valor " + f.value + " " + whose + " debe ser menor que " + f.limit +
               ": corr\xC3\xADjalo";
    case K::TotalDigits:
        return "el valor " + f.value + " " + whose +
               " tiene m\xC3\xA1s d\xC3\xADgitos de los que admite el esquema (" + f.limit + "): corr\xC3\xADjalo";
    case K::FractionDigits:
        return "el valor " + f.value + " " + whose +
               " tiene m\xC3\xA1s decimales de los que admite el esquema (" + f.limit + "): red\xC3\xBA" "zcalos";
    case K::Datatype:
        return "el valor " + Quoted(f.value) + " " + whose + " no es del tipo que pide el esquema" +
               (f.limit.empty() ? std::string() : " (" + f.limit + ")") + ": corr\xC3\xADjalo";
    case K::FixedValue:
        return what + " vale " + Quoted(f.value) + " y el esquema solo admite " + Quoted(f.limit) +
               ": corr\xC3\xADjalo";
    case K::MissingAttribute:
        return "falta el atributo " + f.attribute + " en " + element +
               ", que el esquema pide: capture su valor";
    case K::AttributeNotAllowed:
        return "el atributo " + f.attribute + " no se admite en " + element + ": qu\xC3\xADtelo";
    case K::ElementNotExpected:
        // The parent and the expected names are each added only when the fault has them, so the
        // sentence still reads whole without either.
        return "el elemento " + element + " no va en ese lugar" +
               (f.parent.empty() ? std::string() : " de " + f.parent) +
               (f.expected.empty() ? std::string() : "; el esquema espera ah\xC3\xAD " + Expected(f.expected)) +
               ": revise el orden y los elementos del documento";
    case K::MissingChild:
        return "a " + element + " le falta " +
               (f.expected.empty() ? std::string("un elemento") : Expected(f.expected)) +
               ", que el esquema pide: agr\xC3\xA9guelo";
    case K::UndeclaredElement:
        return "el elemento " + element +
               (f.elementNamespace.empty() ? std::string(" no tiene espacio de nombres")
                                           : " no est\xC3\xA1 declarado en el esquema de su espacio de nombres (" +
                                                 f.elementNamespace + ")") +
               ": revise su nombre y su espacio de nombres";
    // These kinds carry no rule to explain and fall to the general sentence below.
    // AuthoritySchemaRefusal words None itself and does not bring it here.
    case K::None:
    case K::Other: break;
    }
    return what + " no cumple con el esquema: revise su contenido";
}

std::string NotCheckedHereClause(const std::string& leftToService) {
    if (leftToService.empty()) return {};
    // Turns the full sentence into a clause to hang after another text: "El complemento ..."
    // becomes "; el complemento ...". Mid counts from 1, so 2 takes all but the first letter.
    return "; " + LCase(Left(leftToService, 1)) + Mid(leftToService, 2);
}

std::string AuthoritySchemaList(const XmlDocument& doc, std::string* leftToService) {
    const SchemaChoice choice = ChooseAuthoritySchemas(doc);
    // Overwritten on each call, with "" when every complement has a schema, so a caller may reuse
    // its string.
    if (leftToService) *leftToService = NotCheckedHereText(choice.unchecked);
    return choice.list;
}

// Returns "" both for a valid CFDI and for a document that is no CFDI, so "" alone does not prove
// that a validation took place. On a valid document the root's schemaLocation may have grown, so
// text taken from it before the call can be out of date.
std::string AuthoritySchemaRefusal(XmlDocument& doc, std::string* leftToService) {
    if (leftToService) leftToService->clear();
    const SchemaChoice choice = ChooseAuthoritySchemas(doc);
    if (choice.list.empty()) return {};
    const XmlNodeRef root = doc.documentElement();
    // Taken out in order, put back in the reverse order: each goes back
    // before the node that followed it, which is back by then.
    std::vector<SetAside> setAside;
    for (XmlNodeRef child = root->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == XmlNodeType::Element && IsRootAddenda(root, child)) {
            // The following sibling is noted while the tree is still whole; it is the only record
            // of the node's place, and null means it stood last.
            setAside.push_back(SetAside{root, child, child->nextSibling()});
            break;
        }
    for (const ComplementTop& top : choice.unchecked)
        setAside.push_back(SetAside{top.node->parentNode(), top.node, top.node->nextSibling()});
    // A separate loop, run after every place is noted: removing a node earlier would change or
    // lose the siblings that the later entries still have to read.
    for (const SetAside& a : setAside) a.parent->removeChild(a.node);
    std::string reason;
    XmlSchemaFault fault;
    const bool valid = XmlSchemaValidator::Validate(doc, choice.list, reason, fault);
    // With neighbours A and B both taken out, A was noted as standing before B. Going backwards, B
    // returns first and A can then be inserted before it; going forwards, A's reference node would
    // not yet be in the tree.
    for (auto a = setAside.rbegin(); a != setAside.rend(); ++a) {
        if (a->next) a->parent->insertBefore(a->node, a->next);
        else a->parent->appendChild(a->node);
    }
    if (leftToService) *leftToService = NotCheckedHereText(choice.unchecked);
    if (valid) {
        // Done only after the nodes are back and only for a valid document, so a refused CFDI
        // keeps its attribute as it came.
        WriteJudgedLocations(root, choice.byNamespace);
        return {};
    }
    // Not valid yet without a fault kind means that the validation itself could not be done, so
    // the validator's own reason is shown instead of advice on the document.
    const std::string words = fault.kind == XmlSchemaFault::Kind::None
                                  ? "no se pudieron leer los esquemas locales del SAT (" + Trim(reason) + ")"
                                  : SchemaFaultInSpanish(fault);
    return "El XML no cumple con el esquema del SAT: " + words;
}

} // namespace fiscora
