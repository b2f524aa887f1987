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
        if (!HandOver(*engine, rfc, passes, waited, DevelopmentRfc::Written)) {
            out.messageSet = true;
            out.message = RunStopHeard() ? kTokenWaitStoppedText : kTokenTimeoutText;
            return out;
        }
        if (waited) log("0 NbrIteraciones=" + std::to_string(passes));
        auto record = XmlDocument::Create();
        if (!LoadRequestTemplate(*record)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return out;
        }
        std::string escaped = rfc;  // an RFC may hold "&"
        XmlEscape(escaped);
        const std::string parameters =
            "<obtenerPendientes><re>" + escaped + "</re><rr>" + escaped + "</rr></obtenerPendientes>";
        const Variant onTest = data->DLookup("OnTest", "orgBusinessEntityCFD", criteria);
        log("14");
        const Variant serviceId = engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD", criteria);
        if (serviceId.IsNull())
            throw ComError(94, "Uso no válido de Null (CFDIBusinessEntityID)", "ObtenerCFDICanceladosPorProveedores");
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
        RegisterSecret(token);
        SetRequestElement(*record, "Token", token);
        SetRequestElement(*record, "DemoMode", testNonZero && !IsTestStamping() ? "true" : "false");
        SetRequestElement(*record, "CancellationParameters", Base64OfAnsi(parameters));
        DevelopmentToken(*record);
        log("15");
        std::string body = StampRequestText(*record);
        const std::string answer = engine->GetWSResponse(route.url, body, route.contentType);
        log("response=" + ServiceWords(answer, 0));
        if (Left(answer, 5) == "ERROR") {
            out.messageSet = true;
            out.message = "Hubo un error al llamar el servicio";
            return out;
        }
        auto dom = XmlDocument::Create();
        const bool parsed = !answer.empty() && dom->loadXML(answer);
        long code = 0;
        if (parsed) {
            const std::string text = Trim(AnswerElement(*dom, "Cancellation_StatusCode"));
            try {
                size_t used = 0;
                code = text.empty() ? 0 : std::stol(text, &used);
                if (!text.empty() && used != text.size()) code = 0;
            } catch (const std::exception&) {
                code = 0;
            }
        }
        if (code == 0) {
            out.messageSet = true;
            out.message = "El servicio no regreso información";
            return out;
        }
        if (code == 1101) {
            out.result = true;
            bool present = false;
            const std::string message = AnswerElement(*dom, "StatusMessage", &present);
            if (!present) throw ComError(91, "Falta StatusMessage en la respuesta", "ObtenerCFDICanceladosPorProveedores");
            out.messageSet = true;
            out.message = message;
            return out;
        }
        if (code != 1100) {
            // An answer the exchange does not know says so, never an earlier call's text.
            const std::string message = AnswerElement(*dom, "StatusMessage");
            out.messageSet = true;
            out.message = !message.empty() ? message
                                           : "El servicio respondió con un código desconocido (" + std::to_string(code) + ")";
            return out;
        }
        bool present = false;
        const std::string list = AnswerElement(*dom, "Cancellation_ListResult", &present);
        if (!present)
            throw ComError(91, "Falta Cancellation_ListResult en la respuesta", "ObtenerCFDICanceladosPorProveedores");
        out.messageSet = true;
        out.message.clear();
        std::string rest = list.empty() ? std::string() : DecodeBase64ToText(list);
        while (!rest.empty()) {
            const size_t bar = rest.find('|');
            std::string piece = bar == std::string::npos ? rest : rest.substr(0, bar);
            rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
            if (piece.empty()) continue;
            if (std::find(out.uuids.begin(), out.uuids.end(), piece) == out.uuids.end()) out.uuids.push_back(piece);
        }
        out.result = true;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "ObtenerCFDICanceladosPorProveedores");
    }
    return out;
}

} // namespace fiscora::cancel
