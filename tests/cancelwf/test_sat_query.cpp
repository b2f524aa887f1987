// The authority's public status service, answered by the simulator.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "core/cancel/CancellationExchange.h"
#include "core/common/ThreadSettings.h"
#include "platform/runtime/Format.h"
#include "tests/gate/ForwardingEngine.h"

namespace fiscora::test {
namespace {

// Checks how SATValidateXML turns the status service's answer into a return value, a status and an
// error text. Some tests ask the simulator over HTTP, at the address SetUp saves as a default
// value; the mapping test swaps in an engine that returns fixed SOAP text. Ask fills the outputs
// with 99 and "untouched" beforehand, so a test can tell a value that was written from one left
// alone.
class SatQuery : public CancelWorkflow {
protected:
    // The base SetUp must run first, because the next line uses the engine and the simulator's
    // address.
    void SetUp() override {
        CancelWorkflow::SetUp();
        engine->SaveDefaultValue("UrlSATConsultaCFDI", Variant(sim->BaseUrl() + "ConsultaCFDIService.svc"));
    }
    struct Outcome {
        // Tells whether the query itself worked, not whether the CFDI is valid: a document that is
        // not found gives true with status -1.
        bool result;
        int16_t status;
        std::string error;
    };
    // The printed expression in the form the status service takes, its
    // ampersands written as entity references.
    static std::string Expression(const std::string& re, const std::string& rr, double total,
                                  const std::string& uuid) {
        // The total gets at least two decimals and at most six: 1 becomes "1.00" and 1.2345
        // becomes "1.2345".
        return "?re=" + re + "&amp;rr=" + rr + "&amp;tt=" + Format(total, "0.00####") + "&amp;id=" + uuid;
    }
    Outcome Ask(std::string expression) {
        Outcome o{false, 99, "untouched"};
        o.result = main->SATValidateXML(expression, o.status, o.error);
        return o;
    }
};

TEST_F(SatQuery, DefaultAddressIsTheAuthoritysOwn) {
    // With the setting blank, the address must fall back to the built-in one. Only the text is
    // compared; nothing is sent.
    engine->SaveDefaultValue("UrlSATConsultaCFDI", Variant(std::string()));
    EXPECT_EQ(clsMain::SATStatusServiceUrl(),
              "https://consultaqr.facturaelectronica.sat.gob.mx/ConsultaCFDIService.svc");
}

// The same expression is asked before and after the cancellation, so the change from 1 to 2 comes
// from the service's state alone.
TEST_F(SatQuery, StatesOfTheCfdi) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    const std::string uuid = Uuid(doc);
    const std::string receiver = Str(engine->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                                     "BusinessEntityID=" + Doc(doc, "BusinessEntityID")));
    // Doc gives the total as text, so it is turned into a number before Expression formats it.
    const std::string expression = Expression("EKU9003173C9", receiver, CDbl(Variant(Doc(doc, "Total"))), uuid);

    Outcome valid = Ask(expression);
    EXPECT_TRUE(valid.result) << valid.error;
    EXPECT_EQ(valid.status, 1);
    EXPECT_EQ(valid.error, "untouched");

