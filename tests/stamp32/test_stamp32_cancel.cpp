// Cancelling stamped 3.2 documents through the simulator: the 3.x token
// signed with a key container at the fixed stamping address, every outcome
// of the service in one table, the flags and keys of the request, and no
// key, password, container or token in any file.
#include "tests/stamp32/Stamp32Fixture.h"

#include "core/cancel/CancellationSteps.h"
#include "tests/support/SettledRequests.h"
#include "platform/runtime/Base64Codec.h"
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"

#include <fstream>
#include <functional>

namespace fiscora::test {
namespace {

// Adds what a cancellation test needs to the stamping fixture: a stamped and saved document, a
// count of the cancellation requests in the simulator's store, the last request as logged, and
// faults prepared now but set later. The outcome tests stamp first, then arrange the fault, call
// WSCancelar and compare the document with its saved row.
class Cancel32Test : public Stamp32Test {
protected:
    // Seals, stamps and saves before it hands the document over, so a cancellation starts from a
    // stored stamp. The checks are EXPECT because a fatal ASSERT needs a function that returns
    // void; the document is returned even after a failed stamp.
    std::shared_ptr<clsDocument> Stamped(int32_t id, bool payment = false) {
        auto d = payment ? NewPayment(id) : NewDocument(id);
        EXPECT_TRUE(d->Sellar()) << d->RespuestaError;
        EXPECT_TRUE(d->WSTimbrar()) << d->RespuestaError;
        d->Save();
        d->Action = "CANCELAR";
        return d;
    }
    long CancelPosts() {
        return std::stol(sim->Sim().Store().Query("SELECT COUNT(*) AS n FROM Request WHERE Action = 'CANCELAR'")[0]["n"]);
    }
    // The last cancellation request as the activity log has it.
    std::string LastCancelRequest() {
        const std::string log = ReadFileBytes(component / "LogCFDI2.txt");
        // Searches from the end because the log gathers earlier requests too. The request is cut
        // at the line end; without one, find gives npos and substr stops at the end of the log.
        const std::size_t at = log.rfind("<StampDocumentRequest");
        if (at == std::string::npos) return {};
        return log.substr(at, log.find('\n', at) - at);
    }
    // Arranges the service's fault `kind` on `key` (its refusal with `code`).
    std::function<void()> Fault(const char* key, sim::FaultKind kind, int status, const std::string& text,
                                const char* code) {
        // The fault is set when the returned function runs, not when the case table is built,
        // since the loops clear faults and stamp a document before they arrange the case. The text
        // is copied into the closure, but key and code stay pointers, so they must outlive it, as
        // literals do.
        return [this, key, kind, status, text, code] {
            sim::SimFault f;
            f.kind = kind;
            f.statusId = status;
            f.text = text.empty() ? std::string("rechazado") : text;
            f.code = code;
            sim->Sim().SetFault(key, f);
        };
    }
    static std::string Element(const std::string& text, const std::string& name) {
        // Finds only a tag written without attributes. A missing element gives a marker text,
        // which keeps it apart from an empty one. The 2 counts the angle brackets: for UUID the
        // value starts six characters after the tag does.
        const std::size_t a = text.find("<" + name + ">");
        if (a == std::string::npos) return "<none>";
        const std::size_t b = text.find("</" + name + ">", a);
        return text.substr(a + name.size() + 2, b - a - name.size() - 2);
    }
};

TEST_F(Cancel32Test, OutcomesOfTheService) {
    auto fault = [this](const char* key, sim::FaultKind kind, int status = -1, const std::string& text = "") {
        return Fault(key, kind, status, text, "205");
    };
    const std::string awaits = std::string(cancel::kAwaitsServiceText) + ": ";
    const std::string unreadable = "el servicio de cancelaci\xC3\xB3n no dio una respuesta que se pueda leer";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool result;
        int status;
        std::string error;  // the start of RespuestaError ("" any)
    };
    // A stamped document starts at 0. A done cancellation leaves 3 and one in process 4. A refusal
    // with status -1 or 5 ends at -1, as does a failure before anything is posted. An answer
    // without a usable status keeps the 0 and puts the awaiting text before the reason, so a
    // request that may have reached the service is not recorded as refused.
    const std::vector<Case> cases = {
        {"cancelled", [] {}, true, 3, ""},
        {"refused", fault("CANCELAR", sim::FaultKind::Refusal, -1, "No cancelable"), false, -1, "205 - No cancelable"},
        {"in process", fault("CANCELAR", sim::FaultKind::Refusal, 4, "En proceso"), false, 4, ""},
        // An answer that says nothing of the request: the row as it was,
        // awaiting the service's word.
        {"service error 0", fault("CANCELAR", sim::FaultKind::Refusal, 0, "Error del servicio"), false, 0,
         awaits + "el servicio de cancelaci\xC3\xB3n respondi\xC3\xB3 sin estado (StatusId 0, '205 - Error del servicio')"},
        {"rejected 5", fault("CANCELAR", sim::FaultKind::Refusal, 5, "Rechazada"), false, -1, "205 - Rechazada"},
        {"empty answer", fault("CANCELAR", sim::FaultKind::EmptyAnswer), false, 0, awaits + unreadable},
        {"unreadable answer", fault("CANCELAR", sim::FaultKind::NonXml), false, 0, awaits + unreadable},
        {"HTTP 500", fault("CANCELAR", sim::FaultKind::Http500), false, 0, awaits + "el servicio de cancelaci\xC3\xB3n fall\xC3\xB3"},
        {"key container missing", fault("pfx", sim::FaultKind::EmptyAnswer), false, -1,
         "Hubo un problema al obtener el archivo PFX"},
        {"key container holding ERROR", [] { Settings().gCSDPassword = "otra"; }, false, -1,
         "La contraseña de la llave privada no es válida"},
        {"signature refused", fault("sign", sim::FaultKind::ErrorText, -1, "firma rechazada"), false, -1,
         "Error al realizar la firma del token de cancelaci\xC3\xB3n"},
    };
    // Raised before use, so the eleven cases stamp documents 9901 to 9911 and none meets the state
    // of another.
    int32_t id = 9900;
    const std::string password = Settings().gCSDPassword;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with the wrong password changes a shared setting, so the right one is put back
        // before a document is stamped and again right after WSCancelar.
        Settings().gCSDPassword = password;
        sim->Sim().ClearFaults();
        auto d = Stamped(++id);
        const long posted = CancelPosts();
        c.arrange();
        EXPECT_EQ(d->WSCancelar(), c.result);
        Settings().gCSDPassword = password;
        EXPECT_EQ(d->CFDStatusCancelledID, c.status);
        if (!c.error.empty()) {
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // the message may go on after it.
            EXPECT_EQ(WithoutRequestId(d->RespuestaError).rfind(c.error, 0), 0u) << d->RespuestaError;
        }
        EXPECT_EQ(d->RespuestaDateCancelled.days != 0, c.status == 3);
        const long postedNow = CancelPosts();
        // The expected count comes from the case name: "key" or "signature" in it means that the
        // call stops before the post. A new or renamed case has to keep to this, or it is checked
        // against the wrong number.
        const bool signingFailed = std::string(c.name).find("key") != std::string::npos ||
                                   std::string(c.name).find("signature") != std::string::npos;
        EXPECT_EQ(postedNow - posted, signingFailed ? 0 : 1) << "nothing is posted without a signed token";
        sim->Sim().ClearFaults();
        d->Save();
        auto row = CfdRow(*d);
        EXPECT_EQ(row["CFDCancelledStatusID"], std::to_string(c.status));
        EXPECT_EQ(row["CFDStatusID"], "3") << "the stamp stays";
        auto host = HostRow("SELECT * FROM docDocument WHERE DocumentID=" + std::to_string(d->DocumentID));
        EXPECT_EQ(host["CancelledOn"] != "<null>", c.status == 3);
        if (c.status == 3) {
            EXPECT_EQ(sim::CancellationState(sim->Sim(), d->RespuestaCFDIFolioFiscal), "cancelled");
        }
    }
}

