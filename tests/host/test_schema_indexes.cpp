// A database made before some of the schema's indexes gets them when the
// host opens it; nothing else of it changes.
#include "host/HostDataLayer.h"
#include "host/HostSchemaIndexes.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"
#include "tests/host/HostFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

class SchemaIndexes : public DemoHostTest {
protected:
    // Every object of the database with its statement, in name order.
    std::vector<std::string> Objects(SqliteConnection& cn) {
        std::vector<std::string> objects;
        auto rs = cn.Query("SELECT type || ' ' || name || ': ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name", false);
        for (; !rs->Eof(); rs->MoveNext()) objects.push_back(Str(rs->Value(std::size_t{0})));
        return objects;
    }
    std::shared_ptr<HostEngine> Reopen() {
        ReopenHost();
        return engine;
    }
};

TEST_F(SchemaIndexes, TheSchemaDeclaresTheIndexesOfThePerDocumentQueries) {
    std::vector<std::string> names;
    for (const auto& index : HostSchemaIndexes::Declared()) names.push_back(index.name);
    for (const char* name : {"ixDocumentCFDDocumentOperation", "ixDocumentCFDOperation", "ixDocumentCFDFolioFiscal",
                             "ixDocumentPaymentOperation", "ixDocumentItemDocument"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // A fresh demo database has every one.
    EXPECT_TRUE(HostSchemaIndexes::CreateMissing(*engine->Data()->Connection()).empty());
}

TEST_F(SchemaIndexes, AnOlderDatabaseGetsTheMissingIndexesAndNothingElse) {
    auto cn = engine->Data()->Connection();
    const std::vector<std::string> complete = Objects(*cn);
    // As a database made before these indexes (and without one table the
    // schema has: its index is not made).
    cn->RunScript("DROP INDEX ixDocumentCFDDocumentOperation; DROP INDEX ixDocumentCFDFolioFiscal; "
                  "DROP INDEX ixDocumentPaymentOperation; DROP TABLE docBankTransfer;");
    const long invoices = CLng(dl->ExecuteScalar("SELECT COUNT(*) FROM docDocumentCFD"));
    cn.reset();

    engine = Reopen();
    cn = engine->Data()->Connection();
    std::vector<std::string> expected;
    for (const auto& o : complete)
        if (o.find("docBankTransfer") == std::string::npos) expected.push_back(o);
    EXPECT_EQ(Objects(*cn), expected);
    EXPECT_EQ(CLng(engine->DataLayer()->ExecuteScalar("SELECT COUNT(*) FROM docDocumentCFD")), invoices);
    // The next open finds nothing to make.
    EXPECT_TRUE(HostSchemaIndexes::CreateMissing(*cn).empty());
}

TEST_F(SchemaIndexes, AnIndexThatCannotBeMadeLeavesTheDatabaseOpening) {
    // A table of an older layout, without the column the index names, which
    // cannot be added to it while it holds rows (declared NOT NULL without
    // a default).
    auto cn = engine->Data()->Connection();
    cn->RunScript("DROP TABLE orgCFDIToConfirmCancellation; CREATE TABLE orgCFDIToConfirmCancellation (ID INTEGER "
                  "PRIMARY KEY, OwnedBusinessEntityID INTEGER); INSERT INTO orgCFDIToConfirmCancellation VALUES (1, 1);");
    cn.reset();
    engine = Reopen();
    EXPECT_FALSE(engine->TableExists("ixCFDIToConfirmCancellationUUID"));
    EXPECT_EQ(CLng(engine->DataLayer()->ExecuteScalar(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'ixCFDIToConfirmCancellationUUID'")),
              0);
    EXPECT_EQ(CLng(engine->DataLayer()->ExecuteScalar("SELECT COUNT(*) FROM orgCFDIToConfirmCancellation")), 1);
}

} // namespace
} // namespace fiscora::test
