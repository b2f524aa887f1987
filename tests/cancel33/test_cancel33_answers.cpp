// SignXML and the answers to cancellation requests of the 3.3 class against
// the simulator: the owned company's credentials, the key container and
// signature failures, accept and reject, the three forms of the request text,
// the related-UUID query, and host texts that must stay data.
#include "tests/cancel33/Cancel33Fixture.h"

#include <regex>

#include "core/cancel/CancellationSteps.h"

namespace fiscora::test {

namespace {
// SetUp only registers these CFDI; a cancellation request for one exists once a test calls
// RequestCancellationAsIssuer. kA is the one that has a related CFDI, and kB serves wherever a
// second, independent one is needed.
const std::string kA = "A0000000-3333-4333-8333-00000000000A";
const std::string kB = "B0000000-3333-4333-8333-00000000000B";
const std::string kRelated = "C0000000-3333-4333-8333-00000000000C";
} // namespace

// Fixture for the company on the receiving side of a cancellation. SetUp registers the CFDI in the
// simulator, a test opens a request as their issuer, and Received builds the document whose
// methods answer it. The checks then compare three places: the document's members, the simulator's
// state of the UUID and the acknowledgement folder.
class Answers33 : public Cancel33Test {
public:
    void SetUp() override {
        Cancel33Test::SetUp();
        // CFDI a supplier issued to the company; kRelated relates to kA.
        sim::RegisterKnownCfdi(Sim(), {kA, "XIA190128J61", "EKU9003173C9", "5000", "", 1});
        sim::RegisterKnownCfdi(Sim(), {kB, "XIA190128J61", "EKU9003173C9", "7000", "", 1});
        sim::RegisterKnownCfdi(Sim(), {kRelated, "XIA190128J61", "EKU9003173C9", "100", kA, 1});
    }
    // The company's document object for a CFDI it received.
    std::shared_ptr<clsDocument33> Received(const std::string& uuid) {
        auto d = std::make_shared<clsDocument33>();
        // The two RFC are the reverse of the registration in SetUp: there XIA190128J61 issued the
        // CFDI, here the company that received it stands as Emisor because it is the one
        // answering.
        d->Emisor_RFC = "EKU9003173C9";  // the RFC that answers
        d->Receptor_RFC = "XIA190128J61";
        d->RespuestaCFDIFolioFiscal = uuid;
        // AcceptRejectAndAnswerAgain looks for this id, as "31", in the request the simulator got.
        d->DocumentID = 31;
        return d;
    }
    // Counts every stored request with this action, earlier ones in the same test included, so
    // callers compare the count before and after a call and not with a fixed number.
    long Requests(const std::string& action) {
        return static_cast<long>(
            Sim().Store().Query("SELECT DocumentId FROM Request WHERE Action = ?1", {action}).size());
    }
};

TEST_F(Answers33, SignXmlSignsWithTheOwnedCompanysCredentials) {
    clsDocument33 d;
    // What the entry class left in the settings is not used: the company's row is.
    Settings().gCSDPassword = "puesta por el anfitrión";
    Settings().gFileKEY = (dir_.path() / "otra.key").string();
    std::string text = "<Prueba Nombre=\"Señal\"/>";
    const long signs = Sim().Counters()["base.root"];
    const std::string signedText = d.SignXML(text);
    EXPECT_NE(signedText.find("<SignatureValue>"), std::string::npos) << d.RespuestaError;
    // The accented letter shows that the text comes back from signing in the encoding it was sent
    // in.
    EXPECT_NE(signedText.find("Señal"), std::string::npos);
    // SignXML writes the company's credentials over the settings: both planted values must be gone
    // after the call, replaced by those of BusinessEntityID 1.
    EXPECT_EQ(Settings().gCSDPassword, keyPassword);
    EXPECT_EQ(Settings().gFileKEY, Str(dl->DLookup("CSDFileKEY", "orgBusinessEntityCFD", "BusinessEntityID=1")));
    // One post is the signature alone; the key container request is not counted under this base.
    EXPECT_EQ(Sim().Counters()["base.root"], signs + 1);
    // SignXML logs numbered steps. A run that succeeds starts at 1 and ends at 13; the steps
    // between are not checked.
    const auto lines = LogLines("SignXML: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines.back(), "13");

    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string error;
        int signatures;  // signature requests sent
    };
    // The column holds the password encrypted, so the wrong one is encrypted with the same cipher.
    // The row then fails on the private key's password and not on reading the column.
    const std::string wrong = engine->Cipher().Encrypt("mala");
    const std::vector<Row> rows = {
        {"ERROR container",
         [&] { Sql("UPDATE orgBusinessEntityCFD SET CSDPassword = '" + wrong + "' WHERE BusinessEntityID = 1"); },
         "ERROR: La contraseña de la llave privada no es válida", 0},
        {"empty container", [&] { Fault("pfx", sim::FaultKind::EmptyAnswer); }, cancel::kNoKeyContainerText, 0},
        // The web client's words name the failure (the port as PORT).
        {"HTTP 500 on pfx", [&] { Fault("pfx", sim::FaultKind::Http500); },
         "Error al Firmar solicitud: El servicio en http://127.0.0.1:PORT respondi\xC3\xB3 HTTP 500 (error interno del servicio)", 0},
        {"refused signature", [&] { Fault("sign", sim::FaultKind::ErrorText, "firma rechazada"); },
         "ERROR: firma rechazada", 1},
    };
    // Read before the first row runs, because that row overwrites the column; it is put back after
    // each row so that the later ones fail only by their own fault.
    const std::string stored = Scalar("SELECT CSDPassword FROM orgBusinessEntityCFD WHERE BusinessEntityID = 1");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new document for each row, so the error and the -1 below cannot be left over from the
        // row before.
        clsDocument33 e;
        r.arrange();
        const long before = Sim().Counters()["base.root"];
        EXPECT_EQ(e.SignXML(text), "");
        EXPECT_EQ(e.CFDStatusCancelledID, -1);
        EXPECT_EQ(std::regex_replace(e.RespuestaError, std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT"), r.error);
        EXPECT_EQ(Sim().Counters()["base.root"], before + r.signatures) << "no signature without a container";
        Sim().ClearFaults();
        Sql("UPDATE orgBusinessEntityCFD SET CSDPassword = '" + stored + "' WHERE BusinessEntityID = 1");
    }
}

TEST_F(Answers33, AcceptRejectAndAnswerAgain) {
    for (const auto& u : {kA, kB}) sim::RequestCancellationAsIssuer(Sim(), u);
    struct Row {
        const char* name;
        std::string uuid;
        bool accept;
        bool result;
        std::string error;
        std::string simState;
        bool dated;
    };
    // The order matters: the third row answers kA again and is refused because the first row
    // already accepted it. Its "cancelled" is the state the first row left, which the late
    // rejection must not change.
    const std::vector<Row> rows = {
        {"accepted", kA, true, true, "", "cancelled", true},
        // An answer the service took is dated by its acknowledgement, a rejection as an acceptance.
        {"rejected", kB, false, true, "", "rejected", true},
        {"answered again", kA, false, false, "Ya se recibió una respuesta para la petición de cancelación del uuid",
         "cancelled", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = Received(r.uuid);
        const std::string name = "Acuse_AceptacionRechazo_" + r.uuid + ".XML";
        // The first and third rows share a file name, as both use kA. Without emptying the folder,
        // the third would find the first one's acknowledgement and its expected "no file" would
        // fail.
        fs::remove_all(Acuses());
        bool value = r.accept;
        EXPECT_EQ(d->WSCancelacionAceptarRechazarSolicitud(value), r.result);
        EXPECT_EQ(d->RespuestaError, r.error);
        // Answering as receiver does not touch the document's own cancellation status, even when
        // the simulator now holds the CFDI as cancelled.
        EXPECT_EQ(d->CFDStatusCancelledID, 0);
        EXPECT_EQ(sim::CancellationState(Sim(), r.uuid), r.simState);
        EXPECT_EQ(d->RespuestaDateCancelled.days != 0.0, r.dated);
        EXPECT_EQ(AcuseExists(name), r.result);
        EXPECT_EQ(LastRequestDocumentId("CANCELAR_RESPONDER_CANCELACION"), "31");
        KeepAcuse(name, "Acuse_AceptacionRechazo_" + std::string(r.accept ? "accepted" : "rejected") + ".XML");
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Answers33, EveryFormOfTheRequestTextIsAccepted) {
    // The setting selects the form of the request; "otro" stands for a value that is not one of
    // the known names and must still produce a request the service takes.
    const std::vector<std::string> settings = {"SAT", "PAC", "", "otro"};
    for (size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(settings[i]);
        // Each setting needs a CFDI of its own, since a second answer for the same UUID is
        // refused. The index fills the last digit of the first group, so i = 2 gives D0000002-…;
        // more than ten settings would make that group too long.
        const std::string uuid = "D000000" + std::to_string(i) + "-3333-4333-8333-00000000000D";
        sim::RegisterKnownCfdi(Sim(), {uuid, "XIA190128J61", "EKU9003173C9", "5000", "", 1});
        sim::RequestCancellationAsIssuer(Sim(), uuid);
        SetSetting("Cancelacion", settings[i]);
        auto d = Received(uuid);
        bool accept = true;
        EXPECT_TRUE(d->WSCancelacionAceptarRechazarSolicitud(accept)) << d->RespuestaError;
        EXPECT_EQ(sim::CancellationState(Sim(), uuid), "cancelled");
    }
}

TEST_F(Answers33, RelatedUuidsOfTheArgumentUnderTheDocumentsName) {
    sim::RequestCancellationAsIssuer(Sim(), kA);
    // The document names kB; the query asks about kA.
    auto d = Received(kB);
    d->Receptor_RFC = "EKU9003173C9";  // this form names the receiver by the document's receiver
    std::string uuid = kA;
    fs::remove_all(Acuses());
    const size_t from = ActivityLog().size();
    // The result is the text "True" or "False", not a boolean.
    EXPECT_EQ(d->WSCancelarObtenerUUIDsRelacionados(uuid), "True") << d->RespuestaError;
    EXPECT_EQ(uuid, kA);
    EXPECT_EQ(d->RespuestaError, "");
    // The file takes the document's UUID, kB, although its content is about kA. Finding kRelated
    // inside proves which one was asked, because only kA has a related CFDI.
    const std::string name = "Acuse_AceptacionRechazo_" + kB + ".XML";
    ASSERT_TRUE(AcuseExists(name));
    EXPECT_FALSE(AcuseExists("Acuse_AceptacionRechazo_" + kA + ".XML"));
    EXPECT_NE(Acuse(name).find("<UUID>" + kRelated + "</UUID>"), std::string::npos) << Acuse(name);
    KeepAcuse(name, "Acuse_AceptacionRechazo_related.XML");
    // The signed text goes on in the request, and the log says only what it
    // is: the signer's bytes are never quoted.
    const auto signedLines = LogLines("SignXML: response=", from);
    ASSERT_FALSE(signedLines.empty());
    EXPECT_NE(signedLines.back().find("(texto firmado, "), std::string::npos) << signedLines.back();
    // Quoted in the log, the token's tags would appear in this escaped form.
    EXPECT_EQ(signedLines.back().find("&lt;UUID&gt;"), std::string::npos) << signedLines.back();
    // The query only reads: the request for kA is still waiting for its answer.
    EXPECT_EQ(sim::CancellationState(Sim(), kA), "pending");
    EXPECT_NE(ActivityLog().find("WSCancelarObtenerUUIDsRelacionados: Cancellation_StatusCode=1000", from),
              std::string::npos);
}

TEST_F(Answers33, NothingIsSentWithoutASignedTextAndTimeOutsLeaveTheStamp) {
    sim::RequestCancellationAsIssuer(Sim(), kA);
    struct Row {
        const char* name;
        std::function<void(Answers33&)> arrange;
        std::string error;
        int16_t cancelStatus;
    };
    const std::vector<Row> rows = {
        {"refused signature", [](Answers33& t) { t.Fault("sign", sim::FaultKind::ErrorText, "firma rechazada"); },
         "firma rechazada", -1},
        {"signature without text", [](Answers33& t) { t.Fault("sign", sim::FaultKind::NonXml); },
         "el servicio no devolvió el texto firmado", -1},
        {"empty container", [](Answers33& t) { t.Fault("pfx", sim::FaultKind::EmptyAnswer); },
         cancel::kNoKeyContainerText, -1},
        {"token time-out", [](Answers33& t) { t.NoToken(); }, kTokenTimeoutText, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        engine->InstallYieldHook();
        r.arrange(*this);
        auto d = Received(kA);
        // Set to a value other than the default so that a failure writing to this member instead
        // of CFDStatusCancelledID would show.
        d->CFDStatusID = 3;
        // Taken once for both calls below: neither the answer nor the related-UUID query may add a
        // request.
        const long sent = Requests("CANCELAR_RESPONDER_CANCELACION");
        bool accept = true;
        EXPECT_FALSE(d->WSCancelacionAceptarRechazarSolicitud(accept));
        EXPECT_NE(d->RespuestaError.find(r.error), std::string::npos) << d->RespuestaError;
        // SignXML reports "ERROR: firma rechazada"; the methods built on it pass the reason on
        // without that prefix.
        EXPECT_EQ(d->RespuestaError.find("ERROR: "), std::string::npos);
        EXPECT_EQ(d->CFDStatusCancelledID, r.cancelStatus);
        EXPECT_EQ(d->CFDStatusID, 3) << "the stamp status is never touched";
        EXPECT_EQ(Requests("CANCELAR_RESPONDER_CANCELACION"), sent);
        // Since nothing reached the service, kA stays pending and the next row can use it again.
        EXPECT_EQ(sim::CancellationState(Sim(), kA), "pending");
        Sim().ClearFaults();
        engine->InstallYieldHook();
        // ClearFaults has just removed the row's fault, so it is arranged a second time for the
        // query.
        r.arrange(*this);
        std::string uuid = kA;
        EXPECT_EQ(d->WSCancelarObtenerUUIDsRelacionados(uuid), "False");
        EXPECT_EQ(Requests("CANCELAR_RESPONDER_CANCELACION"), sent);
        Sim().ClearFaults();
    }
}

TEST_F(Answers33, HostTextsStayDataInTheSignedTextAndTheFileName) {
    // A UUID with XML's own characters is escaped: the text is signed and the
    // service reads the UUID (which it does not know).
    auto d = Received("A0000000<3333&4333>");
    bool accept = true;
    EXPECT_FALSE(d->WSCancelacionAceptarRechazarSolicitud(accept));
    // This refusal comes from the service after it looked the UUID up, so it also proves that the
    // request was well-formed XML; unescaped, the "<" and "&" would have broken it.
    EXPECT_EQ(d->RespuestaError, "UUID No existe");
    std::string uuid = "x\"<y>&z";
    auto r = Received(kA);
    r->Receptor_RFC = "EKU9003173C9";
    EXPECT_EQ(r->WSCancelarObtenerUUIDsRelacionados(uuid), "False");
    EXPECT_EQ(r->RespuestaError, "UUID No existe");

    // A UUID that would lead out of the acknowledgement folder: the answer
    // stands, no file is written, the reason is logged.
    const std::string evil = "..\\..\\..\\evil";
    // Registered and requested like any other CFDI, so the service accepts the answer and only the
    // writing of the file can fail.
    sim::RegisterKnownCfdi(Sim(), {evil, "XIA190128J61", "EKU9003173C9", "5000", "", 1});
    sim::RequestCancellationAsIssuer(Sim(), evil);
    auto e = Received(evil);
    EXPECT_TRUE(e->WSCancelacionAceptarRechazarSolicitud(accept)) << e->RespuestaError;
    EXPECT_EQ(sim::CancellationState(Sim(), evil), "cancelled");
    // Searches for a part of the name, because where a backslash is an ordinary character the
    // whole UUID could end up inside one file name.
    for (const auto& f : fs::recursive_directory_iterator(dir_.path()))
        EXPECT_EQ(f.path().filename().string().find("evil"), std::string::npos) << f.path();
    EXPECT_NE(ActivityLog().find("WSCancelacionAceptarRechazarSolicitud: acuse no guardado"), std::string::npos);
    // Called directly, the writer throws for either separator and for a UUID part of "." or "..";
    // the method above turns that into a log line and keeps its result.
    for (const std::string& name : {std::string("Acuse_X_a/b.XML"), std::string("Acuse_X_a\\b.XML"),
                                    std::string("Acuse_X_..XML"), std::string("Acuse_X_...XML")})
        EXPECT_THROW(WriteAcknowledgement(name, ForeignBytes::Received("PGEvPg==")), std::exception) << name;
}

TEST_F(Answers33, TheMembersAnswerByName) {
    sim::RequestCancellationAsIssuer(Sim(), kA);
    auto d = Received(kA);
    std::vector<Variant> text{Variant(std::string("<a/>"))};
    EXPECT_NE(Str(d->InvokeMember("SignXML", vbcall::Method, text)).find("SignatureValue"), std::string::npos);
    std::vector<Variant> accept{Variant(true)};
    // By name the results keep their types: this one answers a boolean, the related-UUID query
    // below the text "True". The query also works once kA has been accepted.
    EXPECT_EQ(d->InvokeMember("WSCancelacionAceptarRechazarSolicitud", vbcall::Method, accept), Variant(true))
        << d->RespuestaError;
    d->Receptor_RFC = "EKU9003173C9";
    std::vector<Variant> uuid{Variant(kA)};
    EXPECT_EQ(d->InvokeMember("WSCancelarObtenerUUIDsRelacionados", vbcall::Method, uuid), Variant(std::string("True")));
    std::vector<Variant> none;
    for (const char* member : {"WSCancelar", "WSCancelarConAceptacion", "WSCancelarSinAceptacion",
                               "WSActualizarEstatusCancelacion"}) {
        SCOPED_TRACE(member);
        clsDocument33 unstamped;  // no UUID: every member answers False, none raises
        EXPECT_EQ(unstamped.InvokeMember(member, vbcall::Method, none), Variant(false));
    }
}

} // namespace fiscora::test
