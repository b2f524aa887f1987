#pragma once
// Putting a document's complement into its unsigned CFDI text, and the
// local-tax complement (implocal 1.0): one body for the 4.0, 3.3 and 3.2
// document classes, with what differs between them in
// `ComplementInsertionProfile`.
#include "core/write/KeptParse.h"
#include "platform/engine/DocTaxes.h"
#include "platform/xml/XmlNode.h"

#include <cstdint>
#include <functional>
#include <string>

namespace fiscora {

class XmlDocument;

struct ComplementInsertionProfile {
    // The document's own `Complemento` followed by the template's (4.0); or
    // the document's own when it has one, else the template's (3.3).
    bool joinOwnAndTemplate = true;
    // No content at all: true (the text stays as written, "<cfdi:Complemento/>"
    // included) unless the template engine reported an error, which is shown
    // and fails the document (3.3). Otherwise the empty content is inserted.
    bool emptyContentKeepsText = false;
    // A failure records its own message in `RespuestaError` (3.3) instead of
    // the template engine's error text (4.0, 3.2). Either way a failure
    // always leaves a reason: without the engine's text, the message shown.
    bool failureTextIsMessage = false;
    // A document whose stamp answer is still awaited (`CFDStatusID` 2) keeps
    // the text it was sent with.
    bool leaveAwaitingStampAlone = true;
    // The template engine: expands the customer's complement definition,
    // its error text in the argument. Called only when the content needs it.
    std::function<std::string(std::string& error)> expandTemplate;
    // After a complement went in and the text parsed: corrections of the
    // version's own (4.0 Carta Porte 3.1) on the parsed document.
    std::function<void(XmlDocument& parsed)> afterInsert;
    // The content put into the parsed `Complemento` element after what it
    // already holds, and the text written anew from the tree (3.2: the
    // template's local taxes stand there already), instead of taking the
    // place of every written "<cfdi:Complemento/>". False when the content is
    // not well-formed there.
    std::function<bool(XmlDocument& parsed, const XmlNodeRef& complement, const std::string& content)>
        appendToElement;
};

// The fields of a document that the insertion reads and writes.
struct ComplementInsertionTarget {
    std::string& XML;
    int16_t& CFDStatusID;
    std::string& RespuestaError;
    const std::string& Complemento;
    int32_t DocumentType;
    // The tree the writer parsed, and the one of the text left for the
    // sealer (none when the document class keeps no tree).
    KeptParse* kept = nullptr;
};

// `ObtieneComplemento`: true when the text is ready for sealing; false with
// `CFDStatusID` -1 and the reason in `RespuestaError`. Never raises: an
// unforeseen error is shown ("Error al agregar información del Complemento")
// and recorded as "Error al anexar Complemento". Retention documents (83)
// take no complement here.
bool InsertDocumentComplement(ComplementInsertionTarget target, const ComplementInsertionProfile& profile);

template <class Doc>
bool InsertDocumentComplement(Doc& doc, const ComplementInsertionProfile& profile) {
    return InsertDocumentComplement(
        ComplementInsertionTarget{doc.XML, doc.CFDStatusID, doc.RespuestaError, doc.Complemento, doc.DocumentType,
                                  KeptParseOf(doc)},
        profile);
}

// The implocal namespace declaration and its schema-location pair.
extern const char* const kLocalTaxXmlns;
extern const char* const kLocalTaxSchemaPair;

// The implocal complement text of the two host tax collections: the totals
// of their local taxes and one line per entry marked as local (kind 1),
// transfers first; rates and amounts with two decimals, names escaped.
std::string LocalTaxComplementText(const DocTaxes& transfers, const DocTaxes& withholdings);

} // namespace fiscora
