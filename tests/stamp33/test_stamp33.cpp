// Sealing and stamping 3.3 documents against the simulator: every kind on
// both roads, the exchange's outcomes under the simulator's faults, a fault
// batch run twice without losing or doubling a stamp, the three service
// bases, the sealing options, the choice of action, the date-time service,
// and no token left in any file.
#include "tests/output33/Output33Fixture.h"
#include "tests/support/LostAnswer.h"

#include "core/stamp/StampExchange.h"
#include "entry/forms/frmProgress.h"
#include "platform/runtime/CallByName.h"
#include "platform/xml/XmlNode.h"
#include "tests/gate/PeekingEngine.h"
#include "tests/stamp/StampFixture.h"

#include <httplib.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fiscora::test {
namespace {

// Runs 3.3 documents through sealing, stamping and saving against the simulated service, then
// reads back what reached the database, the output folder, the logs and the message boxes. A test
// builds a document with NewInvoice or NewTransfer, seals it with Sellar or SDKSellar, stamps it
// with WSTimbrar or SDKWSTimbrar and, where the row's final state matters, calls Save before Row
// reads the columns. CFDStatusID carries the outcome: 2 is sent and awaiting an answer, 3 stamped,
// -1 failed and -2 refused with a confirmation asked for. Faults, the yield hook, the token and
// the settings are shared between the cases of a test, so a case has to reset or undo what it
// arranged before the next one starts.
class Stamp33Test : public Output33Test {
public:
    // The base set-up comes first because the data folder lies under its dir_ and the yield hook
    // belongs to its engine. Pointing the data root there keeps the stamping logs inside the
    // test's own folder, where StampLog can read them and the folder checks can walk them.
    void SetUp() override {
        Output33Test::SetUp();
        data = dir_.path() / "data";
        fs::create_directories(data);
        SetDataRoot(data.string());
        SetSetting("CFDILogActivated", "2");
        engine->InstallYieldHook();
    }
    // The hook goes first: tests install hooks that capture the fixture or their own local
    // variables, and one called after those are gone would read dead memory. The base tear-down
    // runs last, as the mirror of SetUp.
    void TearDown() override {
        CurrentUI().SetDoEventsHook(nullptr);
        ForgetDataRoot();
        Output33Test::TearDown();
    }
    // A fresh host invoice and its unsealed 3.3 text.
    std::shared_ptr<clsDocument33> NewInvoice(int32_t id, int type = 5) {
        // OR IGNORE lets a test ask for the same id again. The host row stays as it is, while the
        // returned object is new and knows nothing of the earlier run, which is how a test plays a
        // second run of the program on a document already sent or stamped.
        Sql("INSERT OR IGNORE INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
            "DocumentTypeID, FolioPrefix, Folio, DateDocument, Total) VALUES (" +
            std::to_string(id) + ", 1, 2, 11, " + std::to_string(type) + ", 'A', '" + std::to_string(id) +
            "', '2025-02-19 08:32:29', 1160)");
        auto d = Invoice33();
        d->DocumentID = id;
        d->DocumentType = type;
        d->Folio = std::to_string(id);
        if (type == 6) d->TipoDeComprobante = "E";
        // The text is built from the fields set above, so a field changed after this call needs
        // the text made again before sealing.
        d->GetXMLCFDI33();
        d->NombreArchivoDestino = "EKU9003173C9_" + d->GetTipoDeComprobante() + "_CFDi-A" + d->Folio + "_URE180429TM6";
        return d;
    }
    // A fresh host transfer and its unsealed 3.3 text with the customer's
    // Carta Porte 2.0 complement from the template engine.
    std::shared_ptr<clsDocument33> NewTransfer(int32_t id) {
        Sql("INSERT OR IGNORE INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
            "DocumentTypeID, FolioPrefix, Folio, DateDocument, Total) VALUES (" +
            std::to_string(id) + ", 1, 2, 11, 44, 'T', '" + std::to_string(id) + "', '2025-02-19 08:32:29', 0)");
        // The host row must already exist here, since the complement is later filled from the
        // host's data for this document. The fields, the namespace and the goods line are likewise
        // set before GetXML, which builds the text that ObtieneComplemento then extends.
        auto d = CustomerDocument();
        d->DocumentID = id;
        d->DocumentType = 44;
        d->TipoDeComprobante = "T";
        d->Folio = std::to_string(id);
        d->Receptor_UsoCFDI = "P01";
        d->xmlns = "xmlns:cartaporte20=\"http://www.sat.gob.mx/CartaPorte20\"";
        d->xsi = "http://www.sat.gob.mx/CartaPorte20 http://www.sat.gob.mx/sitio_internet/cfd/CartaPorte/CartaPorte20.xsd";
        // Its text is made here, with the complement: the date it carries is
        // the one the test chose for this road.
        if (!transferFecha.empty()) d->Fecha = transferFecha;
        V33Line line;
        line.clave = "24112700";
        line.descripcion = "Cajas de cart\xC3\xB3n";
        V33AddLine(*d, line);
        d->XML = d->GetXML();
        // The demo host's Carta Porte 2.0 definition is the customer's complement
        // for this document only: its addenda stays none.
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 5 WHERE BusinessEntityID = 2");
        const bool inserted = d->ObtieneComplemento();
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 2");
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void. A failed insertion is reported here and the document is returned all the
        // same.
        EXPECT_TRUE(inserted) << d->RespuestaError;
        EXPECT_NE(d->XML.find("<cartaporte20:CartaPorte"), std::string::npos);
        d->NombreArchivoDestino = "EKU9003173C9_" + d->GetTipoDeComprobante() + "_CFDi-T" + d->Folio + "_URE180429TM6";
        return d;
    }
    // A log not yet written reads as empty text, so a caller can keep the length before a step and
    // cut the later text at it to see only what that step added.
    std::string ActivityLog() const { return fs::exists(component / "LogCFDI2.txt") ? ReadFileBytes(component / "LogCFDI2.txt") : ""; }
    // Finds the row by both ids, as a payment is stored under its FinancialOperationID with
    // DocumentID 0. A missing row gives an empty map and a database Null gives the text <null>;
    // reading an unknown column with [] gives an empty text, so the three cases stay
    // distinguishable.
    std::map<std::string, std::string> Row(const clsDocument33& d) {
        std::map<std::string, std::string> row;
        auto rs = dl->GetRecordset(StampRowQuery(d.DocumentID, d.FinancialOperationID, "*"));
        if (rs->Eof()) return row;
        for (const auto& f : rs->GetFields()->All()) row[f->Name()] = f->Value().IsNull() ? "<null>" : Str(f->Value());
        return row;
    }
    // Joins the text of the files under the data root's bin folder. Callers compare by length,
    // cutting the new text at the old size, which holds as long as what is logged in between lands
    // at the end of the joined text.
    std::string StampLog() const {
        std::string all;
        if (!fs::exists(data / "bin")) return all;
        for (const auto& e : fs::recursive_directory_iterator(data / "bin"))
            if (e.is_regular_file()) all += ReadFileBytes(e.path());
        return all;
    }
    fs::path data;
    // The issue date a transfer's text is made with (empty: the fixture's).
    std::string transferFecha;
};

TEST_F(Stamp33Test, EveryKindIsSealedAndStampedOnBothRoads) {
    const fs::path kept = OutputDir("stamped33");
    KeepStampCertificate(kept);
    // Schema files are passed as one text with bars between them. Each case adds the schema of its
    // own complement, and the retention replaces the voucher schema with its own while keeping the
    // one of the stamp.
    const std::string cfdSchemas = V33CfdSchema("3/cfdv33.xsd") + "|" + V33CfdSchema("TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd");
    struct Case {
        const char* name;
        std::function<std::shared_ptr<clsDocument33>()> make;
        std::string schemas;
    };
    const std::vector<Case> cases = {
        {"invoice", [this] { return NewInvoice(9301); }, cfdSchemas},
        {"credit-note", [this] { return NewInvoice(9302, 6); }, cfdSchemas},
        {"global-invoice", [this] { return NewInvoice(9303, 82); }, cfdSchemas},
        {"carta-porte", [this] { return NewTransfer(9304); },
         cfdSchemas + "|" + V33CfdSchema("CartaPorte/CartaPorte20.xsd")},
        {"payment", [this] { return Payment33("5D2E4F10-7A6B-4C1D-9E8F-0A1B2C3D4E5F"); },
         cfdSchemas + "|" + V33CfdSchema("Pagos/Pagos10.xsd")},
        {"retention", [this] { return Retention33(); },
         V33RetentionSchema("retencionpagov1.xsd") + "|" + V33CfdSchema("TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd")},
    };
    // The document's row as the request leaves for the service.
    auto peek = std::make_shared<PeekingEngine>(engine);
    // Filled by the hook below at the moment a request leaves. It takes a row only while current
    // points at a document, so calls made during sealing are ignored, and only while it is still
    // empty, so later calls of the same stamping cannot overwrite the first picture.
    std::map<std::string, std::string> sent;
    clsDocument33* current = nullptr;
    peek->beforeCall = [&] {
        if (current && sent.empty()) sent = Row(*current);
    };
    Settings().gQuindleLib = peek;
    // Usage reports of the interactive road: the stamp, then each complement's
    // or addenda's first element of the wrapped stamped document.
    std::map<std::string, long> reportCounts;
    for (const bool silent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : ""));
            // Both roads use the same ids. Without this the silent pass would find the row stamped
            // by the interactive one and take the stored stamp instead of sending anything.
            Sql("DELETE FROM docDocumentCFD");
            sent.clear();
            Settings().gPrintFormatID = 0;
            // Emptied on each pass so that the file checks below speak of this pass alone; the
            // missing PDF of the silent road would otherwise be hidden by the one the interactive
            // road wrote.
            for (const auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
            // The two roads' documents are dated a minute apart: the same
            // sealed text in one second would be answered with the stamp the
            // service made for the first road, which this host (its row
            // deleted above) rightly does not take as its own. A transfer's
            // text is made with its complement, so it takes its date first.
            transferFecha = Output33Now(silent ? 180 : 120);
            auto d = c.make();
            d->Fecha = transferFecha;
            // The new date has to enter the text before it is sealed, so the text is made again by
            // the builder of its kind. The retention is tested first, then the payment by its
            // operation id. The transfer is left alone: its text already carries this date and the
            // inserted complement, which a rebuild here would not add again.
            if (d->DocumentType == 83) d->XML = d->GetXMLRetention();
            else if (d->FinancialOperationID > 0) d->XML = d->GetXMLPago();
            else if (d->DocumentType != 44) d->GetXMLCFDI33();
            d->Action = "TIMBRAR";
            ASSERT_TRUE(silent ? d->SDKSellar() : d->Sellar()) << d->RespuestaError;
            // Kept now because the stamping call may replace XML with the stamped text. The row
            // captured at the request must hold exactly this sealed text, since it is what a later
            // run sends again if the answer is lost.
            const std::string sealed = d->XML;
            const long reports = engine->AnalyticsCount();
            const std::string log = StampLog();
            current = d.get();
            ASSERT_TRUE(silent ? d->SDKWSTimbrar() : d->WSTimbrar()) << d->RespuestaError;
            current = nullptr;
            EXPECT_EQ(d->CFDStatusID, 3);
            // Before the call: sent, with the sealed text, under the right key.
            EXPECT_EQ(sent["CFDStatusID"], "2");
            EXPECT_EQ(sent["CFDFileXML"], sealed);
            // The key has two halves. A payment is stored with DocumentID 0 and its operation id,
            // another document with its own id and operation 0, so a mixed-up key would write over
            // a different record.
            EXPECT_EQ(sent["DocumentID"], d->FinancialOperationID > 0 ? "0" : std::to_string(d->DocumentID));
            EXPECT_EQ(sent["FinancialOperationID"], std::to_string(d->FinancialOperationID));
            auto row = Row(*d);
            EXPECT_EQ(row["Anexo20Ver"], "3.3");
            EXPECT_EQ(row["CFDStatusID"], "3");
            EXPECT_EQ(row["CFDIFolioFiscal"], d->RespuestaCFDIFolioFiscal);
            EXPECT_EQ(row["PAC"], "4");
            const fs::path file = out / d->GetDocumentFileName("XML");
            ASSERT_TRUE(fs::exists(file));
            const std::string stamped = ReadFileBytes(file);
            EXPECT_TRUE(V33SchemaValid(stamped, c.schemas));
            EXPECT_TRUE(StampVerifies(stamped, sim->Sim().Signer().CertificateDer(),
                                      sim->Sim().Signer().CertificateNumber()));
            EXPECT_EQ(stamped.rfind("<?xml version='1.0' encoding='utf-8'?>", 0) == 0, d->DocumentType != 83)
                << "a retention is saved as parsed, the others wrapped";
            // Text beyond ASCII travels in the declared encoding both ways.
            for (const char* text : {"ESPA\xC3\x91OLA", "Consultor\xC3\xAD" "a", "cart\xC3\xB3n"}) {
                // Only the kinds whose sealed text holds the word are checked, as no document
                // carries all three. In the list above, the literal is split before its final a
                // because a hex escape takes in as many hex digits as follow it, and that a would
                // become part of the byte.
                if (sealed.find(text) != std::string::npos) {
                    EXPECT_NE(stamped.find(text), std::string::npos) << text;
                }
            }
            // Once the file is written, CFDFileXML holds its path and no longer the text. The test
            // without a destination folder covers the other outcome, where the text itself stays
            // in the field.
            EXPECT_EQ(NativePath(d->CFDFileXML), file.string());
            const bool html = fs::exists(out / d->GetDocumentFileName("HTML"));
            EXPECT_TRUE(html);
            EXPECT_EQ(fs::exists(out / d->GetDocumentFileName("PDF")), !silent);
            EXPECT_EQ(engine->AnalyticsCount() > reports, !silent);
            if (!silent) reportCounts[c.name] = engine->AnalyticsCount() - reports;
            // Only the log text added by this stamping is searched. The interactive road writes
            // the request with its token masked; the silent road writes no request at all.
            const std::string newLog = StampLog().substr(log.size());
            EXPECT_EQ(newLog.find("REQUEST") != std::string::npos, !silent);
            EXPECT_EQ(newLog.find("<Token>***</Token>") != std::string::npos, !silent);
            // The copies outlive the emptied output folder, and the suffix keeps the two roads'
            // files apart, for example invoice.xml and invoice-sdk.xml. Overwriting lets the test
            // run again over the files of an earlier run.
            fs::copy_file(file, kept / (std::string(c.name) + (silent ? "-sdk" : "") + ".xml"),
                          fs::copy_options::overwrite_existing);
        }
    }
    // The interactive road alone fills this map. The plain kinds report the stamp and nothing
    // more, giving 1, while the transfer and the payment add one for their complement, 1 + 1 = 2.
    const std::map<std::string, long> expectedReports = {{"invoice", 1},     {"credit-note", 1}, {"global-invoice", 1},
                                                         {"carta-porte", 2}, {"payment", 2},     {"retention", 1}};
    EXPECT_EQ(reportCounts, expectedReports);
}

