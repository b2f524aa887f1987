// One run owns a document from its seal to the record of its stamp, whatever
// other runs do at the same time or did before: `fiscora stamp` processes on
// the demo host against the simulator, whose own record of the stamps it made
// is the measure (one stamp a document, recorded on that document).
#include "tests/cli/CliFixture.h"

#include "core/common/DocumentAction.h"
#include "host/HostDemoPayments.h"
#include "platform/db/SqliteConnection.h"
#include "sim/SimFaults.h"
#include "sim/SimStore.h"
#include "tests/support/SmtpTestServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class OneOwner : public CliCommand {
protected:
    // The service holds each request a moment, so runs started together
    // meet over the same documents.
    void HoldRequests(long ms) {
        sim::SimFault hold;
        hold.kind = sim::FaultKind::Delay;
        hold.delayMs = ms;
        hold.count = 1000;
        sim->Sim().SetFault("TIMBRAR", hold);
    }
    void Fault(sim::FaultKind kind) {
        sim::SimFault f;
        f.kind = kind;
        f.code = "401";
        f.text = "Intente de nuevo";
        sim->Sim().SetFault("TIMBRAR", f);
    }
    // `args` of `stamp` run `times` times at once; waits for all.
    void AtOnce(const std::vector<std::string>& args) {
        std::string runs;
        for (const auto& a : args)
            runs += "FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " " + a +
                    " </dev/null >>" + (temp->path() / "runs.log").string() + " 2>&1 & ";
        output = TmuxSession::Shell(runs + "wait; echo DONE");
        ASSERT_NE(output.find("DONE"), std::string::npos) << output;
    }
    std::string Row(int32_t id, bool payment, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD",
                                   (payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id)));
    }
    // The simulator's stamps by the request's DocumentId.
    std::map<std::string, std::vector<sim::StampRecord>> StampsByDocument() {
        std::map<std::string, std::vector<sim::StampRecord>> by;
        for (const auto& st : sim->Sim().Stamps()) by[st.documentId].push_back(st);
        return by;
    }
    std::string Log() { return fs::exists(temp->path() / "runs.log") ? ReadFileBytes(temp->path() / "runs.log") : ""; }
};

