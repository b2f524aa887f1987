// A database made before some of the schema's columns gets them when the host
// opens it; one that holds a UUID on two sales documents is told which, on
// every open, without the index being tried again each time.
#include "host/HostDataLayer.h"
#include "host/HostDemo.h"
#include "host/HostSchemaColumns.h"
#include "host/HostSchemaUuidIndex.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"
#include "tests/host/HostFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

class SchemaColumns : public DemoHostTest {
protected:
    std::shared_ptr<HostEngine> Reopen() {
        ReopenHost();
        return engine;
    }
    bool HasColumn(const std::string& table, const std::string& column) {
        const auto columns = engine->Data()->Connection()->TableColumns(table);
        return std::find(columns.begin(), columns.end(), column) != columns.end();
    }
    long Count(const std::string& sql) { return CLng(dl->ExecuteScalar(sql)); }
    // Two sales documents of the demo with their series and folio.
    std::vector<long> SalesDocuments(int n) {
        std::vector<long> ids;
        auto rs = dl->GetRecordset("SELECT DocumentID FROM docDocument WHERE DocumentTypeID = 5 ORDER BY DocumentID");
        for (; !rs->Eof() && static_cast<int>(ids.size()) < n; rs->MoveNext()) ids.push_back(CLng(rs->Value("DocumentID")));
        dl->Dispose(rs);
        return ids;
    }
    void StampRow(long documentId, const std::string& uuid) {
        dl->ExecuteNonQuery("DELETE FROM docDocumentCFD WHERE DocumentID = " + std::to_string(documentId));
        dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) "
                            "VALUES (" + std::to_string(documentId) + ", 0, 3, '" + uuid + "')");
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }
};

TEST_F(SchemaColumns, TheSchemaDeclaresTheColumnsItsAlterStatementsAdd) {
    const auto& declared = HostSchemaColumns::Declared();
    auto find = [&](const std::string& table, const std::string& name) {
        return std::find_if(declared.begin(), declared.end(), [&](const HostSchemaColumns::Column& c) {
            return c.table == table && c.name == name;
        });
    };
    ASSERT_NE(find("docDocumentCFD", "CFDMailPending"), declared.end());
    EXPECT_EQ(find("docDocumentCFD", "CFDMailPending")->definition, "CFDMailPending TEXT");
    ASSERT_NE(find("docDocumentCFD", "CFDIFolioFiscal"), declared.end());
    // The column's collation goes with it: UUIDs compare without case.
    EXPECT_NE(find("docDocumentCFD", "CFDIFolioFiscal")->definition.find("COLLATE NOCASE"), std::string::npos);
    // A quoted name is the column's own; comments are no part of a definition.
    ASSERT_NE(find("engParameter", "Value"), declared.end());
    for (const auto& c : declared) EXPECT_EQ(c.definition.find("--"), std::string::npos) << c.table << "." << c.name;
    // A fresh demo database has every one.
    EXPECT_TRUE(HostSchemaColumns::AddMissing(*engine->Data()->Connection()).empty());
}

// The columns are read from the schema's text: they are those SQLite makes of
// the script, table by table in its order, each with its type, NOT NULL and
// default (a table made of the definitions alone has the same columns).
TEST_F(SchemaColumns, TheDeclaredColumnsAreThoseTheSchemaMakes) {
    auto made = SqliteConnection::Open(":memory:");
    made->RunScript(HostDemo::SchemaSql());
    auto alone = SqliteConnection::Open(":memory:");
    std::string script, table;
    for (const auto& column : HostSchemaColumns::Declared()) {
        if (column.table != table) {
            if (!table.empty()) script += ");\n";
            table = column.table;
            script += "CREATE TABLE \"" + table + "\" (" + column.definition;
        } else {
            script += ", " + column.definition;
        }
    }
    script += ");";
    alone->RunScript(script);
    auto columns = [](SqliteConnection& cn) {
        std::vector<std::string> rows;
        auto rs = cn.Query("SELECT m.name, p.name, p.type, p.\"notnull\", IFNULL(p.dflt_value, '(none)') FROM sqlite_master m, "
                           "pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite%' "
                           "ORDER BY m.rowid, p.cid",
                           false);
        for (; !rs->Eof(); rs->MoveNext()) {
            std::string row;
            for (std::size_t i = 0; i < 5; ++i) row += Str(rs->Value(i)) + "|";
            rows.push_back(row);
        }
        return rows;
    };
    const auto expected = columns(*made);
    ASSERT_GT(expected.size(), 300u);
    EXPECT_EQ(columns(*alone), expected);
    // The ALTER statements' columns are in it, after their table's own.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "docDocumentCFD|CFDMailPending|TEXT|0|(none)|"), expected.end());
}