TEST_F(Stamp33Test, OutcomesOfTheExchangeOnBothRoads) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool result;
        int status;
        std::string errorStart;
        // What the exchange alone leaves in the table, read before any Save. A plain refusal sets
        // the document to -1 but leaves the row at 2 until the driver saves, whereas a refusal
        // that asks for a confirmation writes its -2 at once. A token that never comes leaves no
        // row, because nothing was sent.
        std::string rowStatus;  // "" no row
    };
    auto fault = [this](sim::FaultKind kind, const std::string& text = "", const std::string& responseValue = "") {
        // The values are captured by copy, since the closure runs long after this helper has
        // returned. A responseValue turns the plain refusal into one that asks for a confirmation,
        // which moves the expected status from -1 to -2.
        return [this, kind, text, responseValue] {
            sim::SimFault f;
            f.kind = kind;
            f.text = text;
            f.code = "301";
            f.responseValue = responseValue;
            sim->Sim().SetFault("TIMBRAR", f);
        };
    };
    // The host hands the issuer's token over on the given pass of the wait.
    auto tokenOnPass = [this](long pass) {
        return [this, pass] {
            // A token held for another issuer does not serve this document, so the exchange has to
            // wait and call the hook over and over.
            engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
            // The counter is shared through a pointer because the hook outlives this function and
            // may be copied; copies holding a plain number would each count on their own. The
            // limit is exact: a token set on pass 99999 is still used, one set on pass 100000
            // comes too late.
            auto passes = std::make_shared<long>(0);
            CurrentUI().SetDoEventsHook([this, pass, passes] {
                if (++*passes == pass) engine->SetVentaroDLL_Token(sim->Token("EKU9003173C9"));
            });
        };
    };
    const std::vector<Case> cases = {
        {"stamped", [] {}, true, 3, "", "3"},
        {"empty answer", fault(sim::FaultKind::EmptyAnswer), false, 2, LostAnswerStart(kNoAnswerText), "2"},
        {"ERROR: text", fault(sim::FaultKind::ErrorText, "servicio caido"), false, 2, LostAnswerStart("ERROR:"), "2"},
        {"not XML", fault(sim::FaultKind::NonXml), false, 2,
         LostAnswerStart("Error al llamar el Webservice de timbrado: La respuesta del servicio no es un XML"), "2"},
        {"HTTP 500", fault(sim::FaultKind::Http500), false, 2, "", "2"},
        {"refusal", fault(sim::FaultKind::Refusal, "rechazado"), false, -1, "", "2"},
        {"refusal with a confirmation", fault(sim::FaultKind::Refusal, "confirmar", "https://confirmar"), false, -2, "",
         "-2"},
        {"answer lost", fault(sim::FaultKind::LostAfterStamp), false, 2, "", "2"},
        {"token time-out",
         [this] {
             // With the token belonging to another issuer and the hook removed, nothing can hand
             // over the right one, so the wait runs to its limit. The loop installs the engine's
             // hook again before the next case.
             engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
             CurrentUI().SetDoEventsHook(nullptr);
         },
         false, -1, kTokenTimeoutText, ""},
        {"token on the 99999th pass", tokenOnPass(99999), true, 3, "", "3"},
        {"token on the 100000th pass is a time-out", tokenOnPass(100000), false, -1, kTokenTimeoutText, ""},
        {"error after the stamp",
         [this] {
             // The customer points at an addenda while the table of definitions is renamed away,
             // so the step after the stamp fails. The stamp is already issued by then, so the call
             // must still return true with status 3 and only mention the trouble in the error
             // text. The expected start of that text stops before its first accented letter.
             Sql("UPDATE orgCustomer SET AddendaDefinicionID = 61 WHERE BusinessEntityID = 2");
             Sql("ALTER TABLE engAddendaDefinicion RENAME TO engAddendaDefinicionOff");
         },
         true, 3, "El CFDI se timbr", "3"},
    };
    int32_t id = 9400;
    for (const bool silent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : ""));
            sim->Sim().ClearFaults();
            // Faults and hook are put back before each case, since the token cases replace the
            // hook and a fault stays on the simulator until cleared.
            engine->InstallYieldHook();
            auto d = NewInvoice(++id);
            d->Action = "TIMBRAR";
            ASSERT_TRUE(d->SDKSellar()) << d->RespuestaError;
            // Arranged after sealing, so the fault, the missing token or the renamed table can
            // only affect the stamping call. Sealing is done on the silent road in both passes
            // because only the stamping differs here.
            c.arrange();
            EXPECT_EQ(silent ? d->SDKWSTimbrar() : d->WSTimbrar(), c.result);
            EXPECT_EQ(d->CFDStatusID, c.status);
            // Tests that the error begins with the expected text. An empty expectation matches any
            // error, so those cases rely on the status and the row.
            EXPECT_EQ(d->RespuestaError.rfind(c.errorStart, 0), 0u) << d->RespuestaError;
            // A text that may be at the service awaits its word, and says how to ask.
            if (c.status == 2) {
                EXPECT_NE(d->RespuestaError.find(kAskAwaitingCommand), std::string::npos) << d->RespuestaError;
            }
            auto row = Row(*d);
            if (c.rowStatus.empty()) {
                EXPECT_TRUE(row.empty());
            } else {
                ASSERT_FALSE(row.empty());
                EXPECT_EQ(row["CFDStatusID"], c.rowStatus);
            }
            if (c.status == -2) {
                EXPECT_EQ(d->ResponseValue, "https://confirmar");
                EXPECT_EQ(row["CFDResponseValue"], "https://confirmar");
                EXPECT_EQ(row["CFDClaveConfirmacion"], "<null>");
            }
            // The table gets its name back before the next case, which would otherwise fail for
            // this case's reason.
            if (std::string(c.name) == "error after the stamp")
                Sql("ALTER TABLE engAddendaDefinicionOff RENAME TO engAddendaDefinicion");
            Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 2");
        }
    }
    // A missing request template on the interactive road: shown, nothing changed.
    fs::remove(component / kStampRequestTemplate);
    auto d = NewInvoice(9499);
    ASSERT_TRUE(d->SDKSellar());
    EXPECT_FALSE(d->WSTimbrar());
    EXPECT_EQ(d->CFDStatusID, 0);
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "Load");
}

