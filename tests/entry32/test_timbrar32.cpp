// The 3.2 batch driver over the demo's 3.2 documents against the simulator.
#include "tests/entry/DriverFixture.h"

#include "cfdi_v32/XMLDocument.h"
#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "core/common/modMain.h"
#include "core/stamp/StampExchange.h"
#include "host/HostDemo32.h"
#include "host/HostDemoOld32.h"
#include "model/clsDocumentItems.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "sim/SimCancellation.h"
#include "sim/StampSigner.h"
#include "tests/stamp32/Stamped32Checks.h"
#include "tests/support/SimServer.h"
#include "tests/support/TestSupport.h"
#include "tests/v32/V32Fixture.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <filesystem>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class Timbrar32Test : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        UseOwnComponentFolder();
        payroll = HostDemo32::Add(*engine);
        engine->SaveDefaultValue("CFDILogActivated", Variant("2"));
        Sql("DELETE FROM engModulePrintFormat");
        main->ShowProgress = true;
    }
    std::vector<int> Checkpoints() { return DriverFixture::Checkpoints("Timbrar32 - "); }
    // The XML a host document's invoice is built into: a ready XML to hand over.
    static std::string ReadyXmlOf(int32_t id) {
        clsDocuments loaded;
        int16_t type = 5;
        std::string ids = std::to_string(id);
        loaded.Load(type, ids);
        return loaded.Count() == 1 ? loaded.Item(Variant(int32_t{1}))->XML : std::string();
    }
    // Every stamped file of the output folder is valid against the
    // authority's 3.2 schemas, its seal verifies over the 3.2 chain and its
    // stamp over the TFD 1.0 chain; each is kept under stamped32/ (`prefix`
    // before its name) with the simulator's certificate.
    void KeepStamped(const std::string& prefix) {
        const fs::path keep = OutputDir("stamped32");
        long kept = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".xml") continue;
            SCOPED_TRACE(e.path().filename().string());
            const std::string xml = ReadFileBytes(e.path());
            // A customer's addenda is no business of the authority's schemas.
            std::string voucher = xml;
            const auto from = voucher.find("<cfdi:Addenda"), to = voucher.find("</cfdi:Addenda>");
            if (from != std::string::npos && to != std::string::npos && to > from)
                voucher.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
            EXPECT_TRUE(IsValid32(voucher));
            EXPECT_TRUE(Seal32Verifies(xml));
            EXPECT_TRUE(Stamp10Verifies(xml, sim->Sim().Signer().CertificateDer()));
            fs::copy_file(e.path(), keep / (prefix + e.path().filename().string()), fs::copy_options::overwrite_existing);
            ++kept;
        }
        EXPECT_GT(kept, 0);
        KeepStampCertificate(keep);
    }
    std::map<std::string, int32_t> payroll;
};

