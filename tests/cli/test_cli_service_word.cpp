// `fiscora cancel`, `call CancelarYTimbrar` and `status` run as processes
// against the simulator with its faults (lost answers, the status query at
// HTTP 500, two runs at once): afterwards the host holds for each document
// what the service holds (state, reason, replacement, approval, date), or
// its row says the request awaits the service's word and the run ended
// with 1 naming the document.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "sim/SimCancellation.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class ServiceWord : public CliCommand {
protected:
    // Stamps `ids` on the 4.0 road.
    void Stamp(const std::vector<int32_t>& ids, const std::string& version = "4.0", const std::string& how = "stamp") {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
        std::string list;
        for (int32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        ASSERT_EQ(Fiscora(how + " --ids " + list + Service() + " --out " + out.string()), 0) << output;
    }
    std::string CancelledOn(int32_t id) {
        return Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
    }
    // The host's row equals what the service holds for its UUID.
    void ExpectHostHoldsTheService(int32_t id) {
        const sim::ServiceCancellation held = sim::CancellationHeld(sim->Sim(), Cfd(id, "CFDIFolioFiscal"));
        EXPECT_EQ(Cfd(id, "CFDiCancellationReasonID"), held.reason);
        EXPECT_EQ(Cfd(id, "CFDiCancellationReplacementFolio"), held.replacement);
        if (held.state == "pending") {
            EXPECT_EQ(Cfd(id, "CFDCancelApprovalStatusID"), "2");
            EXPECT_EQ(CancelledOn(id), "");
        } else if (held.state == "cancelled") {
            EXPECT_EQ(Cfd(id, "CFDCancelledStatusID"), "3");
            EXPECT_EQ(Cfd(id, "CFDCancelApprovalStatusID"), held.how == "con" ? "3" : held.how == "sin" ? "1" : "4");
            EXPECT_EQ(CancelledOn(id), Replace(held.cancelledAt, "T", " "));
        }
    }
    void ExpectAwaitsTheService(int32_t id) {
        EXPECT_EQ(Cfd(id, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u)
            << Cfd(id, "CFDCancelStatusError");
        EXPECT_NE(Cfd(id, "CFDCancelledStatusID"), "3");
        EXPECT_EQ(CancelledOn(id), "");
        EXPECT_NE(output.find("fiscora: "), std::string::npos) << output;
        EXPECT_NE(output.find(cancel::kAwaitsServiceText), std::string::npos) << output;
    }
    // The company's key, the test data's own, under `password` from now on.
    void UseKeyPassword(const std::string& password) {
        const fs::path csd = TestDataDir() / "csd";
        std::string old = ReadFileBytes(csd / "EKU9003173C9.password");
        while (!old.empty() && std::isspace(static_cast<unsigned char>(old.back()))) old.pop_back();
        const std::string der = ReadFileBytes(csd / "EKU9003173C9.key");
        BIO* in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
        EVP_PKEY* key = d2i_PKCS8PrivateKey_bio(in, nullptr, nullptr, old.data());
        BIO_free(in);
        ASSERT_NE(key, nullptr);
        BIO* outBio = BIO_new(BIO_s_mem());
        i2d_PKCS8PrivateKey_bio(outBio, key, EVP_des_ede3_cbc(), const_cast<char*>(password.data()),
                                static_cast<int>(password.size()), nullptr, nullptr);
        char* data = nullptr;
        const long length = BIO_get_mem_data(outBio, &data);
        fs::create_directories(out);
        const fs::path target = out / ("clave-" + password + ".key");
        WriteFileBytes(target, std::string(data, static_cast<size_t>(length)));
        BIO_free(outBio);
        EVP_PKEY_free(key);
        Sql("UPDATE orgBusinessEntityCFD SET CSDFileKEY = '" + target.string() + "', CSDPassword = '" +
            engine->Cipher().Encrypt(password) + "' WHERE BusinessEntityID = 1");
    }
    static sim::SimFault Fault(sim::FaultKind kind) {
        sim::SimFault f;
        f.kind = kind;
        return f;
    }
};

// The receiver must accept: the answer to 01 with its replacement is lost,
// and reruns with other reasons hear that a request is in process. The host
// records the request the service holds, never the rerun's; after the
// receiver's 72 hours `status` records the cancellation with that request and
// the service's date.
TEST_F(ServiceWord, TheInProcessRoadRecordsTheRequestTheServiceHolds) {
    const int32_t invoice = Id("A", "1003"), replacing = Id("A", "1002");
    Stamp({invoice, replacing});
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal"), replacement = Cfd(replacing, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
    const std::string ids = " --ids " + std::to_string(invoice);

    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
    EXPECT_EQ(Fiscora("cancel --reason 01 --replacement " + replacement + ids + Service()), 1) << output;
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");
    // A failed run records no reason.
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReasonID"), "");

    for (const std::string reason : {"02", "03"}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(Fiscora("cancel --reason " + reason + ids + Service()), 0) << output;
        EXPECT_NE(output.find("0 cancelados, 1 en proceso"), std::string::npos) << output;
        EXPECT_EQ(Cfd(invoice, "CFDiCancellationReasonID"), "01");
        ExpectHostHoldsTheService(invoice);
    }
    // The same through the function table.
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --reason 04" + ids + Service()), 0) << output;
    ExpectHostHoldsTheService(invoice);

    sim->Sim().SetClockOffset(std::chrono::hours(73));
    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReasonID"), "01");
    ExpectHostHoldsTheService(invoice);
}

// Two runs at once with two reasons: the service takes one request and
// answers the other that one is in process; both runs leave the host with
// the request the service took.
TEST_F(ServiceWord, TwoCancelRunsAtOnceLeaveTheRequestTheServiceTook) {
    const int32_t invoice = Id("A", "1003");
    Stamp({invoice});
    sim::SetNeedsAcceptance(sim->Sim(), Cfd(invoice, "CFDIFolioFiscal"), true);
    std::string runs;
    for (const char* reason : {"02", "03"})
        runs += "FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " cancel --reason " + reason +
                " --ids " + std::to_string(invoice) + Service() + " </dev/null >/dev/null 2>&1 & ";
    output = TmuxSession::Shell(runs + "wait; echo DONE");
    ASSERT_NE(output.find("DONE"), std::string::npos) << output;
    ASSERT_EQ(sim::CancellationState(sim->Sim(), Cfd(invoice, "CFDIFolioFiscal")), "pending");
    ExpectHostHoldsTheService(invoice);
}

// "Previously cancelled" while the status query answers HTTP 500: the
// service's word cannot be had, so nothing is recorded on any version's road:
// the row awaits it, the run ends with 1 naming the document.
TEST_F(ServiceWord, PreviouslyCancelledWithoutAStatusRecordsNothingOnEveryVersion) {
    for (const CancelRoad& r : CancelRoads()) {
        SCOPED_TRACE(r.version);
        Stamp({r.id}, r.version, r.stamp);
        sim::SimFault before;
        before.kind = sim::FaultKind::Refusal;
        before.statusId = -1;
        before.code = "202";
        before.text = "UUID Previamente cancelado";
        sim->Sim().SetFault("CANCELAR", before);
        sim->Sim().SetFault(cancel::kStatusQueryAction, Fault(sim::FaultKind::Http500));
        EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
        ExpectAwaitsTheService(r.id);
        EXPECT_EQ(sim::CancellationState(sim->Sim(), Cfd(r.id, "CFDIFolioFiscal")), "");
        sim->Sim().ClearFaults();
    }
}

// A request killed after the service cancelled it (01 with its replacement);
// the rerun with 02 hears "previously cancelled" with the status query at
// HTTP 500 and records nothing; the next rerun, the service answering again,
// records the cancellation with 01 and its replacement and the service's date.
TEST_F(ServiceWord, AKilledRequestIsRecordedOnlyWhenTheServiceSaysWhatItHolds) {
    const int32_t invoice = Id("A", "1003"), replacing = Id("A", "1002");
    Stamp({invoice, replacing});
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal"), replacement = Cfd(replacing, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    const std::string ids = " --ids " + std::to_string(invoice);
    sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
    EXPECT_EQ(Fiscora("cancel --reason 01 --replacement " + replacement + ids + Service()), 1) << output;
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");

    sim->Sim().SetFault(cancel::kStatusQueryAction, Fault(sim::FaultKind::Http500));
    EXPECT_EQ(Fiscora("cancel --reason 02" + ids + Service()), 1) << output;
    ExpectAwaitsTheService(invoice);
    EXPECT_EQ(output.find("Cancelación exitosa"), std::string::npos) << output;
    EXPECT_NE(Cfd(invoice, "CFDiCancellationReasonID"), "02");

    sim->Sim().ClearFaults();
    EXPECT_EQ(Fiscora("cancel --reason 02" + ids + Service()), 0) << output;
    // The killed run's request cancelled it: this run did not.
    EXPECT_NE(output.find("0 cancelados, 1 ya estaba cancelado, 0 en proceso"), std::string::npos) << output;
    EXPECT_EQ(Cfd(invoice, "CFDCancelStatusError"), "");
    ExpectHostHoldsTheService(invoice);
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReasonID"), "01");
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReplacementFolio"), replacement);
}

// The key's password a word of the mark ("servicio", the authority's
// shortest) or a year ("2026"): a cancellation whose answer was lost keeps
// the host's own words in its row, nothing masked, and `status` finds it and
// follows it to the service's word.
TEST_F(ServiceWord, AKeyPasswordThatIsAWordOfTheMarkOrAYearLeavesTheMarkAsWritten) {
    struct Case {
        const char* password;
        int32_t id;
    } const cases[] = {{"servicio", Id("A", "1001")}, {"2026", Id("A", "1002")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        UseKeyPassword(c.password);
        Stamp({c.id});
        const std::string uuid = Cfd(c.id, "CFDIFolioFiscal");
        sim->Sim().SetFault("CANCELAR", Fault(sim::FaultKind::LostAfterStamp));
        EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(c.id) + Service()), 1) << output;
        sim->Sim().ClearFaults();
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
        const std::string mark = Cfd(c.id, "CFDCancelStatusError");
        EXPECT_EQ(mark.rfind(cancel::kAwaitsServiceText, 0), 0u) << mark;
        EXPECT_EQ(mark.find("***"), std::string::npos) << mark;
        EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
        EXPECT_EQ(output.find("No hay cancelaciones en proceso"), std::string::npos) << output;
        EXPECT_EQ(Cfd(c.id, "CFDCancelledStatusID"), "3");
        ExpectHostHoldsTheService(c.id);
    }
}

} // namespace
} // namespace fiscora::test