TEST_F(Stamp33Test, AFaultBatchRunTwiceLosesAndDoublesNothing) {
    // The same thirty objects go through both runs, so the second run also starts from the status
    // each one kept from the first.
    std::vector<std::shared_ptr<clsDocument33>> docs;
    for (int32_t i = 0; i < 30; ++i) docs.push_back(NewInvoice(9600 + i));
    for (auto& d : docs) {
        d->Action = "TIMBRAR";
        ASSERT_TRUE(d->SDKSellar());
    }
    // Every third answer is lost after the stamp; others fail on the way.
    auto run = [&](bool faults) {
        for (std::size_t i = 0; i < docs.size(); ++i) {
            sim->Sim().ClearFaults();
            if (faults) {
                sim::SimFault f;
                // The remainder picks the fault: documents 0, 3, 6 get their stamp but lose the
                // answer, 1, 4, 7 get an empty answer and 2, 5, 8 a delayed one. The road
                // alternates by even and odd below, so each fault meets both roads, for example 0
                // interactive and 3 silent.
                f.kind = i % 3 == 0 ? sim::FaultKind::LostAfterStamp
                                    : i % 3 == 1 ? sim::FaultKind::EmptyAnswer : sim::FaultKind::Delay;
                sim->Sim().SetFault("TIMBRAR", f);
            }
            auto& d = docs[i];
            if (d->CFDStatusID == 3) continue;  // as the batch chooses "NADA_YA_ESTA_TIMBRADO"
            if (i % 2 == 0) d->WSTimbrar(); else d->SDKWSTimbrar();
            // Saved after failures too. A document whose answer was lost must keep its sent row,
            // as the second run depends on it to obtain the first stamp.
            d->Save();
        }
    };
    run(true);
    sim->Sim().ClearFaults();
    run(false);
    // From the simulator's records and the database: a stamp the service
    // issued that the database does not hold is lost; a second stamp of one
    // document is a duplicate.
    std::map<std::string, std::set<std::string>> uuidsByDocument;
    for (const auto& st : sim->Sim().Stamps()) uuidsByDocument[st.documentId].insert(st.uuid);
    long stamped = 0, lost = 0, duplicated = 0;
    for (auto& d : docs) {
        const auto row = Row(*d);
        // A document the service never stamped gets an empty set here, so it is counted as lost
        // below rather than left out. Two UUIDs for one document would add 1 to the duplicates,
        // three would add 2.
        const auto& uuids = uuidsByDocument[std::to_string(d->DocumentID)];
        if (uuids.size() > 1) duplicated += static_cast<long>(uuids.size()) - 1;
        // The row must both say stamped and carry a UUID the service issued for this very
        // document; a stamped row with a foreign UUID counts as lost. The count comes first
        // because at throws on a missing column.
        const bool held = row.count("CFDStatusID") && row.at("CFDStatusID") == "3" && uuids.count(row.at("CFDIFolioFiscal"));
        if (held) ++stamped;
        else ++lost;
    }
    // Written before the expectations, so the figures remain on disk even when the test fails.
    std::ofstream(OutputDir("stamped33") / "fault-batch.txt")
        << "stamped " << stamped << ", lost " << lost << ", duplicated " << duplicated << "\n";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
}

