/*
 * Finds the stamped XML of a document's CFDI row and takes from it the issuer, receiver, total and
 * UUID. StampedCfdiOfRow reads the row, hands the text to StampedCfdiOf for parsing, and then
 * compares the UUID with the one the caller expects. Failures to read or parse come back as found
 * false with a Spanish reason in why, so callers test found before using the parts. No state is
 * shared between calls, and the row is only read.
 */
#include "core/cancel/StampedCfdi.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <exception>
#include <vector>

namespace fiscora::cancel {

namespace {

// The first of the attributes `names` the node gives a value to, trimmed
// ("" without the node or any of them).
std::string AttributeOf(const XmlNodeRef& node, std::initializer_list<const char*> names) {
    if (!node) return {};
    for (const char* name : names) {
        // Trimming comes before the test, so an attribute holding only blanks counts as absent and
        // the next spelling is tried.
        std::string value = Trim(Str(node->getAttribute(name)));
        if (!value.empty()) return value;
    }
    return {};
}

// The stamped text of the row's key: `error` says why none can be had.
std::string StampedXmlOfRow(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                            std::string& error) {
    // An empty result with an empty error means the row gave no text; a filled error means there
    // was no key to look up or the lookup threw. StampedCfdiOfRow relies on that difference to
    // choose its words.
    error.clear();
    if (documentId <= 0 && financialOperationId <= 0) {
        error = "no tiene registro en el host";
        return {};
    }
    // Keyed as the row is indexed: a receipt by its payment, a document by
    // its id on a sales row (FinancialOperationID 0).
    const std::string key = financialOperationId > 0
                                ? "FinancialOperationID = " + std::to_string(financialOperationId)
                                : "DocumentID = " + std::to_string(documentId) + " AND FinancialOperationID = 0";
    try {
        const Variant xml = engine.DLookup("CFDFileXML", "docDocumentCFD", key);
        return IsNull(xml) ? std::string() : Str(xml);
    } catch (const std::exception& e) {
        error = std::string("no se pudo leer su registro del host (") + e.what() + ")";
        return {};
    }
}

} // namespace

StampedCfdi StampedCfdiOf(const std::string& xml) {
    StampedCfdi out;
    if (Trim(xml).empty()) {
        out.why = "su registro no guarda el XML sellado (CFDFileXML vac\xC3\xADo)";
        return out;
    }
    try {
        auto doc = XmlDocument::Create();
        // The row keeps the text itself, or the path of the file written
        // when it was stamped, read in the encoding it declares.
        const size_t first = xml.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
        // Leading blanks and the UTF-8 byte order mark are skipped first, so a marked text that
        // opens with an angle bracket is not taken for a path. Anything else is treated as a file
        // name.
        const bool text = first != std::string::npos && xml[first] == '<';
        if (!text && !FileExists(xml)) {
            out.why = "no se encontr\xC3\xB3 el archivo del XML sellado que nombra su registro ('" + xml + "')";
            return out;
        }
        if (text ? !doc->loadXML(xml) : !doc->load(xml)) {
            const std::string reason = Trim(doc->parseError().reason);
            out.why = std::string(text ? "el XML sellado que guarda su registro" : "el archivo del XML sellado ('" + xml + "')") +
                      " no se puede leer" + (reason.empty() ? "" : " (" + reason + ")");
            return out;
        }
        XmlNodeRef root = doc->documentElement();
        const std::string kind = root ? root->baseName() : std::string();
        // local-name() matches whatever prefix the document uses, and the two-level path accepts
        // direct children of the root only, so an Emisor nested inside a complement is not picked
        // up.
        const XmlNodeRef issuer = doc->selectSingleNode("/*/*[local-name()='Emisor']");
        const XmlNodeRef receiver = doc->selectSingleNode("/*/*[local-name()='Receptor']");
        const XmlNodeRef stamp =
            doc->selectSingleNode("/*/*[local-name()='Complemento']/*[local-name()='TimbreFiscalDigital']");
        if (kind == "Comprobante") {
            // 3.3 and 4.0 name the attributes with a capital, 3.2 without.
            out.issuer = AttributeOf(issuer, {"Rfc", "rfc"});
            out.receiver = AttributeOf(receiver, {"Rfc", "rfc"});
            out.total = AttributeOf(root, {"Total", "total"});
        } else if (kind == "Retenciones") {
            // Retenciones 2.0 spells RfcE and RfcR, 1.0 RFCEmisor and RFCRecep.
            out.issuer = AttributeOf(issuer, {"RfcE", "RFCEmisor"});
            const XmlNodeRef national = doc->selectSingleNode("/*/*[local-name()='Receptor']/*[local-name()='Nacional']");
            const XmlNodeRef foreign = doc->selectSingleNode("/*/*[local-name()='Receptor']/*[local-name()='Extranjero']");
            out.receiver = national ? AttributeOf(national, {"RfcR", "RFCRecep"})
                           : foreign ? std::string("XEXX010101000")
                                     : std::string();
            out.total = AttributeOf(doc->selectSingleNode("/*/*[local-name()='Totales']"),
                                    {"MontoTotOperacion", "montoTotOperacion"});
        } else {
            out.why = "el XML que guarda su registro no es un CFDI (su elemento ra\xC3\xADz es '" + kind + "')";
            return out;
        }
        out.uuid = AttributeOf(stamp, {"UUID"});
        std::vector<std::string> missing;
        if (out.issuer.empty()) missing.push_back("el RFC del emisor");
        if (out.receiver.empty()) missing.push_back("el RFC del receptor");
        // Tested as a number and not for emptiness: a total of 0 is accepted, while text that is
        // no number counts as missing.
        if (!IsNumeric(Variant(out.total))) missing.push_back("el total");
        if (out.uuid.empty()) missing.push_back("el UUID del timbre");
        out.found = missing.empty();
        if (!out.found) out.why = "el XML que guarda su registro no es un CFDI timbrado completo (le falta " + Join(missing, ", ") + ")";
    } catch (const std::exception& e) {
        // Parts read before the exception may stay filled in, so found is what tells whether they
        // count.
        out.found = false;
        out.why = std::string("el XML sellado que guarda su registro no se puede leer (") + e.what() + ")";
    }
    return out;
}

std::string StampedXmlOfRow(IHostEngine& engine, int32_t documentId, int32_t financialOperationId) {
    std::string error;
    // Drops the reason, so a failed lookup and a row without text both come back as an empty
    // string here.
    return StampedXmlOfRow(engine, documentId, financialOperationId, error);
}

StampedCfdi StampedCfdiOfRow(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                             const std::string& uuid) {
    std::string error;
    const std::string xml = StampedXmlOfRow(engine, documentId, financialOperationId, error);
    if (!error.empty()) {
        StampedCfdi out;
        out.why = error;
        return out;
    }
    StampedCfdi stamped = StampedCfdiOf(xml);
    // UUIDs are hexadecimal and may be written in either case, so both sides are compared in upper
    // case. On a mismatch the parts remain in the result, but found turns false.
    if (stamped.found && UCase(stamped.uuid) != UCase(Trim(uuid))) {
        stamped.found = false;
        stamped.why = "el XML sellado que guarda su registro es del UUID " + stamped.uuid + ", no del " + Trim(uuid) +
                      " de su timbre";
    }
    return stamped;
}

double StampedTotalOf(const StampedCfdi& stamped) {
    const Variant total(stamped.total);
    // The test keeps CDbl away from text it cannot convert, such as the empty total of a CFDI that
    // was not found.
    return IsNumeric(total) ? CDbl(total) : 0.0;
}

} // namespace fiscora::cancel
