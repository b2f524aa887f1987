// A stamped document whose run was killed before its XML file was written:
// the next run over it finishes its files from the record (the stamped text
// its row keeps), never from a file name, on the interactive and the silent
// 4.0 drivers.
#include "tests/entry/DriverFixture.h"

#include "core/output/StampedFiles.h"
#include "platform/runtime/Files.h"

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// The id of a process that has ended (a marker of it names a killed run).
long EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

class StampedFilesRecovery : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        Sql("DELETE FROM engModulePrintFormat");
    }
    bool Run(int32_t id, bool silent) {
        frmProgress::Unload();
        main->AllIDs = std::to_string(id);
        main->ShowProgress = !silent;
        return silent ? main->SDKTimbrar40() : main->Timbrar();
    }
    // A copy of a document, alike in series, folio and receiver (so its files
    // take the same name), its price a little apart (so its seal is its own).
    int32_t Twin(int32_t source) {
        const std::string from = std::to_string(source);
        Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, PaymentTermID, Comments) SELECT OwnedBusinessEntityID, "
            "BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, Folio, DateDocument, CurrencyID, Rate, "
            "PaymentTermID, Comments FROM docDocument WHERE DocumentID = " + from);
        const int32_t copy = CLng(engine->DataLayer()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, TaxTypeID, Total) SELECT " + std::to_string(copy) + ", LineNumber, ProductID, ProductKey, "
            "Description, Unit, Quantity, UnitPrice + 1, TaxTypeID, Total FROM docDocumentItem WHERE DocumentID = " + from);
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, ReceptorUsoCFDI, UsoCFDI, MetodoPago, FormaPago) SELECT " +
            std::to_string(copy) + ", 0, ReceptorUsoCFDI, UsoCFDI, MetodoPago, FormaPago FROM docDocumentCFD WHERE DocumentID = " + from);
        return copy;
    }
    // The state a run killed after the stamp's record and before the XML
    // file leaves: the row holds the stamped text, the file's name holds the
    // placeholder (or nothing), and the folder the run's marker.
    void KilledBeforeTheFile(int32_t id, bool placeholder) {
        const std::string path = Column(id, "CFDFileXML");
        const std::string text = ReadFileBytes(path);
        fs::remove(path);
        if (placeholder) WriteFileBytes(path, "<!-- DocumentID=" + std::to_string(id) + " FinancialOperationID=0 -->");
        WriteFileBytes(path + ".pending", "Process=" + std::to_string(EndedProcessId()) + "\nDocumentID=" +
                                              std::to_string(id) + "\nFinancialOperationID=0\nVersion=4.0\n");
        Sql("UPDATE docDocumentCFD SET CFDFileXML = " + SqlText(text) + " WHERE DocumentID = " + std::to_string(id));
        for (const UnfinishedFiles& u : FindUnfinishedFiles(out.string() + "/"))
            if (u.documentId == id) return;
        ADD_FAILURE() << "the marker names no unfinished document";
    }
    static std::string SqlText(const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    }
    std::vector<std::string> Markers() {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".pending") found.push_back(e.path().filename().string());
        return found;
    }
    // The row names a file that holds the document's own stamp.
    void ExpectOwnFile(int32_t id, const std::string& path) {
        EXPECT_EQ(Column(id, "CFDFileXML"), path);
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        const std::string uuid = Column(id, "CFDIFolioFiscal");
        EXPECT_NE(ReadFileBytes(path).find("UUID=\"" + uuid + "\""), std::string::npos) << path;
    }
};

struct KilledCase {
    const char* name;
    bool silent;
    bool placeholder;
};

class KilledBeforeTheXml : public StampedFilesRecovery, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(KilledBeforeTheXml, TheNextRunWritesItFromTheRecordAndRecordsItsPath) {
    const KilledCase c = GetParam();
    const int32_t id = Id("A", "1002");
    ASSERT_TRUE(Run(id, c.silent)) << main->ErrorDescription;
    ASSERT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
    const std::string path = Column(id, "CFDFileXML");
    const std::size_t stamps = sim->Sim().Stamps().size();
    KilledBeforeTheFile(id, c.placeholder);

    ASSERT_TRUE(Run(id, c.silent)) << main->ErrorDescription;
    ExpectOwnFile(id, path);
    EXPECT_EQ(Column(id, "CFDStatusID"), "3");
    EXPECT_EQ(Markers(), std::vector<std::string>{});
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps) << "never stamped again";
    if (c.silent) {
        EXPECT_NE(main->Trace.find("Timbrado anteriormente; archivos completados"), std::string::npos) << main->Trace;
    } else {
        const ProgressRow* row = RowOf(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->subItem, "Timbrado anteriormente; archivos completados");
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, KilledBeforeTheXml,
                         ::testing::Values(KilledCase{"Placeholder", false, true}, KilledCase{"NoFile", false, false},
                                           KilledCase{"SilentPlaceholder", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Documents alike in series and folio share their files' name: the second
// one's files took a name of their own. Killed before its XML, the next run
// never points its row at the first one's XML, and its own marker goes.
TEST_F(StampedFilesRecovery, ATwinKilledBeforeItsXmlGetsItsOwnFileNotTheOthers) {
    const int32_t first = Id("A", "1002");
    const int32_t second = Twin(first);
    ASSERT_TRUE(Run(first, false)) << main->ErrorDescription;
    ASSERT_TRUE(Run(second, false)) << main->ErrorDescription;
    ASSERT_EQ(Column(second, "CFDStatusID"), "3") << Column(second, "CFDStatusError");
    const std::string firstPath = Column(first, "CFDFileXML"), secondPath = Column(second, "CFDFileXML");
    ASSERT_NE(firstPath, secondPath);
    ASSERT_NE(secondPath.find("_ID" + std::to_string(second) + ".xml"), std::string::npos) << secondPath;
    const std::string firstFile = ReadFileBytes(firstPath);
    KilledBeforeTheFile(second, true);

    ASSERT_TRUE(Run(second, false)) << main->ErrorDescription;
    ExpectOwnFile(second, secondPath);
    ExpectOwnFile(first, firstPath);
    EXPECT_EQ(ReadFileBytes(firstPath), firstFile) << "the first one's file is left as it was";
    EXPECT_EQ(Markers(), std::vector<std::string>{});
}

// A row whose file is another document's (a restore, a hand edit) is never
// kept pointing at it: the document's own file is made and recorded.
TEST_F(StampedFilesRecovery, ARowThatNamesAnotherDocumentsFileGetsItsOwn) {
    const int32_t first = Id("A", "1002"), second = Id("A", "1003");
    ASSERT_TRUE(Run(first, false)) << main->ErrorDescription;
    ASSERT_TRUE(Run(second, false)) << main->ErrorDescription;
    ASSERT_EQ(Column(second, "CFDStatusID"), "3") << Column(second, "CFDStatusError");
    const std::string firstPath = Column(first, "CFDFileXML"), secondPath = Column(second, "CFDFileXML");
    fs::remove(secondPath);
    Sql("UPDATE docDocumentCFD SET CFDFileXML = " + SqlText(firstPath) + " WHERE DocumentID = " + std::to_string(second));
    ASSERT_TRUE(Run(second, false)) << main->ErrorDescription;
    ExpectOwnFile(second, secondPath);
    ExpectOwnFile(first, firstPath);
}

} // namespace
} // namespace fiscora::test