// A document whose answer was lost is sent again with its stored sealed
// text and gets the service's first stamp; a stamped one is not sent.
TEST_F(Stamp33Test, ADocumentIsNeverStampedTwice) {
    // Counts in the simulator's own records, which show a second stamp even where the database
    // would only hold one of them.
    auto stampsOf = [this](int32_t id) {
        long n = 0;
        for (const auto& st : sim->Sim().Stamps()) n += st.documentId == std::to_string(id) ? 1 : 0;
        return n;
    };
    auto first = NewInvoice(9740);
    first->Action = "TIMBRAR";
    ASSERT_TRUE(first->Sellar());
    const std::string sealed = first->XML;
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("TIMBRAR", lost);
    EXPECT_FALSE(first->WSTimbrar());
    first->Save();
    EXPECT_EQ(Row(*first)["CFDStatusID"], "2");
    EXPECT_EQ(Row(*first)["CFDFileXML"], sealed);
    ASSERT_EQ(stampsOf(9740), 1);
    // The stamp was issued although the call returned false. Its UUID is taken from the service's
    // side because the document never saw it.
    const std::string issued = sim->Sim().Stamps().back().uuid;

    // The next run seals the document afresh; the stored text goes instead.
    sim->Sim().ClearFaults();
    // The same id with a new object: what it learns of the first attempt can only come from the
    // stored row.
    auto second = NewInvoice(9740);
    second->Action = "TIMBRAR";
    ASSERT_TRUE(second->Sellar());
    EXPECT_TRUE(second->SDKWSTimbrar()) << second->RespuestaError;
    second->Save();
    EXPECT_EQ(second->RespuestaCFDIFolioFiscal, issued);
    EXPECT_EQ(Row(*second)["CFDIFolioFiscal"], issued);
    EXPECT_EQ(stampsOf(9740), 1);

    // Stamped: taken from the database, nothing sent.
    const long requests = sim->Sim().Counters()["requests"];
    // Sealing still runs for a stamped document; it is the stamping call that finds the stamp in
    // the row and returns true without a request. The unchanged request counter proves this, as
    // the service could also have answered a repeated text with the same stamp.
    auto third = NewInvoice(9740);
    third->Action = "TIMBRAR";
    ASSERT_TRUE(third->Sellar());
    EXPECT_TRUE(third->WSTimbrar());
    EXPECT_EQ(third->RespuestaCFDIFolioFiscal, issued);
    EXPECT_EQ(third->CFDStatusID, 3);
    EXPECT_EQ(sim->Sim().Counters()["requests"], requests);
    EXPECT_EQ(stampsOf(9740), 1);
}

