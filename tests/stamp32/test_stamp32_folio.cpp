// The next folio of a 3.2 document (both host structures, the three
// schemes) and the 3.2 class's remote services against the simulator: the QR
// text, the paid-document guard, the stamp state of the maker's copy and the
// file backup.
#include "tests/stamp32/Stamp32Fixture.h"

#include "core/common/modBase64.h"
#include "core/output/OutputSupport.h"
#include "platform/db/Sql.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Format.h"
#include "sim/QrCode.h"
#include "sim/SimStore.h"
#include "sim/SimStore.h"
#include "tests/stamp32/RecordingEngine32.h"

namespace fiscora {
// The private members the class keeps for the file backup, reached by the tests.
struct clsDocumentPrivateAccess {
    // The struct has to stand in fiscora itself: one of the same name inside the test namespaces
    // would be another type, without access to the private members.
    static bool Upload(clsDocument& d, int32_t id, const std::string& html, const std::string& xml,
                       const std::string& pdf) {
        return d.UploadDocumentFormats(id, html, xml, pdf);
    }
    static Bytes Read(clsDocument& d, const std::string& path) { return d.ReadBinaryFile(path); }
};
} // namespace fiscora

namespace fiscora::test {
namespace {

// Points the global connection at the test database and offers Next, which asks a new document for
// its folio from nothing but kind and series. gSoftwareType picks the host structure: 9 reads the
// three Orvan9 tables, 10 docDocument. FoliosConsecutivos picks the scheme: 0 counts per kind, 1
// runs one sequence over the kinds, 2 asks the maker's copy.
class Folio32Test : public Stamp32Test {
public:
    void SetUp() override {
        Stamp32Test::SetUp();
        Settings().gConn = dl->cn();
    }
    // The Orvan9 tables, in this test database only.
    void CreateOrvan9Tables() {
        // The tables name their number and series columns differently, and a kind is told by its
        // table plus a marker column: Donation, TypeNote or DocType. baCreditNotes has no Paid
        // column, so a credit note has no payment to check.
        Sql("CREATE TABLE baInvoices (InvoiceID INTEGER PRIMARY KEY, InvoiceNumber TEXT, SeriesInvoiceNumber TEXT, "
            "CFDStatusID INTEGER, Deleted BIT NOT NULL DEFAULT 0, Donation INTEGER NOT NULL DEFAULT 0, "
            "Ticket BIT NOT NULL DEFAULT 0, Paid REAL)");
        Sql("CREATE TABLE baCreditNotes (CreditNoteID INTEGER PRIMARY KEY, CreditNoteNo TEXT, Serial TEXT, "
            "CFDStatusID INTEGER, Deleted BIT NOT NULL DEFAULT 0, TypeNote INTEGER NOT NULL DEFAULT 0)");
        Sql("CREATE TABLE baHonoraryNotes (HonoraryNoteID INTEGER PRIMARY KEY, HonoraryNoteNumber TEXT, "
            "SeriesHonoraryNoteNumber TEXT, CFDStatusID INTEGER, Deleted BIT NOT NULL DEFAULT 0, "
            "DocType INTEGER NOT NULL DEFAULT 1, Paid REAL)");
    }
    std::string Next(int32_t type, const std::string& serial) {
        clsDocument d;
        d.DocumentType = type;
        d.Serial = serial;
        return d.GetNextFolio();
    }
};

// Settings for software type 9 go into engParameters, with a final s, while the docDocument
// structure tested further down takes its scheme from engParameter.
TEST_F(Folio32Test, TheOrvan9StructureCountsPerKindAndInOneSequence) {
    CreateOrvan9Tables();
    Settings().gSoftwareType = 9;
    Sql("INSERT OR REPLACE INTO engParameters ([Key], [Value]) VALUES ('FormatInvoiceNbr', 'NNNNNN')");
    // The rows of series A are chosen so that a wrong filter shows: 500 is not stamped, 600 is
    // deleted, 41 is a donation, and two folios are text. That leaves 9 and 123; compared as
    // numbers 123 is the highest, where comparing as text would pick 9.
    Sql("INSERT INTO baInvoices (InvoiceNumber, SeriesInvoiceNumber, CFDStatusID, Deleted, Donation) VALUES "
        "('123', 'A', 3, 0, 0), ('9', 'A', 3, 0, 0), ('500', 'A', 1, 0, 0), ('600', 'A', 3, 1, 0), "
        "('Automático', 'A', 3, 0, 0), ('X77', 'A', 3, 0, 0), ('12', NULL, 3, 0, 0), ('41', 'A', 3, 0, 1), "
        "('7', 'O''B', 3, 0, 0)");
    Sql("INSERT INTO baCreditNotes (CreditNoteNo, Serial, CFDStatusID, TypeNote) VALUES ('30', '', 3, 0), "
        "('4', 'A', 3, 1)");
    Sql("INSERT INTO baHonoraryNotes (HonoraryNoteNumber, SeriesHonoraryNoteNumber, CFDStatusID, DocType) VALUES "
        "('7', NULL, 3, 1), ('2', NULL, 3, 2)");
    struct Case {
        int32_t type;
        std::string serial, next;
    };
    // Kinds 5 and 10 are invoices without and with Donation, 6 and 7 credit notes with TypeNote 0
    // and 1, 8 and 9 honorary notes with DocType 1 and 2. The next folio is the highest plus one,
    // or 1 when the series has none. The mask NNNNNN pads invoice folios to six digits, so 123
    // leads to 000124, and leaves the other kinds alone. A NULL series and an empty one are the
    // same.
    const std::vector<Case> perKind = {
        {5, "A", "000124"},  // deleted, unstamped, 'Automático' and text folios never count
        {5, "", "000013"},   {5, "O'B", "000008"}, {5, "Z", "000001"},  {10, "A", "000042"},
        {6, "", "31"},       {6, "A", "1"},        {7, "A", "5"},       {8, "", "8"},
        {9, "", "3"},
    };
    for (const auto& c : perKind) EXPECT_EQ(Next(c.type, c.serial), c.next) << c.type << "/" << c.serial;
    clsDocument bad;
    bad.DocumentType = 11;
    try {
        bad.GetNextFolio();
        ADD_FAILURE() << "a kind without a folio query";
    } catch (const ComError& e) {
        EXPECT_NE(e.Description().find("11"), std::string::npos) << e.Description();
    }

    // One sequence: the highest of every table of the series, the invoice mask.
    Sql("INSERT OR REPLACE INTO engParameters ([Key], [Value]) VALUES ('FoliosConsecutivos', '1')");
    // The empty series holds invoice 12, credit note 30 and honorary notes 7 and 2, so the next is
    // 31, now padded by the invoice mask even for a credit note.
    EXPECT_EQ(Next(6, ""), "000031");
    EXPECT_EQ(Next(5, "A"), "000124");
    // A scheme that does not exist gives nothing.
    Sql("UPDATE engParameters SET [Value] = '3' WHERE [Key] = 'FoliosConsecutivos'");
    EXPECT_EQ(Next(5, "A"), "");
}

TEST_F(Folio32Test, TheDocDocumentStructureCountsNumericStampedFolios) {
    Sql("DELETE FROM docDocument");
    // The folio lives in docDocument and the stamp status in docDocumentCFD, so a test document
    // needs a row in both to count.
    auto add = [this](int id, int module, const std::string& prefix, const std::string& folio, int status,
                      bool deleted = false) {
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
            "FolioPrefix, Folio, DateDocument, Total, DeletedOn) VALUES (" +
            std::to_string(id) + ", 1, 2, " + std::to_string(module) + ", 5, " +
            SqlQuote(prefix) + ", " + SqlQuote(folio) +
            ", '2025-01-01', 1, " + (deleted ? "'2025-01-02'" : "NULL") + ")");
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID) VALUES (" +
            std::to_string(id) + ", 0, " + std::to_string(status) + ")");
    };
    Sql("INSERT OR REPLACE INTO engParameter ([Key], [Value]) VALUES ('FoliosConsecutivos', '0')");
    add(1, 21, "A", "9", 3);
    add(2, 21, "A", "10", 3);
    add(3, 21, "A", "ABC", 3);  // a text folio: never the highest
    add(4, 21, "A", "50", 1);   // not stamped
    add(5, 21, "A", "60", 3, true);
    add(6, 142, "A", "77", 3);
    add(7, 21, "", "5", 3);
    add(8, 21, "O'B", "3", 3);
    struct Case {
        int32_t type;
        std::string serial, next;
    };
    // Series A of module 21 has 9 and 10 left, so 11 follows; as text, 9 would win. Module 142
    // holds 77 and serves kind 6, giving 78. Kind 7 has no rows in A and starts at 1.
    const std::vector<Case> cases = {{5, "A", "11"}, {6, "A", "78"}, {5, "", "6"},
                                     {5, "O'B", "4"}, {7, "A", "1"}, {8, "Q", "1"}};
    for (const auto& c : cases) EXPECT_EQ(Next(c.type, c.serial), c.next) << c.type << "/" << c.serial;
    Sql("INSERT OR REPLACE INTO engParameter ([Key], [Value]) VALUES ('FoliosConsecutivos', '1')");
    EXPECT_EQ(Next(5, "A"), "78");
    // The host reaches it by name too.
    clsDocument byName;
    // No document type is set here; in the single sequence the series is enough.
    byName.Serial = "A";
    std::vector<Variant> none;
    EXPECT_EQ(Str(byName.InvokeMember("GetNextFolio", vbcall::Method, none)), "78");
    EXPECT_EQ(CLng(byName.InvokeMember("GetNextFolioSQLServer", vbcall::Method, none)), 1);
}