// Loads the selection into the entry's 3.2 collection as a host would
// prepare it, so a test can spoil single documents before the driver runs.
TEST_F(Timbrar32Test, MixedBatchGivesEachDocumentItsOwnRow) {
    const int32_t good = Id("A", "1002"), stamped = Id("B", "2000"), gate = Id("B", "2003"),
                  failedLoad = Id("A", "1001"), cancelled = Id("B", "2002"), toCancel = Id("B", "2001");
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 3, CFDCancelledStatusID = 3, CFDIFolioFiscal = "
        "'0b5e1c2d-3f4a-4b6c-8d7e-9f0a1b2c3d4e' WHERE DocumentID = " + std::to_string(cancelled));
    // Stamped beforehand; the host then dates its cancellation, which the
    // service carries out at once.
    main->AllIDs = std::to_string(toCancel);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(Column(toCancel, "CFDStatusID"), "3") << Column(toCancel, "CFDStatusError");
    const std::string toCancelUuid = Column(toCancel, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), toCancelUuid, false);
    Sql("UPDATE docDocument SET CancelledOn = datetime('now', 'localtime') WHERE DocumentID = " +
        std::to_string(toCancel));
    frmProgress::Unload();
    fs::remove(component / "LogCFDI2.txt");
    const std::string before = Column(failedLoad, "CFDStatusID");
    std::string ids = std::to_string(good) + "," + std::to_string(stamped) + "," + std::to_string(gate) + "," +
                      std::to_string(failedLoad) + "," + std::to_string(cancelled) + "," + std::to_string(toCancel);
    int16_t type = 5;
    main->Documents32()->Load(type, ids);
    ASSERT_EQ(main->Documents32()->Count(), 6);
    main->Documents32()->Item(Variant("ID" + std::to_string(gate)))->SetDocumentItems(std::make_shared<clsDocumentItems>());
    clsDocuments::MarkFailed(*main->Documents32()->Item(Variant("ID" + std::to_string(failedLoad))),
                             "No se pudo cargar el documento");
    // The prepared collection is processed whatever the selection says.
    main->AllIDs = "999999";
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;

    const ProgressState& s = frmProgress::Instance().State();
    ASSERT_EQ(s.rows.size(), 6u);
    struct Row {
        int32_t id;
        int image;
        std::string text;
        std::string status;
    };
    const std::vector<Row> expected = {
        {good, 2, "Timbrado", "3"},
        {stamped, 1, "El Documento ya fue timbrado anteriormente", "3"},
        {gate, 1, "El CFDI no tiene partidas", "-1"},
        {failedLoad, 1, "No se pudo cargar el documento", before},
        // Its own outcome, not the last stamp's text.
        {cancelled, 2, "El documento esta cancelado y ya fue timbrada la cancelación", "3"},
        {toCancel, 2, "Cancelación exitosa", "3"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const ProgressRow* row = RowOf(e.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text, Label(e.id));
        EXPECT_EQ(row->image, e.image);
        EXPECT_NE(row->subItem.find(e.text), std::string::npos) << row->subItem;
        EXPECT_EQ(Column(e.id, "CFDStatusID"), e.status) << Column(e.id, "CFDStatusError");
    }
    EXPECT_EQ(RowOf(good)->toolTip, "");
    EXPECT_EQ(Column(good, "Anexo20Ver"), "3.2");
    EXPECT_EQ(s.summary1, "1 documento timbrado");
    EXPECT_EQ(s.summary2, "1 documento cancelado");
    EXPECT_EQ(Column(toCancel, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Column(toCancel, "CFDIFolioFiscal"), toCancelUuid);
    EXPECT_EQ(sim::CancellationState(sim->Sim(), toCancelUuid), "cancelled");
    EXPECT_EQ(s.status1, "Terminado");
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(Checkpoints(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // One stamp at the service in this batch, only for the document that passed.
    EXPECT_EQ(sim->Sim().Stamps().size(), 2u);
    KeepStamped("");
    // The collection was released: the next call loads its own selection.
    main->AllIDs = std::to_string(stamped);
    frmProgress::Unload();
    ASSERT_TRUE(main->Timbrar32());
    EXPECT_EQ(frmProgress::Instance().State().rows.size(), 1u);
}

TEST_F(Timbrar32Test, EarlyEnds) {
    main->AllIDs = "";
    EXPECT_FALSE(main->Timbrar32());
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(Checkpoints(), (std::vector<int>{1, 2}));
    // A selection that loads nothing ends True with no window and no certificate.
    main->AllIDs = "987654";
    EXPECT_TRUE(main->Timbrar32());
    EXPECT_FALSE(frmProgress::Instance().Visible());
    EXPECT_TRUE(Settings().gFileCER.empty());

    // The company's certificate expired while its warning is on: no box, the
    // reason only in ErrorDescription, nothing processed, and a collection
    // prepared beforehand released all the same.
    fs::remove(component / "LogCFDI2.txt");
    Sql("UPDATE orgBusinessEntityCFD SET CSDAvisarVigencia = 1, CSDFechaVigencia = '" +
        FormatDateDefault(DateSerial(2001, 1, 1)) + " 12:00:00'");
    const int32_t id = Id("A", "1002");
    main->CargarXMLPorTimbrar(ReadyXmlOf(id), id);
    main->AllIDs = std::to_string(id);
    ui->ClearCalls();
    EXPECT_FALSE(main->Timbrar32());
    EXPECT_NE(main->ErrorDescription.find("ya se alcanzó"), std::string::npos) << main->ErrorDescription;
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(Checkpoints(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(frmProgress::Instance().Visible());
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_TRUE(sim->Sim().Stamps().empty());
    EXPECT_NE(Column(id, "CFDStatusID"), "3");
    EXPECT_EQ(main->Documents32()->Count(), 0);
}

// A user interface whose first yield at the start of the document `raiseAt`
// raises, as a host call that fails there.
class RaisingUi : public ScriptedUserInterface {
public:
    std::string raiseAt;
    void DoEvents() override {
        ScriptedUserInterface::DoEvents();
        if (!raiseAt.empty() && frmProgress::Instance().State().status1.find(raiseAt) != std::string::npos) {
            raiseAt.clear();
            throw std::runtime_error("falla del host");
        }
    }
};

// An error half-way is trapped ("TIMBRAR" box, False); what the failed run
// finished leaves the kept collection, so the retry stamps only the rest and
// nothing twice.
TEST_F(Timbrar32Test, TrappedErrorKeepsOnlyTheUnfinishedDocuments) {
    auto raising = std::make_shared<RaisingUi>();
    ScopedUserInterface scoped(raising);
    engine->InstallYieldHook();
    const int32_t first = Id("A", "1002"), second = Id("B", "2001"), third = Id("B", "2003");
    raising->raiseAt = Label(second) + " (2/3)";
    main->AllIDs = std::to_string(first) + "," + std::to_string(second) + "," + std::to_string(third);
    EXPECT_FALSE(main->Timbrar32());
    EXPECT_FALSE(Settings().gBusy);
    ASSERT_EQ(raising->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(raising->CallsOf("MsgBox").back().title, "TIMBRAR");
    EXPECT_EQ(raising->CallsOf("MsgBox").back().text, "falla del host");
    EXPECT_EQ(Column(first, "CFDStatusID"), "3");
    EXPECT_NE(Column(second, "CFDStatusID"), "3");
    ASSERT_TRUE(main->Documents32());
    EXPECT_EQ(main->Documents32()->Count(), 2);

    frmProgress::Unload();
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(frmProgress::Instance().State().rows.size(), 2u);
    for (int32_t id : {first, second, third}) EXPECT_EQ(Column(id, "CFDStatusID"), "3") << id;
    const auto stamps = sim->Sim().Stamps();
    EXPECT_EQ(stamps.size(), 3u);
    for (const auto& st : stamps) {
        EXPECT_EQ(st.sends, 1) << st.uuid;
        EXPECT_EQ(Str(engine->DLookup("count(*)", "docDocumentCFD", "CFDIFolioFiscal='" + st.uuid + "'")), "1");
    }
    EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
}

// The stop button pressed during the second of four documents.
TEST_F(Timbrar32Test, StopQuestion) {
    const std::vector<int32_t> four = {Id("A", "1002"), Id("B", "2001"), Id("B", "2003"), Id("A", "1001")};
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Sql("UPDATE docDocumentCFD SET CFDStatusID = 0, CFDIFolioFiscal = NULL");
        frmProgress::Unload();
        ui->ClearCalls();
        main->AllIDs.clear();
        for (int32_t id : four) main->AllIDs += std::to_string(id) + ",";
        // Yields: window, header 1, row 1, header 2.
        ui->PressStopAtDoEvents(4);
        ui->QueueMsgBoxAnswer(yes ? vbYes : vbNo);
        EXPECT_EQ(main->Timbrar32(), !yes);
        ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
        EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "¿Está seguro de querer parar el proceso?");
        EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Cancelar timbrado");
        EXPECT_EQ(frmProgress::Instance().State().rows.size(), yes ? 2u : 4u);
        EXPECT_EQ(Settings().gStopRequest, yes);
        EXPECT_EQ(Column(four[2], "CFDStatusID") == "3", !yes);
        EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
        EXPECT_FALSE(Settings().gBusy);
    }
}

// The print format is chosen before the documents, only for software type 10
// and a first document to stamp.
TEST_F(Timbrar32Test, PrintFormatChoice) {
    // A module without print formats: the batch's format becomes 0, no window.
    const int32_t none = Id("A", "1001");
    Settings().gPrintFormatID = 7;
    main->AllIDs = std::to_string(none);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(Settings().gPrintFormatID, 0);
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty());
    EXPECT_EQ(Column(none, "CFDStatusID"), "3") << Column(none, "CFDStatusError");
    frmProgress::Unload();
    // One format: taken without a window.
    const int32_t id = Id("A", "1002");
    const std::string module =
        Str(engine->DataLayer()->DLookup("ModuleID", "docDocument", "DocumentID=" + std::to_string(id)));
    Sql("INSERT INTO engModulePrintFormat (ModuleID, PrintFormatID) VALUES (" + module + ", 41)");
    Settings().gPrintFormatID = 7;
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(Settings().gPrintFormatID, 41);
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty());
    // Several formats and the choice cancelled: nothing is processed.
    Sql("INSERT INTO engModulePrintFormat (ModuleID, PrintFormatID) VALUES (" + module + ", 42)");
    const int32_t other = Id("B", "2001");
    main->AllIDs = std::to_string(other);
    frmProgress::Unload();
    EXPECT_FALSE(main->Timbrar32());
    EXPECT_EQ(ui->CallsOf("ChoosePrintFormat").size(), 1u);
    EXPECT_NE(Column(other, "CFDStatusID"), "3");
    // Another software type keeps the batch's format unchanged.
    main->SoftwareType(3);
    Settings().gPrintFormatID = 9;
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(Settings().gPrintFormatID, 9);
    EXPECT_EQ(Column(other, "CFDStatusID"), "3");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A ready 3.2 XML handed over, then stamped by the 3.2 driver.
TEST_F(Timbrar32Test, ReadyXmlLoad) {
    const int32_t id = Id("A", "1002");
    const std::string xml = ReadyXmlOf(id);
    ASSERT_FALSE(xml.empty());
    // No host document: refused before anything is added.
    EXPECT_THROW(main->CargarXMLPorTimbrar(xml, 0), ComError);
    EXPECT_EQ(main->Documents32()->Count(), 0);

    main->CargarXMLPorTimbrar(xml, id);
    auto d = main->Documents32()->Item(Variant("IDNew"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Referencia, "1.5." + std::to_string(id));
    EXPECT_NE(d->NombreArchivoDestino.find("_5_CFDi-ID" + std::to_string(id) + "_"), std::string::npos)
        << d->NombreArchivoDestino;
    // A second call before the driver ran: the duplicate key.
    EXPECT_THROW(main->CargarXMLPorTimbrar(xml, id), ComError);
    EXPECT_EQ(main->Documents32()->Count(), 1);

    main->Documents32()->Clear();

    // A host document already stamped: the prepared document takes its
    // stored stamp, so nothing is sent and the stamp stays.
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
    const std::string uuid = Column(id, "CFDIFolioFiscal");
    const auto stamps = sim->Sim().Stamps().size();
    main->CargarXMLPorTimbrar(xml, id, "../x/y");
    EXPECT_EQ(main->Documents32()->Item(Variant("IDNew"))->NombreArchivoDestino, "../x/y");
    frmProgress::Unload();
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps);
    EXPECT_EQ(Column(id, "CFDIFolioFiscal"), uuid);
    // Its files are where its row says, whole: nothing to complete, nothing under the name handed over.
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).subItem, "El Documento ya fue timbrado anteriormente");
    EXPECT_FALSE(fs::exists(out.parent_path() / "x"));

    // An XML that does not parse: the reader's box, the document still added.
    main->CargarXMLPorTimbrar("<no", Id("A", "1001"));
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "Error al cargar XML");
    EXPECT_EQ(main->Documents32()->Count(), 1);
    main->Documents32()->Clear();
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A ready XML carries no line objects: its Conceptos are its lines, so a
// valid one is stamped and one without Conceptos is still refused.
TEST_F(Timbrar32Test, ReadyXmlIsStampedByItsOwnConceptos) {
    const int32_t id = Id("A", "1002"), empty = Id("B", "2003");
    const std::string xml = ReadyXmlOf(id);
    std::string bare = ReadyXmlOf(empty);
    ASSERT_NE(xml.find("<cfdi:Concepto "), std::string::npos);
    const auto from = bare.find("<cfdi:Conceptos>"), to = bare.find("</cfdi:Conceptos>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    bare.erase(from + 16, to - from - 16);

    main->CargarXMLPorTimbrar(xml, id);
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).subItem.rfind("Timbrado", 0), 0u);
    EXPECT_EQ(main->Documents32()->Count(), 0);
    KeepStamped("ready-");

    frmProgress::Unload();
    main->CargarXMLPorTimbrar(bare, empty);
    main->AllIDs = std::to_string(empty);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).subItem, "El CFDI no tiene partidas");
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_NE(Column(empty, "CFDStatusID"), "3");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The demo's payroll receipts carry the issuer's fiscal address, so the
// layout writes it and the reader's check lets them through to a stamp.
// Two copies of one invoice with one DateDocument: the 3.2 chain leaves out
// series and folio, so both carry one seal and the service answers the second
// with the first one's stamp. Each ends with its own UUID, never one UUID on
// two documents.
TEST_F(Timbrar32Test, TwinInvoicesOfOneSecondGetTheirOwnStamps) {
    const std::string source = std::to_string(Id("A", "1002"));
    std::vector<int32_t> twins;
    for (const char* folio : {"9001", "9002"}) {
        Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, PaymentTermID, Comments) SELECT OwnedBusinessEntityID, "
            "BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, '" + std::string(folio) + "', DateDocument, "
            "CurrencyID, Rate, PaymentTermID, Comments FROM docDocument WHERE DocumentID = " + source);
        const int32_t copy = CLng(engine->DataLayer()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, TaxTypeID, Total) SELECT " + std::to_string(copy) + ", LineNumber, ProductID, ProductKey, "
            "Description, Unit, Quantity, UnitPrice, TaxTypeID, Total FROM docDocumentItem WHERE DocumentID = " + source);
        twins.push_back(copy);
    }
    main->AllIDs = std::to_string(twins[0]) + "," + std::to_string(twins[1]);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Counters()["duplicates"], 1) << "the second was answered with the first one's stamp";
    std::set<std::string> uuids;
    for (const int32_t id : twins) {
        SCOPED_TRACE(id);
        ASSERT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
        const std::string uuid = Column(id, "CFDIFolioFiscal");
        uuids.insert(uuid);
        const std::string file = ReadFileBytes(Column(id, "CFDFileXML"));
        EXPECT_NE(file.find(uuid), std::string::npos);
        EXPECT_EQ(StampRootAttribute(file, "folio"), Str(engine->DLookup("Folio", "docDocument",
                                                                          "DocumentID=" + std::to_string(id))));
    }
    EXPECT_EQ(uuids.size(), 2u);
}