// A document refused once, sent again and killed before the answer (the
// "sent" row written, nothing saved after it), then changed in the host: the
// next run knows it as sent, whatever the refusal left in its row, and sends
// the stored text, so the service's one stamp is the one recorded.
TEST_F(Stamp33Test, ARefusedDocumentsKilledRetryIsResentNotStampedAgain) {
    int32_t id = 9750;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        ++id;
        // Makes a new object of the same document with another description, changed before sealing
        // so that the seal covers it. The three attempts therefore carry three different texts,
        // and a third text sent as it stands would earn a second stamp.
        auto sealed = [&](const char* description) {
            auto d = NewInvoice(id);
            d->Action = "TIMBRAR";
            d->XML = Replace(d->XML, "Libro de texto", description);
            EXPECT_TRUE(silent ? d->SDKSellar() : d->Sellar()) << d->RespuestaError;
            return d;
        };
        auto timbrar = [silent](clsDocument33& d) { return silent ? d.SDKWSTimbrar() : d.WSTimbrar(); };
        sim::SimFault refusal;
        refusal.kind = sim::FaultKind::Refusal;
        refusal.code = "302";
        refusal.text = "Sello mal formado";
        sim->Sim().SetFault("TIMBRAR", refusal);
        auto refused = sealed("Libro");
        EXPECT_FALSE(timbrar(*refused));
        refused->Save();
        // The save moves the row from sent to -1, the state in which a document may be sealed and
        // sent anew. The retry must turn this row back to sent before its request leaves, or the
        // next run would take it for a mere refusal.
        ASSERT_EQ(Row(*refused)["CFDStatusID"], "-1");

        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("TIMBRAR", lost);
        auto killed = sealed("Libro de texto corregido");
        EXPECT_FALSE(timbrar(*killed));  // and no save: the run is killed here
        const auto stampsBefore = sim->Sim().Stamps().size();
        const std::string issued = sim->Sim().Stamps().back().uuid;
        // No save followed the lost answer, so this can only rest on what the exchange itself
        // recorded before sending.
        EXPECT_TRUE(killed->AwaitsStampAnswer());

        sim->Sim().ClearFaults();
        auto next = sealed("Libro de texto corregido otra vez");
        EXPECT_TRUE(timbrar(*next)) << next->RespuestaError;
        next->Save();
        EXPECT_EQ(sim->Sim().Stamps().size(), stampsBefore) << "no second stamp";
        EXPECT_EQ(next->RespuestaCFDIFolioFiscal, issued);
        EXPECT_EQ(Row(*next)["CFDIFolioFiscal"], issued);
        EXPECT_EQ(Row(*next)["CFDStatusID"], "3");
    }
}

// The 3.3 roads of the exchange every version shares: an answer that stamps
// another document records nothing of it on this one, which stays sent,
// awaiting the service's word on its own text, and a record without ids is
// refused before anything is sent.
TEST_F(Stamp33Test, OnlyTheDocumentsOwnStampIsRecorded) {
    auto peek = std::make_shared<PeekingEngine>(engine);
    Settings().gQuindleLib = peek;
    // The callback puts a given UUID on document 9799, which lets a case set up a stamp that
    // another document of this host already holds.
    const auto cases = AnotherDocumentsStampCases([this](const std::string& uuid) {
        Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) VALUES (9799, 0, "
            "3, '" + uuid + "')");
    });
    int32_t id = 9770;
    for (const bool silent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " (silent)" : ""));
            peek->rewriteStamped = c.rewrite;
            auto d = NewInvoice(++id);
            d->Action = "TIMBRAR";
            ASSERT_TRUE(d->SDKSellar()) << d->RespuestaError;
            EXPECT_FALSE(silent ? d->SDKWSTimbrar() : d->WSTimbrar());
            EXPECT_EQ(d->CFDStatusID, 2);
            // The claim must stay open: the answer was unusable, yet the service may have stamped
            // this document's own text, so it has to remain among those to be asked about.
            EXPECT_TRUE(StampClaim::AwaitingOf(StampKey::Of(id, 0)).has_value()) << "listed by awaiting";
            EXPECT_NE(d->RespuestaError.find("timbre de otro comprobante"), std::string::npos) << d->RespuestaError;
            EXPECT_EQ(d->RespuestaCFDIFolioFiscal, "");
            d->Save();
            EXPECT_EQ(Row(*d)["CFDStatusID"], "2");
            EXPECT_TRUE(Row(*d)["CFDIFolioFiscal"] == "<null>" || Row(*d)["CFDIFolioFiscal"].empty());
            EXPECT_FALSE(fs::exists(out / d->GetDocumentFileName("XML")));
            // The next case may record its UUID on 9799 again, so the row of this one is removed.
            Sql("DELETE FROM docDocumentCFD WHERE DocumentID = 9799");
        }
    }
    peek->rewriteStamped = nullptr;

    // A payment's row also has DocumentID 0. A lookup by document id alone would find it for a
    // document without an id, and take its stamp or write over it.
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDFileXML) "
        "VALUES (0, 9798, 3, 'aaaaaaaa-0000-4000-8000-000000009798', '<pago/>')");
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "without ids (silent)" : "without ids");
        auto d = NewInvoice(++id);
        d->Action = "TIMBRAR";
        ASSERT_TRUE(d->SDKSellar()) << d->RespuestaError;
        // Cleared only after sealing, because the helper needs a real id to make the host row and
        // the text. The refusal must come before any request, which the counter shows, and the
        // payment's row must stay as it was.
        d->DocumentID = 0;
        const long requests = sim->Sim().Counters()["requests"];
        EXPECT_FALSE(silent ? d->SDKWSTimbrar() : d->WSTimbrar());
        EXPECT_EQ(d->CFDStatusID, -1);
        EXPECT_EQ(d->RespuestaError, kStampWithoutIdsText);
        EXPECT_EQ(d->RespuestaCFDIFolioFiscal, "");
        EXPECT_EQ(sim->Sim().Counters()["requests"], requests);
        EXPECT_EQ(Str(dl->ExecuteScalar("SELECT COUNT(*) FROM docDocumentCFD WHERE DocumentID = 0 AND "
                                        "CFDFileXML = '<pago/>' AND CFDStatusID = 3")),
                  "1");
    }
    Settings().gQuindleLib = engine;
}

TEST_F(Stamp33Test, TheCancellationSettingChoosesTheBase) {
    struct Case {
        const char* setting;
        const char* counter;
    } cases[] = {{"SAT", "base.sat"}, {"PAC", "base.pac"}, {"", "base.root"}, {"otro", "base.root"}};
    // Only the exact values SAT and PAC choose a base of their own; an empty or unknown setting
    // falls back to the root one. The counters run on through the test, so each case compares with
    // its own starting value and expects exactly one more.
    int32_t id = 9700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        SetSetting("Cancelacion", c.setting);
        const long before = sim->Sim().Counters()[c.counter];
        auto d = NewInvoice(++id);
        d->Action = "TIMBRAR";
        ASSERT_TRUE(d->SDKSellar());
        EXPECT_TRUE(d->SDKWSTimbrar()) << d->RespuestaError;
        EXPECT_EQ(sim->Sim().Counters()[c.counter], before + 1);
    }
}

