// A record's rows in docDocumentCFD name the one row its stamp goes on, on
// every road and kind: rows that name none (two rows of its key, another
// record's row under its id, a stamped row beside a pending one) refuse the
// record before anything is sealed or sent, its line naming the rows, and the
// run leaves every row as it found it. A pending row of another version takes
// the version stamped, so the CFDI is cancelled down its own road.
#include "tests/cli/CliFixture.h"

#include "core/stamp/StampClaim.h"
#include "host/HostDemoPayments.h"
#include "sim/SimCancellation.h"
#include "sim/SimFaults.h"
#include "sim/SimStore.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

enum class Kind { Invoice, Payroll, ReadyXml, Payment, OneReceipt };

struct RowsRoad {
    const char* name;
    const char* hostVersion;     // the host's "CFDIAnexo20"
    const char* stampedVersion;  // the version the road stamps in
    const char* stamp;           // the command without its selection
    Kind kind;
    const char* cancel;  // the cancellation on the stamped version's own road ("" none here)
};

void PrintTo(const RowsRoad& road, std::ostream* os) { *os << road.name; }

class HostRows : public CliCommand, public ::testing::WithParamInterface<RowsRoad> {
protected:
    void SetUp() override {
        CliCommand::SetUp();
        if (IsSkipped()) return;
        const RowsRoad& road = GetParam();
        engine->SaveDefaultValue("CFDIAnexo20", Variant(road.hostVersion));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(road.hostVersion));
        if (Payments()) {
            HostDemoPayments::ServeAs(*engine, road.hostVersion, "4.0");
            Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        }
    }
    bool Payments() const { return GetParam().kind == Kind::Payment || GetParam().kind == Kind::OneReceipt; }
    // The record whose rows the cases set: for one receipt, the payment it
    // covers after the first (the receipt is made on the first).
    int32_t Record() {
        switch (GetParam().kind) {
        case Kind::Payroll: return payroll.at("N-1");
        case Kind::Payment: return 6881;
        case Kind::OneReceipt: return 6882;
        default:
            return std::string(GetParam().stampedVersion) == "4.0"   ? Id("A", "1003")
                   : std::string(GetParam().stampedVersion) == "3.3" ? Id("B", "2003")
                                                                      : Id("A", "1002");
        }
    }
    std::string Key() const { return Payments() ? "FinancialOperationID" : "DocumentID"; }
    // The road's command over the record.
    std::string Run() {
        const RowsRoad& road = GetParam();
        const std::string id = std::to_string(Record());
        std::string selection = " --ids " + id;
        if (road.kind == Kind::OneReceipt) selection = " --ids 6881," + id;
        if (road.kind == Kind::ReadyXml) {
            const fs::path ready = temp->path() / "ready32.xml";
            if (!fs::exists(ready)) {
                const int16_t type = static_cast<int16_t>(
                    CLng(engine->DLookup("DocumentTypeID", "docDocument", "DocumentID=" + id)));
                WriteFileBytes(ready, Ready32Xml(type, Record()));
            }
            selection = " --xml " + ready.string() + " --id " + id;
        }
        return std::string(road.stamp) + selection + Service() + " --out " + out.string();
    }
    // Every row of docDocumentCFD, every column, NULL told from "".
    std::string Dump() {
        std::string dump;
        auto dl = engine->DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD ORDER BY DocumentCFDID");
        for (; !rs->Eof(); rs->MoveNext()) {
            for (const auto& f : rs->GetFields()->All()) {
                const Variant v = f->Value();
                dump += f->Name() + "=" + (v.IsNull() ? std::string("NULL") : "'" + Str(v) + "'") + " ";
            }
            dump += "\n";
        }
        dl->Dispose(rs);
        return dump;
    }
    std::vector<std::string> RowIds() {
        std::vector<std::string> ids;
        auto dl = engine->DataLayer();
        auto rs = dl->GetRecordset("SELECT DocumentCFDID FROM docDocumentCFD WHERE " + Key() + " = " +
                                   std::to_string(Record()) + " ORDER BY DocumentCFDID");
        for (; !rs->Eof(); rs->MoveNext()) ids.push_back(Str(rs->Value("DocumentCFDID")));
        dl->Dispose(rs);
        return ids;
    }
    // One row of the record's key as a case sets it: its version, status,
    // UUID, and the other key it carries (0: the record's own row).
    struct RowSpec {
        std::string version;
        int status = 0;
        std::string uuid;
        int32_t other = 0;
    };
    // The record's rows: the first is its own row as the host keeps it (the
    // columns its loader reads stay), set as `rows` says; the others added.
    void SetRows(const std::vector<RowSpec>& rows) {
        const std::string key = std::to_string(Record());
        if (own_.empty()) {
            own_ = Str(engine->DLookup("MIN(DocumentCFDID)", "docDocumentCFD", Key() + "=" + key));
            if (own_.empty()) {
                Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID) VALUES (" +
                    std::string(Payments() ? "0, " + key : key + ", 0") + ")");
                own_ = Str(engine->DLookup("MAX(DocumentCFDID)", "docDocumentCFD", Key() + "=" + key));
            }
        }
        Sql("DELETE FROM docDocumentCFD WHERE " + Key() + " = " + key + " AND DocumentCFDID <> " + own_);
        bool first = true;
        for (const RowSpec& r : rows) {
            const std::string documentId = Payments() ? std::to_string(r.other) : key;
            const std::string operationId = Payments() ? key : std::to_string(r.other);
            const std::string uuid = r.uuid.empty() ? std::string("NULL") : "'" + r.uuid + "'";
            if (first)
                Sql("UPDATE docDocumentCFD SET DocumentID = " + documentId + ", FinancialOperationID = " + operationId +
                    ", Anexo20Ver = '" + r.version + "', CFDStatusID = " + std::to_string(r.status) +
                    ", CFDIFolioFiscal = " + uuid + ", CFDStatusError = NULL WHERE DocumentCFDID = " + own_);
            else
                Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, Anexo20Ver, CFDStatusID, "
                    "CFDIFolioFiscal) VALUES (" + documentId + ", " + operationId + ", '" + r.version + "', " +
                    std::to_string(r.status) + ", " + uuid + ")");
            first = false;
        }
    }
    std::string own_;  // the record's own row (DocumentCFDID)
    std::string Cfd(const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD",
                                   Key() + "=" + std::to_string(Record()) +
                                       (Payments() ? " AND DocumentID = 0" : " AND FinancialOperationID = 0")));
    }
};