// A stamped 3.2 document whose files a run did not finish is not stamped
// again; its missing files are made and its row says so.
TEST_F(Timbrar32Test, StampedDocumentsMissingFilesAreCompleted) {
    const int32_t id = Id("A", "1002");
    Sql("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) SELECT ModuleID, "
        "'Factura 3.2', 'Template_CFDI_32.html', 1 FROM docDocument WHERE DocumentID = " + std::to_string(id));
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
    const std::string xml = Column(id, "CFDFileXML");
    const std::string stem = xml.substr(0, xml.size() - 3);
    for (const char* kind : {"html", "pdf"}) ASSERT_TRUE(fs::exists(stem + kind)) << kind;
    const std::string uuid = Column(id, "CFDIFolioFiscal");

    struct Case {
        const char* name;
        std::vector<std::string> removed;
    } cases[] = {{"no PDF", {"pdf"}}, {"neither HTML nor PDF", {"html", "pdf"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& kind : c.removed) fs::remove(stem + kind);
        frmProgress::Unload();
        main->AllIDs = std::to_string(id);
        ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
        const ProgressRow* row = RowOf(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->image, frmProgress::kImageDone);
        EXPECT_EQ(row->subItem, "Timbrado anteriormente; archivos completados");
        for (const char* kind : {"xml", "html", "pdf"}) EXPECT_TRUE(fs::exists(stem + kind)) << kind;
        EXPECT_EQ(Column(id, "CFDIFolioFiscal"), uuid);
        EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    }
    // With every file there, the row tells that the document was stamped before.
    frmProgress::Unload();
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(RowOf(id)->image, frmProgress::kImageFailed);
    EXPECT_EQ(RowOf(id)->subItem, "El Documento ya fue timbrado anteriormente");
}

// A document stamped without a print format keeps its stamp; its row tells
// which files it lacks, and so does the activity log.
TEST_F(Timbrar32Test, MissingFilesOfAStampAreReported) {
    const int32_t id = Id("A", "1002");
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(Column(id, "CFDStatusID"), "3");
    const ProgressRow* row = RowOf(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->image, frmProgress::kImageDone);
    EXPECT_EQ(row->subItem, "Timbrado; faltan el HTML y el PDF (sin formato de impresi\xC3\xB3n)");
    // The activity log is ANSI.
    const std::string log = ReadFileBytes(component / "LogCFDI2.txt");
    EXPECT_NE(log.find("WSTimbrar 3.2: Timbrado UUID=" + Column(id, "CFDIFolioFiscal") +
                       "; faltan el HTML y el PDF (sin formato de impresi\xF3n)"),
              std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

TEST_F(Timbrar32Test, DemoPayrollReceiptIsStamped) {
    const int32_t id = payroll.at("N-1");
    // Recent enough for the service, as the fixture makes the sales documents.
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID = " +
        std::to_string(id));
    main->DocumentType = 11;
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(frmProgress::Instance().State().rows.size(), 1u);
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).subItem.rfind("Timbrado", 0), 0u);
    EXPECT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_EQ(sim->Sim().Stamps().front().version, "3.2");
    EXPECT_EQ(Column(id, "CFDIFolioFiscal"), sim->Sim().Stamps().front().uuid);
    KeepStamped("payroll-");
}

} // namespace
} // namespace fiscora::test

