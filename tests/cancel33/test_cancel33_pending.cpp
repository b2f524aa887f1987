// The cancellation requests pending the company's answer, listed by the 3.3
// collection through the 3.3 cancellation address, against the simulator.
#include "Cancel33Fixture.h"

#include "cfdi_v33/clsDocuments33.h"
#include "sim/SimCancellation.h"

#include <functional>

namespace fiscora::test {

namespace {

const std::string kP1 = "D0000000-1111-4111-8111-000000000001";
const std::string kP2 = "D0000000-1111-4111-8111-000000000002";
const std::string kP3 = "D0000000-1111-4111-8111-000000000003";

class Pending33Test : public Cancel33Test {
protected:
    void SetUp() override {
        Cancel33Test::SetUp();
        // Three CFDI a supplier issued to the company, each with a request.
        for (const auto& u : {kP1, kP2, kP3}) {
            sim::RegisterKnownCfdi(Sim(), {u, "XIA190128J61", "EKU9003173C9", "5000", "", 1});
            sim::RequestCancellationAsIssuer(Sim(), u);
        }
    }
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
                EXPECT_EQ(ReadFileBytes(e.path()).find(token), std::string::npos) << e.path();
            }
        }
    }
};

} // namespace

TEST_F(Pending33Test, OutcomesOfTheListAgainstTheService) {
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
             for (const auto& u : {kP1, kP2, kP3}) sim::AnswerAsReceiver(t.Sim(), u, true);
         },
         true, "No existen cancelaciones pendientes", {}, 1},
        {"token time-out", [](Pending33Test& t, clsDocuments33&) { t.NoToken(); }, false,
         "Error: Tiempo agotado. No se pudo obtener un token.", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = engine->VentaroDLL_Token();
        clsDocuments33 docs;
        docs.RespuestaError = "an earlier call's text";
        c.arrange(*this, docs);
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
        if (std::string(c.name) == "one already in the collection") {
            auto kept = docs.Item(Variant(kP2));
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->Folio, "kept");
        }
        if (!token.empty()) ExpectNoTokenLeftBehind(token);
        Sim().ClearFaults();
    }
}

} // namespace fiscora::test
