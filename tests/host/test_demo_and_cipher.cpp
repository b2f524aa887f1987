#include "HostFixture.h"
#include "tests/support/DemoHostCopy.h"

#include "host/HostCipher.h"
#include "host/HostDemo32.h"
#include "host/HostDemoDocuments.h"
#include "platform/runtime/ComError.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

using namespace fiscora;
using namespace fiscora::test;

TEST_F(DemoHostTest, DemoDatabaseHoldsACompanyCustomersProductsTaxesAndInvoices) {
    EXPECT_EQ(summary.companyRfc, "EKU9003173C9");
    EXPECT_EQ(summary.customers, 5);  // the export customer among them
    EXPECT_EQ(summary.products, 4);
    EXPECT_EQ(summary.taxes, 8);
    // The host's three invoices with five lines and one payment, and the
    // payment receipts' set (host/HostDemoPayments.h): fifteen documents with
    // seventeen lines and thirteen payments.
    EXPECT_EQ(summary.invoices, 3 + 15);
    EXPECT_EQ(summary.invoiceLines, 5 + 17);
    EXPECT_EQ(summary.payments, 1 + 13);
    ASSERT_EQ(summary.invoiceLinesText.size(), 3u + 15u);
    // 8 h x 850 + 5 boxes x 180 less 10 %, IVA 16 %: 6,800 + 810 = 7,610 + 1,217.60.
    EXPECT_EQ(summary.invoiceLinesText[0], "A-1001  URE180429TM6  8,827.60 MXN  (por cobrar)");
    EXPECT_EQ(summary.invoiceLinesText[1], "A-1002  IIA040805DZ4  13,640.00 MXN  (pagado 5,000.00)");
    EXPECT_TRUE(std::filesystem::exists(summary.certificatePath));

    // The stored line taxes add up to the document's tax total.
    EXPECT_DOUBLE_EQ(engine->GetValue(dl->ExecuteScalar(
                         "SELECT Sum(Amount) FROM docDocumentTaxDetail t INNER JOIN docDocument d ON d.DocumentID = "
                         "t.DocumentID WHERE d.Folio = '1001'")),
                     1217.6);
}

TEST_F(DemoHostTest, StoredKeyPasswordIsEncipheredAndDecryptStringReturnsIt) {
    std::string stored = Str(dl->DLookup("CSDPassword", "orgBusinessEntityCFD", "BusinessEntityID = 1"));
    std::string expected = ReadFileBytes(TestDataDir() / "csd" / "EKU9003173C9.password");
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(stored.rfind("fsc1:", 0), 0u);
    EXPECT_EQ(stored.find(expected), std::string::npos);
    EXPECT_EQ(engine->DecryptString(stored), expected);
    EXPECT_EQ(engine->DecryptString(""), "");

    // Neither the database file nor any other file of the folder holds the plain password.
    engine.reset();
    dl.reset();
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file() && e.path().extension() != ".password") {
            EXPECT_EQ(ReadFileBytes(e.path()).find(expected), std::string::npos) << e.path();
        }
    }

    // The key file is the owner's only.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "host.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// The fixtures' copy of the demo host (tests/support/DemoHostCopy.h) is the
