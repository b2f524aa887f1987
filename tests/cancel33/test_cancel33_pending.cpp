// The cancellation requests pending the company's answer, listed by the 3.3
// collection through the 3.3 cancellation address, against the simulator.
#include "Cancel33Fixture.h"

#include "cfdi_v33/clsDocuments33.h"
#include "core/common/modBase64.h"
#include "core/common/modMain.h"
#include "platform/runtime/CallByName.h"
#include "sim/SimCancellation.h"
#include "sim/Simulator.h"

#include <httplib.h>

#include <mutex>
#include <thread>

#include <functional>

namespace fiscora::test {

namespace {

// The numbering follows the order SetUp makes the requests in, which is also the order the list is
// expected to come back in.
const std::string kP1 = "D0000000-1111-4111-8111-000000000001";
const std::string kP2 = "D0000000-1111-4111-8111-000000000002";
const std::string kP3 = "D0000000-1111-4111-8111-000000000003";

class Pending33Test : public Cancel33Test {
protected:
    // Each CFDI is made known to the simulator before the request on it, with the company's RFC in
    // the receiver's place, so the three requests wait for the company's own answer.
    void SetUp() override {
        Cancel33Test::SetUp();
        // Three CFDI a supplier issued to the company, each with a request.
        for (const auto& u : {kP1, kP2, kP3}) {
            sim::RegisterKnownCfdi(Sim(), {u, "XIA190128J61", "EKU9003173C9", "5000", "", 1});
            sim::RequestCancellationAsIssuer(Sim(), u);
        }
    }
    // The count runs over the whole test, since rows stay in the simulator's Request table. A
    // caller that makes several calls compares the count before and after each one.
    long PendingRequests() {
        return static_cast<long>(
            Sim().Store().Query("SELECT rowid FROM Request WHERE Action = ?1", {"CANCELAR_OBTENER_PENDIENTES"}).size());
    }
    // No request file, and the token nowhere on disk: not in the component's
    // folder, not in the logs, not under the data root.
    void ExpectNoTokenLeftBehind(const std::string& token) {
        EXPECT_FALSE(fs::exists(component / "Request.xml"));
        for (const fs::path& root : {component, data}) {
            for (const auto& e : fs::recursive_directory_iterator(root)) {
                if (!e.is_regular_file()) continue;
                // The token must not be empty: find("") returns 0 on any content, so each file
                // would be reported as holding it.
                EXPECT_EQ(ReadFileBytes(e.path()).find(token), std::string::npos) << e.path();
            }
        }
    }
};

} // namespace

// The host reaches the list through the collection it created by name.
TEST_F(Pending33Test, TheListIsAskedOfACollectionCreatedByName) {
    clsDocuments33::Register();
    ObjectRef obj = CreateObject("Fiscora.clsDocuments33");
    EXPECT_EQ(InvokeByName(obj, "ObtenerCFDICanceladosPorProveedores", vbcall::Method), Variant(true));
    EXPECT_EQ(InvokeByName(obj, "RespuestaError", vbcall::Get), Variant(""));
    EXPECT_EQ(InvokeByName(obj, "Count", vbcall::Get), Variant(int32_t{3}));
    // The UUID is the item's key in the collection, so the second CFDI is fetched by kP2 and not
    // by its position.
    const Variant second = InvokeByName(obj, "Item", vbcall::Get, {Variant(kP2)});
    ASSERT_TRUE(second.IsObject() && !second.IsNothing());
    EXPECT_EQ(InvokeByName(second.AsObject(), "RespuestaCFDIFolioFiscal", vbcall::Get), Variant(kP2));
    EXPECT_EQ(PendingRequests(), 1);
}

TEST_F(Pending33Test, OutcomesOfTheListAgainstTheService) {
    // One call on a new collection. The arrange step may change the simulator, the engine or the
    // collection itself, and the other fields say what the call must leave.
    struct Case {
        const char* name;
        std::function<void(Pending33Test&, clsDocuments33&)> arrange;
        bool result;
        std::string error;
        std::vector<std::string> listed;  // in the collection's order
        long posts;                       // requests the service received
    };
    // In this order: the service's list empties only in the last cases.
    const std::vector<Case> cases = {
        {"three in order", [](Pending33Test&, clsDocuments33&) {}, true, "", {kP1, kP2, kP3}, 1},
        {"one already in the collection",
         [](Pending33Test&, clsDocuments33& docs) { docs.Add(kP2)->Folio = "kept"; }, true, "", {kP2, kP1, kP3}, 1},
        {"ERROR answer",
         [](Pending33Test& t, clsDocuments33&) {
             t.Fault("CANCELAR_OBTENER_PENDIENTES", sim::FaultKind::ErrorText, "caido");
         },
         false, "Hubo un error al llamar el servicio", {}, 1},
        {"not XML",
         [](Pending33Test& t, clsDocuments33&) { t.Fault("CANCELAR_OBTENER_PENDIENTES", sim::FaultKind::NonXml); },
         false, "El servicio no regreso información", {}, 1},
        {"nothing pending",
         [](Pending33Test& t, clsDocuments33&) {
             // Accepting the three requests empties the pending list for good, because the cases
             // share one simulator. An empty list counts as a success, so the call returns true
             // and only the text tells that nothing was pending.
             for (const auto& u : {kP1, kP2, kP3}) sim::AnswerAsReceiver(t.Sim(), u, true);
         },
         true, "No existen cancelaciones pendientes", {}, 1},
        {"token time-out", [](Pending33Test& t, clsDocuments33&) { t.NoToken(); }, false,
         "Error: Tiempo agotado. No se pudo obtener un token.", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before arrange, which may take the token away. When it is empty there is nothing to
        // look for on disk, and the search at the end of the round is skipped.
        const std::string token = engine->VentaroDLL_Token();
        clsDocuments33 docs;
        // Old text is planted so that a successful call has to clear it and a failed one has to
        // replace it.
        docs.RespuestaError = "an earlier call's text";
        c.arrange(*this, docs);
        // Earlier cases have left their own requests: in the second case the count goes from 1 to
        // 2, and the difference of 1 is what is compared. The token time-out must add 0, as the
        // call ends before anything is posted.
        const long before = PendingRequests();
        EXPECT_EQ(docs.ObtenerCFDICanceladosPorProveedores(), c.result);
        EXPECT_EQ(docs.RespuestaError, c.error);
        EXPECT_EQ(PendingRequests() - before, c.posts);
        std::vector<std::string> listed;
        for (const auto& d : docs) {
            listed.push_back(d->RespuestaCFDIFolioFiscal);
            EXPECT_EQ(d->Key, d->RespuestaCFDIFolioFiscal);
        }
        EXPECT_EQ(listed, c.listed);
        // The list brings kP1, kP2 and kP3 to a collection that already holds kP2. That item stays
        // first and keeps its Folio, and only the other two are added behind it, which gives kP2,
        // kP1, kP3.
        if (std::string(c.name) == "one already in the collection") {
            auto kept = docs.Item(Variant(kP2));
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->Folio, "kept");
        }
        if (!token.empty()) ExpectNoTokenLeftBehind(token);
        // A planted fault would otherwise still be in force for the next case.
        Sim().ClearFaults();
    }
}

// What the simulator never answers, from a loopback service of crafted
// answers at the base the "Cancelacion" setting chooses: the list's empty
// pieces and repeats, and a code the exchange does not know.
TEST_F(Pending33Test, CraftedListsAndAnUnknownCode) {
    httplib::Server crafted;
    // The handler runs on the server's thread, so the answer it sends and the body it records are
    // shared with the test and touched only under this lock.
    std::mutex craftedMutex;
    std::string craftedAnswer;
    std::string lastBody;
    crafted.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(craftedMutex);
        lastBody = req.body;
        res.set_content(craftedAnswer, "text/xml");
    });
    crafted.set_keep_alive_max_count(1);  // one exchange a connection: stopping waits for no idle one
    // Binding comes before the thread starts because the system picks the port, and the address
    // set below needs its number.
    const int port = crafted.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { crafted.listen_after_bind(); });
    SetSetting("Cancelacion", "SAT");
    // Only the first address leads to the crafted service. An exchange that chose one of the other
    // three would not get the crafted answer.
    SetCancellationServiceUrls({"http://127.0.0.1:" + std::to_string(port) + "/", "x", "x", "x"});
    // Builds a successful answer, code 1100, whose list is text with bars between the UUIDs,
    // carried in base64.
    auto listAnswer = [](const std::string& list) {
        return sim::Simulator::ResponseXml({{"StatusId", "0"}, {"StatusMessage", ""}, {"Cancellation_StatusCode", "1100"},
                                            {"Cancellation_ListResult", EncodeBase64(ToBytes(list))}});
    };
    struct Case {
        const char* name;
        std::string answer;
        bool result;
        std::string error;
        std::vector<std::string> listed;
    };
    // The list cases show how the text is split: "|P1||P3" yields an empty piece, P1, another
    // empty piece and P3, and only P1 and P3 are kept, while a repeated UUID is listed once. Code
    // 1101 is a success with nothing listed. For a code such as 1205 the call fails with the
    // service's message, or with a text naming the code when the message is empty.
    const std::vector<Case> cases = {
        {"a UUID twice", listAnswer(kP1 + "|" + kP2 + "|" + kP1), true, "", {kP1, kP2}},
        {"a trailing bar", listAnswer(kP1 + "|"), true, "", {kP1}},
        {"a leading bar and an empty piece", listAnswer("|" + kP1 + "||" + kP3), true, "", {kP1, kP3}},
        {"1101 with its message",
         sim::Simulator::ResponseXml({{"StatusId", "0"}, {"StatusMessage", "Sin solicitudes"},
                                      {"Cancellation_StatusCode", "1101"}, {"Cancellation_ListResult", ""}}),
         true, "Sin solicitudes", {}},
        {"an unknown code with a message",
         sim::Simulator::ResponseXml({{"StatusId", "0"}, {"StatusMessage", "Servicio en mantenimiento"},
                                      {"Cancellation_StatusCode", "1205"}}),
         false, "Servicio en mantenimiento", {}},
        {"an unknown code without one",
         sim::Simulator::ResponseXml({{"StatusId", "0"}, {"StatusMessage", ""}, {"Cancellation_StatusCode", "1205"}}),
         false, "El servicio respondió con un código desconocido (1205)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock is released before the call below. Held any longer, it would block the
            // handler, and the exchange would wait for an answer that cannot come.
            std::lock_guard lock(craftedMutex);
            craftedAnswer = c.answer;
        }
        clsDocuments33 docs;
        docs.RespuestaError = "an earlier call's text";
        EXPECT_EQ(docs.ObtenerCFDICanceladosPorProveedores(), c.result);
        EXPECT_EQ(docs.RespuestaError, c.error);
        std::vector<std::string> listed;
        for (const auto& d : docs) listed.push_back(d->RespuestaCFDIFolioFiscal);
        EXPECT_EQ(listed, c.listed);
    }
    {
        // The 3.3 form of the request: posted as text/xml with the company as receiver.
        std::lock_guard lock(craftedMutex);
        EXPECT_NE(lastBody.find("CANCELAR_OBTENER_PENDIENTES"), std::string::npos);
    }
    // An RFC with "&" (legal in RFCs) reaches the parameters escaped.
    engine->DataLayer()->ExecuteNonQuery(
        "UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'A&B010101AB1' WHERE BusinessEntityID = " +
        std::to_string(engine->OwnedBusinessEntityID()));
    // The token's RFC is changed together with the company's, so that both agree when the request
    // is built.
    engine->SetVentaroDLL_TokenRFC("A&B010101AB1");
    engine->SetVentaroDLL_Token("token-a-b");
    {
        std::lock_guard lock(craftedMutex);
        craftedAnswer = listAnswer(kP1);
    }
    clsDocuments33 escaped;
    EXPECT_TRUE(escaped.ObtenerCFDICanceladosPorProveedores()) << escaped.RespuestaError;
    {
        std::lock_guard lock(craftedMutex);
        const size_t a = lastBody.find("<CancellationParameters>");
        const size_t b = lastBody.find("</CancellationParameters>");
        ASSERT_NE(a, std::string::npos);
        // 24 is the length of the opening tag, so the piece taken starts right after it and ends
        // before the closing one. The element's content is itself encoded, hence the decoding
        // before the comparison.
        const std::string parameters = Decoded(lastBody.substr(a + 24, b - a - 24));
        EXPECT_EQ(parameters, "<obtenerPendientes><re>A&amp;B010101AB1</re><rr>A&amp;B010101AB1</rr></obtenerPendientes>");
    }
    // The thread returns from listening only once the server is stopped, so the join has to come
    // second.
    crafted.stop();
    serving.join();
}

} // namespace fiscora::test
