// The demo's payment receipts on a host set to "3.3", stamped the way the
// host stamps them: the single receipts through Timbrar33, several payments
// of one customer through TimbrarNPagos. Each stamped text is valid against
// the authority's schemas, keeps the Pagos 1.0 rules, its seal verifies over
// the 3.3 chain and its stamp with the simulator's certificate; the texts
// are kept for an outside check beside sim-stamp.cer.
#include "tests/entry/DriverFixture.h"
#include "tests/payments33/Payments33Fixture.h"
#include "tests/stamp/StampFixture.h"

#include "entry/clsMain.h"
#include "host/HostDemoPayments.h"
#include "platform/runtime/Files.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace fiscora::test {
namespace {


class PaymentDrivers33 : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        UseOwnComponentFolder();
        engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant("3.3"));
        Sql("DELETE FROM engModulePrintFormat");
        HostDemoPayments::ServeAs(*engine, "3.3", "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        main->DocumentType = 31;
        main->ShowProgress = false;
        kept = OutputDir("payments33") / "stamped";
        fs::create_directories(kept);
        KeepStampCertificate(kept);
    }
    std::string Column(int operation, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "FinancialOperationID=" + std::to_string(operation)));
    }
    // The stamped text the driver saved (the row holds the text or its file).
    std::string StampedText(int operation) {
        const std::string stored = Column(operation, "CFDFileXML");
        return stored.rfind("<", 0) == 0 ? stored : ReadFileBytes(stored);
    }
    ::testing::AssertionResult IsStampedReceipt(int operation, const std::string& name) {
        if (Column(operation, "CFDStatusID") != "3")
            return ::testing::AssertionFailure() << "status " << Column(operation, "CFDStatusID") << ": "
                                                 << Column(operation, "CFDStatusError");
        const std::string xml = StampedText(operation);
        WriteFileBytes(kept / (name + ".xml"), xml);
        if (auto sound = IsSoundReceipt33(xml, true); !sound) return sound;
        if (auto seal = Seal33Verifies(xml); !seal) return seal;
        if (auto stamp = StampVerifies(xml, sim->Sim().Signer().CertificateDer(), sim->Sim().Signer().CertificateNumber());
            !stamp)
            return stamp;
        if (xml.find(Column(operation, "CFDIFolioFiscal")) == std::string::npos)
            return ::testing::AssertionFailure() << "the row's UUID is not the stamp's";
        return ::testing::AssertionSuccess();
    }
    fs::path kept;
};

TEST_F(PaymentDrivers33, SingleReceiptsAndAMergedOneAreStampedThroughTheDrivers) {
    // Every demo payment the authority's rules accept (a peso invoice paid in
    // dollars keeps the loader's rate 1, which the rules refuse).
    const std::vector<std::pair<int, const char*>> singles = {
        {6801, "one-invoice-in-full"},     {6811, "instalment-1-of-3"},       {6812, "instalment-2-of-3"},
        {6813, "instalment-3-of-3"},       {6803, "several-invoices"},        {6805, "usd-invoice-paid-in-mxn"},
        {6807, "eur-invoice-paid-in-usd"}, {6830, "factoring"},               {6840, "customer-credit-note"},
        {6870, "supplier-credit-note"},
    };
    std::string ids;
    for (const auto& s : singles) ids += std::to_string(s.first) + ",";
    const long before = static_cast<long>(sim->Sim().Stamps().size());
    main->AllIDs = ids;
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    EXPECT_EQ(static_cast<long>(sim->Sim().Stamps().size()), before + static_cast<long>(singles.size()));
    for (const auto& [operation, name] : singles) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsStampedReceipt(operation, name));
    }

    // Two payments of one customer: one stamp, under both payments.
    main->AllIDs = "6881,6882";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_EQ(static_cast<long>(sim->Sim().Stamps().size()), before + static_cast<long>(singles.size()) + 1);
    ASSERT_TRUE(IsStampedReceipt(6881, "merged-two-payments"));
    EXPECT_EQ(Column(6882, "CFDStatusID"), "3");
    EXPECT_EQ(Column(6882, "CFDIFolioFiscal"), Column(6881, "CFDIFolioFiscal"));
    const std::string merged = StampedText(6881);
    EXPECT_NE(merged.find(HostDemoPayments::Uuid(6081)), std::string::npos);
    EXPECT_NE(merged.find(HostDemoPayments::Uuid(6082)), std::string::npos);
    EXPECT_TRUE(StampsCarryTheirCertificate(kept));
}

} // namespace
} // namespace fiscora::test
