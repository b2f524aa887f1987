// A stamped document whose files a `stamp` run could not finish, taken up
// later from outside by `mail` and `stamp`: both finish its files on one
// road, where the run's folder says, record their path on its row, leave no
// printed form away from its XML, and a run that completed them is a success.
#include "tests/cli/CliFixture.h"

#include "platform/runtime/Files.h"
#include "tests/support/SmtpTestServer.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class StampedFilesLater : public CliCommand {
protected:
    void SetUp() override {
        CliCommand::SetUp();
        if (IsSkipped()) return;
        a = Id("A", "1002");
        company = fs::path(Str(engine->DLookup("CFDDocumentsPath", "orgBusinessEntityCFD", "BusinessEntityID=1")))
                      .parent_path();
    }
    // The invoice's module prints, and the company mails the PDF.
    void WithPrintFormat() {
        Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, PrintQuery, "
            "FormatIsDefault) SELECT 1, ModuleID, 'Factura 4.0', 'Template_CFDI_40.html', NULL, 1 FROM docDocument "
            "WHERE DocumentID = " + std::to_string(a));
        Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailPDF = 1");
    }
    void UseSmtp(int port) {
        engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
        engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(port)));
    }
    // The command run with FISCORA_STAMP_KILL_AT set: killed at that step.
    void FiscoraKilledAt(const std::string& step, const std::string& args) {
        output = TmuxSession::Shell(TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=" + step + " FISCORA_HOME=" + ResourcesDir().string() + " " +
                                    binary.string() + " " + args + " </dev/null 2>&1; echo EXIT:$?");
    }
    // The files of a folder, by name.
    static std::vector<std::string> Files(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether the row's CFDFileXML names a file of the document's stamp.
    ::testing::AssertionResult RowNamesItsFile(const fs::path& folder) {
        const std::string stored = Cfd(a, "CFDFileXML");
        const std::string uuid = Cfd(a, "CFDIFolioFiscal");
        if (stored.empty() || stored[0] == '<') return ::testing::AssertionFailure() << "the row holds " << stored.substr(0, 60);
        if (fs::path(stored).parent_path() != folder) return ::testing::AssertionFailure() << "the row names " << stored;
        if (!fs::is_regular_file(stored) || ReadFileBytes(stored).find("UUID=\"" + uuid + "\"") == std::string::npos)
            return ::testing::AssertionFailure() << stored << " does not hold " << uuid;
        return ::testing::AssertionSuccess();
    }

    int32_t a = 0;
    fs::path company;
};

// The --out folder cannot take the XML (its names are taken by folders): the
// document is stamped, its row keeps the stamped text and its mail is owed.
// `mail --pending` (which the run advises) writes the XML from that text in
// the company's folder, names it on the row, makes the HTML and PDF beside it
// and sends them; a later `stamp` finds everything done and stamps nothing.
TEST_F(StampedFilesLater, MailPendingFinishesTheFilesOfAFullOutFolderAndRecordsThem) {
    WithPrintFormat();
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    const std::string id = std::to_string(a);
    const std::string name = "EKU9003173C9_FACTURA_CFDi-A1002_IIA040805DZ4";
    fs::create_directories(out / (name + ".xml"));
    fs::create_directories(out / (name + "_ID" + id + ".xml"));

    EXPECT_EQ(Fiscora("stamp --ids " + id + Service() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("(queda pendiente: fiscora mail --pending)"), std::string::npos) << output;
    ASSERT_EQ(Cfd(a, "CFDStatusID"), "3");
    const std::string uuid = Cfd(a, "CFDIFolioFiscal");
    // The stamped text stays on the row after the mail step could not finish the files.
    const std::string kept = Cfd(a, "CFDFileXML");
    EXPECT_EQ(kept.rfind("<?xml", 0), 0u) << kept.substr(0, 80);
    EXPECT_NE(kept.find(uuid), std::string::npos);
    EXPECT_NE(Cfd(a, "CFDMailPending"), "");
    EXPECT_TRUE(smtp.Messages().empty());
    EXPECT_TRUE(Files(company).empty());

    fs::remove(out / (name + ".xml"));
    fs::remove(out / (name + "_ID" + id + ".xml"));
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("1 correo enviado, 0 no enviados"), std::string::npos) << output;
    EXPECT_TRUE(RowNamesItsFile(company));
    EXPECT_EQ(Cfd(a, "CFDMailPending"), "");
    // The company's folder holds the XML the row names and its printed forms
    // beside it, under its name: nothing else.
    EXPECT_EQ(Files(company), (std::vector<std::string>{name + ".html", name + ".pdf", name + ".xml"}));
    ASSERT_EQ(smtp.Messages().size(), 1u);
    for (const char* ending : {".xml", ".pdf"})
        EXPECT_NE(smtp.Messages()[0].data.find(name + ending), std::string::npos) << ending;

    const std::size_t stamps = sim->Sim().Stamps().size();
    const std::string recorded = Cfd(a, "CFDFileXML");
    EXPECT_EQ(Fiscora("stamp --ids " + id + Service() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("0 timbrados, 1 ya estaba timbrado, 0 no timbrados"), std::string::npos) << output;
    EXPECT_EQ(Cfd(a, "CFDFileXML"), recorded);
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps);
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("No hay correos pendientes."), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 1u);
}