// host Create makes in the copy's folder: every row of every table the same,
// each path pointing into the copy's own folder, never the one it was copied
// from (the tests would share its documents' folder), and the same summary.
// The enciphered password and the host key are each host's own.
TEST_F(DemoHostTest, TheFixturesCopyIsTheHostCreateMakesInItsFolder) {
    TempDir made;
    const DemoSummary fresh = HostDemo::Create(made.path().string(), (TestDataDir() / "csd").string());
    {
        // Opened once, as the copy was: an open adds what a host keeps of
        // its own (the marks of what can be pending).
        HostOptions o;
        o.databasePath = (made.path() / HostDemo::kDatabaseName).string();
        HostEngine::Open(o).reset();
    }
    // Each row as its table and values, each folder's path as "<folder>".
    using Row = std::vector<std::string>;
    const auto rows = [](const std::filesystem::path& folder) {
        std::vector<Row> all;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((folder / HostDemo::kDatabaseName).c_str(), &db), SQLITE_OK);
        std::vector<std::string> tables;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        for (const std::string& table : tables) {
            // The settings' token is drawn at random in each database.
            const std::string select = table == "engDefaultValueToken" ? "SELECT COUNT(*) FROM \"" + table + "\""
                                                                        : "SELECT * FROM \"" + table + "\" ORDER BY rowid";
            sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                Row row{table};
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    std::string value = v ? v : "NULL";
                    if (std::string(sqlite3_column_name(st, c)) == "CSDPassword") value = value.substr(0, 5);
                    for (std::size_t at; (at = value.find(folder.string())) != std::string::npos;)
                        value.replace(at, folder.string().size(), "<folder>");
                    row.push_back(value);
                }
                all.push_back(row);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return all;
    };
    // The demo dates its payments from the clock ("an hour ago"): the copy's
    // come from its template, made at most a minute before.
    const auto sameTime = [](const std::string& a, const std::string& b) {
        std::tm ta{}, tb{};
        std::istringstream sa(a), sb(b);
        sa >> std::get_time(&ta, "%Y-%m-%d %H:%M:%S");
        sb >> std::get_time(&tb, "%Y-%m-%d %H:%M:%S");
        if (sa.fail() || sb.fail() || a.size() != 19 || b.size() != 19) return false;
        return std::abs(std::difftime(timegm(&ta), timegm(&tb))) <= 120;
    };
    engine.reset();
    dl.reset();
    const std::vector<Row> copied = rows(dir.path()), created = rows(made.path());
    ASSERT_EQ(copied.size(), created.size());
    for (std::size_t i = 0; i < copied.size(); ++i) {
        ASSERT_EQ(copied[i].size(), created[i].size()) << copied[i][0];
        for (std::size_t c = 0; c < copied[i].size(); ++c)
            if (copied[i][c] != created[i][c]) {
                EXPECT_TRUE(sameTime(copied[i][c], created[i][c]))
                    << copied[i][0] << " row " << i << " value " << c << ": " << copied[i][c] << " / " << created[i][c];
            }
    }
    EXPECT_EQ(summary.databasePath, (dir.path() / HostDemo::kDatabaseName).string());
    EXPECT_EQ(summary.certificatePath.rfind(dir.path().string() + "/", 0), 0u) << summary.certificatePath;
    EXPECT_TRUE(std::filesystem::exists(summary.certificatePath));
    EXPECT_EQ(summary.invoiceLinesText, fresh.invoiceLinesText);
    EXPECT_EQ(summary.invoices, fresh.invoices);
    EXPECT_EQ(summary.payments, fresh.payments);
    // The copy's folder holds what Create's does.
    std::vector<std::string> copiedFiles, createdFiles;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        copiedFiles.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    for (const auto& e : std::filesystem::recursive_directory_iterator(made.path()))
        createdFiles.push_back(std::filesystem::relative(e.path(), made.path()).string());
    std::sort(copiedFiles.begin(), copiedFiles.end());
    std::sort(createdFiles.begin(), createdFiles.end());
    EXPECT_EQ(copiedFiles, createdFiles);
}

// The test processes of a build share the demo host's templates: a copy
// made after another comes from the template that one made, while it is
// fresh; one older than half a minute, or made by other code, is made anew
// (the demo dates rows from the clock) and the one before goes. Each copy is
// whole. A database name of this test's own keeps other suites' templates
// out of it.
TEST(DemoHostShared, ACopyTakesTheBuildsFreshTemplateAndAStaleOneIsMadeAnew) {
    namespace fs = std::filesystem;
    const std::string csd = (TestDataDir() / "csd").string(), database = "shared-template-test.db";
    const fs::path shared = DemoHostCopy::SharedFolder(csd, database, "4.0");
    std::error_code ec;
    fs::remove_all(shared, ec);
    const auto current = [&] { return ReadFileBytes(shared / "current"); };
    const auto templates = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(shared)) n += e.is_directory() ? 1 : 0;
        return n;
    };
    TempDir dir;
    int copies = 0;
    const auto copy = [&] {
        const fs::path folder = dir.path() / ("copy" + std::to_string(++copies));
        const DemoSummary s = DemoHostCopy::Create(folder.string(), csd, database);
        EXPECT_EQ(s.databasePath, (folder / database).string());
        EXPECT_GT(s.invoices, 0);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(s.databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM docDocument", -1, &st, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_GT(sqlite3_column_int(st, 0), 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    };
    copy();
    const std::string first = current();
    ASSERT_FALSE(first.empty()) << "no template shared in " << shared;
    copy();
    EXPECT_EQ(current(), first) << "a fresh template was made again";
    EXPECT_EQ(templates(), 1);

    // The record's lines: when it was made (ms), the libraries' time, its folder.
    const auto field = [](const std::string& record, int line) {
        std::istringstream in(record);
        std::string value;
        for (int i = 0; i <= line; ++i) std::getline(in, value);
        return value;
    };
    const auto rewrite = [&](int line, const std::string& value) {
        std::istringstream in(current());
        std::string out, l;
        for (int i = 0; std::getline(in, l); ++i) out += (i == line ? value : l) + "\n";
        WriteFileBytes(shared / "current", out);
    };
    struct Case {
        const char* what;
        int line;
        long long shift;
    };
    for (const Case& c : {Case{"half a minute old", 0, -31000}, Case{"made by other code", 1, -1}}) {
        SCOPED_TRACE(c.what);
        const std::string before = current();
        rewrite(c.line, std::to_string(std::atoll(field(before, c.line).c_str()) + c.shift));
        copy();
        EXPECT_NE(field(current(), 2), field(before, 2)) << "the template was not made anew";
        EXPECT_EQ(templates(), 1) << "the template before it stayed";
    }
    fs::remove_all(shared, ec);
}

TEST_F(DemoHostTest, DemoRefusesAFolderThatHasADatabase) {
    EXPECT_THROW(HostDemo::Create(dir.path().string(), (TestDataDir() / "csd").string()), ComError);
}

TEST(DemoHost, MissingCertificateLeavesNoDatabase) {
    TempDir dir;
    EXPECT_THROW(HostDemo::Create(dir.path().string(), (dir.path() / "nowhere").string()), ComError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / HostDemo::kDatabaseName));
}