struct Road {
    const char* name;
    const char* paymentsVersion;  // "" for sales documents and payroll
    const char* args;             // `stamp` and its selection ("{A}" and "{B}": two invoices)
    bool payroll;
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

class ConcurrentRuns : public OneOwner, public ::testing::WithParamInterface<Road> {
protected:
    // The road's records, ready to stamp; `args` becomes its `stamp` selection.
    std::vector<int32_t> RoadRecords(const Road& road, std::string& args) {
        args = road.args;
        if (*road.paymentsVersion != '\0') {
            HostDemoPayments::ServeAs(*engine, road.paymentsVersion, "4.0");
            Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
            return {6881, 6882};
        }
        std::vector<int32_t> documents;
        if (road.payroll) {
            for (const auto& [name, id] : payroll) documents.push_back(id);
            return documents;
        }
        documents = {Id("A", "1002"), Id("B", "2003")};
        args += " --ids " + std::to_string(documents[0]) + "," + std::to_string(documents[1]);
        return documents;
    }
};

// Three runs at once over the same documents: each document is stamped once
// at the service, in one request, and its stamp is recorded on it.
TEST_P(ConcurrentRuns, StampEachDocumentOnceAndRecordIt) {
    const Road& road = GetParam();
    const bool payments = *road.paymentsVersion != '\0';
    std::string args;
    const std::vector<int32_t> documents = RoadRecords(road, args);
    HoldRequests(300);
    const std::string run = args + Service() + " --out " + out.string();
    AtOnce({run, run, run});

    const auto stamps = StampsByDocument();
    for (const int32_t id : documents) {
        SCOPED_TRACE("document " + std::to_string(id));
        const auto found = stamps.find(std::to_string(id));
        ASSERT_TRUE(found != stamps.end()) << Log();
        ASSERT_EQ(found->second.size(), 1u) << "stamped more than once at the service\n" << Log();
        EXPECT_EQ(found->second.front().sends, 1) << "sent more than once\n" << Log();
        EXPECT_EQ(Row(id, payments, "CFDStatusID"), "3") << Row(id, payments, "CFDStatusError") << "\n" << Log();
        EXPECT_EQ(Row(id, payments, "CFDIFolioFiscal"), found->second.front().uuid);
    }
    EXPECT_EQ(sim->Sim().Stamps().size(), documents.size()) << Log();
}

INSTANTIATE_TEST_SUITE_P(Roads, ConcurrentRuns,
                         ::testing::Values(Road{"Payroll32", "", "stamp --cfdi 3.2 --type 11 --all-pending", true},
                                           Road{"Sales32", "", "stamp --cfdi 3.2", false},
                                           Road{"Sales40", "", "stamp", false},
                                           Road{"Payments33", "3.3", "stamp --type 31 --ids 6881,6882", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A document another run holds (here a run on another machine, judged by
// its lease) is told as held, with the end of its hold, on the window's
// table and the document's line alike, and on the silent road; nothing of
// it is sent. A lease that ends later than any run writes (that machine's
// clock runs ahead, or the value is damaged) is held to the longest a run
// writes, now + 600 s and two minutes of skew, not taken as over: it is told
// and stored so, and ends then unless its run renews it.
TEST_F(OneOwner, ADocumentAnotherRunHoldsIsToldAsHeldUntilTheEndOfItsHold) {
    const int32_t id = Id("A", "1002");
    ASSERT_EQ(Fiscora("awaiting" + Service()), 0) << output;  // the host's stamping table is made
    const long long tenYears = 315360000;
    std::string farYear;
    {
        const std::time_t far = std::time(nullptr) + static_cast<std::time_t>(tenYears);
        std::tm tm{};
        gmtime_r(&far, &tm);
        farYear = std::to_string(1900 + tm.tm_year);
    }
    for (const long long ahead : {300LL, 721LL, tenYears}) {
        SCOPED_TRACE("lease now + " + std::to_string(ahead) + " s");
        Sql("DELETE FROM docDocumentCFDStamping WHERE DocumentID = " + std::to_string(id));
        // The lease is written from the clock as it is now: the runs below
        // take their time, so its end is judged against this moment.
        const long long written = static_cast<long long>(std::time(nullptr));
        Sql("INSERT INTO docDocumentCFDStamping (DocumentID, FinancialOperationID, State, Owner, LeaseUntil) VALUES (" +
            std::to_string(id) +
            ", 0, 0, 'otra-maquina|boot|41|1|maquina|ns#1', CAST(strftime('%s','now') AS INTEGER) + " +
            std::to_string(ahead) + ")");
        for (const char* road : {"", "--silent "}) {
            SCOPED_TRACE(road);
            EXPECT_EQ(Fiscora(std::string("stamp ") + road + "--ids " + std::to_string(id) + Service() + " --out " +
                              out.string()),
                      1)
                << output;
            EXPECT_NE(output.find("en proceso en otra ejecuci\xC3\xB3n"), std::string::npos) << output;
            EXPECT_NE(output.find("la tiene hasta"), std::string::npos) << output;
            EXPECT_EQ(output.find("la tiene hasta " + farYear), std::string::npos)
                << "told held to the longest lease, not to the year the value names\n"
                << output;
            EXPECT_EQ(output.find("sin respuesta"), std::string::npos) << output;
            EXPECT_EQ(output.find("no procesado"), std::string::npos) << output;
        }
        EXPECT_EQ(Str(engine->DLookup("Owner", "docDocumentCFDStamping", "DocumentID=" + std::to_string(id))),
                  "otra-maquina|boot|41|1|maquina|ns#1");
        const long long now = static_cast<long long>(std::time(nullptr));
        const long long stored = static_cast<long long>(
            CDbl(engine->DLookup("LeaseUntil", "docDocumentCFDStamping", "DocumentID=" + std::to_string(id))));
        EXPECT_LE(stored, now + 720) << "a lease longer than any run writes is stored held to the longest";
        EXPECT_GE(stored, written + std::min(ahead, 600LL));
    }
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);
}

class ResendRoads : public OneOwner, public ::testing::WithParamInterface<const char*> {
protected:
    // The run over the document on this road, and its first run: the service
    // stamps the text sent, its answer is lost. The stamp's UUID.
    std::string run;
    std::string SendAndLoseTheAnswer(int32_t id) {
        run = std::string("stamp ") + GetParam() + "--ids " + std::to_string(id) + Service() + " --out " + out.string();
        Fault(sim::FaultKind::LostAfterStamp);
        Fiscora(run);
        if (sim->Sim().Stamps().size() != 1u) {
            ADD_FAILURE() << "the first run made no single stamp: " << output;
            return {};
        }
        return sim->Sim().Stamps().front().uuid;
    }
};

// A document sent, its answer lost after the service stamped it, and the
// service refusing every stamp request since (a refusal that lasts): the next
// run asks the service what it holds for the text sent, records that stamp
// and sends nothing again.
TEST_P(ResendRoads, ALostAnswerIsRecoveredFromTheServiceWithoutASend) {
    const int32_t id = Id("A", "1002");
    const std::string first = SendAndLoseTheAnswer(id);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Row(id, false, "CFDStatusID"), "2") << output;

    sim::SimFault refuse;
    refuse.kind = sim::FaultKind::Refusal;
    refuse.count = 1000;
    refuse.code = "401";
    refuse.text = "Fecha y hora de generaci\xC3\xB3n fuera de rango";
    sim->Sim().SetFault("TIMBRAR", refuse);
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora(run), 0) << output;
    EXPECT_EQ(Row(id, false, "CFDStatusID"), "3") << Row(id, false, "CFDStatusError") << "\n" << output;
    EXPECT_EQ(Row(id, false, "CFDIFolioFiscal"), first);
    EXPECT_FALSE(Row(id, false, "CFDISelloDigitalSAT").empty()) << "the stamp is recorded whole";
    // The service's stored file brings no QR image: none is recorded, never
    // an empty picture the printed forms would show instead of the QR they
    // make from the stamped text.
    const std::string image = Row(id, false, "CFDITimbreImage");
    EXPECT_TRUE(image.empty() || image.rfind("data:image/png;base64,iVBOR", 0) == 0) << image;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << "nothing is sent again";
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u) << "a second stamp of the document";
    EXPECT_EQ(Fiscora("awaiting" + Service()), 0) << output;

    // Its HTML and PDF carry the QR and the stamp as those of a document
    // stamped by an answer on the same road do.
    sim->Sim().ClearFaults();
    const int32_t ordinary = Id("B", "2001");
    ASSERT_EQ(Fiscora(std::string("stamp ") + GetParam() + "--ids " + std::to_string(ordinary) + Service() + " --out " +
                      out.string()),
              0)
        << output;
    const std::string stampTemplate = GetParam()[0] ? "Template_CFDI_32.html" : "Template_CFDI_40.html";
    for (int32_t doc : {id, ordinary})
        Sql("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) SELECT ModuleID, "
            "'Factura', '" + stampTemplate + "', 1 FROM docDocument WHERE DocumentID = " + std::to_string(doc) +
            " AND ModuleID NOT IN (SELECT ModuleID FROM engModulePrintFormat)");
    struct Printed {
        std::string qr;            // the QR picture's source
        std::string stampLines;    // the PDF's stamp lines, as a person reads them
        std::string pdfImages;     // the PDF's pictures: a QR's size, or a dot
    };
    auto printed = [&](int32_t doc) {
        Printed p;
        EXPECT_EQ(Fiscora("call CreateCFDPDF --ids " + std::to_string(doc) + Db()), 0) << output;
        const fs::path xml = Row(doc, false, "CFDFileXML");
        fs::path html = xml, pdf = xml;
        html.replace_extension(".html");
        pdf.replace_extension(".pdf");
        const std::string page = fs::exists(html) ? ReadFileBytes(html) : std::string();
        const std::size_t at = page.find("alt=\"C\xC3\xB3" "digo QR\"");
        const std::size_t src = at == std::string::npos ? at : page.rfind("src=\"", at);
        if (src != std::string::npos) p.qr = page.substr(src + 5, page.find('"', src + 5) - src - 5);
        p.pdfImages = RunShell("pdfimages -list '" + pdf.string() +
                               "' | tail -n +3 | awk '{print ($4 >= 100 ? \"picture\" : \"dot\")}'")
                          .output;
        const std::string text = RunShell("pdftotext -layout '" + pdf.string() + "' - 2>/dev/null").output;
        for (const char* label : {"Sello digital del CFDI", "Sello digital del SAT", "Certificado SAT",
                                  "Fecha de certificaci"})
            if (text.find(label) != std::string::npos) p.stampLines += std::string(label) + "\n";
        return p;
    };
    const Printed recovered = printed(id), answered = printed(ordinary);
    EXPECT_EQ(recovered.qr.rfind("data:image/png;base64,iVBOR", 0), 0u) << recovered.qr.substr(0, 40);
    EXPECT_EQ(answered.qr.rfind("data:image/png;base64,iVBOR", 0), 0u) << answered.qr.substr(0, 40);
    EXPECT_FALSE(answered.stampLines.empty());
    EXPECT_EQ(recovered.stampLines, answered.stampLines);
    EXPECT_FALSE(answered.pdfImages.empty());
    EXPECT_EQ(recovered.pdfImages, answered.pdfImages) << "the QR picture, not a broken one";
}

// While the service cannot be asked what it holds (its file service and its
// table copy fail), the document stays awaiting: nothing is sent, its line
// names what it awaits and the command that asks again; `fiscora awaiting`
// lists it, and `--ask` once the service answers finds the stamp and records
// it without a send; the next run finds it stamped.
TEST_P(ResendRoads, AServiceThatCannotBeAskedLeavesTheDocumentAwaitingAndSaysWhy) {
    const int32_t id = Id("A", "1002");
    const std::string first = SendAndLoseTheAnswer(id);
    ASSERT_FALSE(first.empty());

    sim::SimFault down;
    down.kind = sim::FaultKind::Http500;
    down.count = 1000;
    sim->Sim().SetFault("files", down);
    sim->Sim().SetFault("query", down);
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora(run), 1) << output;
    EXPECT_NE(output.find("fiscora awaiting --ask"), std::string::npos) << output;
    EXPECT_EQ(Row(id, false, "CFDStatusID"), "2") << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << "nothing is sent while the service is not asked";