// A document sent again whose cancellation the service already reported in
// process (4) or done (3): a refusal, a failed exchange or a missing key
// container leaves that state; over a request in process the run fails,
// naming why on the row as a request that awaits the service; only the
// receiver's rejection ends a cancellation in process, the word that it was
// cancelled before makes it cancelled, and nothing turns a done cancellation
// back.
TEST_F(Cancel32Test, AKnownCancellationStaysOverAFailedRequest) {
    auto fault = [this](const char* key, sim::FaultKind kind, int status = -1, const std::string& text = "") {
        return Fault(key, kind, status, text, "202");
    };
    const std::string awaits = std::string(cancel::kAwaitsServiceText) + ": ";
    // known is the state the document holds before the call. cancelledAtService has the simulator
    // finish a cancellation that the document has not heard of.
    struct Case {
        const char* name;
        int16_t known;
        std::function<void()> arrange;
        bool result;
        int status;
        std::string error;  // the start of RespuestaError ("" any)
        bool cancelledAtService = false;
    };
    // The same answer can end differently by the known state. "UUID Previamente cancelado" turns 4
    // into 3 and returns true, while over a 3 it returns false and the 3 stays. A plain refusal
    // over 4 keeps the 4 with the awaiting text; status 5 over 4 gives -1, yet over 3 changes
    // nothing.
    const std::vector<Case> cases = {
        // The receiver accepted meanwhile: the service cancelled it before.
        {"in process, cancelled before", 4,
         fault("CANCELAR", sim::FaultKind::Refusal, -1, "UUID Previamente cancelado"), true, 3, "", true},
        {"in process, service error 0", 4, fault("CANCELAR", sim::FaultKind::Refusal, 0, "Error del servicio"), false, 4,
         awaits + "el servicio de cancelaci\xC3\xB3n respondi\xC3\xB3 sin estado (StatusId 0, '202 - Error del servicio')"},
        {"in process, empty answer", 4, fault("CANCELAR", sim::FaultKind::EmptyAnswer), false, 4,
         awaits + "el servicio de cancelaci\xC3\xB3n no dio una respuesta que se pueda leer"},
        {"in process, key container missing", 4, fault("pfx", sim::FaultKind::EmptyAnswer), false, 4,
         awaits + "Hubo un problema al obtener el archivo PFX"},
        {"in process, refused", 4, fault("CANCELAR", sim::FaultKind::Refusal, -1, "No cancelable"), false, 4,
         awaits + "el servicio respondi\xC3\xB3 '202 - No cancelable'"},
        {"in process, still awaiting the receiver", 4,
         fault("CANCELAR", sim::FaultKind::Refusal, -1, cancel::kInProcessMessage), false, 4,
         std::string("202 - ") + cancel::kInProcessMessage},
        {"in process, rejected", 4, fault("CANCELAR", sim::FaultKind::Refusal, 5, "Rechazada"), false, -1,
         "202 - Rechazada"},
        {"in process, still in process", 4, fault("CANCELAR", sim::FaultKind::Refusal, 4, "En proceso"), false, 4, ""},
        {"in process, cancelled now", 4, [] {}, true, 3, ""},
        {"cancelled, refused", 3, fault("CANCELAR", sim::FaultKind::Refusal, -1, "UUID Previamente cancelado"), false,
         3, "202 - UUID Previamente cancelado"},
        {"cancelled, rejected", 3, fault("CANCELAR", sim::FaultKind::Refusal, 5, "Rechazada"), false, 3, ""},
        {"cancelled, in process", 3, fault("CANCELAR", sim::FaultKind::Refusal, 4, "En proceso"), false, 3, ""},
    };
    int32_t id = 9960;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->Sim().ClearFaults();
        auto d = Stamped(++id);
        d->CFDStatusCancelledID = c.known;
        if (c.cancelledAtService) {
            // The issuer's request comes first because the receiver's acceptance answers it. The
            // ASSERT stops the test if that fails, since the case would then prove nothing.
            sim::RequestCancellationAsIssuer(sim->Sim(), d->RespuestaCFDIFolioFiscal);
            ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), d->RespuestaCFDIFolioFiscal, true));
        }
        c.arrange();
        EXPECT_EQ(d->WSCancelar(), c.result);
        EXPECT_EQ(d->CFDStatusCancelledID, c.status);
        if (!c.error.empty()) {
            EXPECT_EQ(WithoutRequestId(d->RespuestaError).rfind(c.error, 0), 0u) << d->RespuestaError;
        }
        sim->Sim().ClearFaults();
        d->Save();
        auto row = CfdRow(*d);
        EXPECT_EQ(row["CFDCancelledStatusID"], std::to_string(c.status));
        // Read off the expected message: a case counts as awaiting the service when its text
        // begins with the awaiting prefix. The case "still awaiting the receiver" begins with 202
        // instead and does not count.
        const bool awaiting = c.error.rfind(awaits, 0) == 0;
        EXPECT_EQ(d->CancellationAwaitsService, awaiting);
        // The row keeps an error text for a failed cancellation or one that awaits the service.
        // Other outcomes leave it null, even when RespuestaError holds a message, as for a refusal
        // over a done cancellation.
        EXPECT_EQ(row["CFDCancelStatusError"] != "<null>", c.status == -1 || awaiting) << row["CFDCancelStatusError"];
        if (awaiting) {
            EXPECT_EQ(row["CFDCancelStatusError"], d->RespuestaError);
        }
        EXPECT_EQ(row["CFDStatusID"], "3");
    }
}