// Each case's rows refuse the record before anything is sealed or sent: the
// run ends with 1, the record's line names every row, never "stamped before",
// and docDocumentCFD is byte for byte as it was (a payment's row is never
// re-keyed to the document, nor a row's version or state written). Once one
// row of its own is left, the same road stamps the record once.
TEST_P(HostRows, RowsThatNameNoOneRowAreRefusedAndLeftAsTheyStand) {
    const RowsRoad& road = GetParam();
    const std::string stamped = "5D1A0C2E-0B1B-4C3D-8E4F-A0B1C2D3E4F5";
    const bool payments = Payments();
    const std::string name = (payments ? StampKey::Of(0, Record()) : StampKey::Of(Record(), 0)).Name();
    const struct {
        const char* name;
        std::vector<RowSpec> rows;
        bool applies;
    } cases[] = {
        {"two pending rows of its key", {{"4.0", 0, "", 0}, {"3.3", -1, "", 0}}, true},
        {"a stamped row beside a pending one", {{"4.0", 3, stamped, 0}, {"3.3", 0, "", 0}}, true},
        {"a pending row beside a stamped one", {{"4.0", 0, "", 0}, {"3.3", 3, stamped, 0}}, true},
        // A payment's rows: its own and one carrying the document it pays.
        {"a row carrying the document paid beside its own", {{"4.0", 0, "", 0}, {"4.0", 0, "", Id("A", "1002")}}, payments},
        // A document's only row is a payment's (FinancialOperationID 6892):
        // pending, or stamped (the document was never stamped).
        {"a payment's pending row as its only row", {{"4.0", 0, "", 6892}}, !payments},
        {"a payment's stamped row as its only row", {{"4.0", 3, stamped, 6892}}, !payments},
    };
    for (const auto& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.name);
        SetRows(c.rows);
        const std::vector<std::string> ids = RowIds();
        ASSERT_EQ(ids.size(), c.rows.size());
        const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
        const std::string before = Dump();
        EXPECT_EQ(Fiscora(Run()), 1) << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << output;
        for (const auto& id : ids) EXPECT_NE(output.find("DocumentCFDID " + id + ":"), std::string::npos) << output;
        // Told under the record's own name (a receipt's payment under its own).
        EXPECT_NE(output.find("fiscora: " + name + ": Sus filas de docDocumentCFD"), std::string::npos) << output;
        EXPECT_NE(output.find("no se sell\xC3\xB3 ni se envi\xC3\xB3 nada"), std::string::npos) << output;
        EXPECT_EQ(output.find("ya fue timbrado"), std::string::npos) << output;
        EXPECT_EQ(output.find("ya estaba timbrado"), std::string::npos) << output;
        EXPECT_EQ(Dump(), before) << output;
    }
    // One row of its own left: stamped once, recorded on it.
    SetRows({{road.stampedVersion, 0, "", 0}});
    EXPECT_EQ(Fiscora(Run()), 0) << output;
    EXPECT_EQ(Cfd("CFDStatusID"), "3") << output;
    EXPECT_EQ(RowIds().size(), 1u) << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u) << output;
}