    EXPECT_EQ(Fiscora("awaiting" + Service()), 1) << output;
    // Named as the host knows it, not by its id.
    EXPECT_NE(output.find("Factura A-1002: XML sellado enviado sin respuesta del servicio"), std::string::npos)
        << output;
    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 1) << output;
    EXPECT_NE(output.find("1 sigue en espera"), std::string::npos) << output;

    sim->Sim().ClearFaults();
    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 0) << output;
    EXPECT_NE(output.find(first), std::string::npos) << "the service's stamp is named\n" << output;
    EXPECT_EQ(Row(id, false, "CFDIFolioFiscal"), first) << output;
    EXPECT_EQ(Fiscora(run), 0) << output;
    EXPECT_EQ(Row(id, false, "CFDIFolioFiscal"), first) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests);
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_EQ(Fiscora("awaiting" + Service()), 0) << output;
}

// A document awaiting its answer whose row still holds an earlier run's
// reason, and a run of `awaiting --ask` that cannot record (the company's key
// is missing): the reason told is this run's, never the row's earlier one.
TEST_P(ResendRoads, AskingTellsThisRunsReasonNeverAnEarlierOne) {
    const int32_t id = Id("A", "1002");
    ASSERT_FALSE(SendAndLoseTheAnswer(id).empty());
    Sql("UPDATE docDocumentCFD SET CFDStatusError = 'La contraseña de la llave privada no es válida' WHERE "
        "DocumentID = " + std::to_string(id));
    Sql("UPDATE orgBusinessEntityCFD SET CSDFileKEY = '/nowhere/csd.key'");
    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 1) << output;
    EXPECT_EQ(output.find("contraseña"), std::string::npos) << output;
    EXPECT_NE(output.find("no se registr\xC3\xB3: Enviado al servicio sin respuesta"), std::string::npos) << output;
    EXPECT_EQ(Row(id, false, "CFDStatusID"), "2") << output;
}

