// The cancellation requests that suppliers filed against CFDI the owned
// company received and that still wait for its answer: one element of the
// collection per UUID the service lists.
#include "cfdi_v40/clsDocument40_CancelCommon.h"
#include "cfdi_v40/clsDocuments40.h"

#include "platform/runtime/ComError.h"

namespace fiscora {

bool clsDocuments40::ObtenerCFDICanceladosPorProveedores() {
    auto log = [](const std::string& t) { LogActivity("ObtenerCFDICanceladosPorProveedores: " + t); };
    bool result = false;
    try {
        HostEngineRef engine = Settings().gQuindleLib;
        if (!engine) throw ComError(91, "No hay motor del anfitrión", "ObtenerCFDICanceladosPorProveedores");
        const std::string baseUrl = engine->GetUrlAzureStampingService();
        const std::string criteria = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
        auto data = engine->DataLayer();
        const std::string rfc = Str(data->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", criteria));
        log("0");
        long passes = 0;
        bool waited = false;
        if (!cancel::HandOver(*engine, rfc, passes, waited, cancel::DevelopmentRfc::Written)) {
            RespuestaError = kTokenTimeoutText;
            return false;
        }
        if (waited) log("0 NbrIteraciones=" + std::to_string(passes));
        auto record = XmlDocument::Create();
        if (!cancel::LoadRequestTemplate(*record)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return false;
        }
        const std::string parameters = "<obtenerPendientes><re>" + rfc + "</re><rr>" + rfc + "</rr></obtenerPendientes>";
        const Variant onTest = data->DLookup("OnTest", "orgBusinessEntityCFD", criteria);
        log("14");
        const Variant serviceId = engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD", criteria);
        if (serviceId.IsNull()) throw ComError(94, "Uso no válido de Null (CFDIBusinessEntityID)", "ObtenerCFDICanceladosPorProveedores");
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
        SetRequestElement(*record, "Token", engine->VentaroDLL_Token());
        SetRequestElement(*record, "DemoMode", testNonZero && !IsTestStamping() ? "true" : "false");
        SetRequestElement(*record, "CancellationParameters", cancel::Base64OfAnsi(parameters));
        cancel::DevelopmentToken(*record);
        log("15");
        std::string body = StampRequestText(*record);
        const std::string answer = engine->GetWSResponse(baseUrl + "cfdi/Stamp", body, "application/xml");
        log("response=" + answer);
        if (Left(answer, 5) == "ERROR") {
            RespuestaError = "Hubo un error al llamar el servicio";
            return false;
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
            RespuestaError = "El servicio no regreso información";
            return false;
        }
        if (code == 1101) {
            bool present = false;
            const std::string message = AnswerElement(*dom, "StatusMessage", &present);
            if (!present) throw ComError(91, "Falta StatusMessage en la respuesta", "ObtenerCFDICanceladosPorProveedores");
            RespuestaError = message;
            return true;
        }
        if (code != 1100) return false;
        bool present = false;
        const std::string list = AnswerElement(*dom, "Cancellation_ListResult", &present);
        if (!present) throw ComError(91, "Falta Cancellation_ListResult en la respuesta", "ObtenerCFDICanceladosPorProveedores");
        RespuestaError.clear();
        if (!list.empty()) {
            std::string rest = DecodeBase64ToText(list);
            while (!rest.empty()) {
                const size_t bar = rest.find('|');
                std::string piece = bar == std::string::npos ? rest : rest.substr(0, bar);
                rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
                if (piece.empty()) continue;
                auto element = Item(Variant(piece));
                if (!element) element = Add(piece);
                element->RespuestaCFDIFolioFiscal = piece;
            }
        }
        result = true;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "ObtenerCFDICanceladosPorProveedores");
        return false;
    }
    return result;
}

} // namespace fiscora
