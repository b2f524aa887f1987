// The commands on an older host database (the columns and indexes its open
// adds, the UUID index it cannot make) and a stamped document's files: one
// folder per company, files finished from the record.
#include "tests/cli/CliFixture.h"

#include "platform/db/SqliteConnection.h"
#include "tests/support/SmtpTestServer.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class OlderHost : public CliCommand {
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
TEST_F(OlderHost, AMailThatFailsWhileStampingIsOwedOnADatabaseMadeBeforeTheMailMarks) {
    Script("DROP INDEX ixDocumentCFDMailPending; ALTER TABLE docDocumentCFD DROP COLUMN CFDMailPending;");
    const int32_t a = Id("A", "1002");
    ClosedPort gone;
    engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(gone.Port())));
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(a) + Service() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("(A-1002): timbrado; el correo no se envió"), std::string::npos) << output;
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
TEST_F(OlderHost, OneUuidOnTwoSalesDocumentsIsNamedAndStampingGoesOn) {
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

} // namespace
} // namespace fiscora::test