// However many stamps the service lists under the document's id for the
// issuer (other hosts of the issuer number their documents too), the
// look-up reads each: the lost answer among them is found and recorded, and
// nothing is sent again.
TEST_P(ResendRoads, ALostAnswerAmongManyStampsUnderItsIdIsFound) {
    const int32_t id = Id("A", "1002");
    const std::string first = SendAndLoseTheAnswer(id);
    ASSERT_FALSE(first.empty());
    const auto own = sim->Sim().Store().FindByUuid(first);
    ASSERT_TRUE(own.has_value());
    ASSERT_FALSE(own->cfdSeal.empty());
    // Stamped after it, under the same id and issuer: the file by the id is
    // another's, and the list has more than twenty others.
    for (int i = 0; i < 25; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "0A0B0C0D-0000-4000-8000-%012d", i);
        sim::StoredStamp other = *own;
        other.record.uuid = uuid;
        other.record.sealHash = "otro-sello-" + std::to_string(i);
        other.cfdSeal = "OTRO" + std::to_string(i) + own->cfdSeal.substr(8);
        other.stampedXml = Replace(Replace(own->stampedXml, own->cfdSeal, other.cfdSeal), first, uuid);
        sim->Sim().Store().InsertStamp(other);
    }
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora(run), 0) << output;
    EXPECT_EQ(Row(id, false, "CFDIFolioFiscal"), first) << Row(id, false, "CFDStatusError") << "\n" << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << "nothing is sent again";
    EXPECT_EQ(Fiscora("awaiting" + Service()), 0) << output;
}

// Two documents whose answers were lost after the service stamped them:
// `awaiting --ask` records each stamp on its own document with its stamped
// file, sends nothing, and leaves nothing awaiting.
TEST_P(ResendRoads, AskingRecordsTheStampsTheServiceHolds) {
    const std::vector<int32_t> ids = {Id("A", "1002"), Id("B", "2003")};
    for (const int32_t id : ids) {
        Fault(sim::FaultKind::LostAfterStamp);
        Fiscora(std::string("stamp ") + GetParam() + "--ids " + std::to_string(id) + Service() + " --out " +
                out.string());
        EXPECT_EQ(Row(id, false, "CFDStatusID"), "2") << output;
    }
    const auto stamps = StampsByDocument();
    ASSERT_EQ(sim->Sim().Stamps().size(), 2u) << Log();
    EXPECT_EQ(Fiscora("awaiting" + Service()), 1) << output;
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];

    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 0) << output;
    EXPECT_NE(output.find("2 consultados: 2 registrados con el timbre del servicio, 0 liberados, 0 ya registrados, "
                          "0 siguen en espera"),
              std::string::npos)
        << output;
    for (const int32_t id : ids) {
        SCOPED_TRACE("document " + std::to_string(id));
        const auto stamp = stamps.find(std::to_string(id));
        ASSERT_TRUE(stamp != stamps.end());
        ASSERT_EQ(stamp->second.size(), 1u);
        const std::string uuid = stamp->second.front().uuid;
        EXPECT_NE(output.find("el servicio tiene su timbre UUID " + uuid + "; se registr\xC3\xB3, sin enviarlo de nuevo"),
                  std::string::npos)
            << output;
        EXPECT_EQ(Row(id, false, "CFDStatusID"), "3") << Row(id, false, "CFDStatusError");
        EXPECT_EQ(Row(id, false, "CFDIFolioFiscal"), uuid);
        EXPECT_FALSE(Row(id, false, "CFDISelloDigitalSAT").empty()) << "the stamp is recorded whole";
        const fs::path xml = Row(id, false, "CFDFileXML");
        ASSERT_TRUE(fs::is_regular_file(xml)) << xml;
        EXPECT_NE(ReadFileBytes(xml).find(uuid), std::string::npos) << xml;
    }
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << "nothing is sent again";
    EXPECT_EQ(sim->Sim().Stamps().size(), 2u);
    EXPECT_EQ(Fiscora("awaiting" + Service()), 0) << output;
    EXPECT_NE(output.find("Ning\xC3\xBAn documento espera respuesta del servicio."), std::string::npos) << output;
}