// A document kind outside 5 to 10 has no folio of its own in either host
// structure: asking for one is an error that names the kind, never the folio
// of another kind's documents.
TEST_F(Folio32Test, AKindWithoutFolioNumberingIsRefusedInBothStructures) {
    CreateOrvan9Tables();
    // Folio 40 here and 70 in docDocument are bait: a kind that fell back on another kind's
    // numbers would return a folio instead of raising the error.
    Sql("INSERT INTO baInvoices (InvoiceNumber, SeriesInvoiceNumber, CFDStatusID) VALUES ('40', 'A', 3)");
    for (const char* table : {"engParameter", "engParameters"})
        Sql(std::string("INSERT OR REPLACE INTO ") + table + " ([Key], [Value]) VALUES ('FoliosConsecutivos', '0')");
    Sql("UPDATE docDocument SET FolioPrefix = 'A', Folio = '70'");
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 3");
    for (int16_t softwareType : {int16_t{9}, int16_t{10}}) {
        Settings().gSoftwareType = softwareType;
        // 4 and 11 lie just outside the numbered range, and 0 is a type that was never set.
        for (int32_t kind : {0, 4, 11, 31, 44, 82, 83}) {
            SCOPED_TRACE(std::to_string(softwareType) + " kind " + std::to_string(kind));
            try {
                const std::string folio = Next(kind, "A");
                ADD_FAILURE() << "a folio for a kind without numbering: " << folio;
            } catch (const ComError& e) {
                EXPECT_EQ(e.Description(), "El tipo de documento " + std::to_string(kind) +
                                               " no tiene numeraci\xC3\xB3n de folios");
            }
        }
        // The kinds that have one still get it.
        for (int32_t kind = 5; kind <= 10; ++kind) EXPECT_NO_THROW(Next(kind, "A")) << kind;
    }
    Settings().gSoftwareType = 9;
    EXPECT_EQ(Next(5, "A"), "41");
}