TEST_F(SchemaColumns, AnOlderDatabaseGetsTheMissingColumnsWithTheirIndexesAndKeepsItsRows) {
    // A stamped row of the older database.
    const auto ids = SalesDocuments(1);
    ASSERT_EQ(ids.size(), 1u);
    StampRow(ids[0], "6F1C0D2E-0000-4000-8000-00000000CC01");
    const long rows = Count("SELECT COUNT(*) FROM docDocumentCFD");
    // As a database made before the mail marks, the receiver's use and the
    // payment chain's kind.
    engine->Data()->Connection()->RunScript(
        "DROP INDEX ixDocumentCFDMailPending; ALTER TABLE docDocumentCFD DROP COLUMN CFDMailPending; "
        "ALTER TABLE docDocumentCFD DROP COLUMN ReceptorUsoCFDI; ALTER TABLE docDocumentCFD DROP COLUMN TipoCadenaPago;");
    ASSERT_FALSE(HasColumn("docDocumentCFD", "CFDMailPending"));
    Reopen();
    EXPECT_TRUE(HasColumn("docDocumentCFD", "CFDMailPending"));
    EXPECT_TRUE(HasColumn("docDocumentCFD", "ReceptorUsoCFDI"));
    EXPECT_TRUE(HasColumn("docDocumentCFD", "TipoCadenaPago"));
    // The index on the added column is made in the same open.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ixDocumentCFDMailPending'"), 1);
    // The rows stay, the added columns with their declared defaults.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentCFD"), rows);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentCFD WHERE TipoCadenaPago = 0 AND CFDMailPending IS NULL"), rows);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDIFolioFiscal = '6F1C0D2E-0000-4000-8000-00000000CC01'"), 1);
    // A mark can be kept now, and the next open finds nothing to add.
    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDMailPending = 'x'");
    EXPECT_TRUE(HostSchemaColumns::AddMissing(*engine->Data()->Connection()).empty());
}

TEST_F(SchemaColumns, ATableTheDatabaseDoesNotHaveIsLeftOut) {
    engine->Data()->Connection()->RunScript("DROP TABLE docBankTransfer");
    Reopen();
    EXPECT_FALSE(engine->TableExists("docBankTransfer"));
}

TEST_F(SchemaColumns, OneUuidOnTwoSalesDocumentsIsToldOnEveryOpenUntilMended) {
    const auto ids = SalesDocuments(3);
    ASSERT_EQ(ids.size(), 3u);
    const std::string twice = "6F1C0D2E-0000-4000-8000-00000000AA01";
    engine->Data()->Connection()->RunScript("DROP INDEX uxDocumentCFDFolioFiscal");
    StampRow(ids[0], twice);
    StampRow(ids[1], twice);
    dl->ExecuteNonQuery("UPDATE docDocument SET FolioPrefix = 'A', Folio = '77' WHERE DocumentID IN (" +
                        std::to_string(ids[0]) + "," + std::to_string(ids[1]) + ")");

    Reopen();
    std::string told = Joined(engine->SchemaNotes());
    EXPECT_NE(told.find("uxDocumentCFDFolioFiscal"), std::string::npos) << told;
    EXPECT_NE(told.find("UUID " + twice + ": documento ID " + std::to_string(ids[0]) + " (serie A, folio 77) y documento ID " +
                        std::to_string(ids[1]) + " (serie A, folio 77)"),
              std::string::npos)
        << told;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM engSchemaUnmade"), 1);

    // The next open tells it from its note: a UUID put on two documents since
    // (by hand: the stamping exchange records none twice) is not looked for,
    // so the open never reads the whole history again.
    const std::string later = "6F1C0D2E-0000-4000-8000-00000000AA02";
    StampRow(ids[2], later);
    dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) "
                        "VALUES (" + std::to_string(ids[2] + 1000) + ", 0, 3, '" + later + "')");
    Reopen();
    told = Joined(engine->SchemaNotes());
    EXPECT_NE(told.find(twice), std::string::npos) << told;
    EXPECT_EQ(told.find(later), std::string::npos) << told;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'uxDocumentCFDFolioFiscal'"), 0);

    // Mended: the index is tried again, and the UUID it then finds twice is told.
    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL, CFDStatusID = 0 WHERE DocumentID = " +
                        std::to_string(ids[1]));
    Reopen();
    told = Joined(engine->SchemaNotes());
    EXPECT_EQ(told.find(twice), std::string::npos) << told;
    EXPECT_NE(told.find(later), std::string::npos) << told;

    // All mended: the index is made, nothing is told.
    dl->ExecuteNonQuery("DELETE FROM docDocumentCFD WHERE DocumentID = " + std::to_string(ids[2] + 1000));
    Reopen();
    EXPECT_TRUE(engine->SchemaNotes().empty()) << Joined(engine->SchemaNotes());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'uxDocumentCFDFolioFiscal'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM engSchemaUnmade"), 0);
}

TEST_F(SchemaColumns, APaymentReceiptsUuidOnSeveralPaymentsKeepsNoIndexFromBeingMade) {
    const std::string shared = "6F1C0D2E-0000-4000-8000-00000000BB01";
    engine->Data()->Connection()->RunScript("DROP INDEX uxDocumentCFDFolioFiscal");
    for (int payment : {9001, 9002})
        dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) "
                            "VALUES (0, " + std::to_string(payment) + ", 3, '" + shared + "')");
    Reopen();
    EXPECT_TRUE(engine->SchemaNotes().empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'uxDocumentCFDFolioFiscal'"), 1);
}

} // namespace
} // namespace fiscora::test
