// A service (or a proxy in front of it) that quotes the run's secrets (the
// key's password, the key container's password, the service token) raw in
// the fields of its cancellation and status answers: `cancel` on 4.0, 3.3
// and a 3.2 payroll receipt, `call CancelarYTimbrar` and the `status` run
// that follows each show the service's words, and none of the secrets, on
// the screen, in the activity log or in any host table.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationExchange.h"
#include "sim/SimCancellation.h"
#include "tests/support/FixedTokenService.h"
#include "tests/support/HostTablesText.h"
#include "tests/support/SecretLeaks.h"

#include <cctype>
#include <memory>

namespace fiscora::test {
namespace {

class CancelAnswerSecrets : public CliCommand {
protected:
    void SetUp() override {
        CliCommand::SetUp();
        if (IsSkipped()) return;
        // The runs ask this service for their token: the token they send is
        // one the test knows, and so can have the service quote.
        tokens = std::make_unique<FixedTokenService>(sim->Sim());
        std::string base = sim->BaseUrl();
        if (base.back() != '/') base += '/';
        engine->SaveDefaultValue("UrlStampingService", Variant(base));
        engine->SaveDefaultValue("UrlBlobsService", Variant(base + "blobs/"));
        engine->SaveDefaultValue("UrlTokenService", Variant(tokens->Url()));
        const std::filesystem::path csd = TestDataDir() / "csd";
        std::string password = ReadFileBytes((csd / "EKU9003173C9.password").string());
        while (!password.empty() && std::isspace(static_cast<unsigned char>(password.back()))) password.pop_back();
        secrets = {{"key password", password},
                   {"container password", kKeyContainerPassword},
                   {"token", tokens->TokenFor("EKU9003173C9")}};
    }
    void TearDown() override {
        tokens.reset();
        CliCommand::TearDown();
    }
    // The addresses stored in the host: the token service above, the simulator for the rest.
    std::string Host() const { return Db(); }
    void SetVersion(const std::string& version) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
    }
    // The service quotes every secret in `fields` of the answers to `call`.
    void Quote(const std::string& call, const std::string& fields) {
        sim::SimFault echo;
        echo.kind = sim::FaultKind::SecretsEcho;
        echo.count = 100;
        echo.code = fields;
        for (const WatchedSecret& s : secrets) echo.text += s.value + "\n";
        sim->Sim().SetFault(call, echo);
    }
    void Fail(const std::string& call, sim::FaultKind kind, int statusId, const std::string& text) {
        sim::SimFault f;
        f.kind = kind;
        f.count = 100;
        f.statusId = statusId;
        f.code = "999";
        f.text = text;
        sim->Sim().SetFault(call, f);
    }
    void ExpectNoSecret(const std::string& text, const std::string& where) {
        for (const std::string& leak : SecretLeaks(text, secrets)) ADD_FAILURE() << leak << " in " << where;
    }
    // The activity log as the last run left it (each run starts it anew).
    void ExpectNoSecretInTheLog(const std::string& run) {
        const std::filesystem::path file = ResourcesDir() / "LogCFDI2.txt";
        if (std::filesystem::exists(file)) ExpectNoSecret(ReadFileBytes(file.string()), "the activity log of " + run);
    }
    bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }

    std::unique_ptr<FixedTokenService> tokens;
    std::vector<WatchedSecret> secrets;
};

// Each road's cancellation refused with the secrets in its message (and the
// signer quoting them in the text it signs, which the next request carries
// and the log describes), then its `status` run answered quoting them too:
// in a plain "ERROR" text on two roads, in every field of its answer (the
// StatusId no number) on the other two.
TEST_F(CancelAnswerSecrets, NoSecretAServiceQuotesReachesTheScreenTheLogOrTheHost) {
    struct Road {
        const char* name;
        const char* version;  // the host's version while it is stamped
        int32_t id;
        std::string stamp, cancel;
        bool plainStatus;  // `status` answered "ERROR: ..." (else its every field quoting)
    };
    const Road roads[] = {
        {"4.0", "4.0", Id("A", "1003"), "stamp", "cancel --reason 02", true},
        {"3.3", "3.3", Id("B", "2003"), "stamp", "cancel --cfdi 3.3 --reason 02", false},
        {"3.2 payroll", "4.0", payroll.at("N-1"), "stamp --cfdi 3.2 --type 11", "cancel --type 11", true},
        {"call", "4.0", Id("A", "1001"), "stamp", "call CancelarYTimbrar --reason 02", false},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        SetVersion(r.version);
        const std::string ids = " --ids " + std::to_string(r.id);
        ASSERT_EQ(Fiscora(r.stamp + ids + Host() + " --out " + out.string()), 0) << output;

        // A code the exchange does not know, its message quoting the secrets:
        // the request awaits the service's word, which names the message.
        Fail("CANCELAR", sim::FaultKind::Refusal, 7, "Servicio en mantenimiento");
        Quote("CANCELAR", "StatusMessage");
        Quote("sign", "string");
        Fiscora(r.cancel + ids + Host());
        sim->Sim().ClearFaults();
        EXPECT_TRUE(Says("Servicio en mantenimiento")) << output;
        ExpectNoSecret(output, "the cancel run's output");
        ExpectNoSecretInTheLog("the cancel run");

        if (r.plainStatus) {
            Fail("CANCELAR_CONSULTAR_ESTADO", sim::FaultKind::ErrorText, 0, "Consulta no disponible");
            Quote("CANCELAR_CONSULTAR_ESTADO", "text");
        } else {
            Quote("CANCELAR_CONSULTAR_ESTADO", "");
        }
        Fiscora("status" + Host());
        sim->Sim().ClearFaults();
        EXPECT_TRUE(Says(r.plainStatus ? "Consulta no disponible" : "StatusId no es un n")) << output;
        ExpectNoSecret(output, "the status run's output");
        ExpectNoSecretInTheLog("the status run");
    }
    ExpectNoSecret(HostTablesText(*engine->DataLayer()), "the host's tables");
}

} // namespace
} // namespace fiscora::test