TEST_F(Folio32Test, TheRemoteSchemeReadsTheMakersCopy) {
    Sql("INSERT OR REPLACE INTO engParameter ([Key], [Value]) VALUES ('FoliosConsecutivos', '2')");
    auto remote = SqliteConnection::Open(*sim->Sim().Store().RemoteDatabasePath("CFD2"));
    // Folio 99 is the only row of series R that counts: 150 is not stamped and 400 belongs to
    // another business entity. A NULL series answers to the empty one, so 20 leads to 21.
    remote->Execute("INSERT INTO docDocumentCFD (DocumentID, BusinessEntityID, CFDSerial, CFDFolio, CFDStatusID) "
                    "VALUES (1, 1, 'R', '99', 3), (2, 1, 'R', '150', 1), (3, 2, 'R', '400', 3), "
                    "(4, 1, 'O''B', '5', 3), (5, 1, NULL, '20', 3)");
    remote->Close();
    EXPECT_EQ(Next(5, "R"), "100");
    EXPECT_EQ(Next(5, "O'B"), "6");
    EXPECT_EQ(Next(5, ""), "21");
    EXPECT_EQ(Next(5, "S"), "1");
    // A service that cannot be reached is no "first folio".
    SetRemoteQueryBaseUrl("http://127.0.0.1:1/Pelmora.Tools/");
    try {
        Next(5, "R");
        ADD_FAILURE() << "an unreachable service gave a folio";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description().rfind("No se pudo consultar el último folio timbrado: ", 0), 0u) << e.Description();
    }
}