// The same on the host's other road and for a payment's receipt: the
// stamp the service holds is recorded on the record it stamps.
struct AskedRoad {
    const char* name;
    const char* version;  // the host's "CFDIAnexo20"
    bool payment;
};
void PrintTo(const AskedRoad& road, std::ostream* os) { *os << road.name; }

class AskedRoads : public OneOwner, public ::testing::WithParamInterface<AskedRoad> {};

TEST_P(AskedRoads, AskingRecordsTheStampTheServiceHoldsOnItsRecord) {
    const AskedRoad& road = GetParam();
    HostDemoPayments::ServeAs(*engine, road.version, road.version);
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    const int32_t id = road.payment ? 6881 : Id("A", "1002");
    Fault(sim::FaultKind::LostAfterStamp);
    Fiscora(std::string("stamp ") + (road.payment ? "--type 31 " : "") + "--ids " + std::to_string(id) + Service() +
            " --out " + out.string());
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u) << output;
    const std::string uuid = sim->Sim().Stamps().front().uuid;
    ASSERT_EQ(Row(id, road.payment, "CFDStatusID"), "2") << output;
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];

    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 0) << output;
    // A count of one agrees in the singular.
    EXPECT_NE(output.find("1 consultado: 1 registrado con el timbre del servicio, 0 liberados, 0 ya registrados, "
                          "0 siguen en espera"),
              std::string::npos)
        << output;
    EXPECT_EQ(Row(id, road.payment, "CFDStatusID"), "3") << Row(id, road.payment, "CFDStatusError");
    EXPECT_EQ(Row(id, road.payment, "CFDIFolioFiscal"), uuid);
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << "nothing is sent again";
    EXPECT_EQ(Fiscora("awaiting" + Service()), 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Roads, AskedRoads,
                         ::testing::Values(AskedRoad{"Receipt40", "4.0", true}, AskedRoad{"Invoice33", "3.3", false},
                                           AskedRoad{"Receipt33", "3.3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stamp `awaiting --ask` records comes with what a `stamp` run makes
// after any stamp: the XML, HTML and PDF beside each other, and the mail
// with the PDF sent (none left owed); on every road.
struct AskedFilesRoad {
    const char* name;
    const char* version;  // the host's "CFDIAnexo20"
    const char* stamp;    // `stamp` and its road's options
    const char* form;     // the record's module's print format
    bool payment;
};
void PrintTo(const AskedFilesRoad& road, std::ostream* os) { *os << road.name; }

class AskedFiles : public OneOwner, public ::testing::WithParamInterface<AskedFilesRoad> {};

TEST_P(AskedFiles, AskingMakesTheFilesAndTheMailTheStampRoadMakes) {
    const AskedFilesRoad& road = GetParam();
    HostDemoPayments::ServeAs(*engine, road.version, road.version);
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    const int32_t id = road.payment ? 6881 : Id("A", "1002");
    Sql(std::string("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) SELECT "
                    "ModuleID, 'Formato', '") +
        road.form + "', 1 FROM " +
        (road.payment ? "docFinancialOperation WHERE FinancialOperationID = " : "docDocument WHERE DocumentID = ") +
        std::to_string(id));
    Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailPDF = 1");
    SmtpTestServer smtp;
    engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(smtp.Port())));
    Fault(sim::FaultKind::LostAfterStamp);
    Fiscora(std::string(road.stamp) + " --ids " + std::to_string(id) + Service() + " --out " + out.string());
    ASSERT_EQ(Row(id, road.payment, "CFDStatusID"), "2") << output;
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u) << output;
    const std::string uuid = sim->Sim().Stamps().front().uuid;

    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 0) << output;
    EXPECT_NE(output.find("se registr\xC3\xB3, sin enviarlo de nuevo\n"), std::string::npos) << output;
    ASSERT_EQ(Row(id, road.payment, "CFDIFolioFiscal"), uuid) << Row(id, road.payment, "CFDStatusError");
    const fs::path xml = Row(id, road.payment, "CFDFileXML");
    ASSERT_TRUE(fs::is_regular_file(xml)) << xml;
    for (const char* ending : {".html", ".pdf"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(xml).replace_extension(ending))) << ending << "\n" << output;
    EXPECT_EQ(Row(id, road.payment, "CFDMailPending"), "");
    ASSERT_EQ(smtp.Messages().size(), 1u) << output;
    EXPECT_NE(smtp.Messages()[0].data.find(fs::path(xml).replace_extension(".pdf").filename().string()),
              std::string::npos);
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("No hay correos pendientes."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AskedFiles,
    ::testing::Values(AskedFilesRoad{"Invoice40", "4.0", "stamp", "Template_CFDI_40.html", false},
                      AskedFilesRoad{"Receipt33", "3.3", "stamp --type 31", "Template_Pago_10.html", true},
                      AskedFilesRoad{"Invoice32", "4.0", "stamp --cfdi 3.2", "Template_CFDI_32.html", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer lost after the service stamped the text: the document awaits
// the service's word on every road and every form says so: its row is no
// done row, its line names the command that asks, and the count tells it
// apart from a failure.
class LostAnswerRoads : public ResendRoads {};

TEST_P(LostAnswerRoads, ALostAnswerIsToldAndCountedAsAwaiting) {
    const int32_t id = Id("A", "1002");
    ASSERT_FALSE(SendAndLoseTheAnswer(id).empty());
    EXPECT_NE(output.find("EXIT:1"), std::string::npos) << output;
    EXPECT_EQ(output.find("HECHO"), std::string::npos) << output;
    EXPECT_NE(output.find("Factura A-1002: Enviado al servicio sin respuesta"), std::string::npos) << output;
    EXPECT_NE(output.find("fiscora awaiting --ask"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error al llamar el Webservice de timbrado\n"), std::string::npos) << output;
    // Its row on the table says it awaits, as the count does: no ERROR.
    if (std::string(GetParam()) != "--silent ") {
        bool row = false;
        for (const std::string& line : Split(output, "\n"))
            row = row || (line.rfind("Factura A-1002  ", 0) == 0 && line.find("  ESPERA  ") != std::string::npos &&
                          line.find("Enviado al servicio sin respuesta") != std::string::npos);
        EXPECT_TRUE(row) << output;
        EXPECT_EQ(output.find("  ERROR  "), std::string::npos) << output;
    }
    EXPECT_NE(output.find("\n0 timbrados, 0 no timbrados, 1 espera respuesta del servicio (fiscora awaiting --ask)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(Row(id, false, "CFDStatusID"), "2") << output;
}

INSTANTIATE_TEST_SUITE_P(Roads, LostAnswerRoads, ::testing::Values("", "--silent ", "--cfdi 3.2 "),
                         [](const auto& info) {
                             const std::string road = info.param;
                             return road.empty() ? std::string("Cfdi40") : road == "--silent " ? "Silent40" : "Cfdi32";
                         });

// A ready 3.2 XML given for a document whose earlier text awaits the
// service's answer: neither text is sent in the other's place; the line says
// what the document awaits and which command asks, and the exit code says
// it was not stamped.
class ReadyXmlRoad : public ResendRoads {};

TEST_P(ReadyXmlRoad, AReadyXmlOverADocumentAwaitingAnEarlierTextIsRefusedSaying) {
    const int32_t id = Id("A", "1002");
    ASSERT_FALSE(SendAndLoseTheAnswer(id).empty());
    sim::SimFault down;
    down.kind = sim::FaultKind::Http500;
    down.count = 1000;
    sim->Sim().SetFault("files", down);
    sim->Sim().SetFault("query", down);
    const fs::path ready = temp->path() / "ready.xml";
    WriteFileBytes(ready.string(), Row(id, false, "CFDFileXML"));
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --xml " + ready.string() + " --id " + std::to_string(id) + Service() +
                      " --out " + out.string()),
              1)
        << output;
    EXPECT_NE(output.find("no se envi\xC3\xB3 el archivo"), std::string::npos) << output;
    EXPECT_NE(output.find("fiscora awaiting --ask"), std::string::npos) << output;
    EXPECT_EQ(output.find("HECHO"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests);
}

// The 3.2 batch meets a document that awaits the answer to its text before
// it runs its checks: though the host's data changed so that the checks
// would refuse it now, the text sent goes again and its stamp is recorded.
TEST_P(ResendRoads, ChecksThatWouldRefuseDoNotTouchATextAwaitingItsAnswer) {
    const int32_t id = Id("A", "1002");
    const std::string first = SendAndLoseTheAnswer(id);
    ASSERT_FALSE(first.empty());

    // The document's lines are gone: its checks refuse it ("El CFDI no tiene partidas").
    Sql("CREATE TABLE keptItems AS SELECT * FROM docDocumentItem WHERE DocumentID = " + std::to_string(id));
    Sql("DELETE FROM docDocumentItem WHERE DocumentID = " + std::to_string(id));
    Fiscora(run);
    Sql("INSERT INTO docDocumentItem SELECT * FROM keptItems");
    EXPECT_NE(Row(id, false, "CFDStatusID"), "-1") << output;

    Fiscora(run);
    EXPECT_EQ(Row(id, false, "CFDStatusID"), "3") << Row(id, false, "CFDStatusError") << "\n" << output;
    EXPECT_EQ(Row(id, false, "CFDIFolioFiscal"), first);
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u) << "a second stamp of the document";
}

INSTANTIATE_TEST_SUITE_P(Roads, ResendRoads, ::testing::Values("", "--cfdi 3.2 "),
                         [](const auto& info) { return *info.param ? std::string("Cfdi32") : std::string("Cfdi40"); });
// A ready XML is a 3.2 road.
INSTANTIATE_TEST_SUITE_P(Roads, ReadyXmlRoad, ::testing::Values("--cfdi 3.2 "),
                         [](const auto&) { return std::string("Cfdi32"); });

// What one run said: its exit code, its count line's stamped and not
// stamped, its table rows (label and outcome word) and its stamped lines.
struct RunSaid {
    int exit = -1;
    long stamped = -1, notStamped = -1;
    long held = 0, awaiting = 0;  // the count's parts "en proceso en otra ejecución", "espera(n) respuesta"
    std::vector<std::pair<std::string, std::string>> rows;  // label, "HECHO"/"ERROR"/...
    long rowsStamped = 0;                                   // rows whose message is "Timbrado"
    long linesStamped = 0;                                  // silent lines "...: Timbrado"
    bool foundNothing = false;                              // "Nada que timbrar.": nothing left when it looked
    std::string log;
};

RunSaid ReadRunLog(const std::string& log, int exit) {
    RunSaid said;
    said.exit = exit;
    said.log = log;
    bool table = false;
    for (const std::string& line : Split(log, "\n")) {
        if (line.rfind("------", 0) == 0) {
            table = true;
            continue;
        }
        if (line == "Nada que timbrar.") {
            said.foundNothing = true;
            said.stamped = said.notStamped = 0;
            continue;
        }
        const std::size_t counted = line.find(" no timbrado");
        if (counted != std::string::npos && line.find(" timbrado") < counted && std::isdigit(line[0])) {
            said.stamped = std::atol(line.c_str());
            const std::size_t start = line.rfind(", ", counted);
            said.notStamped = std::atol(line.c_str() + (start == std::string::npos ? 0 : start + 2));
            for (const std::string& part : Split(line, ", ")) {
                if (part.find(" en proceso en otra ejecuci\xC3\xB3n") != std::string::npos) said.held = std::atol(part.c_str());
                if (part.find(" respuesta del servicio") != std::string::npos) said.awaiting = std::atol(part.c_str());
            }
            table = false;
            continue;
        }
        if (table) {
            for (const char* word : {"  HECHO  ", "  ERROR  ", "  CONFIRMAR  ", "  ESPERA  ", "  EN PROCESO  "}) {
                const std::size_t at = line.find(word);
                if (at == std::string::npos) continue;
                said.rows.emplace_back(Trim(line.substr(0, at)), Trim(word));
                if (Trim(word) == "HECHO" && Trim(line.substr(at + std::string(word).size())).rfind("Timbrado", 0) == 0)
                    ++said.rowsStamped;
                break;
            }
        } else if (line.size() > 10 && line.compare(line.size() - 10, 10, ": Timbrado") == 0) {
            ++said.linesStamped;
        }
    }
    return said;
}

// Five runs at once over the same eight invoices, windowed and silent, by
// their ids and as all that is pending: each run counts what its own rows
// and lines show (a document another run stamped meanwhile is "ya estaba
// timbrado" to it, never its own stamp nor a failure), a run whose rows are
// all done exits 0, a run over all that is pending may find nothing left
// (the others took every document first), and the stamps the runs count add
// up to those the service made. Three rounds, each on a fresh host.
class CountedAsShown : public OneOwner, public ::testing::WithParamInterface<int> {};

TEST_P(CountedAsShown, FiveRunsAtOnceCountWhatTheirRowsShow) {
    std::vector<int32_t> invoices;
    {
        auto dl = engine->DataLayer();
        auto rs = dl->GetRecordset(
            "SELECT DocumentID FROM docDocument d WHERE DocumentTypeID = 5 AND CancelledOn IS NULL AND NOT EXISTS "
            "(SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = d.DocumentID AND c.CFDStatusID = 3) ORDER BY "
            "DocumentID LIMIT 8");
        for (; !rs->Eof(); rs->MoveNext()) invoices.push_back(CLng(rs->Value("DocumentID")));
        dl->Dispose(rs);
    }
    ASSERT_EQ(invoices.size(), 8u);
    std::string all, lastFour;
    for (std::size_t i = 0; i < invoices.size(); ++i) {
        all += (all.empty() ? "" : ",") + std::to_string(invoices[i]);
        if (i >= 4) lastFour += (lastFour.empty() ? "" : ",") + std::to_string(invoices[i]);
    }
    // Nothing else is pending: --all-pending takes the same eight.
    Sql("UPDATE docDocument SET CancelledOn = datetime('now', 'localtime') WHERE DocumentID NOT IN (" + all +
        ") AND CancelledOn IS NULL AND NOT EXISTS (SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = "
        "docDocument.DocumentID AND c.CFDStatusID = 3)");
    Sql("UPDATE docFinancialOperation SET CancelledOn = datetime('now', 'localtime') WHERE CancelledOn IS NULL");
    HoldRequests(150);
    // The run over four starts first and the others just after it, so that
    // they meet its documents held, then stamped (a document stamped by
    // another run since a run loaded it is what this case is about).
    const std::vector<std::string> runs = {"--ids " + lastFour, "--ids " + all, "--ids " + all + " --silent",
                                           "--all-pending", "--all-pending --silent"};
    std::string started;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string log = (temp->path() / ("run" + std::to_string(i) + ".log")).string();
        started += "( sleep 0." + std::to_string(i > 0 ? 1 + i : 0) + "; FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " stamp " + runs[i] +
                   Service() + " --out " + out.string() + " </dev/null >" + log + " 2>&1; echo $? >" + log +
                   ".exit ) & ";
    }
    output = TmuxSession::Shell(started + "wait; echo DONE");
    ASSERT_NE(output.find("DONE"), std::string::npos) << output;

    long counted = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i]);
        const fs::path log = temp->path() / ("run" + std::to_string(i) + ".log");
        const RunSaid said = ReadRunLog(ReadFileBytes(log.string()),
                                        std::atoi(ReadFileBytes(log.string() + ".exit").c_str()));
        // A run over all that is pending may find the others took every
        // document before it looked: nothing to do is a right end, not a
        // count it owes.
        if (said.foundNothing) {
            EXPECT_NE(runs[i].find("--all-pending"), std::string::npos) << said.log;
            EXPECT_EQ(said.exit, 0) << said.log;
            continue;
        }
        ASSERT_GE(said.stamped, 0) << said.log;
        counted += said.stamped;
        if (runs[i].find("--silent") != std::string::npos) {
            EXPECT_EQ(said.linesStamped, said.stamped) << said.log;
            continue;
        }
        long notDone = 0;
        std::map<std::string, long> rowsSaying;
        for (const auto& row : said.rows) {
            notDone += row.second == "HECHO" ? 0 : 1;
            ++rowsSaying[row.second];
        }
        // Each part of the count is the rows that say it.
        EXPECT_EQ(said.notStamped, rowsSaying["ERROR"]) << said.log;
        EXPECT_EQ(said.held, rowsSaying["EN PROCESO"]) << said.log;
        EXPECT_EQ(said.awaiting, rowsSaying["ESPERA"]) << said.log;
        EXPECT_EQ(said.rowsStamped, said.stamped) << said.log;
        if (notDone == 0) {
            EXPECT_EQ(said.exit, 0) << said.log;
        }
        EXPECT_EQ(said.log.find(kAlreadyStampedError), std::string::npos) << said.log;
    }
    EXPECT_EQ(counted, static_cast<long>(sim->Sim().Stamps().size()));
    for (const int32_t id : invoices) EXPECT_EQ(Row(id, false, "CFDStatusID"), "3") << id;
}

INSTANTIATE_TEST_SUITE_P(Rounds, CountedAsShown, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return "Round" + std::to_string(info.param); });

