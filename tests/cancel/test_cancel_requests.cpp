// Cancellation requests that suppliers filed against CFDI the company
// received: the pending list and the company's answers.
#include "tests/cancel/CancelFixture.h"

namespace fiscora::test {

namespace {
const std::string kA = "A0000000-1111-4111-8111-00000000000A";
const std::string kB = "B0000000-1111-4111-8111-00000000000B";
const std::string kOther = "C0000000-1111-4111-8111-00000000000C";
} // namespace

class ReceivedRequests : public CancelTest {
public:
    void SetUp() override {
        CancelTest::SetUp();
        // Two CFDI from a supplier to the company, one to someone else.
        sim::RegisterKnownCfdi(Sim(), {kA, "XIA190128J61", "EKU9003173C9", "5000", "", 1});
        sim::RegisterKnownCfdi(Sim(), {kB, "XIA190128J61", "EKU9003173C9", "7000", "", 1});
        sim::RegisterKnownCfdi(Sim(), {kOther, "XIA190128J61", "MCI7306249Y1", "100", "", 1});
    }
    std::shared_ptr<clsDocument40> Received(const std::string& uuid) {
        auto d = std::make_shared<clsDocument40>();
        d->Emisor_RFC = "EKU9003173C9";        // the RFC that answers
        d->Receptor_RFC = "XIA190128J61";
        d->RespuestaCFDIFolioFiscal = uuid;
        d->DocumentID = 0;
        return d;
    }
};

TEST_F(ReceivedRequests, ListAcceptRejectAndAnswerAgain) {
    clsDocuments40 empty;
    EXPECT_TRUE(empty.ObtenerCFDICanceladosPorProveedores());
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.RespuestaError, "No existen cancelaciones pendientes");

    for (const auto& u : {kA, kB, kOther}) sim::RequestCancellationAsIssuer(Sim(), u);
    clsDocuments40 list;
    ASSERT_TRUE(list.ObtenerCFDICanceladosPorProveedores()) << list.RespuestaError;
    EXPECT_EQ(list.RespuestaError, "");
    ASSERT_EQ(list.Count(), 2);
    ASSERT_TRUE(list.Item(Variant(kA)));
    EXPECT_EQ(list.Item(Variant(kA))->RespuestaCFDIFolioFiscal, kA);
    ASSERT_TRUE(list.Item(Variant(kB)));
    EXPECT_FALSE(list.Item(Variant(kOther)));
    // A second call keeps each UUID once.
    ASSERT_TRUE(list.ObtenerCFDICanceladosPorProveedores());
    EXPECT_EQ(list.Count(), 2);

    struct Answer {
        const char* name;
        std::string uuid;
        bool accept;
        bool result;
        std::string error;
        std::string simState;
        bool dated;
    };
    const std::vector<Answer> answers = {
        {"accepted", kA, true, true, "", "cancelled", true},
        // An answer the service took is dated by its acknowledgement, a rejection as an acceptance.
        {"rejected", kB, false, true, "", "rejected", true},
        {"answered again", kA, false, false, "Ya se recibió una respuesta para la petición de cancelación del uuid",
         "cancelled", false},
        {"another company's CFDI", kOther, true, false, "El UUID no corresponde al RFC receptor", "pending", false},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        auto d = Received(a.uuid);
        fs::remove_all(Acuses());
        bool value = a.accept;
        EXPECT_EQ(d->WSCancelacionAceptarRechazarSolicitud(value), a.result);
        EXPECT_EQ(d->RespuestaError, a.error);
        EXPECT_EQ(sim::CancellationState(Sim(), a.uuid), a.simState);
        EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, a.dated);
        EXPECT_EQ(AcuseExists("Acuse_AceptacionRechazo_" + a.uuid + ".XML"), a.result);
    }

    clsDocuments40 after;
    EXPECT_TRUE(after.ObtenerCFDICanceladosPorProveedores());
    EXPECT_EQ(after.Count(), 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ReceivedRequests, AnswerForAGivenUuidListsTheRelatedUuids) {
    const std::string kRelated = "C0000000-1111-4111-8111-00000000000C";
    sim::RegisterKnownCfdi(Sim(), {kRelated, "XIA190128J61", "EKU9003173C9", "100", kA, 1});
    sim::RequestCancellationAsIssuer(Sim(), kA);
    auto d = Received(kA);
    d->Receptor_RFC = "EKU9003173C9";  // this form names the receiver by the document's receiver
    std::string uuid = kA;
    fs::remove_all(Acuses());
    // The request carries no word of acceptance or rejection: the service
    // answers with the CFDI related to the UUID, kept as the acknowledgement.
    EXPECT_EQ(d->WSCancelarObtenerUUIDsRelacionados(uuid), "True");
    EXPECT_EQ(d->RespuestaError, "");
    ASSERT_TRUE(AcuseExists("Acuse_AceptacionRechazo_" + kA + ".XML"));
    const std::string listed = ReadFileBytes(Acuses() / ("Acuse_AceptacionRechazo_" + kA + ".XML"));
    EXPECT_NE(listed.find("<UUID>" + kRelated + "</UUID>"), std::string::npos) << listed;
    EXPECT_EQ(sim::CancellationState(Sim(), kA), "pending");
}

TEST_F(ReceivedRequests, ListFaults) {
    struct Row {
        const char* name;
        sim::FaultKind kind;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"empty answer", sim::FaultKind::EmptyAnswer, "El servicio no regreso información"},
        {"ERROR: text", sim::FaultKind::ErrorText, "Hubo un error al llamar el servicio"},
        {"not XML", sim::FaultKind::NonXml, "El servicio no regreso información"},
    };
    sim::RequestCancellationAsIssuer(Sim(), kA);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fault("CANCELAR_OBTENER_PENDIENTES", r.kind, "caido");
        clsDocuments40 list;
        EXPECT_FALSE(list.ObtenerCFDICanceladosPorProveedores());
        EXPECT_EQ(list.RespuestaError, r.error);
        EXPECT_EQ(list.Count(), 0);
        Sim().ClearFaults();
    }
    // A failed post is an error of its own: a message, false, nothing listed.
    Fault("CANCELAR_OBTENER_PENDIENTES", sim::FaultKind::Http500);
    clsDocuments40 list;
    EXPECT_FALSE(list.ObtenerCFDICanceladosPorProveedores());
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ReceivedRequests, AnswerFaults) {
    sim::RequestCancellationAsIssuer(Sim(), kA);
    struct Row {
        const char* name;
        sim::FaultKind kind;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"empty answer", sim::FaultKind::EmptyAnswer, "ERROR al llamar el servicio de Aceptación/Rechazo"},
        {"ERROR: text", sim::FaultKind::ErrorText, "ERROR al llamar el servicio de Aceptación/Rechazo"},
        {"not XML", sim::FaultKind::NonXml, "ERROR al llamar el servicio de Aceptación/Rechazo"},
        {"HTTP 500", sim::FaultKind::Http500, "Error al llamar el Webservice de Aceptación o Rechazo"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fault("CANCELAR_RESPONDER_CANCELACION", r.kind, "caido");
        auto d = Received(kA);
        bool accept = true;
        EXPECT_FALSE(d->WSCancelacionAceptarRechazarSolicitud(accept));
        EXPECT_EQ(d->RespuestaError, r.error);
        EXPECT_EQ(sim::CancellationState(Sim(), kA), "pending");
        Sim().ClearFaults();
    }
}

} // namespace fiscora::test
