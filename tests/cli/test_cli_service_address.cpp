// An address given for the stamping service, to `service --set` or to a
// run's --service, is checked as an address before anything is stored or
// asked: a malformed one is refused as malformed (usage exit code, the
// command's own usage form), nothing is stored, nothing is sent, and a
// password it carries is never written back.
#include "tests/cli/CliFixture.h"

#include <string>
#include <vector>

namespace fiscora::test {
namespace {

class ServiceAddress : public CliCommand {
protected:
    std::vector<std::string> Stored() {
        std::vector<std::string> values;
        for (const char* key : {"UrlStampingService", "UrlBlobsService", "UrlTokenService"})
            values.push_back(Str(engine->GetDefaultValue(key)));
        return values;
    }
    std::string Port() const { return std::to_string(sim->Port()); }
};

TEST_F(ServiceAddress, AMalformedAddressIsRefusedAsSuchAndNothingIsStored) {
    const std::string live = "127.0.0.1:" + Port();
    struct Case {
        std::string address, says;
    };
    const std::vector<Case> cases = {
        {"http://:9/", "le falta el nombre del servidor"},
        {"http:///x", "le falta el nombre del servidor"},
        {"http://@:9/", "usuario o contrase\xC3\xB1" "a"},
        {"http://cajero:s3cr3t@" + live + "/", "usuario o contrase\xC3\xB1" "a"},
        {"http://" + live + "/a?x=1", "consulta o un fragmento"},
        {"http://" + live + "/a#inicio", "consulta o un fragmento"},
        {"http://" + live + "/a b/", "espacios u otros caracteres"},
        {"http://127.0.0.1:99999/", "el puerto no es un n\xC3\xBAmero de 1 a 65535"},
        {"http://127.0.0.1:0/", "el puerto no es un n\xC3\xBAmero de 1 a 65535"},
        {"http://127.0.0.1:9x/", "el puerto no es un n\xC3\xBAmero de 1 a 65535"},
        {"http://[::1/", "corchete"},
        {"http://servidor..local/", "no es un nombre ni una direcci\xC3\xB3n IP"},
        {"ftp://" + live + "/", "no empieza por http:// ni https://"},
        {"HTTPX://" + live + "/", "no empieza por http:// ni https://"},
        {"HTTP:/" + live + "/", "no empieza por http:// ni https://"},
        {"HTTP://" + live + "/a b/", "espacios u otros caracteres"},
        {"127.0.0.1/", "no empieza por http:// ni https://"},
    };
    const std::vector<std::string> before = Stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Fiscora("service --set '" + c.address + "'" + Db()), 2) << output;
        EXPECT_NE(output.find("service: --set toma la direcci\xC3\xB3n base del servicio de timbrado"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("est\xC3\xA1 mal formada: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // The hint is the command's own usage form, not another command's option.
        EXPECT_NE(output.find("uso: fiscora service [--set URL]"), std::string::npos) << output;
        EXPECT_EQ(output.find("--sim"), std::string::npos) << output;
        EXPECT_EQ(output.find("rechaza la conexi"), std::string::npos) << output;
        EXPECT_EQ(output.find("guardado"), std::string::npos) << output;
        EXPECT_EQ(output.find("s3cr3t"), std::string::npos) << output;
        EXPECT_EQ(Stored(), before);
    }
    // A well-formed address that refuses the connection is not stored
    // either; what to do names this command, not another's options.
    EXPECT_EQ(Fiscora("service --set http://127.0.0.1:9/" + Db()), 2) << output;
    EXPECT_NE(output.find("no responde (rechaza la conexi\xC3\xB3n); service --set URL guarda"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("--sim"), std::string::npos) << output;
    EXPECT_EQ(Stored(), before);
    // A well-formed address is taken as before, its scheme in any case
    // (stored in lower case).
    const std::string named = "http://localhost:" + Port() + "/otro/";
    for (const std::string& given : {named, "HTTP://localhost:" + Port() + "/otro/", "Http://localhost:" + Port() + "/otro/"}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(Fiscora("service --set " + given + Db()), 0) << output;
        EXPECT_NE(output.find("Servicio de timbrado guardado: " + named), std::string::npos) << output;
        EXPECT_EQ(Stored(), (std::vector<std::string>{named, named + "blobs/", named + "token"})) << output;
    }
}

// A run's --service goes through the same check, on every command that
// takes it: refused before the service is asked anything.
TEST_F(ServiceAddress, ARunsMalformedServiceIsRefusedBeforeAnythingIsSent) {
    const std::string invoice = std::to_string(Id("B", "2001"));
    const std::string secret = "http://cajero:s3cr3t@127.0.0.1:" + Port() + "/";
    struct Case {
        std::string command, address, says;
    };
    const std::vector<Case> cases = {
        {"stamp --ids " + invoice, "http://:9/", "le falta el nombre del servidor"},
        {"stamp --all-pending --silent", "http://127.0.0.1:70000/", "el puerto no es un n\xC3\xBAmero"},
        {"awaiting --ask", secret, "usuario o contrase\xC3\xB1" "a"},
        {"cancel --reason 02 --ids " + invoice, "http:///x", "le falta el nombre del servidor"},
        {"status", "http://127.0.0.1:" + Port() + "/?x=1", "consulta o un fragmento"},
        {"requests", "http://@:9/", "usuario o contrase\xC3\xB1" "a"},
        {"open --ids " + invoice, "http://[::1/", "corchete"},
        {"call Timbrar --ids " + invoice, "http://127.0.0.1:" + Port() + "/a b", "espacios"},
    };
    const std::vector<std::string> stored = Stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Fiscora(c.command + " --service '" + c.address + "'" + Db()), 2) << output;
        EXPECT_NE(output.find("--service toma la direcci\xC3\xB3n base del servicio de timbrado"), std::string::npos)
            << output;
        EXPECT_NE(output.find("est\xC3\xA1 mal formada: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find("s3cr3t"), std::string::npos) << output;
        EXPECT_EQ(Stored(), stored);
    }
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 0) << "nothing was sent";
    EXPECT_NE(Cfd(Id("B", "2001"), "CFDStatusID"), "3");
}

} // namespace
} // namespace fiscora::test