using Remote32Test = Folio32Test;

// Percent escapes undone.
std::string UrlDecode32(const std::string& text) {
    // Used to read back what GetQRCode sent. "%2B" becomes a plus, while a bare plus becomes a
    // space, which spoils Base64; a plus that was sent without its escape therefore shows up as a
    // wrong text. A percent sign without two characters after it is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

TEST_F(Remote32Test, TheQrTextArrivesWhole) {
    // The recorder wraps the fixture's engine, so requests still reach the simulator while their
    // URLs are kept for the checks.
    auto recording = std::make_shared<RecordingEngine32>(engine);
    Settings().gQuindleLib = recording;
    clsDocument d;
    d.SetRFCEmisor("AAA010101AAA");
    d.SetRFCReceptor("XAXX010101000");
    d.RespuestaCFDIFolioFiscal = "6F0C3A1E-0000-4B7D-9E2A-000000000000";
    // Undoes the sending step by step: the parameter after the 16 characters of
    // "stringToConvert=", its percent escapes, the Base64 and the Windows-1252 bytes.
    auto sentText = [&] {
        const std::string url = recording->urls.back();
        const Bytes bytes = DecodeBase64(UrlDecode32(url.substr(url.find("stringToConvert=") + 16)));
        return Windows1252ToUtf8(bytes);
    };
    // A number is written with ten integer digits and six decimals.
    d.TotalesTotal = "1160.5";
    EXPECT_FALSE(d.GetQRCode().empty());
    EXPECT_EQ(sentText(), "?re=AAA010101AAA&rr=XAXX010101000&tt=0000001160.500000&id=" + d.RespuestaCFDIFolioFiscal);
    // A total that is not a number goes as it stands; this one makes a
    // Base64 with "+" and "/", which arrives whole.
    d.TotalesTotal = "?\xC2\xBF";
    const std::string qr = "?re=AAA010101AAA&rr=XAXX010101000&tt=?\xC2\xBF&id=" + d.RespuestaCFDIFolioFiscal;
    const std::string base64 = EncodeBase64(Utf8ToWindows1252Bytes(qr));
    // These two guard the case itself: a Base64 without both signs would not test the escaping.
    ASSERT_NE(base64.find('+'), std::string::npos);
    ASSERT_NE(base64.find('/'), std::string::npos);
    EXPECT_EQ(d.GetQRCode(), Base64Encode(std::string_view(sim::QrCode::Png(Utf8ToWindows1252(qr)))));
    EXPECT_EQ(recording->urls.back(), RemoteQueryBaseUrl() + "SecurityService.svc?stringToConvert=" + UrlEncode(base64));
    EXPECT_EQ(sentText(), qr);
    SetRemoteQueryBaseUrl("http://127.0.0.1:1/Pelmora.Tools/");
    EXPECT_EQ(d.GetQRCode(), "");
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "Error al generar el código bidimensional");
}

