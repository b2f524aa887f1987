// The activity log, the configuration switches, the development token, the
// acknowledgement folder and the 3.3 base address, on a temporary component
// folder and data root.
#include "core/common/modMain.h"

#include "core/common/BatchLookups.h"
#include "core/common/RunSecrets.h"

#include "tests/core/CoreHostTest.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/SecretScrubber.h"

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

using namespace fiscora;
using fiscora::test::CoreHostTest;
namespace fs = std::filesystem;

class ActivityLog : public CoreHostTest {
protected:
    std::string LogText() {
        const fs::path p = component / "LogCFDI2.txt";
        return fs::exists(p) ? fiscora::test::ReadFileBytes(p) : std::string("<none>");
    }
    void WriteConfig(const std::string& text) { fiscora::test::WriteFileBytes(component / "TimbradoPrueba.config", text); }
};

TEST_F(ActivityLog, SettingDecidesWhatIsWritten) {
    SetSetting("CFDILogActivated", Variant("0"));
    LogActivity("Timbrar40 - 1");
    LogActivity("detail", true);
    EXPECT_EQ(LogText(), "<none>");

    SetSetting("CFDILogActivated", Variant("1"));
    LogActivity("Timbrar40 - 2");
    LogActivity("detail one", true);
    SetSetting("CFDILogActivated", Variant("2"));
    WriteActivityLog("detail two", true);

    const std::string text = LogText();
    const std::regex line(R"(^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?: Timbrar40 - 2\r\n\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?: detail two\r\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    DeleteActivityLog();
    EXPECT_EQ(LogText(), "<none>");
    DeleteActivityLog();  // nothing to delete is no error
}

// Batches on several threads (or processes) each delete the log when they
// start: one that finds it already gone is no error.
TEST_F(ActivityLog, DeletedByManyThreadsAtOnceIsNoError) {
    const fs::path p = component / "LogCFDI2.txt";
    std::atomic<int> errors{0};
    for (int round = 0; round < 200; ++round) {
        fiscora::test::WriteFileBytes(p, "x");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                try {
                    DeleteActivityLog();
                } catch (...) {
                    ++errors;
                }
            });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(errors.load(), 0);
    EXPECT_FALSE(fs::exists(p));
}

// ... also while another one writes the log again between their deletes.
TEST_F(ActivityLog, DeletedWhileAnotherWritesItIsNoError) {
    const fs::path p = component / "LogCFDI2.txt";
    std::atomic<int> errors{0};
    for (int round = 0; round < 200; ++round) {
        fiscora::test::WriteFileBytes(p, "x");
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                try {
                    DeleteActivityLog();
                } catch (...) {
                    ++errors;
                }
            });
        threads.emplace_back([&] { fiscora::test::WriteFileBytes(p, "y"); });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(errors.load(), 0);
}

TEST_F(ActivityLog, NoSettingMeansNoLog) {
    LogActivity("nothing");
    EXPECT_EQ(LogText(), "<none>");
}

TEST_F(ActivityLog, TextIsWrittenInTheWesternCodePage) {
    SetSetting("CFDILogActivated", Variant("1"));
    LogActivity("Facturaci\xC3\xB3n");
    const std::string text = LogText();
    EXPECT_NE(text.find("Facturaci\xF3n\r\n"), std::string::npos);
}