class OneReceipt : public OneOwner, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        OneOwner::SetUp();
        if (IsSkipped()) return;
        HostDemoPayments::ServeAs(*engine, GetParam(), "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    }
    std::string Args(const std::string& ids, bool oneReceipt, const std::string& db = "") {
        return "stamp --type 31 --ids " + ids + (oneReceipt ? " --one-receipt" : "") + " --db " +
               (db.empty() ? demo.databasePath : db) + " --service " + sim->BaseUrl() + " --out " + out.string();
    }
};

// Overlapping selections at once: 6882 in two receipts and alone. One of
// them is stamped; the others leave 6882 to it, so no payment is in two live
// receipts and each stamp made is recorded on the payments it covers.
TEST_P(OneReceipt, OverlappingRunsPutNoPaymentIntoTwoReceipts) {
    HoldRequests(300);
    AtOnce({Args("6881,6882", true), Args("6882,6812", true), Args("6882", false)});
    const auto stamps = sim->Sim().Stamps();
    ASSERT_EQ(stamps.size(), 1u) << "6882 is in " << stamps.size() << " receipts\n" << Log();
    EXPECT_EQ(Row(6882, true, "CFDIFolioFiscal"), stamps.front().uuid) << Log();
    for (const int32_t payment : {6881, 6812}) {
        const std::string uuid = Row(payment, true, "CFDIFolioFiscal");
        EXPECT_TRUE(uuid.empty() || uuid == stamps.front().uuid) << payment;
    }
}