// A pending row of another version (the host's leftover of an earlier
// setting) takes the version the road stamps as the stamp is recorded, so
// the row says the version of the CFDI it holds, and the cancellation on
// that version's own road takes it (refused with exit 2 as "timbrada en CFDI
// ..." when the row kept the other version).
TEST_P(HostRows, APendingRowOfAnotherVersionTakesTheVersionStamped) {
    const RowsRoad& road = GetParam();
    const std::string version = road.stampedVersion;
    SetRows({{version == "4.0" ? "3.3" : "4.0", 0, "", 0}});
    ASSERT_EQ(Fiscora(Run()), 0) << output;
    EXPECT_EQ(Cfd("CFDStatusID"), "3");
    EXPECT_EQ(Cfd("Anexo20Ver"), version);
    if (*road.cancel == '\0') return;
    const std::string uuid = Cfd("CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    EXPECT_EQ(Fiscora(std::string(road.cancel) + " --ids " + std::to_string(Record()) + Service()), 0) << output;
    EXPECT_EQ(output.find("timbrada en CFDI"), std::string::npos) << output;
    EXPECT_EQ(Cfd("CFDCancelledStatusID"), "3") << output;
    EXPECT_EQ(Cfd("Anexo20Ver"), version);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, HostRows,
    ::testing::Values(RowsRoad{"Invoice40", "4.0", "4.0", "stamp", Kind::Invoice, "cancel --reason 02"},
                      RowsRoad{"Silent40", "4.0", "4.0", "stamp --silent", Kind::Invoice, "cancel --reason 02"},
                      RowsRoad{"Invoice33", "3.3", "3.3", "stamp", Kind::Invoice, "cancel --cfdi 3.3 --reason 02"},
                      RowsRoad{"Silent33", "3.3", "3.3", "stamp --silent", Kind::Invoice,
                               "cancel --cfdi 3.3 --reason 02"},
                      RowsRoad{"Invoice32", "4.0", "3.2", "stamp --cfdi 3.2", Kind::Invoice, "cancel --cfdi 3.2"},
                      RowsRoad{"ReadyXml32", "4.0", "3.2", "stamp --cfdi 3.2", Kind::ReadyXml, "cancel --cfdi 3.2"},
                      RowsRoad{"Payroll32", "4.0", "3.2", "stamp --cfdi 3.2 --type 11", Kind::Payroll, ""},
                      RowsRoad{"Payments40", "4.0", "4.0", "stamp --type 31", Kind::Payment, ""},
                      RowsRoad{"SilentPayments40", "4.0", "4.0", "stamp --silent --type 31", Kind::Payment, ""},
                      RowsRoad{"Payments33", "3.3", "3.3", "stamp --type 31", Kind::Payment, ""},
                      RowsRoad{"OneReceipt40", "4.0", "4.0", "stamp --type 31 --one-receipt", Kind::OneReceipt,
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows doubled while a document awaits the answer to its text: `awaiting
// --ask` tells the rows as why the stamp the service holds is not recorded
// (not a lost answer), sends nothing, and leaves the rows as they stand.
TEST_F(CliCommand, AnAwaitedDocumentWhoseRowsBecameDoubleIsToldByItsRows) {
    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    const int32_t id = Id("A", "1003");
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("TIMBRAR", lost);
    Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string());
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u) << output;
    sim->Sim().ClearFaults();
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, Anexo20Ver) VALUES (" + std::to_string(id) +
        ", 0, '3.3')");
    const std::string added = Str(engine->DLookup("MAX(DocumentCFDID)", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    const std::string own = Str(engine->DLookup("MIN(DocumentCFDID)", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    const long sends = sim->Sim().Counters()["requests.TIMBRAR"];
    const std::string before = Str(engine->DLookup("CFDStatusID || '|' || COALESCE(CFDStatusError, 'NULL')", "docDocumentCFD",
                                                   "DocumentCFDID=" + own));
    EXPECT_EQ(Fiscora("awaiting --ask" + Service()), 1) << output;
    EXPECT_NE(output.find("DocumentCFDID " + own + ":"), std::string::npos) << output;
    EXPECT_NE(output.find("DocumentCFDID " + added + ":"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], sends) << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u) << output;
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID || '|' || COALESCE(CFDStatusError, 'NULL')", "docDocumentCFD",
                                  "DocumentCFDID=" + own)),
              before);
}

}  // namespace
}  // namespace fiscora::test