    Outcome unknown = Ask(Expression("EKU9003173C9", receiver, 1, "00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(unknown.result);
    EXPECT_EQ(unknown.status, -1);
    EXPECT_EQ(unknown.error, "Comprobante no encontrado");

    // Without the need for acceptance the cancellation is complete at once, and the next query can
    // already see it.
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    main->AllIDs = std::to_string(doc);
    main->CFDiCancellationReasonID = "02";
    ASSERT_TRUE(main->CancelarYTimbrar());
    Outcome cancelled = Ask(expression);
    EXPECT_TRUE(cancelled.result);
    EXPECT_EQ(cancelled.status, 2);

    // The rr, tt and id parts are missing. The status is the same -1 as for an unknown document,
    // so only the error text tells the two apart.
    Outcome invalid = Ask("?re=EKU9003173C9");
    EXPECT_TRUE(invalid.result);
    EXPECT_EQ(invalid.status, -1);
    EXPECT_EQ(invalid.error, "Expresión impresa inválida");
}

// The reference host whose web request gives the answer the test sets.
class CannedSoapEngine : public ForwardingEngine {
public:
    using ForwardingEngine::ForwardingEngine;
    using ForwardingEngine::GetWSResponse;
    std::string answer;
    std::string GetWSResponse(const std::string&, std::string&, const std::string&, const std::string&) override {
        // Ignores the request and reads the member at each call, so one engine can serve all the
        // cases in turn.
        return answer;
    }
};

std::string SoapResult(const std::string& elements) {
    // The elements passed in must use the prefix a, which is declared on ConsultaResult; without
    // it they would fall into another namespace.
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><ConsultaResponse "
           "xmlns=\"http://tempuri.org/\"><ConsultaResult xmlns:a=\"http://schemas.datacontract.org/2004/07/"
           "Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\">" + elements + "</ConsultaResult></ConsultaResponse></s:Body>"
           "</s:Envelope>";
}

TEST_F(SatQuery, EachAnswerOfTheServiceMapsToItsStatus) {
    auto canned = std::make_shared<CannedSoapEngine>(engine);
    // The query takes its engine from the settings, so replacing it here redirects the web
    // request.
    Settings().gQuindleLib = canned;
    struct Case {
        const char* name;
        std::string answer;
        bool result;
        int16_t status;     // 99: left as passed
        std::string error;  // "untouched": left as passed; "*": any description of the failure
    };
    const std::string fault = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                              "<faultcode>s:Client</faultcode><faultstring>Solicitud mal formada</faultstring></s:Fault>"
                              "</s:Body></s:Envelope>";
    // Both texts are matched by case. "S - ..." with "Vigente" gives 1, with "vigente" 2, while "s
    // - ok" leaves the status at 99. Codes 601 and 602 give -1 with their own messages, and 603
    // changes nothing yet still counts as answered. The result is false when the code or the state
    // element is absent.
    const std::vector<Case> cases = {
        {"valid", SoapResult("<a:CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</a:CodigoEstatus>"
                             "<a:Estado>Vigente</a:Estado>"), true, 1, "untouched"},
        {"other capitals", SoapResult("<a:CodigoEstatus>S - ok</a:CodigoEstatus><a:Estado>vigente</a:Estado>"), true, 2,
         "untouched"},
        {"601", SoapResult("<a:CodigoEstatus>N - 601: no válida</a:CodigoEstatus><a:Estado>No Encontrado</a:Estado>"),
         true, -1, "Expresión impresa inválida"},
        {"602", SoapResult("<a:CodigoEstatus>N - 602: no encontrado</a:CodigoEstatus><a:Estado>X</a:Estado>"), true, -1,
         "Comprobante no encontrado"},
        {"another code", SoapResult("<a:CodigoEstatus>N - 603</a:CodigoEstatus><a:Estado>X</a:Estado>"), true, 99,
         "untouched"},
        {"empty code", SoapResult("<a:CodigoEstatus/><a:Estado>Vigente</a:Estado>"), true, 99, "untouched"},
        {"lower-case code", SoapResult("<a:CodigoEstatus>s - ok</a:CodigoEstatus><a:Estado>Vigente</a:Estado>"), true,
         99, "untouched"},
        // A state without its status code is a failed query, never a success.
        {"no code", SoapResult("<a:Estado>Vigente</a:Estado>"), false, 99, "*"},
        {"fault", fault, false, 99, "Solicitud mal formada"},
        {"no state, no fault", SoapResult("<a:CodigoEstatus>S - ok</a:CodigoEstatus>"), false, 99, "*"},
        {"empty answer", "", false, 99, "*"},
        {"not xml", "<html>Service Unavailable", false, 99, "*"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure below, since all cases share the same lines.
        SCOPED_TRACE(c.name);
        canned->answer = c.answer;
        Outcome o = Ask("?re=EKU9003173C9&amp;rr=XAXX010101000&amp;tt=1.00&amp;id=x");
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.status, c.status);
        // The wording of these failures is left open; it only has to be new and not empty.
        if (c.error == "*") {
            EXPECT_NE(o.error, "untouched");
            EXPECT_FALSE(o.error.empty());
        } else {
            EXPECT_EQ(o.error, c.error);
        }
    }
    // Puts the fixture's engine back. The loop uses only EXPECT checks, so a failed case does not
    // skip this line.
    Settings().gQuindleLib = engine;
}

TEST_F(SatQuery, NoServiceAnswerIsAFailure) {
    // The simulator is still listening, but this path is not the status service, so the failure
    // comes from the reply and not from a dead address.
    engine->SaveDefaultValue("UrlSATConsultaCFDI", Variant(sim->BaseUrl() + "no-such-service"));
    Outcome o = Ask("<expresionImpresa/>");
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.status, 99);
    EXPECT_NE(o.error, "untouched");
}

} // namespace
} // namespace fiscora::test
