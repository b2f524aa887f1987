// The tax authority's public CFDI status service: whether a CFDI exists and
// is still valid, by its printed expression (SOAP 1.1 "Consulta").
#include "entry/clsMain.h"

#include "core/common/RunSecrets.h"
#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora {

namespace {
// Used twice below, for the Consulta element and as the start of the SOAP action, and the two have
// to agree.
constexpr const char* kContractNamespace = "http://tempuri.org/";
constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
} // namespace

std::string clsMain::SATStatusServiceUrl() {
    // The host may point the query elsewhere (a test service); by default it
    // goes to the authority's published address.
    const Variant configured = RequireQuindleLib()->GetDefaultValue("UrlSATConsultaCFDI");
    // A null, empty or blank-text setting all end up as an empty string, which selects the default
    // address.
    const std::string url = configured.IsNull() || configured.IsEmpty() ? std::string() : CStr(configured);
    return url.empty() ? kSatStatusServiceUrl : url;
}

// True means the service gave a usable answer, not that the CFDI is valid: callers must also read
// statusId, which is 1 for valid, 2 for found but not valid and -1 for a refused or unknown
// expression. Any other code leaves statusId as the caller set it. Failures return false with the
// reason in ErrorMsg.
bool clsMain::SATValidateXML(std::string& printedExpression, int16_t& statusId, std::string& ErrorMsg) {
    bool result = false;
    try {
        // The expression is inserted as given, so it has to arrive as valid XML text, with each
        // ampersand already escaped.
        std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + "<s:Envelope xmlns:s=\"" +
                           kEnvelopeNamespace + "\">" + " <s:Body>" + "     <Consulta xmlns=\"" +
                           kContractNamespace + "\">" + "         <expresionImpresa>" + printedExpression +
                           "</expresionImpresa>" + "     </Consulta>" + " </s:Body>" + "</s:Envelope>";
        const std::string action = std::string(kContractNamespace) + "IConsultaCFDIService/Consulta";
        const ForeignBytes answer =
            RequireQuindleLib()->AskService(SATStatusServiceUrl(), body, "text/xml; charset=utf-8", action);
        auto dom = XmlDocument::Create();
        // A parse failure reported with code 0 is raised as 1, so the error always carries a
        // non-zero number.
        if (!dom->loadXML(std::string(answer.BytesToParse()))) {
            const auto& e = dom->parseError();
            RaiseError(static_cast<int32_t>(e.errorCode == 0 ? 1 : e.errorCode), ServiceWords(e.reason), "SATValidateXML");
        }
        auto root = dom->documentElement();
        auto estado = root->selectSingleNode("/s:Envelope/s:Body/ConsultaResponse/ConsultaResult/a:Estado");
        if (!estado) {
            // Without an Estado the answer may be a SOAP fault, whose text becomes the caller's
            // error message. With neither, the error raised is caught below, so the caller still
            // just sees false.
            auto fault = root->selectSingleNode("/s:Envelope/s:Body/s:Fault/faultstring");
            if (!fault)
                RaiseError(vberr::ObjectVariableNotSet,
                           "La respuesta del servicio de estado del SAT no trae Estado ni la descripción de un error",
                           "SATValidateXML");
            ErrorMsg = ServiceWords(ForeignBytes::Received(fault->text()));
            return false;
        }
        // A state without its status code is no answer: the query failed.
        auto code = root->selectSingleNode("/s:Envelope/s:Body/ConsultaResponse/ConsultaResult/a:CodigoEstatus");
        if (!code)
            RaiseError(vberr::ObjectVariableNotSet,
                       "La respuesta del servicio de estado del SAT trae Estado sin CodigoEstatus", "SATValidateXML");
        const ForeignBytes codigo = ForeignBytes::Received(code->text());
        if (codigo.StartsWith("S")) {
            // Any state other than the exact text "Vigente" counts as 2, a cancelled CFDI among
            // them.
            statusId = ForeignBytes::Received(estado->text()).Equals("Vigente") ? 1 : 2;
        } else if (codigo.StartsWith("N - 601")) {
            // The query itself worked here, so the function still returns true, with the refusal
            // told by -1 and the message.
            statusId = -1;
            ErrorMsg = "Expresión impresa inválida";
        } else if (codigo.StartsWith("N - 602")) {
            statusId = -1;
            ErrorMsg = "Comprobante no encontrado";
        }
        result = true;
    } catch (const ComError& e) {
        // Errors raised inside the try block end here, so they reach the caller as text and not as
        // exceptions.
        ErrorMsg = e.Description();
    } catch (const std::exception& e) {
        ErrorMsg = e.what();
    }
    return result;
}

} // namespace fiscora