// A row that names its XML in a folder its files were lost from: while the
// XML cannot be had (no stamped text on the row, no file service) `mail`
// refuses naming it and makes nothing beside it; once it can, `mail` makes
// the XML again where the row says (the row's path stays), the printed forms
// beside it, never a copy elsewhere.
TEST_F(StampedFilesLater, MailMakesTheFilesTheRowNamesAgainWhereTheRowSays) {
    WithPrintFormat();
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    const std::string id = std::to_string(a);
    ASSERT_EQ(Fiscora("stamp --ids " + id + Service() + " --out " + out.string()), 0) << output;
    const std::string recorded = Cfd(a, "CFDFileXML");
    ASSERT_TRUE(RowNamesItsFile(out));
    const std::vector<std::string> made = Files(out);
    ASSERT_EQ(made.size(), 3u);
    for (const std::string& file : made) fs::remove(out / file);

    const Variant blobs = engine->GetDefaultValue("UrlBlobsService");
    engine->SaveDefaultValue("UrlBlobsService", Variant("http://127.0.0.1:9/"));
    EXPECT_EQ(Fiscora("mail --ids " + id + Db()), 1) << output;
    EXPECT_NE(output.find("A-1002: no se envió: falta " + recorded), std::string::npos) << output;
    EXPECT_TRUE(Files(out).empty());
    EXPECT_TRUE(Files(company).empty());
    EXPECT_EQ(Cfd(a, "CFDFileXML"), recorded);

    engine->SaveDefaultValue("UrlBlobsService", blobs);
    EXPECT_EQ(Fiscora("mail --ids " + id + Db()), 0) << output;
    EXPECT_EQ(Cfd(a, "CFDFileXML"), recorded);
    EXPECT_TRUE(RowNamesItsFile(out));
    EXPECT_EQ(Files(out), made);
    EXPECT_TRUE(Files(company).empty());
    EXPECT_EQ(smtp.Messages().size(), 2u);
}

// `stamp` killed once its XML file was written, before the row named it (the
// row keeps the stamped text), on each version's road: the next `stamp` over
// it names the file on the row and says its files were completed, a success;
// nothing is stamped twice; the run after that finds nothing to complete.
class KilledAfterTheXml : public StampedFilesLater, public ::testing::WithParamInterface<std::string> {};

TEST_P(KilledAfterTheXml, TheNextStampRecordsTheFileAndSaysItsFilesWereCompleted) {
    const std::string version = GetParam();
    if (version == "3.3") engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
    const std::string stamp = std::string("stamp") + (version == "3.2" ? " --cfdi 3.2" : "") + " --ids " +
                              std::to_string(a) + Service() + " --out " + out.string();
    FiscoraKilledAt("files", stamp);
    ASSERT_EQ(Cfd(a, "CFDStatusID"), "3") << output;
    EXPECT_EQ(Cfd(a, "Anexo20Ver"), version);
    const std::string uuid = Cfd(a, "CFDIFolioFiscal");
    ASSERT_EQ(Cfd(a, "CFDFileXML").rfind("<?xml", 0), 0u) << output;
    const std::size_t stamps = sim->Sim().Stamps().size();

    EXPECT_EQ(Fiscora(stamp), 0) << output;
    EXPECT_NE(output.find("Timbrado anteriormente; archivos completados"), std::string::npos) << output;
    EXPECT_EQ(output.find("ya fue timbrado anteriormente"), std::string::npos) << output;
    EXPECT_TRUE(RowNamesItsFile(out));
    EXPECT_EQ(Cfd(a, "CFDIFolioFiscal"), uuid);
    for (const std::string& file : Files(out))
        EXPECT_EQ(file.find(".pending"), std::string::npos) << file;

    const std::string recorded = Cfd(a, "CFDFileXML");
    EXPECT_EQ(Fiscora(stamp), 0) << output;
    EXPECT_NE(output.find("0 timbrados, 1 ya estaba timbrado, 0 no timbrados"), std::string::npos) << output;
    EXPECT_EQ(Cfd(a, "CFDFileXML"), recorded);
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps);
}

INSTANTIATE_TEST_SUITE_P(Versions, KilledAfterTheXml, ::testing::Values("4.0", "3.3", "3.2"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return "Cfdi" + Replace(info.param, ".", "");
                         });

} // namespace
} // namespace fiscora::test
