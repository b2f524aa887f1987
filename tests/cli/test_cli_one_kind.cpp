// `stamp --all-pending --type N` takes the pending records of that one kind
// on every version's road: the service is sent nothing of another kind (no
// invoice on a payments' run, no payment on an invoices' run), and the
// other kinds' rows stay as they were.
#include "tests/cli/CliFixture.h"

#include "host/HostDemoPayments.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

struct OneKindRoad {
    const char* name;
    const char* version;  // the host's "CFDIAnexo20"; "3.2" runs `stamp --cfdi 3.2`
    int type;             // --type
};
void PrintTo(const OneKindRoad& k, std::ostream* os) { *os << k.name; }

class AllPendingOfOneKind : public CliCommand, public ::testing::WithParamInterface<OneKindRoad> {
protected:
    // Each record's row as the run may change it, by kind: a record sent to
    // the service leaves its status (2 while out, then 3 or -1) and its text.
    std::map<int, std::map<std::string, std::string>> RowsByKind() {
        std::map<int, std::map<std::string, std::string>> rows;
        auto dl = engine->DataLayer();
        auto rs = dl->GetRecordset(
            "SELECT d.DocumentTypeID AS Kind, 'ID' || d.DocumentID AS Name, COALESCE(c.CFDStatusID, '') || '|' || "
            "COALESCE(c.CFDIFolioFiscal, '') || '|' || COALESCE(length(c.CFDFileXML), '') AS Row FROM docDocument d "
            "LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0 UNION ALL "
            "SELECT 31, 'FO' || o.FinancialOperationID, COALESCE(c.CFDStatusID, '') || '|' || "
            "COALESCE(c.CFDIFolioFiscal, '') || '|' || COALESCE(length(c.CFDFileXML), '') FROM docFinancialOperation o "
            "LEFT JOIN docDocumentCFD c ON c.FinancialOperationID = o.FinancialOperationID AND c.DocumentID = 0");
        for (; !rs->Eof(); rs->MoveNext())
            rows[CLng(rs->Value("Kind"))][Str(rs->Value("Name"))] = Str(rs->Value("Row"));
        dl->Dispose(rs);
        return rows;
    }
    // The kind of the record whose row holds `uuid` (31 for a payment's
    // receipt); 0 when no row holds it.
    int KindOfStamp(const std::string& uuid) {
        const std::string where = "CFDIFolioFiscal = '" + uuid + "'";
        const int32_t payment = CLng(engine->DLookup("FinancialOperationID", "docDocumentCFD", where));
        if (payment > 0) return kPayments;
        const int32_t document = CLng(engine->DLookup("DocumentID", "docDocumentCFD", where));
        if (document <= 0) return 0;
        return CLng(engine->DLookup("DocumentTypeID", "docDocument", "DocumentID=" + std::to_string(document)));
    }
    static constexpr int kPayments = 31;
};

TEST_P(AllPendingOfOneKind, TakesThatKindAloneAndSendsNothingElse) {
    const OneKindRoad& k = GetParam();
    const bool v32 = std::string(k.version) == "3.2";
    if (!v32) {
        // The demo's payments wait for their receipts on this road.
        HostDemoPayments::ServeAs(*engine, k.version, k.version);
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    }
    const auto before = RowsByKind();
    ASSERT_GT(before.count(k.type), 0u) << "the demo has records of kind " << k.type;
    Fiscora(std::string("stamp ") + (v32 ? "--cfdi 3.2 " : "") + "--all-pending --type " + std::to_string(k.type) +
            Service() + " --out " + out.string());
    const auto after = RowsByKind();

    // Something of the kind was stamped, and every stamp the service made
    // is recorded on a record of that kind.
    const auto stamps = sim->Sim().Stamps();
    EXPECT_FALSE(stamps.empty()) << output;
    for (const auto& st : stamps) EXPECT_EQ(KindOfStamp(st.uuid), k.type) << st.uuid << "\n" << output;
    // Nothing of another kind went to the service: its rows are as they were.
    for (const auto& [kind, rows] : before) {
        if (kind == k.type) continue;
        SCOPED_TRACE("kind " + std::to_string(kind));
        const auto now = after.find(kind);
        ASSERT_TRUE(now != after.end());
        for (const auto& [name, row] : rows) EXPECT_EQ(now->second.at(name), row) << name << "\n" << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, AllPendingOfOneKind,
                         ::testing::Values(OneKindRoad{"Payments40", "4.0", 31}, OneKindRoad{"Invoices40", "4.0", 5},
                                           OneKindRoad{"CreditNotes40", "4.0", 6},
                                           OneKindRoad{"Transfers40", "4.0", 44},
                                           OneKindRoad{"Payments33", "3.3", 31}, OneKindRoad{"Invoices33", "3.3", 5},
                                           OneKindRoad{"CreditNotes33", "3.3", 6},
                                           OneKindRoad{"Invoices32", "3.2", 5}, OneKindRoad{"CreditNotes32", "3.2", 6},
                                           OneKindRoad{"Payroll32", "3.2", 11}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fiscora::test