// The template is removed after stamping, so the stamp itself is not affected. The run then
// returns false and tells the user by message box alone: the status stays 0 rather than -1 and
// RespuestaError stays empty.
TEST_F(Cancel32Test, MissingTokenTemplateChangesNothing) {
    auto d = Stamped(9950);
    fs::remove(component / "XMLSAT.CancelToken.xml");
    ui->ClearCalls();
    EXPECT_FALSE(d->WSCancelar());
    EXPECT_EQ(d->CFDStatusCancelledID, 0);
    EXPECT_EQ(d->RespuestaError, "");
    ASSERT_FALSE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(ui->CallsOf("MsgBox").front().text,
              "Error al cargar el archivo 'XMLSAT.CancelToken.xml' para la cancelaci\xC3\xB3n");
}

TEST_F(Cancel32Test, FlagsAndKeysOfTheRequest) {
    struct Case {
        bool testMode;
        const char* testStamping;  // "" no file
        bool payment;
        std::string testModeText, demoModeText;
    };
    // TestMode follows gTestMode. DemoMode is true when test mode is on and no config file says 1:
    // test mode with the file gives true and false, without it true and true, and live mode false
    // and false.
    const std::vector<Case> cases = {
        {false, "", false, "false", "false"},
        {true, "1", false, "true", "false"},
        {true, "", false, "true", "true"},
        {true, "", true, "true", "true"},
    };
    int32_t id = 9960;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(id));
        fs::remove(component / "TimbradoPrueba.config");
        if (*c.testStamping) std::ofstream(component / "TimbradoPrueba.config") << "TimbradoPrueba=" << c.testStamping << "\n";
        auto d = Stamped(++id, c.payment);
        // Changed after stamping and put back after the cancellation, so a live-mode case does not
        // carry over to the stamping of the next document.
        Settings().gTestMode = c.testMode;
        EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
        Settings().gTestMode = true;
        const std::string request = LastCancelRequest();
        ASSERT_FALSE(request.empty());
        EXPECT_EQ(Element(request, "TestMode"), c.testModeText);
        EXPECT_EQ(Element(request, "DemoMode"), c.demoModeText);
        EXPECT_EQ(Element(request, "HasPayments"), c.payment ? "true" : "false");
        EXPECT_EQ(Element(request, "DocumentId"), std::to_string(c.payment ? d->FinancialOperationID : d->DocumentID));
        EXPECT_EQ(Element(request, "UUID"), d->RespuestaCFDIFolioFiscal);
        EXPECT_EQ(Element(request, "Token"), "***");
    }
    fs::remove(component / "TimbradoPrueba.config");
    // Nothing secret in any file the exchanges left.
    const std::string all = TextUnder(component) + TextUnder(data) + TextUnder(out);
    // Searching for an empty text finds it at position 0, so an unset password or token fails
    // these checks instead of passing them unnoticed.
    EXPECT_EQ(all.find(Settings().gCSDPassword), std::string::npos);
    EXPECT_EQ(all.find(engine->VentaroDLL_Token()), std::string::npos);
    EXPECT_EQ(all.find(Base64Encode(std::string_view(ReadFileBytes(Settings().gFileKEY)))), std::string::npos);
    for (const char* leftover : {"Request.xml", "RequestPFX.xml", "RequestSign.xml"})
        EXPECT_FALSE(fs::exists(component / leftover)) << leftover;
}

} // namespace
} // namespace fiscora::test
