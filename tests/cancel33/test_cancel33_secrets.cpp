// The key password, the key file, the key container's password and the
// service token never reach a log, a scratch file, a temporary file or the
// simulator's files, whatever road a 3.3 cancellation takes.
#include "tests/cancel33/Cancel33Fixture.h"

#include <cstdlib>

namespace fiscora::test {

TEST_F(Cancel33Test, NothingTheExchangesLeaveHoldsAKeyAPasswordOrTheToken) {
    const fs::path temp = dir_.path() / "tmp";
    fs::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.string().c_str(), 1);

    // Every road: both cancellations, a refused key, a refused signature, a
    // lost answer, the status query, an answer, the related UUIDs, SignXML.
    auto d = StampedInvoice(4101);
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    auto e = StampedInvoice(4102);
    Settings().gCSDPassword = keyPassword + "x";
    EXPECT_FALSE(e->WSCancelar());
    Settings().gCSDPassword = keyPassword;
    Fault("sign", sim::FaultKind::ErrorText, "firma rechazada");
    EXPECT_FALSE(e->WSCancelarSinAceptacion());
    Sim().ClearFaults();
    Fault("CANCELAR", sim::FaultKind::LostAfterStamp);
    EXPECT_FALSE(e->WSCancelar());
    Sim().ClearFaults();
    e->WSCancelarSinAceptacion();  // cancelled by the lost exchange: "previamente cancelado", its status asked
    e->Action = "CANCELAR_CONSULTAR_ESTADO";
    e->WSActualizarEstatusCancelacion();
    const std::string received = "E0000000-3333-4333-8333-00000000000E";
    sim::RegisterKnownCfdi(Sim(), {received, "XIA190128J61", "EKU9003173C9", "9", "", 1});
    sim::RequestCancellationAsIssuer(Sim(), received);
    clsDocument33 answer;
    answer.Emisor_RFC = "EKU9003173C9";
    answer.Receptor_RFC = "EKU9003173C9";
    answer.RespuestaCFDIFolioFiscal = received;
    std::string uuid = received;
    EXPECT_EQ(answer.WSCancelarObtenerUUIDsRelacionados(uuid), "True") << answer.RespuestaError;
    bool accept = true;
    EXPECT_TRUE(answer.WSCancelacionAceptarRechazarSolicitud(accept)) << answer.RespuestaError;
    std::string text = "<a/>";
    EXPECT_FALSE(answer.SignXML(text).empty());

    const std::string log = ActivityLog();
    ASSERT_NE(log.find("WSCancelar 3.3: Request=<?xml"), std::string::npos) << "the log was not written";
    EXPECT_NE(log.find("<Password>***</Password>"), std::string::npos);
    EXPECT_NE(log.find("<Token>***</Token>"), std::string::npos);

    const std::string token = engine->VentaroDLL_Token();
    ASSERT_FALSE(token.empty());
    const std::string key = ReadFileBytes(Settings().gFileKEY);
    const std::vector<std::string> needles = {
        keyPassword,
        kKeyContainerPassword,
        EncodeBase64(TextToAnsiBytes(keyPassword)),
        EncodeBase64(TextToAnsiBytes(kKeyContainerPassword)),
        EncodeBase64(ToBytes(key)).substr(0, 64),
        token,
    };
    std::vector<fs::path> files;
    for (const fs::path& root : {dir_.path(), sim->DataDir()})
        for (const auto& f : fs::recursive_directory_iterator(root))
            if (f.is_regular_file()) files.push_back(f.path());
    if (oldTemp)
        setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        // The host's own database keeps its key password enciphered; the key file itself is the company's.
        if (f.extension() == ".key") continue;
        std::string content;
        try {
            content = ReadFileBytes(f.string());
        } catch (const std::exception&) {
            continue;  // a file of another program that is gone again
        }
        for (const auto& n : needles) EXPECT_EQ(content.find(n), std::string::npos) << f << " holds a secret";
    }
    for (const auto& f : files)
        EXPECT_NE(f.filename().string().rfind("Request", 0), 0u) << f << " is a request left behind";
}

} // namespace fiscora::test