// A copied company: a second host database sends the very receipt the first
// had stamped. The service answers it with the stamp it made for the first;
// this host never sent that text before, so the stamp is not its own and is
// not recorded here.
TEST_P(OneReceipt, AnIdenticalReceiptOfAnotherHostIsNotTakenAsThisHostsOwn) {
    // The company's folder copied whole, its database copied consistently.
    const fs::path folder = temp->path() / "copied";
    fs::copy(demo.hostFolder, folder, fs::copy_options::recursive);
    const fs::path copy = folder / fs::path(demo.databasePath).filename();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix);
    SqliteConnection::Open(demo.databasePath)->Run("VACUUM INTO '" + copy.string() + "'");
    // Both receipts are sealed in one second: their seals are one.
    AtOnce({Args("6881,6882", true), Args("6881,6882", true, copy.string())});
    const auto stamps = sim->Sim().Stamps();
    const std::string here = Row(6881, true, "CFDIFolioFiscal");
    const std::string there = Str(SqliteConnection::Open(copy.string())
                                      ->Scalar("SELECT IFNULL(CFDIFolioFiscal, '') FROM docDocumentCFD WHERE "
                                               "FinancialOperationID = 6881"));
    // Each stamp is recorded by the host that made it, never by both.
    EXPECT_FALSE(!here.empty() && here == there) << "both hosts recorded " << here << "\n" << Log();
    if (stamps.size() == 1) {
        EXPECT_TRUE(here.empty() != there.empty()) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, OneReceipt, ::testing::Values("4.0", "3.3"),
                         [](const auto& info) { return std::string(info.param) == "3.3" ? "Cfdi33" : "Cfdi40"; });

} // namespace
} // namespace fiscora::test