#include <fstream>
#include <set>

namespace fiscora::test {
namespace {

// A batch through the driver while the service loses answers and fails, with
// an error raised half-way, then one re-run: every document ends with one
// stamp, and every stamp the service issued is in the database.
TEST_F(Timbrar32Test, FaultBatchLosesAndDoublesNothing) {
    const int kDocuments = 24;
    const std::string source = std::to_string(Id("A", "1002"));
    std::vector<std::string> ids;
    // Each copy's lines say which it is, so each has its own seal.
    for (int i = 0; i < kDocuments; ++i) {
        Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, PaymentTermID) SELECT OwnedBusinessEntityID, BusinessEntityID, "
            "ModuleID, DocumentTypeID, 'F', '" + std::to_string(7000 + i) + "', DateDocument, CurrencyID, Rate, "
            "PaymentTermID FROM docDocument WHERE DocumentID = " + source);
        const std::string copy = Str(engine->DataLayer()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, TaxTypeID, Total) SELECT " + copy + ", LineNumber, ProductID, ProductKey, Description || ' " +
            std::to_string(i) + "', Unit, Quantity, UnitPrice, TaxTypeID, Total FROM docDocumentItem WHERE DocumentID = " +
            source);
        Sql("INSERT INTO docDocumentCFD (DocumentID) VALUES (" + copy + ")");
        ids.push_back(copy);
    }
    std::string all;
    for (const auto& id : ids) all += (all.empty() ? "" : ",") + id;

    // The fault of each document is set as the driver yields before it.
    bool faults = true;
    CurrentUI().SetDoEventsHook([&] {
        engine->YieldToHost();
        const std::string& line = frmProgress::Instance().State().status1;
        const auto open = line.rfind('(');
        if (open == std::string::npos) return;
        const int k = std::stoi(line.substr(open + 1));
        sim->Sim().ClearFaults();
        if (!faults) return;
        if (k == 13) {
            faults = false;
            throw std::runtime_error("fallo a mitad del lote");
        }
        sim::SimFault f;
        if (k % 3 == 1) {
            f.kind = sim::FaultKind::LostAfterStamp;
            sim->Sim().SetFault("TIMBRAR", f);
        } else if (k % 5 == 2) {
            f.kind = k % 2 ? sim::FaultKind::Http500 : sim::FaultKind::EmptyAnswer;
            sim->Sim().SetFault("TIMBRAR", f);
        }
    });
    main->AllIDs = all;
    EXPECT_FALSE(main->Timbrar32());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "TIMBRAR");
    EXPECT_GT(main->Documents32()->Count(), 0);
    long firstRun = 0;
    for (const auto& id : ids) firstRun += Column(std::stoi(id), "CFDStatusID") == "3";
    EXPECT_LT(firstRun, 12) << "the faults reached the batch";
    frmProgress::Unload();
    // The re-run: the documents the failed run left, then the whole selection
    // again for those whose answer was lost.
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    frmProgress::Unload();
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    engine->InstallYieldHook();

    std::set<std::string> stored;
    long stamped = 0;
    for (const auto& id : ids) {
        if (Column(std::stoi(id), "CFDStatusID") == "3") ++stamped;
        stored.insert(Column(std::stoi(id), "CFDIFolioFiscal"));
    }
    long lost = 0;
    std::map<std::string, int> perDocument;
    for (const auto& s : sim->Sim().Stamps()) {
        if (!stored.count(s.uuid)) ++lost;
        ++perDocument[s.documentId];
    }
    EXPECT_EQ(stored.size(), ids.size()) << "one UUID per document";
    long resent = 0;
    for (const auto& s : sim->Sim().Stamps()) resent += s.sends > 1;
    EXPECT_EQ(resent, 0) << "a lost answer is asked of the service, its text not sent again";
    long duplicated = 0;
    for (const auto& [document, count] : perDocument) duplicated += count > 1 ? count - 1 : 0;
    std::ofstream(OutputDir("stamped32") / "fault-batch.txt")
        << "stamped " << stamped << ", lost " << lost << ", duplicated " << duplicated << "\n";
    EXPECT_EQ(stamped, kDocuments) << Column(std::stoi(ids.front()), "CFDStatusError");
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
}