TEST_F(Remote32Test, APaidDocumentCannotBeCancelled) {
    CreateOrvan9Tables();
    Sql("INSERT INTO baInvoices (InvoiceID, Paid) VALUES (1, 0), (2, 150.00), (3, NULL)");
    Sql("INSERT INTO baHonoraryNotes (HonoraryNoteID, Paid) VALUES (4, 10)");
    struct Case {
        int16_t softwareType;
        int32_t type, id;
        bool can;
    };
    // A document is held back when its Paid is above zero. Zero, NULL and a missing row let it
    // pass. Kind 6 with ID 2 passes although invoice 2 is paid, because a credit note is not
    // looked up in baInvoices, and software type 10 is not checked against these tables.
    const std::vector<Case> cases = {{9, 5, 1, true},  {9, 5, 2, false}, {9, 5, 3, true},  {9, 5, 99, true},
                                     {9, 8, 4, false}, {9, 9, 4, false}, {9, 6, 2, true},  {10, 5, 2, true}};
    std::size_t messages = 0;
    for (const auto& c : cases) {
        Settings().gSoftwareType = c.softwareType;
        clsDocument d;
        d.DocumentType = c.type;
        d.DocumentID = c.id;
        EXPECT_EQ(d.CanCancel(), c.can) << c.softwareType << "/" << c.type << "/" << c.id;
        if (!c.can) {
            ++messages;
            EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "No se puede cancelar este documento porque tiene cobros asociados");
            EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "Validación CFDI");
        }
    }
    EXPECT_EQ(ui->CallsOf("MsgBox").size(), messages);
}

TEST_F(Remote32Test, TheStampStateOfTheMakersCopyIsSavedWithItsCancellation) {
    auto stamped = NewDocument(9501, 5);
    ASSERT_TRUE(stamped->Sellar()) << stamped->RespuestaError;
    ASSERT_TRUE(stamped->WSTimbrar()) << stamped->RespuestaError;
    stamped->Save();
    const std::string uuid = stamped->RespuestaCFDIFolioFiscal;
    auto remote = SqliteConnection::Open(*sim->Sim().Store().RemoteDatabasePath("CFD2"));
    auto row = remote->OpenRecordset("SELECT DocumentCFDID FROM docDocumentCFD WHERE UUID = '" + uuid + "'");
    ASSERT_FALSE(row->Eof());
    const int32_t remoteId = static_cast<int32_t>(CLng(row->Value("DocumentCFDID")));
    row->Close();
    // Values that the stamping did not produce, so reading them back proves that they came from
    // the maker's copy.
    remote->Execute("UPDATE docDocumentCFD SET DateDocument = '2012-03-02T14:05:09', PAC = 4 WHERE DocumentCFDID = " +
                    std::to_string(remoteId));

    clsDocument d;
    // A new object with little more than its keys: the rest must be filled by
    // RetrieveServerStatus, which also saves, since the row is checked without a call to Save.
    d.DocumentID = 9501;
    d.DocumentType = 5;
    d.DocumentCFDID = remoteId;
    d.RespuestaCFDIFolioFiscal = uuid;
    d.CancelledOn = Variant::Null();
    d.RetrieveServerStatus();
    EXPECT_EQ(d.CFDStatusID, 3);
    EXPECT_EQ(d.Folio, "9501");
    EXPECT_EQ(FormatDate(d.DateDocument, "yyyy-mm-dd hh:nn:ss"), "2012-03-02 14:05:09");
    EXPECT_EQ(d.PAC, 4);
    EXPECT_TRUE(d.CancelledOn.IsNull()) << "not cancelled: kept";
    EXPECT_EQ(CfdRow(d)["CFDStatusID"], "3");
    EXPECT_EQ(CfdRow(d)["CFDIFolioFiscal"], uuid) << "the stamp stays";

    // Cancelled in the maker's copy: the cancellation reaches the host row.
    sim->Sim().Store().MarkRemoteCancelled(uuid, "2012-03-05T10:00:00");
    // The second call finds the cancellation, turns its date text into a Date and writes both
    // status and date to the rows, leaving the UUID alone.
    d.RetrieveServerStatus();
    EXPECT_EQ(d.CFDStatusCancelledID, 3);
    ASSERT_EQ(d.CancelledOn.Type(), VarType::Date);
    EXPECT_EQ(FormatDate(CDate(d.CancelledOn), "yyyy-mm-dd hh:nn:ss"), "2012-03-05 10:00:00");
    EXPECT_EQ(CfdRow(d)["CFDCancelledStatusID"], "3");
    EXPECT_EQ(CfdRow(d)["CFDIFolioFiscal"], uuid);
    EXPECT_NE(HostRow("SELECT CancelledOn FROM docDocument WHERE DocumentID = 9501")["CancelledOn"], "<null>");

    // A row that is not stamped, or none: nothing changes.
    clsDocument other;
    // No row has this number, so the status keeps its default and no message appears.
    other.DocumentCFDID = 987654;
    other.RetrieveServerStatus();
    EXPECT_EQ(other.CFDStatusID, 0);
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox").front().text;
}

