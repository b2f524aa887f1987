// The commands on an older host database (the columns and indexes its open
// adds, the UUID index it cannot make) and a stamped document's files: one
// folder per company, files finished from the record.
#include "tests/cli/CliFixture.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "tests/support/SmtpTestServer.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class HostFiles : public CliCommand {
protected:
    void Script(const std::string& sql) { engine->Data()->Connection()->RunScript(sql); }
    // A sales row stamped before, as an older host kept it.
    void StampedRow(int32_t id, const std::string& uuid) {
        Sql("DELETE FROM docDocumentCFD WHERE DocumentID = " + std::to_string(id));
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) "
            "VALUES (" + std::to_string(id) + ", 0, '4.0', 3, '" + uuid + "')");
    }
};

// A database made before the mail marks: a mail that fails while stamping is
// still owed (its open adds the column), and `mail --pending` sends it.
TEST_F(HostFiles, AMailThatFailsWhileStampingIsOwedOnADatabaseMadeBeforeTheMailMarks) {
    Script("DROP INDEX ixDocumentCFDMailPending; ALTER TABLE docDocumentCFD DROP COLUMN CFDMailPending;");
    const int32_t a = Id("A", "1002");
    ClosedPort gone;
    engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(gone.Port())));
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(a) + Service() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("A-1002: timbrado; el correo no se envió"), std::string::npos) << output;
    EXPECT_NE(output.find("1 correo pendiente"), std::string::npos) << output;
    EXPECT_NE(Cfd(a, "CFDMailPending"), "");

    SmtpTestServer smtp;
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(smtp.Port())));
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_EQ(smtp.Messages().size(), 1u);
    EXPECT_EQ(Cfd(a, "CFDMailPending"), "");
}

// A database that holds one UUID on two sales documents: every command that
// opens it names them and the index it could not make, on the error output;
// stamping goes on for the other documents.
TEST_F(HostFiles, OneUuidOnTwoSalesDocumentsIsNamedAndStampingGoesOn) {
    const int32_t first = Id("A", "1001"), second = Id("A", "1003"), pending = Id("A", "1002");
    const std::string twice = "7A2C0D2E-0000-4000-8000-0000000000D1";
    Script("DROP INDEX uxDocumentCFDFolioFiscal;");
    StampedRow(first, twice);
    StampedRow(second, twice);
    const std::string named = "UUID " + twice + ": documento ID " + std::to_string(first) +
                              " (serie A, folio 1001) y documento ID " + std::to_string(second) +
                              " (serie A, folio 1003)";

    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(pending) + Service() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("fiscora: la base de datos tiene un mismo UUID en varios documentos de venta; no se pudo "
                          "crear el índice único uxDocumentCFDFolioFiscal"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("fiscora:   " + named), std::string::npos) << output;
    EXPECT_EQ(Cfd(pending, "CFDStatusID"), "3");
    EXPECT_NE(output.find("1 timbrado, 0 no timbrados"), std::string::npos) << output;

    // Told again by the next command, from the host's note.
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find(named), std::string::npos) << output;
    EXPECT_EQ(Str(engine->DLookup("COUNT(*)", "engSchemaUnmade", "UUID = '" + twice + "'")), "1");
}

// One folder per company: a run without a folder of its own writes to the
// company's; every command finds a document's files where its row says first
// (a folder a run was given, an older folder of the company), without being
// told the folder and without asking the service.
TEST_F(HostFiles, EveryCommandFindsTheFilesWhereTheRowSays) {
    const int32_t a = Id("A", "1002"), b = Id("A", "1003");
    const fs::path company = Str(engine->DLookup("CFDDocumentsPath", "orgBusinessEntityCFD", "BusinessEntityID=1"));
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(b) + Service()), 0) << output;
    EXPECT_EQ(fs::path(Cfd(b, "CFDFileXML")).parent_path(), company.parent_path()) << Cfd(b, "CFDFileXML");

    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(a) + Service() + " --out " + out.string()), 0) << output;
    const std::string stamped = Cfd(a, "CFDFileXML");
    ASSERT_EQ(fs::path(stamped).parent_path(), out) << stamped;
    EXPECT_EQ(Fiscora("call CreateCFDXML --ids " + std::to_string(a) + Db()), 0) << output;
    EXPECT_NE(output.find("Archivo: " + stamped + "\nCreateCFDXML: respondió que sí"), std::string::npos) << output;
    EXPECT_EQ(output.find("recuperarlo"), std::string::npos) << output;

    // An older home of the company's files, as a row of an older run names it.
    const fs::path older = company.parent_path().parent_path() / "CFD";
    fs::create_directories(older);
    const fs::path moved = older / fs::path(stamped).filename();
    fs::rename(stamped, moved);
    Sql("UPDATE docDocumentCFD SET CFDFileXML = '" + moved.string() + "' WHERE DocumentID = " + std::to_string(a));
    EXPECT_EQ(Fiscora("call CreateCFDXML --ids " + std::to_string(a) + Db()), 0) << output;
    EXPECT_NE(output.find("Archivo: " + moved.string() + "\nCreateCFDXML: respondió que sí"), std::string::npos) << output;
    EXPECT_EQ(Fiscora("open --ids " + std::to_string(a) + Db()), 0) << output;
    EXPECT_NE(output.find("Abierto: " + moved.string()), std::string::npos) << output;
}

// A stamped document whose XML could not be written (its row keeps the
// stamped text): the next `stamp` over it writes the file from that text in
// the company's folder and its row names the file, in that one run.
TEST_F(HostFiles, StampFinishesTheFileFromTheRecordAndRecordsItsPath) {
    const int32_t a = Id("A", "1002");
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(a) + Service() + " --out " + out.string()), 0) << output;
    const std::string written = Cfd(a, "CFDFileXML");
    const std::string uuid = Cfd(a, "CFDIFolioFiscal");
    const std::string text = ReadFileBytes(written);
    fs::remove(written);
    Sql("UPDATE docDocumentCFD SET CFDFileXML = '" + Replace(text, "'", "''") + "' WHERE DocumentID = " +
        std::to_string(a));
    const std::size_t stamps = sim->Sim().Stamps().size();

    Fiscora("stamp --ids " + std::to_string(a) + Service());
    EXPECT_NE(output.find("archivos completados"), std::string::npos) << output;
    const std::string recorded = Cfd(a, "CFDFileXML");
    const fs::path company = Str(engine->DLookup("CFDDocumentsPath", "orgBusinessEntityCFD", "BusinessEntityID=1"));
    EXPECT_EQ(fs::path(recorded).parent_path(), company.parent_path()) << recorded;
    ASSERT_TRUE(fs::is_regular_file(recorded)) << recorded;
    EXPECT_NE(ReadFileBytes(recorded).find("UUID=\"" + uuid + "\""), std::string::npos);
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps);
}

} // namespace
} // namespace fiscora::test