// A 3.2 payment receipt carries the issuer's fiscal address as the sales
// documents do, so the reader's check lets it through to a stamp.
TEST_F(Timbrar32Test, DemoPaymentReceiptIsStamped) {
    const int32_t payment = 6801;
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
        "FinancialOperationID = " + std::to_string(payment));
    {
        clsDocuments loaded;
        int16_t type = 31;
        std::string ids = std::to_string(payment);
        loaded.Load(type, ids);
        ASSERT_EQ(loaded.Count(), 1);
        auto d = loaded.Item(Variant(int32_t{1}));
        EXPECT_EQ(d->EmisorDomicilioFiscal, 1);
        EXPECT_NE(d->XML.find("<cfdi:DomicilioFiscal "), std::string::npos);
        EXPECT_EQ(d->XMLDocument()->ValidData(), "");
    }
    main->DocumentType = 31;
    main->AllIDs = std::to_string(payment);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(frmProgress::Instance().State().rows.size(), 1u);
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).key, "FO" + std::to_string(payment));
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).subItem.rfind("Timbrado", 0), 0u)
        << frmProgress::Instance().State().rows.at(0).toolTip;
    const std::string key = "FinancialOperationID=" + std::to_string(payment);
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", key)), "3");
    EXPECT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", key)), "3.2");
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", key)), sim->Sim().Stamps().front().uuid);
    KeepStamped("payment-");
}