// The log writes the host's own words as they stand, whatever a secret
// spells (a key password "servicio", a "2026"); a service's words reach it
// through the seam where they came in, their secrets masked.
TEST_F(ActivityLog, TheHostsWordsStayAndAServicesSecretsNeverReachTheFile) {
    SetSetting("CFDILogActivated", Variant("1"));
    Settings().gCSDPassword = "servicio";
    engine->SetVentaroDLL_Token("tok-XYZ-987");
    RegisterSecret("2026");
    LogActivity("La solicitud espera la respuesta del servicio desde 2026-12-15");
    LogActivity("response=" + ServiceWords("ERROR: clave servicio token tok-XYZ-987\r\n\x1b[2J fin", 0));
    const std::string text = LogText();
    ForgetSecrets();
    EXPECT_NE(text.find(": La solicitud espera la respuesta del servicio desde 2026-12-15\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("tok-XYZ-987"), std::string::npos) << text;
    EXPECT_NE(text.find(": response=ERROR: clave *** token *** \\x1B[2J fin\r\n"), std::string::npos) << text;
}

TEST_F(ActivityLog, FailuresReachTheCaller) {
    SetSetting("CFDILogActivated", Variant("1"));
    SetComponentFolder((dir.path() / "missing" / "folder").string());
    EXPECT_THROW(LogActivity("x"), ComError);
    Settings().gQuindleLib = nullptr;
    EXPECT_THROW(LogActivity("x"), ComError);
}

TEST_F(ActivityLog, ConfigurationSwitches) {
    struct Case {
        const char* text;
        bool test, development;
    } cases[] = {
        {"TimbradoPrueba=1\r\nTimbradoPrueba=0\r\n", false, false},
        {"TimbradoPrueba=0\r\nTimbradoPrueba=1\r\n", true, false},
        {" TimbradoPrueba=1\r\n", false, false},  // the value is read from character 16: "=1"
        {"Desarrollo=1\nTimbradoPrueba=2", true, true},
        {"Desarrollo=0\r\nDesarrollo=abc\r\n", false, false},
        // A file saved as UTF-8 with a byte-order mark reads like one without.
        {"\xEF\xBB\xBFTimbradoPrueba=1\r\nDesarrollo=1\r\n", true, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        EXPECT_EQ(IsTestStamping(), c.test) << c.text;
        EXPECT_EQ(IsDevelopmentMode(), c.development) << c.text;
    }
    fs::remove(component / "TimbradoPrueba.config");
    EXPECT_FALSE(IsTestStamping());
    EXPECT_FALSE(IsDevelopmentMode());
}

// A batch keeps the mode it started with; the next batch (and every call
// outside one) sees the file as it is then: changed, created or removed.
TEST_F(ActivityLog, ConfigurationSwitchesHoldForOneBatch) {
    struct Case {
        const char* what;
        const char* before;  // the file when the batch starts (nullptr: none)
        const char* during;  // the file after the batch's first question (nullptr: removed)
        bool test, development;         // within the batch
        bool testAfter, developmentAfter;  // at the next batch
    } cases[] = {
        {"changed", "TimbradoPrueba=1\r\n", "TimbradoPrueba=0\r\nDesarrollo=1\r\n", true, false, false, true},
        {"created", nullptr, "TimbradoPrueba=1\r\n", false, false, true, false},
        {"removed", "Desarrollo=1\r\n", nullptr, false, true, false, false},
    };
    const fs::path file = component / "TimbradoPrueba.config";
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.before) WriteConfig(c.before);
        {
            const BatchLookups::Batch batch;
            EXPECT_EQ(IsTestStamping(), c.test) << c.what;
            if (c.during) WriteConfig(c.during);
            else fs::remove(file);
            EXPECT_EQ(IsTestStamping(), c.test) << c.what;
            EXPECT_EQ(IsDevelopmentMode(), c.development) << c.what;
        }
        EXPECT_EQ(IsTestStamping(), c.testAfter) << c.what << " (outside a batch)";
        const BatchLookups::Batch next;
        EXPECT_EQ(IsTestStamping(), c.testAfter) << c.what;
        EXPECT_EQ(IsDevelopmentMode(), c.developmentAfter) << c.what;
    }
}

TEST_F(ActivityLog, DevelopmentModeTrapsErrorsAndTestStampingDoesNot) {
    WriteConfig("Desarrollo=1\r\n");
    Settings().gQuindleLib = nullptr;
    EXPECT_FALSE(IsDevelopmentMode());
    WriteConfig("TimbradoPrueba=1\r\n");
    EXPECT_THROW(IsTestStamping(), ComError);
}

TEST_F(ActivityLog, DevelopmentToken) {
    const fs::path quindle = dir.path() / "Quindle";
    fs::create_directories(quindle);
    fiscora::test::WriteFileBytes(quindle / "Token.txt", "abc\r\ndef\r\n");
    EXPECT_EQ(ReadSessionToken(), "abcdef");
    fiscora::test::WriteFileBytes(quindle / "Token.txt", "");
    EXPECT_EQ(ReadSessionToken(), "");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ActivityLog, MissingTokenFileAsksAgainWithinABound) {
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_EQ(ReadSessionToken(), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "No se encuentra el archivo. \xC2\xBF" "Desea volver a intentar?");
    EXPECT_EQ(Boxes()[0].title, "token");
    EXPECT_EQ(Boxes()[0].buttons, vbYesNo);
    EXPECT_EQ(Boxes()[0].icon, vbQuestion);

    // A user who keeps answering Yes is not kept in the loop forever.
    ui->ClearCalls();
    for (int i = 0; i < 100; ++i) ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_EQ(ReadSessionToken(), "");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 21u);
    EXPECT_EQ(boxes.back().text.rfind("No se encuentra el archivo: ", 0), 0u);
}

TEST_F(ActivityLog, AcknowledgementFolder) {
    Exec("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber) VALUES (1, 'EKU9003173C9')");
    const std::string folder = GetAcusesFolder();
    EXPECT_EQ(folder, "C:\\Dravel\\VentaroSP\\Acuses\\EKU9003173C9\\");
    EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "Acuses" / "EKU9003173C9"));
    EXPECT_EQ(GetAcusesFolder(), folder);  // already there

    Exec("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = '' WHERE BusinessEntityID = 1");
    EXPECT_EQ(GetAcusesFolder(), "C:\\Dravel\\VentaroSP\\Acuses\\");

    // an RFC that would leave the folder is refused
    Exec("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = '..\\..\\x' WHERE BusinessEntityID = 1");
    EXPECT_THROW(GetAcusesFolder(), ComError);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));

    // no row: the Null cannot be turned into text
    Exec("DELETE FROM orgBusinessEntityMainInfo");
    try {
        GetAcusesFolder();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), vberr::InvalidUseOfNull);
    }
}

TEST_F(ActivityLog, CancellationServiceAddress) {
    CancellationServiceUrls urls;
    urls.sat = "https://sat.example/";
    urls.pac = "https://pac.example/";
    urls.invoicing = "https://invoicing.example/";
    SetCancellationServiceUrls(urls);
    const std::pair<const char*, const char*> cases[] = {
        {"SAT", "https://sat.example/"},
        {"PAC", "https://pac.example/"},
        {"sat", "https://invoicing.example/"},
        {"", "https://invoicing.example/"},
    };
    for (const auto& [setting, url] : cases) {
        SetSetting("Cancelacion", Variant(setting));
        EXPECT_EQ(GetCancellationServiceUrl(), url) << setting;
    }
    SetCancellationServiceUrls(CancellationServiceUrls{});
}
