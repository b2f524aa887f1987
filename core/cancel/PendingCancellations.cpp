/*
 * Asks the service for the cancellation requests awaiting the owned company's answer and sorts the
 * reply into UUIDs and refused entries. The issuer's token is obtained first, then the request is
 * filled from the host's data and sent, and the status code picks how the answer is read. The
 * outcome builds up in one PendingAnswer, so an early return or an exception hands back whatever
 * was set by then. FilePendingAnswer later copies it into a version's collection.
 */
#include "core/cancel/PendingCancellations.h"

#include "core/common/RunSecrets.h"

#include "core/cancel/CancellationSteps.h"
#include "platform/runtime/SecretScrubber.h"

#include <algorithm>

namespace fiscora::cancel {

PendingAnswer AskPendingCancellations(const PendingRoute& route) {
    auto log = [](const std::string& t) { LogActivity("ObtenerCFDICanceladosPorProveedores: " + t); };
    PendingAnswer out;
    try {
        HostEngineRef engine = Settings().gQuindleLib;
        if (!engine) throw ComError(91, "No hay motor del anfitrión", "ObtenerCFDICanceladosPorProveedores");
        const std::string criteria = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
        auto data = engine->DataLayer();
        const std::string rfc = Str(data->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", criteria));
        log("0");
        long passes = 0;
        bool waited = false;
        // Nothing is sent unless the hand-over succeeds; on failure the message tells a stopped
        // run from a wait that ran out.
        if (!HandOver(*engine, rfc, passes, waited, DevelopmentRfc::Written)) {
            out.messageSet = true;
            out.message = RunStopHeard() ? kTokenWaitStoppedText : kTokenTimeoutText;
            return out;
        }
        if (waited) log("0 NbrIteraciones=" + std::to_string(passes));
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            // messageSet is still false here, so the collection keeps the RespuestaError it had;
            // the user sees only the box.
            return out;
        }
        std::string escaped = rfc;  // an RFC may hold "&"
        XmlEscape(escaped);
        // The same RFC fills both elements. The fragment travels as Base64 inside the request, so
        // it needs its own escaping here: the outer document's would not reach it.
        const std::string parameters =
            "<obtenerPendientes><re>" + escaped + "</re><rr>" + escaped + "</rr></obtenerPendientes>";
        const Variant onTest = data->DLookup("OnTest", "orgBusinessEntityCFD", criteria);
        log("14");
        const Variant serviceId = engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD", criteria);
        // Thrown before anything is sent; the catch below shows it and the result stays false.
        if (serviceId.IsNull())
            throw ComError(94, "Uso no válido de Null (CFDIBusinessEntityID)", "ObtenerCFDICanceladosPorProveedores");
        // OnTest is read two ways. A Boolean True or -1 sets both flags; a numeric 1 sets only
        // testNonZero, giving TestMode "false" and, unless IsTestStamping, DemoMode "true". Null
        // or Empty leaves both false.
        bool testTrue = false;
        bool testNonZero = false;
        if (!onTest.IsNull() && !onTest.IsEmpty()) {
            testNonZero = CDbl(onTest) != 0;
            testTrue = onTest.IsBoolean() ? CBool(onTest) : CDbl(onTest) == -1;
        }
        SetRequestElement(*record, "Action", "CANCELAR_OBTENER_PENDIENTES");
        SetRequestElement(*record, "BusinessEntityId", CStr(serviceId));
        SetRequestElement(*record, "DocumentId", "0");
        SetRequestElement(*record, "HasPayments", "false");
        SetRequestElement(*record, "PacId", "4");
        SetRequestElement(*record, "SoftwareVersion", "QD" + engine->SoftwareVersion());
        SetRequestElement(*record, "TestMode", testTrue ? "true" : "false");
        SetRequestElement(*record, "SerialNumber", engine->VentaroDLL_SerialNumber());
        const std::string token = engine->VentaroDLL_Token();
        // Registered before the token enters the record, so the scrubber knows it ahead of any
        // later log line or message.
        RegisterSecret(token);
        SetRequestElement(*record, "Token", token);
        SetRequestElement(*record, "DemoMode", testNonZero && !IsTestStamping() ? "true" : "false");
        SetRequestElement(*record, "CancellationParameters", Base64OfAnsi(parameters));
        DevelopmentToken(*record);
        log("15");
        std::string body = StampRequestText(*record);
        const ForeignBytes answer = engine->AskService(route.url, body, route.contentType);
        log("response=" + CancellationAnswerToLog(answer));
        // Tested before parsing, since such an answer would otherwise end as code 0 with the less
        // exact message below.
        if (answer.StartsWith("ERROR")) {
            out.messageSet = true;
            out.message = "Hubo un error al llamar el servicio";
            return out;
        }
        auto dom = XmlDocument::Create();
        const bool parsed = !answer.Empty() && dom->loadXML(std::string(answer.BytesToParse()));
        // Zero covers an empty answer, one that does not parse, a status element that is missing
        // or no integer, and a literal 0: all end in the same message.
        long long code = 0;
        if (parsed) code = AnswerElement(*dom, "Cancellation_StatusCode").AsInteger().value_or(0);
        if (code == 0) {
            out.messageSet = true;
            out.message = "El servicio no regreso información";
            return out;
        }
        if (code == 1101) {
            // Success with a message and no UUIDs. It is set before StatusMessage is checked, so a
            // missing element shows the error box yet still returns true.
            out.result = true;
            bool present = false;
            const ForeignBytes message = AnswerElement(*dom, "StatusMessage", &present);
            if (!present) throw ComError(91, "Falta StatusMessage en la respuesta", "ObtenerCFDICanceladosPorProveedores");
            out.messageSet = true;
            out.message = ServiceWords(message);
            return out;
        }
        if (code != 1100) {
            // An answer the exchange does not know says so, never an earlier call's text.
            const ForeignBytes message = AnswerElement(*dom, "StatusMessage");
            out.messageSet = true;
            out.message = !message.Empty() ? ServiceWords(message)
                                           : "El servicio respondió con un código desconocido (" + std::to_string(code) + ")";
            return out;
        }
        bool present = false;
        const ForeignBytes list = AnswerElement(*dom, "Cancellation_ListResult", &present);
        // Only an absent element is an error; one that is present but empty decodes to no entries
        // and succeeds.
        if (!present)
            throw ComError(91, "Falta Cancellation_ListResult en la respuesta", "ObtenerCFDICanceladosPorProveedores");
        out.messageSet = true;
        // An empty message with messageSet true wipes the RespuestaError that an earlier call left
        // in the collection.
        out.message.clear();
        // The entries, "|" apart: a UUID is filed as one; anything else
        // (a token, words, controls) is no request of a supplier, and is
        // named as refused, never stored.
        const std::string decoded = list.Empty() ? std::string() : DecodeBase64ToText(std::string(list.BytesToParse()));
        // A view that shrinks over `decoded`, which must stay alive and unchanged during the loop.
        // With U for a UUID, "U||U|x" gives U once, skips the empty piece and the repeat, and
        // refuses x. The last piece has no bar, so `rest` becomes empty and the loop ends.
        std::string_view rest = decoded;
        while (!rest.empty()) {
            const size_t bar = rest.find('|');
            const std::string_view piece = rest.substr(0, bar);
            rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            if (piece.empty()) continue;
            if (!IsUuidText(piece)) {
                ForeignBytes entry = ForeignBytes::Received(std::string(piece));
                // A linear search keeps the service's order while dropping repeats, which a set
                // would not.
                if (std::find(out.refused.begin(), out.refused.end(), entry) == out.refused.end())
                    out.refused.push_back(std::move(entry));
                continue;
            }
            const std::string uuid(piece);
            if (std::find(out.uuids.begin(), out.uuids.end(), uuid) == out.uuids.end()) out.uuids.push_back(uuid);
        }
        // Reached only once the whole list has been read; an exception while decoding or splitting
        // leaves the result false.
        out.result = true;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "ObtenerCFDICanceladosPorProveedores");
    }
    return out;
}

std::string RefusedEntryLine(const ForeignBytes& entry) {
    // The escapes are the two UTF-8 bytes of an accented o. A hexadecimal digit placed right after
    // them would be read as part of the last escape.
    return "entrada de la lista del servicio que no es un UUID, no se guard\xC3\xB3: '" + ServiceWords(entry, 60) + "'";
}

} // namespace fiscora::cancel
