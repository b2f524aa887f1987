// The 4.0 drivers with documents that did not load and documents that were
// sent before without an answer.
#include "tests/entry/DriverFixture.h"

namespace fiscora::test {
namespace {

// Each scenario is written once and run over both drivers; the silent flag chooses the driver and
// where the outcome is looked for.
class DriverRecovery : public DriverFixture {
protected:
    void SetUp() override {
        // The base set-up has to come first, since the statement after it needs the open database.
        // Without print formats the stamped documents get no HTML or PDF, which these tests do not
        // look at.
        DriverFixture::SetUp();
        Sql("DELETE FROM engModulePrintFormat");
    }
    bool Run(bool silent) {
        main->ShowProgress = !silent;
        return silent ? main->SDKTimbrar40() : main->Timbrar();
    }

    void DocumentThatDidNotLoad(bool silent) {
        const int32_t good = Id("A", "1002"), credit = Id("NC", "1");
        // The credit note's related invoice lost its stamp: the note cannot load.
        Sql("UPDATE docDocumentCFD SET CFDIFolioFiscal = NULL WHERE DocumentID = " + std::to_string(Id("B", "2000")));
        // Read after the related invoice lost its stamp and before the run, so a later difference
        // could only come from the driver.
        const std::string statusBefore = Column(credit, "CFDStatusID");
        const std::string errorBefore = Column(credit, "CFDStatusError");
        frmProgress::Unload();
        // A sound document travels with the broken one: the run still returns true and stamps the
        // first, so one failed load does not stop the batch.
        main->AllIDs = std::to_string(good) + "," + std::to_string(credit);
        ASSERT_TRUE(Run(silent)) << main->ErrorDescription;
        EXPECT_EQ(sim->Sim().Counters()["stamped"], 1) << "only the document that loaded";
        EXPECT_EQ(Column(good, "CFDStatusID"), "3");
        // Its stored state is untouched.
        EXPECT_EQ(Column(credit, "CFDStatusID"), statusBefore);
        EXPECT_EQ(Column(credit, "CFDStatusError"), errorBefore);
        // With progress shown, the reason is on the document's row and in CFDRespuestaError; the
        // silent driver leaves it in Trace.
        if (!silent) {
            const ProgressRow* row = RowOf(credit);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->image, frmProgress::kImageFailed);
            EXPECT_NE(row->subItem.find("no tiene folio fiscal"), std::string::npos) << row->subItem;
            EXPECT_NE(main->CFDRespuestaError.find("no tiene folio fiscal"), std::string::npos);
        } else {
            EXPECT_NE(main->Trace.find("no tiene folio fiscal"), std::string::npos) << main->Trace;
        }
    }

    void SentWithoutAnswer(bool silent) {
        const int32_t usd = Id("B", "2003");
        // Counted relative to what the simulator already holds, so only this test's stamps matter.
        const long before = static_cast<long>(sim->Sim().Stamps().size());
        sim::SimFault lost;
        // The service stamps the document but its answer is lost: the simulator has one stamp more
        // while the host's row stays at status 2, with no fiscal folio known to it.
        lost.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("TIMBRAR", lost);
        frmProgress::Unload();
        main->AllIDs = std::to_string(usd);
        ASSERT_TRUE(Run(silent)) << main->ErrorDescription;
        ASSERT_EQ(static_cast<long>(sim->Sim().Stamps().size()), before + 1) << "the service stamped it";
        const std::string issued = sim->Sim().Stamps().back().uuid;
        ASSERT_EQ(Column(usd, "CFDStatusID"), "2");
        const std::string sent = Column(usd, "CFDFileXML");

        // The document would now fail the checks before sealing (dollars at a
        // rate of 1): the next run still fetches the stamp of the text it sent.
        Sql("UPDATE docDocument SET Rate = 1 WHERE DocumentID = " + std::to_string(usd));
        // AllIDs still names the same document. The old rows are dropped so that the second run
        // starts with a fresh progress window.
        frmProgress::Unload();
        ASSERT_TRUE(Run(silent)) << main->ErrorDescription;
        EXPECT_EQ(static_cast<long>(sim->Sim().Stamps().size()), before + 1) << "never stamped twice";
        EXPECT_EQ(Column(usd, "CFDStatusID"), "3") << Column(usd, "CFDStatusError");
        // The folio recorded is the one issued in the first run; together with the unchanged count
        // it shows that the stamp was fetched and not made anew.
        EXPECT_EQ(Column(usd, "CFDIFolioFiscal"), issued);
        EXPECT_NE(sent.find("Sello=\""), std::string::npos);
    }
};

TEST_F(DriverRecovery, DocumentThatDidNotLoadIsNotStampedAndKeepsItsMessage) { DocumentThatDidNotLoad(false); }
TEST_F(DriverRecovery, SilentDocumentThatDidNotLoadIsNotStamped) { DocumentThatDidNotLoad(true); }
TEST_F(DriverRecovery, SentWithoutAnswerIsRecoveredEvenWhenItWouldNoLongerPass) { SentWithoutAnswer(false); }
TEST_F(DriverRecovery, SilentSentWithoutAnswerIsRecovered) { SentWithoutAnswer(true); }

} // namespace
} // namespace fiscora::test
