// What a person reads of `cancel`, `call CancelarYTimbrar` and `status`, run
// as processes against the simulator: `call` refuses what `cancel` refuses,
// each document is named by its own kind in one table, a request whose
// answer never came is told as awaiting the service's word (pointing to
// `fiscora status`), and a cancellation an earlier request made is told as
// one that was there before the run.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "sim/SimCancellation.h"

namespace fiscora::test {
namespace {

class CancelWords : public CliCommand {
protected:
    void Stamp(const std::string& how, int32_t id) {
        ASSERT_EQ(Fiscora(how + " --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    }
    bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// The same mismatch is refused by `cancel` and by `call CancelarYTimbrar`,
// before anything is announced or sent, with exit code 2.
TEST_F(CancelWords, CallRefusesWhatCancelRefuses) {
    StampedBefore("N-1");  // a 3.2 payroll receipt
    const std::string receipt = std::to_string(payroll.at("N-1")), invoice = std::to_string(Id("A", "1003"));
    const std::string state = Cfd(payroll.at("N-1"), "CFDCancelledStatusID");
    struct Refused {
        std::string options, says;
    };
    for (const Refused& r : {
             Refused{"--ids " + receipt + " --type 5 --reason 02",
                     "Recibo de Nómina N-1 es un documento de tipo 11, no 5 (--type 5)"},
             Refused{"--ids " + receipt + " --reason 02", "una cancelación CFDI 3.2 no lleva --reason ni --replacement"},
             Refused{"--ids " + invoice + " --type 11 --reason 02",
                     "Factura A-1003 es un documento de tipo 5, no 11 (--type 11)"},
         }) {
        for (const std::string command : {"cancel", "call CancelarYTimbrar"}) {
            SCOPED_TRACE(command + " " + r.options);
            EXPECT_EQ(Fiscora(command + " " + r.options + Service()), 2) << output;
            EXPECT_TRUE(Says(r.says)) << output;
            EXPECT_FALSE(Says("Se cancela")) << output;
            EXPECT_EQ(Cfd(payroll.at("N-1"), "CFDCancelledStatusID"), state);
            EXPECT_EQ(Cfd(payroll.at("N-1"), "CFDCancelStatusError"), "");
        }
    }
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], 0);
}

// A list the 3.2 road alone cancels sends no reason: `call` asks for none
// and announces none.
TEST_F(CancelWords, CallAnnouncesAReasonOnlyWhereOneIsSent) {
    StampedBefore("N-1");
    Fiscora("call CancelarYTimbrar --ids " + std::to_string(payroll.at("N-1")) + Service());
    EXPECT_TRUE(Says("Se cancela: Recibo de Nómina N-1\n")) << output;
    EXPECT_FALSE(Says("Motivo")) << output;
    EXPECT_FALSE(Says("necesita el motivo")) << output;
}

// A list of several versions and kinds: one table, each row naming its
// document by its kind; `status` names the one left in process by kind,
// folio and UUID.
TEST_F(CancelWords, EachDocumentByItsKindInOneTable) {
    const int32_t note = Id("NC", "1"), invoice = Id("A", "1003"), receipt = payroll.at("N-1");
    Stamp("stamp --type 6", note);
    Stamp("stamp", invoice);
    Stamp("stamp --cfdi 3.2 --type 11", receipt);
    sim::SetNeedsAcceptance(sim->Sim(), Cfd(invoice, "CFDIFolioFiscal"), true);
    const std::string ids = std::to_string(receipt) + "," + std::to_string(note) + "," + std::to_string(invoice);

    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + ids + Service()), 0) << output;
    EXPECT_EQ(Count("Documento "), 1u) << output;
    for (const std::string name : {"Recibo de Nómina N-1 ", "Nota de Crédito NC-1 ", "Factura A-1003 "})
        EXPECT_EQ(Count("\n" + name), 1u) << name << "\n" << output;  // its row in the table
    EXPECT_FALSE(Says("Factura N-1")) << output;
    EXPECT_FALSE(Says("Factura NC-1")) << output;
    EXPECT_TRUE(Says("2 cancelados, 1 en proceso")) << output;

    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_TRUE(Says("Factura A-1003 " + Cfd(invoice, "CFDIFolioFiscal"))) << output;
}

// The answer to the request is lost: the run names the document as awaiting
// the service's word with the command that asks for it, counts it apart and
// ends with 1, through `cancel` and through `call`. The rerun learns that the
// service cancelled it with the earlier request: it was cancelled before.
TEST_F(CancelWords, ALostAnswerAwaitsTheServiceAndItsCancellationWasThereBefore) {
    struct Road {
        const char* run;
        int32_t id;
        const char* name;
    };
    for (const Road& r : {Road{"cancel --reason 02", Id("A", "1003"), "Factura A-1003"},
                          Road{"call CancelarYTimbrar --reason 02", Id("A", "1001"), "Factura A-1001"}}) {
        SCOPED_TRACE(r.run);
        Stamp("stamp", r.id);
        const std::string uuid = Cfd(r.id, "CFDIFolioFiscal"), ids = " --ids " + std::to_string(r.id);
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("CANCELAR", lost);
        EXPECT_EQ(Fiscora(std::string(r.run) + ids + Service()), 1) << output;
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
        EXPECT_TRUE(Says("fiscora: " + std::string(r.name) + ": " + cancel::kAwaitsServiceText)) << output;
        EXPECT_TRUE(Says("para preguntarle: fiscora status")) << output;
        EXPECT_TRUE(Says("1 espera respuesta del servicio (fiscora status)")) << output;
        EXPECT_FALSE(Says("1 no cancelado")) << output;
        EXPECT_FALSE(Says("1 documento falló")) << output;
        // Its row awaits too, as a stamp run's does: ESPERA, never ERROR.
        EXPECT_TRUE(Says("ESPERA")) << output;
        EXPECT_FALSE(Says("ERROR")) << output;
        // A status query without an answer leaves it awaiting, said the same way.
        sim::SimFault unanswered;
        unanswered.kind = sim::FaultKind::Http500;
        sim->Sim().SetFault(cancel::kStatusQueryAction, unanswered);
        EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
        EXPECT_TRUE(Says("1 espera respuesta del servicio (fiscora status)")) << output;
        EXPECT_TRUE(Says("fiscora: " + std::string(r.name) + " " + uuid + ": " + cancel::kAwaitsServiceText)) << output;
        EXPECT_TRUE(Says("ESPERA")) << output;
        EXPECT_FALSE(Says("ERROR")) << output;

        sim->Sim().ClearFaults();
        EXPECT_EQ(Fiscora("cancel --reason 02" + ids + Service()), 0) << output;
        EXPECT_TRUE(Says("0 cancelados, 1 ya estaba cancelado, 0 en proceso")) << output;
        EXPECT_TRUE(Says("Ya estaba cancelado")) << output;
        EXPECT_EQ(Cfd(r.id, "CFDCancelledStatusID"), "3");
    }
}

} // namespace
} // namespace fiscora::test