TEST_F(Stamp33Test, SealingFollowsTheDocumentKind) {
    // Bars become a reference the chain reads as a bar; the simulator accepts the seal.
    auto d = NewInvoice(9801);
    // The bar is the separator of the chain that is sealed, so a bar inside a description would
    // look like a new field. It is written as &#124; and its ampersand is escaped in turn, which
    // gives the &amp;#124; expected in the text. The text is made again because the item was
    // changed after it was built.
    d->DocumentItems()->Item(Variant(int32_t{1}))->Concepto_Description = "Consultoría | contable";
    d->GetXMLCFDI33();
    ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
    EXPECT_NE(d->XML.find("&amp;#124;"), std::string::npos);
    d->Action = "TIMBRAR";
    EXPECT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    // A retention carries its seal in Sello and Cert.
    auto r = Retention33();
    ASSERT_TRUE(r->SDKSellar()) << r->RespuestaError;
    EXPECT_NE(r->XML.find(" Cert=\""), std::string::npos);
    // Failures: a text that does not parse; a wrong key password; a missing stylesheet.
    auto bad = NewInvoice(9802);
    bad->XML = "<cfdi:Comprobante";
    EXPECT_FALSE(bad->Sellar());
    EXPECT_EQ(bad->CFDStatusID, -1);
    // Kept and put back after the wrong-key case, as the stylesheet cases below need to seal with
    // the real password.
    const std::string password = Settings().gCSDPassword;
    auto wrongKey = NewInvoice(9803);
    Settings().gCSDPassword = "no-es-la-clave";
    EXPECT_FALSE(wrongKey->SDKSellar());
    EXPECT_EQ(wrongKey->RespuestaError.rfind("Error al sellar XML: ", 0), 0u) << wrongKey->RespuestaError;
    Settings().gCSDPassword = password;

    // Each kind's stylesheet: without it that kind is refused with the one
    // 3.3 message (status untouched) while a kind of another stylesheet seals.
    struct Sheet {
        const char* file;
        int refused;
        int sealed;
    } sheets[] = {{"nomina.xslt", 11, 5},
                  {"retenciones.xslt", 83, 11},
                  {"cadenaoriginal_3_3.xslt", 5, 83},
                  {"cadenaoriginal_3_3.xslt", 82, 11},
                  {"cadenaoriginal_3_3.xslt", 44, 11}};
    // Builds a document by type number alone. Type 44 comes from the invoice helper without a
    // complement, which is enough because the stylesheet is chosen by the type. Ids follow the
    // type, such as 9810 + 82 = 9892, so the kinds do not share a host row.
    auto ofType = [this](int type) { return type == 83 ? Retention33() : NewInvoice(9810 + type, type); };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(std::string(sheet.file) + " " + std::to_string(sheet.refused));
        // The stylesheet is moved aside for the whole case and moved back at its end. While it is
        // away, one kind must be refused and another must still seal, which proves that only the
        // needed stylesheet is loaded.
        fs::rename(component / sheet.file, component / "away.xslt");
        ui->ClearCalls();
        auto refused = ofType(sheet.refused);
        // Set to a known value so that the check below can tell an untouched status from one set
        // by the failure. The refusal uses the interactive road because the message box is part of
        // what is checked.
        refused->CFDStatusID = 0;
        EXPECT_FALSE(refused->Sellar());
        EXPECT_EQ(refused->CFDStatusID, 0) << "status untouched";
        ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
        EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "No se pudo cargar el esquema de XSL 3.3");
        EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Error al generar Anexo20");
        auto sealed = ofType(sheet.sealed);
        EXPECT_TRUE(sealed->SDKSellar()) << sealed->RespuestaError;
        fs::rename(component / "away.xslt", component / sheet.file);
    }
}

TEST_F(Stamp33Test, ActionAndKindNames) {
    struct Case {
        int16_t status, cancelled;
        bool cancelledOn;
        const char* action;
    } cases[] = {{0, 0, false, "TIMBRAR"},
                 {3, 3, false, "NADA_YA_ESTA_TIMBRADA_LA_CANCELACION"},
                 {3, -1, false, "CANCELAR"},
                 {3, 0, false, "NADA_YA_ESTA_TIMBRADO"},
                 {3, 0, true, "CANCELAR"},
                 {-1, 0, false, "TIMBRAR"}};
    // A failed cancellation (-1) or a cancellation date without a finished status both lead to
    // CANCELAR, but only on a stamped document; a failed stamp leads back to TIMBRAR.
    for (const auto& c : cases) {
        clsDocument33 d;
        d.CFDStatusID = c.status;
        d.CFDStatusCancelledID = c.cancelled;
        d.CancelledOn = c.cancelledOn ? Variant(std::string("2025-01-01")) : Variant::Null();
        d.SetAction();
        EXPECT_EQ(d.Action, c.action);
    }
    clsDocument33 preset;
    // SetAction fills an empty action only. The other tests rely on this when they set TIMBRAR
    // themselves.
    preset.Action = "CANCELAR";
    preset.SetAction();
    EXPECT_EQ(preset.Action, "CANCELAR");
    const std::pair<int, const char*> names[] = {{5, "Factura"}, {6, "Nota de Crédito"}, {31, "Cobro Cliente"},
                                                 {44, "Carta Porte"}, {83, "Retención"}, {13, "Factura"}};
    for (const auto& [type, name] : names) {
        clsDocument33 d;
        d.DocumentType = type;
        EXPECT_EQ(d.DocumentTypeName(), name);
    }
}

