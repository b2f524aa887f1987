/*
 * Puts a document's complement content into its unsigned CFDI text and leaves the sealer a tree
 * that matches the result. The incoming text must parse first; the content then comes from the
 * document, the template engine or both, as the profile says. It goes in through the tree or by
 * text replacement, and the result must parse again before it is accepted. The local-tax builder
 * at the end only returns text and inserts nothing.
 */
#include "core/write/ComplementInsertion.h"

#include "core/common/AmountFormat.h"
#include "core/common/DocumentRecord.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

#include <exception>

namespace fiscora {

namespace {

// Matched character by character, so an element written with a space before the slash or with a
// separate end tag is not found.
constexpr const char* kEmptyComplement = "<cfdi:Complemento/>";

// The search goes on after each match in the source text, so a marker inside `with` is never
// replaced again. For "a<cfdi:Complemento/>b" and "X": the hit is at 1, "a" and "X" are copied,
// pos becomes 20 and the tail "b" follows.
std::string ReplaceEveryEmptyComplement(const std::string& text, const std::string& with) {
    std::string out;
    const std::string what = kEmptyComplement;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += with;
        pos = hit + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace

// LocalTaxComplementText uses the implocal prefix without declaring it, so an enclosing element
// has to carry this declaration.
const char* const kLocalTaxXmlns = "xmlns:implocal=\"http://www.sat.gob.mx/implocal\"";
const char* const kLocalTaxSchemaPair =
    "http://www.sat.gob.mx/implocal http://www.sat.gob.mx/sitio_internet/cfd/implocal/implocal.xsd";

bool InsertDocumentComplement(ComplementInsertionTarget t, const ComplementInsertionProfile& profile) {
    auto fail = [&](const std::string& text) {
        t.CFDStatusID = -1;
        t.RespuestaError = text;
        return false;
    };
    std::string templateError;
    // A failure the insertion found: shown, and recorded with a reason.
    auto failShown = [&](const std::string& message) {
        MsgBox(message, vbInformation, "Generación de Comprobante");
        // The engine's text is recorded only when the profile does not ask for the message and the
        // engine has left an error by then.
        return fail(profile.failureTextIsMessage || templateError.empty() ? message : templateError);
    };
    try {
        // The tree and its serialisation as the writer left them, when it did.
        std::string firstWritten;
        auto first = KeptParse::TakeOrParse(t.kept, t.XML, firstWritten);
        if (!first) return fail("Error al momento de cargar el XML (Anexo 20)");
        // A text that stays as it is keeps its tree for the sealer.
        auto keepFirst = [&] {
            if (t.kept) t.kept->Keep(first, t.XML, std::move(firstWritten));
        };
        // Tested after the parse, so a retention text that does not parse still fails.
        if (t.DocumentType == 83) {
            keepFirst();
            return true;
        }

        std::string content;
        if (profile.joinOwnAndTemplate) {
            content = t.Complemento + profile.expandTemplate(templateError);
        } else if (!t.Complemento.empty()) {
            content = t.Complemento;
        } else {
            content = profile.expandTemplate(templateError);
        }

        // Only here does the engine's error fail the document by itself; elsewhere it serves as
        // the recorded reason of another failure.
        if (content.empty() && profile.emptyContentKeepsText) {
            if (templateError.empty()) {
                keepFirst();
                return true;
            }
            return failShown(templateError);
        }

        // The replacement path needs this check too, though it does not use the node: with no
        // element it would replace nothing and still succeed.
        const XmlNodeRef element = first->selectSingleNode("/cfdi:Comprobante/cfdi:Complemento");
        if (!element) return failShown("Elemento 'Complemento' no definido en XML base");
        const char* const notIntegrated = "Hubo un problema al integrar el complemento en el XML";
        if (profile.appendToElement) {
            if (!profile.appendToElement(*first, element, content)) {
                t.XML.clear();
                return failShown(notIntegrated);
            }
            t.XML = first->xml();
        } else {
            // The replacement works on the parser's serialisation; firstWritten, when filled,
            // saves writing the tree a second time.
            t.XML = firstWritten.empty() ? first->xml() : std::move(firstWritten);
            // Status 2 skips only the replacement: the second parse and afterInsert still run.
            if (!(profile.leaveAwaitingStampAlone && t.CFDStatusID == 2))
                t.XML = ReplaceEveryEmptyComplement(t.XML, "<cfdi:Complemento>" + content + "</cfdi:Complemento>");
        }

        // The content may have gone in as raw text, and this parse is what shows that the whole is
        // still well-formed.
        auto second = KeptParse::TakeOrParse(nullptr, t.XML);
        if (!second) {
            t.XML.clear();
            return failShown(notIntegrated);
        }
        // Kept under the text as it stands before the hook; the Holds test below drops the pair if
        // the hook rewrites t.XML.
        if (t.kept) t.kept->Keep(second, t.XML);
        if (profile.afterInsert) {
            profile.afterInsert(*second);
            // A correction changes the tree and writes the text anew.
            if (t.kept && !t.kept->Holds(t.XML)) t.kept->Clear();
        }
        return true;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "Error al agregar información del Complemento");
        return fail("Error al anexar Complemento");
    }
}

std::string LocalTaxComplementText(const DocTaxes& transfers, const DocTaxes& withholdings) {
    auto A = [](const std::string& name, const std::string& value) {
        return BuildDocumentAttribute(name, Variant(value));
    };
    std::string t = "<implocal:ImpuestosLocales";
    t += A("version", "1.0");
    // Both totals come from the collections, not from adding up the lines written below.
    t += A("TotaldeRetenciones", FormatFixed(withholdings.LocalTotal(), 2));
    t += A("TotaldeTraslados", FormatFixed(transfers.LocalTotal(), 2));
    t += ">";
    for (const auto& tax : transfers) {
        if (tax->LocalTax() != 1) continue;
        t += "    <implocal:TrasladosLocales";
        t += A("ImpLocTrasladado", tax->TaxName());
        // The rate is held as a fraction and written as a percentage: 0.03 gives "3.00".
        t += A("TasadeTraslado", FormatFixed(tax->LocalRate() * 100.0, 2));
        t += A("Importe", FormatFixed(tax->LocalAmount(), 2));
        t += "/>";
    }
    for (const auto& tax : withholdings) {
        if (tax->LocalTax() != 1) continue;
        t += "    <implocal:RetencionesLocales";
        t += A("ImpLocRetenido", tax->TaxName());
        t += A("TasadeRetencion", FormatFixed(tax->LocalRate() * 100.0, 2));
        t += A("Importe", FormatFixed(tax->LocalAmount(), 2));
        t += "/>";
    }
    t += "</implocal:ImpuestosLocales>";
    return t;
}

} // namespace fiscora
