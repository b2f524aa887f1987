// The authority's public status service, answered by the simulator.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "core/CancellationExchange.h"
#include "platform/runtime/Format.h"

namespace fiscora::test {
namespace {

class SatQuery : public CancelWorkflow {
protected:
    void SetUp() override {
        CancelWorkflow::SetUp();
        engine->SaveDefaultValue("UrlSATConsultaCFDI", Variant(sim->BaseUrl() + "ConsultaCFDIService.svc"));
    }
    struct Outcome {
        bool result;
        int16_t status;
        std::string error;
    };
    // The printed expression in the form the status service takes, its
    // ampersands written as entity references.
    static std::string Expression(const std::string& re, const std::string& rr, double total,
                                  const std::string& uuid) {
        return "?re=" + re + "&amp;rr=" + rr + "&amp;tt=" + Format(total, "0.00####") + "&amp;id=" + uuid;
    }
    Outcome Ask(std::string expression) {
        Outcome o{false, 99, "untouched"};
        o.result = main->SATValidateXML(expression, o.status, o.error);
        return o;
    }
};

TEST_F(SatQuery, DefaultAddressIsTheAuthoritysOwn) {
    engine->SaveDefaultValue("UrlSATConsultaCFDI", Variant(std::string()));
    EXPECT_EQ(clsMain::SATStatusServiceUrl(),
              "https://consultaqr.facturaelectronica.sat.gob.mx/ConsultaCFDIService.svc");
}

TEST_F(SatQuery, StatesOfTheCfdi) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    const std::string uuid = Uuid(doc);
    const std::string receiver = Str(engine->DLookup("OfficialNumber", "orgBusinessEntityMainInfo",
                                                     "BusinessEntityID=" + Doc(doc, "BusinessEntityID")));
    const std::string expression = Expression("EKU9003173C9", receiver, CDbl(Variant(Doc(doc, "Total"))), uuid);

    Outcome valid = Ask(expression);
    EXPECT_TRUE(valid.result) << valid.error;
    EXPECT_EQ(valid.status, 1);
    EXPECT_EQ(valid.error, "untouched");

    Outcome unknown = Ask(Expression("EKU9003173C9", receiver, 1, "00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(unknown.result);
    EXPECT_EQ(unknown.status, -1);
    EXPECT_EQ(unknown.error, "Comprobante no encontrado");

    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    main->AllIDs = std::to_string(doc);
    main->CFDiCancellationReasonID = "02";
    ASSERT_TRUE(main->CancelarYTimbrar());
    Outcome cancelled = Ask(expression);
    EXPECT_TRUE(cancelled.result);
    EXPECT_EQ(cancelled.status, 2);

    Outcome invalid = Ask("?re=EKU9003173C9");
    EXPECT_TRUE(invalid.result);
    EXPECT_EQ(invalid.status, -1);
    EXPECT_EQ(invalid.error, "Expresión impresa inválida");
}

TEST_F(SatQuery, NoServiceAnswerIsAFailure) {
    engine->SaveDefaultValue("UrlSATConsultaCFDI", Variant(sim->BaseUrl() + "no-such-service"));
    Outcome o = Ask("<expresionImpresa/>");
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.status, 99);
    EXPECT_NE(o.error, "untouched");
}

} // namespace
} // namespace fiscora::test
