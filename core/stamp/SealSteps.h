#pragma once
// The sealing steps that the 4.0, 3.3 and 3.2 document classes share: put the
// issuer's seal into the unsigned CFDI text of a document. Each class's
// `Sellar` / `SDKSellar` fills SealStepsOptions with its own stylesheet,
// root element, attribute names, version text and messages, and calls
// SealDocument with itself.
//
// Steps: (1) optionally turn every "|" of the text into "&amp;#124;" and keep
// that text; (2) parse it, a text that does not parse is a failure of the
// document; (3) load the stylesheet beside the component, only to prove it is
// there, a missing one is shown in a message box and leaves the document's
// status alone (a stylesheet that loaded is not loaded again on the thread
// until its file changes); (4) have CalcularSello compute the chain, seal and
// certificate of the parsed document (it is parsed once) with the key,
// certificate and password of the settings block;
// (5) keep the three texts in the document; (6) write the seal and the
// certificate into the root element when it is there; (7) keep the
// serialized document as the new text.
#include "core/write/KeptParse.h"

#include <cstdint>
#include <functional>
#include <string>

namespace fiscora {

struct SealStepsOptions {
    // Step 1: the 4.0 and 3.3 sealers replace vertical bars; 3.2 does not.
    bool replaceBars = true;
    // The interactive sealers write numbered checkpoints to the activity log.
    bool logCheckpoints = true;
    // The stylesheet's file name in the component's folder, and the message
    // shown (title "Error al generar Anexo20") when it does not load.
    std::string stylesheetFile;
    std::string stylesheetMissingMessage;
    // Passed to the seal call as they stand.
    int32_t documentType = 0;
    std::string version;
    // Where the seal goes: "/cfdi:Comprobante" or "/retenciones:Retenciones",
    // selected as written in the text.
    std::string rootPath = "/cfdi:Comprobante";
    std::string sealAttribute = "Sello";
    std::string certificateAttribute = "Certificado";
    // A failed seal call: "Error al sellar XML: " followed by the reason, or
    // "Error al sellar XML" alone (3.2).
    bool keepSealErrorText = true;
    // 3.2: a missing stylesheet is also the document's failure (-1, its
    // message in RespuestaError), so the failure is recorded.
    bool stylesheetMissingFails = false;
    // 3.2: a text whose root is not the one at `rootPath` is a failure (-1,
    // "Error al sellar XML") instead of a seal that no attribute carries.
    bool rootRequired = false;
    // An error nothing above foresees: shown in a message box (the interactive
    // 4.0 and the 3.2 sealers) or only recorded.
    bool showUnexpectedError = true;
    // Called after the text parsed and before the stylesheet is chosen (the
    // 3.2 sealer's target-name fix-up).
    std::function<void()> afterParse;
    // Called after `afterParse`, before the stylesheet is loaded, with the
    // options of this call: a sealer whose stylesheet and version depend on a
    // host setting reads it here and sets `stylesheetFile`,
    // `stylesheetMissingMessage` and `version`. An error it raises is an
    // unexpected error of the steps.
    std::function<void(SealStepsOptions&)> chooseStylesheet;
};

// The fields of a document that the steps read and write.
struct SealStepsTarget {
    std::string& XML;
    int16_t& CFDStatusID;
    std::string& RespuestaError;
    std::string& RespuestaCFDICadenaOriginal;
    std::string& RespuestaCFDSello;
    std::string& RespuestaCFDCertificado;
    // The tree the step before left of the text (none when the document
    // class keeps no tree).
    KeptParse* kept = nullptr;
    // Told the complements the schema check left to the service ("" when
    // it checked every part).
    std::string* notCheckedHere = nullptr;
};

// True when the seal was computed and `XML` holds the sealed text. Never
// raises. On failure `CFDStatusID` is -1 and `RespuestaError` says why,
// except for a missing stylesheet, which only shows its message.
bool SealDocumentXml(SealStepsTarget target, const SealStepsOptions& options);

// The same for a document class with fields of these names.
template <class Doc>
bool SealDocument(Doc& doc, const SealStepsOptions& options) {
    std::string* notCheckedHere = nullptr;
    if constexpr (requires { doc.ComplementsNotCheckedHere; }) notCheckedHere = &doc.ComplementsNotCheckedHere;
    return SealDocumentXml(SealStepsTarget{doc.XML, doc.CFDStatusID, doc.RespuestaError,
                                           doc.RespuestaCFDICadenaOriginal, doc.RespuestaCFDSello,
                                           doc.RespuestaCFDCertificado, KeptParseOf(doc), notCheckedHere},
                           options);
}

// The path of a file in the component's folder: the folder, a backslash
// unless it already ends in one, and the name.
std::string ComponentFilePath(const std::string& fileName);

} // namespace fiscora