TEST_F(Stamp33Test, DateTimeAtAPostalCode) {
    // What the simulator never answers comes from a loopback service of crafted answers.
    httplib::Server crafted;
    // The server answers on its own thread while the test changes the answer between cases, so
    // both sides take this lock.
    std::mutex craftedMutex;
    std::string craftedAnswer;
    crafted.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(craftedMutex);
        res.set_content(craftedAnswer, "text/plain");
    });
    crafted.set_keep_alive_max_count(1);  // one exchange a connection: stopping waits for no idle one
    // The port is chosen by the system and must be known before the cases are built into
    // addresses, so binding happens here and only the listening loop goes to the thread.
    const int craftedPort = crafted.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { crafted.listen_after_bind(); });
    // The answer of the 3.3 form: the object written as a JSON string.
    auto asJsonString = [](const std::string& object) { return "\"" + Replace(object, "\"", "\\\"") + "\""; };
    auto answering = [&](const std::string& object) {
        // The object is copied into the closure, while the answer and the lock are shared with the
        // server. Escaping quotes alone is enough, as the crafted objects hold no backslashes.
        // Only the third address is used by this service; the others are fillers.
        return [&, object] {
            std::lock_guard lock(craftedMutex);
            craftedAnswer = asJsonString(object);
            SetCancellationServiceUrls({"x", "x", "http://127.0.0.1:" + std::to_string(craftedPort) + "/", "x"});
        };
    };
    long yields = 0;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* zip;
        const char* expected;  // "*": a date-time of 19 characters
    };
    const std::vector<Case> cases = {
        {"the issuer's token held", [] {}, "86000", "*"},
        {"another issuer's token held: never sent, the issuer's awaited",
         [this] {
             // After the call the token's RFC must be the document's issuer, which shows that the
             // held token was replaced and not used. The engine's own yield hook is in place
             // during this wait.
             engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
             engine->SetVentaroDLL_Token("token-de-otro");
         },
         "86000", "*"},
        {"FAIL", [] {}, "86A00", ""},
        {"no answer", [] { SetCancellationServiceUrls({"x", "x", "http://127.0.0.1:9/", "x"}); }, "86000", ""},
        {"success in lower case",
         answering("{\"ResultType\":\"success\",\"ResultList\":[{\"ResponseValue\":\"2025-01-02T03:04:05\"}]}"),
         "86000", ""},
        {"the first entry counts",
         answering("{\"ResultType\":\"SUCCESS\",\"ResultList\":[{\"ResponseValue\":\"2025-01-02T03:04:05\"},"
                   "{\"ResponseValue\":\"2030-01-01T00:00:00\"}]}"),
         "86000", "2025-01-02T03:04:05"},
        {"development mode: the token file, nothing awaited",
         [&] {
             // This case stands last because its configuration file would keep development mode on
             // for any case after it. The token is read from its file, with a line end after it,
             // while the engine's own token is blank; the RFC staying blank and the yield count
             // staying 0 show that no token was asked for.
             WriteFileBytes(component / "TimbradoPrueba.config", "Desarrollo=1\r\n");
             fs::create_directories(dir_.path() / "Quindle");
             WriteFileBytes(dir_.path() / "Quindle" / "Token.txt", sim->Token("EKU9003173C9") + "\r\n");
             engine->SetVentaroDLL_TokenRFC("");
             engine->SetVentaroDLL_Token("");
             CurrentUI().SetDoEventsHook([&yields] { ++yields; });
         },
         "86000", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The good addresses, hook and token are restored first and the case then changes what it
        // needs, so one case's crafted address never reaches the next.
        PointHostAt(*engine, *sim);
        engine->InstallYieldHook();
        engine->SetVentaroDLL_TokenRFC("EKU9003173C9");
        engine->SetVentaroDLL_Token(sim->Token("EKU9003173C9"));
        c.arrange();
        clsDocument33 d;
        d.Emisor_RFC = "EKU9003173C9";
        std::string zip = c.zip;
        const std::string at = d.GetDateTimeZipCode(zip);
        if (std::string(c.expected) == "*") {
            // A date-time such as 2025-01-02T03:04:05 has 19 characters. The simulator's answer
            // depends on the clock, so only its length is checked.
            EXPECT_EQ(at.size(), 19u) << at;
        } else {
            EXPECT_EQ(at, c.expected);
        }
        EXPECT_EQ(engine->VentaroDLL_TokenRFC(), std::string(c.name).rfind("development", 0) == 0 ? "" : "EKU9003173C9");
    }
    CurrentUI().SetDoEventsHook(nullptr);
    EXPECT_EQ(yields, 0);
    fs::remove(component / "TimbradoPrueba.config");
    PointHostAt(*engine, *sim);
    // Stopping must come before joining, since the thread only ends when the listening loop
    // returns. A thread destroyed without being joined would end the whole program.
    crafted.stop();
    serving.join();
}

// The customer's addenda goes into the stamped text where the service left
// its place: an empty element, one written with a blank, or none (before
// the end of the document).
TEST_F(Stamp33Test, TheCustomersAddendaTakesItsPlaceInTheStampedFile) {
    Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, XML, TipoModeloID, Activado) VALUES "
        "(71, 'Addenda 3.3', '<ad:Pedido xmlns:ad=\"urn:ad\">P-1</ad:Pedido>', 1, 1)");
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 71 WHERE BusinessEntityID = 2");
    auto peek = std::make_shared<PeekingEngine>(engine);
    Settings().gQuindleLib = peek;
    struct Case {
        const char* name;
        const char* placeholder;  // put after the complement by the service
        const char* checkpoint;
    } cases[] = {{"empty element", "<cfdi:Addenda/>", "WSTimbrar 3.3: 34"},
                 {"empty element with a blank", "<cfdi:Addenda />", "WSTimbrar 3.3: 35"},
                 {"no element", "", "WSTimbrar 3.3: 36"}};
    int32_t id = 9750;
    for (const bool silent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : ""));
            const std::string placeholder = c.placeholder;
            // Changes the service's answer before the document code reads it. With an empty
            // placeholder the replacement gives back the same text, which is the case of a service
            // that leaves no element.
            peek->rewriteStamped = [placeholder](const std::string& text) {
                return Replace(text, "</cfdi:Complemento>", "</cfdi:Complemento>" + placeholder);
            };
            auto d = NewInvoice(++id);
            d->Action = "TIMBRAR";
            ASSERT_TRUE(d->SDKSellar()) << d->RespuestaError;
            const std::string before = ActivityLog();
            ASSERT_TRUE(silent ? d->SDKWSTimbrar() : d->WSTimbrar()) << d->RespuestaError;
            const std::string file = ReadFileBytes(out / d->GetDocumentFileName("XML"));
            EXPECT_EQ(V33CountOf(file, "<cfdi:Addenda>"), 1u);
            // Whatever the placeholder, the addenda has to end up once, as the last element before
            // the closing tag. The stamp is verified afterwards because the insertion edits text
            // that is already stamped.
            EXPECT_NE(file.find("P-1</ad:Pedido></cfdi:Addenda></cfdi:Comprobante>"), std::string::npos) << file;
            EXPECT_EQ(file.find("<cfdi:Addenda/>"), std::string::npos);
            EXPECT_TRUE(StampVerifies(file, sim->Sim().Signer().CertificateDer(), sim->Sim().Signer().CertificateNumber()));
            const std::string log = ActivityLog().substr(before.size());
            // The checkpoint tells which of the three insertion branches ran, since the resulting
            // files look alike. The line end is part of the search so that 34 cannot match a
            // longer number. The silent road writes no checkpoint.
            EXPECT_EQ(log.find(std::string(c.checkpoint) + "\r\n") != std::string::npos, !silent) << log;
        }
    }
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE BusinessEntityID = 2");
}