TEST(HostCipher, RoundTripsAndRejectsOtherKeysAndAlteredTexts) {
    HostCipher a(std::string(32, 'a')), b(std::string(32, 'b'));
    for (std::string plain : {std::string("12345678a"), std::string("contraseña ñ"), std::string(1000, 'x')}) {
        std::string c = a.Encrypt(plain);
        EXPECT_NE(c, a.Encrypt(plain)) << "a fresh nonce each time";
        EXPECT_EQ(a.Decrypt(c), plain);
        EXPECT_THROW(b.Decrypt(c), ComError);
        std::string altered = c;
        altered[10] = altered[10] == 'A' ? 'B' : 'A';
        EXPECT_THROW(a.Decrypt(altered), ComError);
    }
    for (const char* bad : {"plain", "fsc1:", "fsc1:!!!!", "fsc1:QUJD"}) {
        try {
            a.Decrypt(bad);
            ADD_FAILURE() << bad;
        } catch (const ComError& e) {
            EXPECT_EQ(e.Description().find(bad), std::string::npos) << "the text is not echoed";
        }
    }
    EXPECT_THROW(HostCipher(std::string(16, 'k')), ComError);
}

TEST(HostCipher, KeyComesFromTheEnvironmentBeforeTheFile) {
    TempDir dir;
    EXPECT_THROW(HostCipher::ForFolder(dir.path().string(), false), ComError);
    HostCipher made = HostCipher::ForFolder(dir.path().string(), true);
    HostCipher again = HostCipher::ForFolder(dir.path().string(), false);
    EXPECT_EQ(again.Decrypt(made.Encrypt("x")), "x");

    ::setenv(HostCipher::kKeyEnvVar, std::string(64, 'f').c_str(), 1);
    HostCipher env = HostCipher::ForFolder(dir.path().string(), false);
    EXPECT_THROW(env.Decrypt(made.Encrypt("x")), ComError);
    ::setenv(HostCipher::kKeyEnvVar, "not-hex", 1);
    EXPECT_THROW(HostCipher::ForFolder(dir.path().string(), false), ComError);
    ::unsetenv(HostCipher::kKeyEnvVar);
}

TEST(HostSchema, BuiltInTextMatchesSchemaFile) {
    EXPECT_EQ(HostDemo::SchemaSql(), ReadFileBytes(SourceDir() / "host" / "schema.sql"));
}

// Every print row of the documents up to `last` and of the payments, all
// columns as text.
std::string PrintRowsOfDocuments(IDataLayer& dl, const std::string& last) {
    std::string text;
    for (const std::string& query :
         {"SELECT * FROM \"vwOrvanDocDocumentPrint40-DocumentID\" WHERE DocumentID <= " + last + " ORDER BY 1, 3",
          std::string("SELECT * FROM vwOrvanDocFinancialOperationPrint ORDER BY 1, 2")}) {
        auto rs = dl.GetRecordset(query);
        for (; !rs->Eof(); rs->MoveNext()) {
            for (const auto& f : rs->GetFields()->All()) text += f->Name() + "=" + Str(f->Value()) + "|";
            text += "\n";
        }
        dl.Dispose(rs);
    }
    return text;
}

// Every payroll receipt the demo adds is named by its own series and folio
// ("Recibo de Nómina N-4"), never by its id alone.
TEST_F(DemoHostTest, TheDemosPayrollReceiptsEachHaveTheirOwnSeriesAndFolio) {
    const auto receipts = HostDemo32::Add(*engine);
    ASSERT_FALSE(receipts.empty());
    EXPECT_EQ(Str(dl->ExecuteScalar("SELECT COUNT(*) FROM docDocument WHERE DocumentTypeID = 11 AND "
                                    "(Trim(IFNULL(FolioPrefix, '')) = '' OR Trim(IFNULL(Folio, '')) = '')")),
              "0");
    EXPECT_EQ(Str(dl->ExecuteScalar("SELECT COUNT(DISTINCT FolioPrefix || '-' || Folio) FROM docDocument WHERE "
                                    "DocumentTypeID = 11")),
              std::to_string(receipts.size()));
}

// The demo adds its 3.2 road and its earlier versions' invoices after the
// 4.0 documents were stamped and printed: a reprint of any of those reads the
// rows it was printed from, unchanged.
TEST_F(DemoHostTest, TheEarlierVersionsDataLeavesWhatStampedDocumentsArePrintedFrom) {
    HostDemoDocuments::AddSalesDocuments(*engine);
    const std::string last = Str(dl->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
    const std::string before = PrintRowsOfDocuments(*dl, last);
    ASSERT_NE(before.find("EmisorCiudad=Pachuca|"), std::string::npos) << before;
    HostDemo32::Add(*engine);
    HostDemoDocuments::AddEarlierVersionInvoices(*engine, "2024-06-20 10:00:00");
    EXPECT_EQ(PrintRowsOfDocuments(*dl, last), before);
}