// Two payment receipts, the first of which the loader cannot read (a column
// it needs without a value): the second is stamped, the first's row says why
// and nothing of it reaches the service.
TEST_F(Timbrar32Test, AFailingPaymentStopsOnlyItsReceipt) {
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
        "FinancialOperationID IN (6801, 6803)");
    Sql("CREATE TABLE paymentRows AS SELECT * FROM vwCFDFinancialOperation");
    Sql("DROP VIEW vwCFDFinancialOperation");
    Sql("ALTER TABLE paymentRows RENAME TO vwCFDFinancialOperation");
    Sql("UPDATE vwCFDFinancialOperation SET TotalesTipoDeCambioVenta = NULL WHERE FinancialOperationID = 6801");
    const std::string before = Str(engine->DLookup("count(*)", "docDocumentCFD", "FinancialOperationID=6801"));
    main->DocumentType = 31;
    main->AllIDs = "6801,6803";
    main->Timbrar32();
    const auto& rows = frmProgress::Instance().State().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(0).key, "FO6801");
    EXPECT_NE(rows.at(0).subItem.find("TotalesTipoDeCambioVenta"), std::string::npos) << rows.at(0).subItem;
    EXPECT_EQ(rows.at(1).key, "FO6803");
    EXPECT_EQ(rows.at(1).subItem.rfind("Timbrado", 0), 0u) << rows.at(1).toolTip;
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "FinancialOperationID=6803")), "3");
    EXPECT_EQ(Str(engine->DLookup("count(*)", "docDocumentCFD", "FinancialOperationID=6801")), before);
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
}