TEST_F(Remote32Test, TheFileBackupAndTheBinaryRead) {
    auto recording = std::make_shared<RecordingEngine32>(engine);
    Settings().gQuindleLib = recording;
    clsDocument d;
    EXPECT_TRUE(clsDocumentPrivateAccess::Upload(d, 41, "<html>&</html>", "<xml/>", "JVBERi0="));
    ASSERT_EQ(recording->urls.size(), 1u);
    EXPECT_EQ(recording->urls[0], FileBackupServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Format/Update");
    // The ID goes out as DocumentCfdId. The HTML is escaped because it travels as text inside an
    // XML element; left raw, its tags would become part of the request.
    EXPECT_NE(recording->bodies[0].find("<DocumentCfdId>41</DocumentCfdId><DocumentHtml>&lt;html&gt;&amp;&lt;/html&gt;"),
              std::string::npos)
        << recording->bodies[0];
    EXPECT_FALSE(clsDocumentPrivateAccess::Upload(d, -5, "", "", ""));  // the service refuses it
    recording->postAnswer = "<boolean>True</boolean>";
    EXPECT_FALSE(clsDocumentPrivateAccess::Upload(d, 41, "", "", ""));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    recording->postAnswer = "";
    // An empty answer fails either way; gShowMsg decides whether the user is told. It is off for
    // the first call and on for the second, so one message is expected in all.
    Settings().gShowMsg = false;
    EXPECT_FALSE(clsDocumentPrivateAccess::Upload(d, 41, "", "", ""));
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    Settings().gShowMsg = true;
    EXPECT_FALSE(clsDocumentPrivateAccess::Upload(d, 41, "", "", ""));
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "Hubo un problema al respaldar los archivos en el servidor");

    // The length is given because the text holds a zero byte: built from the literal alone, the
    // string would end after the first letter.
    WriteFileBytes(out / "tres.bin", std::string("a\0c", 3));
    WriteFileBytes(out / "vacio.bin", "");
    EXPECT_EQ(clsDocumentPrivateAccess::Read(d, (out / "tres.bin").string()), (Bytes{'a', 0, 'c'}));
    EXPECT_TRUE(clsDocumentPrivateAccess::Read(d, (out / "vacio.bin").string()).empty());
    // An empty file gives empty bytes, while a missing one raises, so a caller can tell them
    // apart.
    EXPECT_THROW(clsDocumentPrivateAccess::Read(d, (out / "ninguno.bin").string()), ComError);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A stored or fetched file is read by the encoding its declaration names.
TEST(DeclaredXmlText32, AWesternDeclarationIsConverted) {
    // Byte D1 is the letter Ñ in the declared encoding and becomes C3 91. The text is converted as
    // Windows-1252, which agrees with ISO-8859-1 outside 80 to 9F. The declaration itself stays in
    // the text as it was.
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xD1</a>";
    EXPECT_EQ(output::DeclaredXmlText(latin), Windows1252ToUtf8(std::string_view(latin)));
    EXPECT_TRUE(output::IsXmlDocumentText(latin));
    const std::string utf8 = "<?xml version='1.0' encoding='utf-8'?><a>\xC3\x91</a>";
    EXPECT_EQ(output::DeclaredXmlText(utf8), utf8);
    EXPECT_EQ(output::DeclaredXmlText("<a/>"), "<a/>");
}

} // namespace
} // namespace fiscora::test
