// The key password, the key file and the key container's password never
// reach a log, a scratch file or the simulator's files, whatever the outcome.
#include "tests/cancel/CancelFixture.h"

#include "core/common/modBase64.h"
#include "platform/runtime/Encoding.h"

#include <cstdlib>

namespace fiscora::test {

TEST_F(CancelTest, NothingTheExchangesLeaveHoldsAKeyOrAPassword) {
    // The process's temporary folder is one of this test's own while the
    // exchanges run, so everything left there is scanned too.
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);
    const bool hadTemp = std::getenv("TMPDIR") != nullptr;
    const std::string savedTemp = hadTemp ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temp.string().c_str(), 1);
    // Every road the key travels: a cancellation, a wrong password, a failed
    // signature, a refused cancellation, the status query, an answer and the
    // signing of a text.
    auto d = StampedInvoice(1201);
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    auto e = StampedInvoice(1202);
    Settings().gCSDPassword = keyPassword + "x";
    EXPECT_FALSE(e->WSCancelar());
    Settings().gCSDPassword = keyPassword;
    Fault("sign", sim::FaultKind::ErrorText, "firma rechazada");
    EXPECT_FALSE(e->WSCancelarSinAceptacion());
    Sim().ClearFaults();
    Fault("CANCELAR", sim::FaultKind::LostAfterStamp);
    EXPECT_FALSE(e->WSCancelar());
    Sim().ClearFaults();
    e->Action = "CANCELAR_CONSULTAR_ESTADO";
    e->WSActualizarEstatusCancelacion();
    sim::RegisterKnownCfdi(Sim(), {"E0000000-1111-4111-8111-00000000000E", "XIA190128J61", "EKU9003173C9", "9", "", 1});
    sim::RequestCancellationAsIssuer(Sim(), "E0000000-1111-4111-8111-00000000000E");
    clsDocument40 answer;
    answer.Emisor_RFC = "EKU9003173C9";
    answer.RespuestaCFDIFolioFiscal = "E0000000-1111-4111-8111-00000000000E";
    bool accept = true;
    EXPECT_TRUE(answer.WSCancelacionAceptarRechazarSolicitud(accept)) << answer.RespuestaError;
    std::string text = "<a/>";
    EXPECT_FALSE(answer.SignXML(text).empty());

    const std::string log = ActivityLogText();
    ASSERT_NE(log.find("WSCancelar 4.0: Request=<?xml"), std::string::npos) << "the log was not written";
    EXPECT_NE(log.find("<Password>***</Password>"), std::string::npos);

    const std::string key = ReadFileBytes(Settings().gFileKEY);
    const std::vector<std::string> needles = {
        keyPassword,
        kKeyContainerPassword,
        EncodeBase64(TextToAnsiBytes(keyPassword)),
        EncodeBase64(TextToAnsiBytes(kKeyContainerPassword)),
        EncodeBase64(ToBytes(key)).substr(0, 64),
    };
    std::vector<fs::path> files = FilesUnder(dir.path());
    for (const auto& f : FilesUnder(server->DataDir())) files.push_back(f);
    if (hadTemp)
        setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        std::string content;
        try {
            content = ReadFileBytes(f.string());
        } catch (const std::exception&) {
            continue;  // a file of another program that is gone again
        }
        for (const auto& n : needles) EXPECT_EQ(content.find(n), std::string::npos) << f << " holds a secret";
    }
    for (const char* scratch : {"Request.xml", "RequestPFX.xml", "RequestSign.xml"})
        EXPECT_FALSE(fs::exists(component / scratch)) << scratch;
}

} // namespace fiscora::test