// A batch of payroll receipts one of which fails to load (a deduction id
// twice): that receipt is marked failed and told, the others load and stamp.
TEST_F(Timbrar32Test, AFailingPayrollReceiptStopsOnlyItself) {
    const int32_t bad = payroll.at("N-1"), second = payroll.at("N-2"), third = payroll.at("N-3");
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID IN (" +
        std::to_string(bad) + "," + std::to_string(second) + "," + std::to_string(third) + ")");
    Sql("UPDATE docPayrollItem SET SharedItemID = 888 WHERE DocumentID = " + std::to_string(bad) + " AND Kind = 'D'");
    const std::string badBefore = StampState(bad);
    main->DocumentType = 11;
    main->AllIDs = std::to_string(bad) + "," + std::to_string(second) + "," + std::to_string(third);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    EXPECT_EQ(frmProgress::Instance().State().rows.size(), 3u);
    ExpectOnlyItStopped(bad, badBefore, {second, third});
    EXPECT_EQ(sim->Sim().Stamps().size(), 2u);
}

// A document the older loader built, handed over as a ready XML and stamped
// by the 3.2 driver.
TEST_F(Timbrar32Test, OlderLoaderDocumentHandedOverIsStamped) {
    const auto old = HostDemoOld32::Add(*engine);
    ASSERT_FALSE(old.empty());
    const auto& [name, id] = *old.begin();
    SCOPED_TRACE(name);
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID = " +
        std::to_string(id));
    clsDocuments loaded;
    int16_t type = 5;
    std::string ids = std::to_string(id);
    loaded.LoadDocumentsOld(type, ids);
    ASSERT_EQ(loaded.Count(), 1);
    const std::string xml = loaded.Item(Variant(int32_t{1}))->XML;
    ASSERT_FALSE(xml.empty());

    main->CargarXMLPorTimbrar(xml, id);
    main->AllIDs = std::to_string(id);
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(frmProgress::Instance().State().rows.size(), 1u);
    EXPECT_EQ(frmProgress::Instance().State().rows.at(0).subItem.rfind("Timbrado", 0), 0u)
        << frmProgress::Instance().State().rows.at(0).toolTip;
    EXPECT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    KeepStamped("older-loader-");
}

} // namespace
} // namespace fiscora::test