// Without a folder for the file the stamped text stays in CFDFileXML, so the
// driver's save keeps it in the database.
TEST_F(Stamp33Test, WithoutItsFileTheStampedTextStaysInTheRow) {
    int32_t id = 9760;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        // (the host's report component makes the folder of the HTML it writes afterwards)
        Settings().gDestinationDirectory = (out / (silent ? "no-folder-sdk" : "no-folder")).string() + "/";
        ui->ClearCalls();
        auto d = NewInvoice(++id);
        d->Action = "TIMBRAR";
        ASSERT_TRUE(d->SDKSellar()) << d->RespuestaError;
        ASSERT_TRUE(silent ? d->SDKWSTimbrar() : d->WSTimbrar()) << d->RespuestaError;
        EXPECT_EQ(d->CFDStatusID, 3);
        // Begins with a tag, so the field holds the text and not a path. The stamp counts as a
        // success even though its file could not be written.
        EXPECT_EQ(d->CFDFileXML.rfind("<", 0), 0u) << d->CFDFileXML.substr(0, 80);
        EXPECT_NE(d->CFDFileXML.find(d->RespuestaCFDIFolioFiscal), std::string::npos);
        d->Save();
        EXPECT_NE(Row(*d)["CFDFileXML"].find(d->RespuestaCFDIFolioFiscal), std::string::npos);
        const auto boxes = ui->CallsOf("MsgBox");
        // The emptiness test guards the first element. The silent road must keep quiet about the
        // missing file, so its caller learns of it only from the field.
        EXPECT_EQ(!boxes.empty() && boxes[0].text.rfind("El timbrado fue exitoso pero hubo un problema", 0) == 0, !silent);
    }
}

// A host reaches the road through the class's by-name table, as a 3.3
// driver does document by document.
TEST_F(Stamp33Test, TheHostDrivesTheRoadByName) {
    auto d = NewInvoice(9790);
    std::vector<Variant> none;
    // The arguments are taken by value, so a change the member makes to them is lost. Members that
    // write back to their argument are therefore called through InvokeMember directly, with a
    // vector the test can look at afterwards.
    auto call = [&](const std::string& name, std::vector<Variant> args = {}) {
        return d->InvokeMember(name, vbcall::Method, args);
    };
    call("SetAction");
    EXPECT_EQ(d->Action, "TIMBRAR");
    EXPECT_EQ(call("DocumentTypeName"), Variant(std::string("Factura")));
    EXPECT_EQ(call("GetComputerName"), Variant(StampingLog::ComputerName()));
    EXPECT_EQ(call("Sellar"), Variant(true)) << d->RespuestaError;
    EXPECT_EQ(call("WSTimbrar"), Variant(true)) << d->RespuestaError;
    call("Save");
    EXPECT_EQ(Row(*d)["CFDStatusID"], "3");
    std::vector<Variant> extension = {Variant(std::string("XML"))};
    EXPECT_EQ(d->InvokeMember("GetDocumentFileName", vbcall::Method, extension),
              Variant(d->NombreArchivoDestino + ".xml"));
    EXPECT_EQ(extension[0], Variant(std::string("xml"))) << "the caller's text comes back lower-cased";
    std::vector<Variant> open = {Variant(std::string("PDF"))};
    EXPECT_EQ(d->InvokeMember("OpenDocument", vbcall::Method, open), Variant(true));
    // The PDF written by the interactive stamping above was handed to the shell once.
    EXPECT_EQ(shell->calls.size(), 1u);
    std::vector<Variant> zip = {Variant(std::string("86000"))};
    EXPECT_EQ(Str(d->InvokeMember("GetDateTimeZipCode", vbcall::Method, zip)).size(), 19u);
    // The silent road gets a document of its own, since the first is stamped and would be answered
    // from its row.
    auto silent = NewInvoice(9791);
    silent->SetAction();
    EXPECT_EQ(silent->InvokeMember("SDKSellar", vbcall::Method, none), Variant(true));
    EXPECT_EQ(silent->InvokeMember("SDKWSTimbrar", vbcall::Method, none), Variant(true));
}

// The batch's window, while shown, comes to the front after a stamp and at
// the end of an interactive exchange; the silent road has no window.
TEST_F(Stamp33Test, TheProgressWindowComesToTheFront) {
    frmProgress::Instance().Show();
    // The recorded draws add up over the whole test, so callers take the difference around one
    // stamping.
    auto fronts = [this] {
        long n = 0;
        for (const auto& draw : ui->ProgressDraws()) n += draw.change == IProgressWindow::Change::Front ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        bool silent;
        bool refused;
        long fronts;
    } cases[] = {{"stamped", false, false, 2}, {"refused", false, true, 1}, {"silent", true, false, 0}};
    int32_t id = 9780;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->Sim().ClearFaults();
        if (c.refused) {
            sim::SimFault f;
            f.kind = sim::FaultKind::Refusal;
            f.text = "rechazado";
            sim->Sim().SetFault("TIMBRAR", f);
        }
        auto d = NewInvoice(++id);
        d->Action = "TIMBRAR";
        ASSERT_TRUE(d->SDKSellar());
        const long before = fronts();
        EXPECT_EQ(c.silent ? d->SDKWSTimbrar() : d->WSTimbrar(), !c.refused) << d->RespuestaError;
        EXPECT_EQ(fronts() - before, c.fronts);
    }
    frmProgress::Unload();
    // A closed window is not brought forward.
    auto d = NewInvoice(++id);
    d->Action = "TIMBRAR";
    ASSERT_TRUE(d->SDKSellar());
    const long before = fronts();
    EXPECT_TRUE(d->WSTimbrar());
    EXPECT_EQ(fronts(), before);
}

// An issuer RFC that names folders keeps its stamping log in the log folder.
TEST_F(Stamp33Test, TheStampingLogStaysInItsFolder) {
    auto d = NewInvoice(9770);
    d->Action = "TIMBRAR";
    ASSERT_TRUE(d->SDKSellar());
    // Changed after sealing, so the text and seal stay valid and only the name of the log is built
    // from it. It mixes both kinds of slashes, which would otherwise lead out of the log folder.
    d->Emisor_RFC = "..\\..\\../x";
    d->WSTimbrar();
    const fs::path logs = data / "bin" / "Logs" / "Timbrado";
    bool logged = false;
    // The whole data root is walked, so a log written one or more folders above its place is found
    // and fails the check on its parent.
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(e.path().parent_path(), logs) << e.path();
        logged = logged || e.path().filename().string().find("x_") != std::string::npos;
    }
    // Without this the test would also pass when no log was written at all.
    EXPECT_TRUE(logged);
}

TEST_F(Stamp33Test, NoFileLeftHoldsAToken) {
    auto d = NewInvoice(9901);
    d->Action = "TIMBRAR";
    ASSERT_TRUE(d->Sellar());
    ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError;
    const std::string token = engine->VentaroDLL_Token();
    // An empty token would be found at the start of any file, so the search only has a meaning
    // once a real one is held.
    ASSERT_FALSE(token.empty());
    // Covers the test's own folders and also the output folders that other tests keep, such as the
    // stamped copies. Links are skipped so that the search reads only real files.
    for (const fs::path& root : {dir_.path(), fs::path(ComponentFolder()), OutputDir("stamped33"), OutputDir("output33"),
                                 OutputDir("pdf33")})
        for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
            if (e.is_regular_file() && !e.is_symlink()) {
                EXPECT_EQ(ReadFileBytes(e.path()).find(token), std::string::npos) << e.path();
            }
}

} // namespace
} // namespace fiscora::test
