// The demo's own documents through the whole cancellation road: stamped by
// the entry class, cancelled the way `fiscora cancel` does it, and refreshed
// the way `fiscora status` does it.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "platform/runtime/Files.h"

#include <filesystem>

namespace fiscora::test {
namespace {

class DemoCancellation : public CancelWorkflow {
protected:
    // The Total attribute of the CFDI stamped for a document.
    std::string StampedTotal(int32_t doc) {
        const std::string xml = ReadFileBytes(std::filesystem::path(Cfd(doc, "CFDFileXML")));
        const std::string key = " Total=\"";
        const size_t at = xml.find(key);
        if (at == std::string::npos) return {};
        const size_t from = at + key.size();
        return xml.substr(from, xml.find('"', from) - from);
    }
    // What `fiscora cancel --ids ... --reason ...` runs on the entry class.
    void CancelAsTheCommand(const std::string& ids, const std::string& reason) {
        main->HostSetUp();
        main->SoftwareType(10);
        main->CFDiCancellationReasonID = reason;
        main->AllIDs = ids;
        main->CancelarYTimbrar();
    }
    const ProgressRow* ResultRow(const std::string& key) {
        for (const auto& r : ResultRows())
            if (r.key == key) return &r;
        return nullptr;
    }
};

TEST_F(DemoCancellation, StampedDemoInvoicesCancelAndTheirStatusIsRefreshed) {
    const int32_t b2001 = Id("B", "2001"), b2002 = Id("B", "2002"), b2003 = Id("B", "2003");
    const std::string ids = std::to_string(b2001) + "," + std::to_string(b2002) + "," + std::to_string(b2003);
    Stamp(ids);
    for (int32_t doc : {b2001, b2002, b2003}) {
        ASSERT_EQ(Cfd(doc, "CFDStatusID"), "3") << Cfd(doc, "CFDStatusError");
        // The host row holds the total the CFDI carries: the printed
        // expression of the cancellation is built from it.
        EXPECT_DOUBLE_EQ(CDbl(Variant(Doc(doc, "Total"))), CDbl(Variant(StampedTotal(doc)))) << "document " << doc;
    }

    CancelAsTheCommand(ids, "02");
    for (int32_t doc : {b2001, b2002, b2003}) {
        const ProgressRow* row = DriverRow(doc);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->subItem.find("Cancelación"), std::string::npos) << row->subItem;
        EXPECT_TRUE(Cfd(doc, "CFDCancelStatusError").empty()) << Cfd(doc, "CFDCancelStatusError");
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    frmProgress::Unload();
    // Above 1000 the receiver has to accept; the dollar invoice cancels at once.
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(b2001)), "pending");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(b2002)), "pending");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(b2003)), "cancelled");
    EXPECT_EQ(Cfd(b2001, "CFDCancelApprovalStatusID"), "2");
    EXPECT_EQ(Cfd(b2002, "CFDCancelApprovalStatusID"), "2");
    EXPECT_EQ(Cfd(b2003, "CFDCancelledStatusID"), "3");

    // The receiver accepts one of the two; the update asks about both.
    ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), Uuid(b2002), true));
    main->HostSetUp();
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    EXPECT_EQ(main->AllIDs, std::to_string(b2001) + "," + std::to_string(b2002));
    ASSERT_EQ(ResultRows().size(), 2u);
    const ProgressRow* waiting = ResultRow(Uuid(b2001));
    const ProgressRow* accepted = ResultRow(Uuid(b2002));
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(waiting->subItem, "En proceso");
    EXPECT_EQ(accepted->subItem, "Cancelado con aceptación");
    EXPECT_EQ(Cfd(b2002, "CFDCancelledStatusID"), "3");
    EXPECT_FALSE(Doc(b2002, "CancelledOn").empty());
    EXPECT_EQ(Cfd(b2001, "CFDCancelApprovalStatusID"), "2");
    EXPECT_TRUE(Doc(b2001, "CancelledOn").empty());
}

} // namespace
} // namespace fiscora::test
