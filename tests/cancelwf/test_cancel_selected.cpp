// Cancellation of selected documents: the preparation, the driver's
// cancellation at the simulator, and the host rows afterwards.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include "cfdi_v40/clsDocument40.h"
#include "core/cancel/CancellationSteps.h"
#include "sim/SimStore.h"

#include <regex>

namespace fiscora::test {
namespace {

// Runs the cancellation entry points of main and clsDocument40 against the simulator and compares
// what the host's rows, the progress form and the simulator each say afterwards. A typical test
// stamps a document, tells the simulator how to answer, fills AllIDs and the reason on main, and
// then calls CancelarYTimbrar. Those inputs travel through main's fields, so they are set before
// each call, and the call writes its own list back into AllIDs. The last group breaks the key
// container instead and compares request counts taken before and after.
struct StateCase {
    const char* name;
    bool needsAcceptance;
    int storedCancelledStatus;   // docDocumentCFD.CFDCancelledStatusID
    int storedApproval;          // CFDCancelApprovalStatusID
    bool hasCancelledOn;
    const char* row;
    const char* simState;
};

class SelectedStates : public CancelWorkflow, public ::testing::WithParamInterface<StateCase> {};

// One body serves both answers of the service. The flag given to the simulator decides which
// answer comes back, and the remaining fields of the case say what must then be stored and shown.
TEST_P(SelectedStates, HostRowsFollowTheServicesAnswer) {
    const StateCase& c = GetParam();
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    const std::string uuid = Uuid(doc);
    ASSERT_FALSE(uuid.empty());
    // The simulator keeps this flag by UUID, so it can be set only after stamping, and it has to
    // be in place before the cancellation is sent.
    sim::SetNeedsAcceptance(sim->Sim(), uuid, c.needsAcceptance);

    main->AllIDs = std::to_string(doc);
    main->CFDiCancellationReasonID = "02";
    EXPECT_TRUE(main->CancelarYTimbrar());
    // The call rewrites the list with a separator after the last id too: document 7 goes in as "7"
    // and comes back as "7, ".
    EXPECT_EQ(main->AllIDs, std::to_string(doc) + ", ");

    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), std::to_string(c.storedCancelledStatus));
    EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), std::to_string(c.storedApproval));
    EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "02");
    // Only the presence of a date is compared, because its value depends on when the test runs.
    EXPECT_EQ(!Doc(doc, "CancelledOn").empty(), c.hasCancelledOn);
    EXPECT_FALSE(Cfd(doc, "CFDFileXML").empty()) << "the stamped XML is kept";
    // The stamp status stays at 3 even for a cancelled document; the cancellation lives in its own
    // columns.
    EXPECT_EQ(Cfd(doc, "CFDStatusID"), "3");
    const ProgressRow* row = RowOf(doc);
    // Stops the test here, since the next line dereferences the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subItem, c.row);
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), c.simState);
}

// With needsAcceptance false the row gets cancelled status 3, approval 1 and a date. With true it
// gets 0 and 2 and no date, and the simulator holds the request as pending. The names become part
// of the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    States, SelectedStates,
    ::testing::Values(StateCase{"WithoutAcceptance", false, 3, 1, true, "Cancelación exitosa", "cancelled"},
                      // In process: stored as not cancelled yet, with no cancellation date.
                      StateCase{"InProcess", true, 0, 2, false, "Cancelación en proceso", "pending"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three ids go in and all are dropped, two for lack of a stamp and one as already cancelled, so
// the single message has to name both reasons.
TEST_F(CancelWorkflow, NothingToCancelNamesWhatWasLeftOut) {
    const int32_t stamped = Id("A", "1002"), notStamped1 = Id("B", "2001"), notStamped2 = Id("B", "2002");
    Stamp(std::to_string(stamped));
    // Writes the 3 that a confirmed cancellation stores, so the preparation meets a cancelled
    // document without a request having gone to the simulator.
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 3 WHERE DocumentID = " + std::to_string(stamped));
    // Read after Stamp, so the setup's own stamping is already counted and any later rise would
    // come from the call under test.
    const long before = sim->Sim().Counters()["stamped"];
    main->AllIDs = std::to_string(notStamped1) + "," + std::to_string(stamped) + "," + std::to_string(notStamped2);
    EXPECT_FALSE(main->CancelarYTimbrar());
    EXPECT_EQ(main->AllIDs, "");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Cancelación de CFDI: Hay documentos que no fueron timbrados y otros "
                                                "que ya fueron cancelados. No hay documento por cancelar."});
    // The refusal comes before the progress form is opened.
    EXPECT_FALSE(frmProgress::IsLoaded());
    EXPECT_EQ(sim->Sim().Counters()["stamped"], before);
}

// The two early exits answer differently: an empty list gives false, a busy host gives true. In
// the busy case AllIDs comes back without the added ", ", which shows that the list was not
// processed.
TEST_F(CancelWorkflow, EmptyOrBusyDoesNothing) {
    main->AllIDs.clear();
    EXPECT_FALSE(main->CancelarYTimbrar());
    Settings().gBusy = true;
    main->AllIDs = std::to_string(Id("A", "1002"));
    EXPECT_TRUE(main->CancelarYTimbrar());
    EXPECT_EQ(main->AllIDs, std::to_string(Id("A", "1002")));
    Settings().gBusy = false;
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// The text would close a parenthesised id list and add a condition that holds for every row, so it
// has to be turned away before it becomes part of a query. CancelarYTimbrar40 is called directly,
// and the box's title names it as the method that refused.
TEST_F(CancelWorkflow, HostIdListThatIsNotAListIsRefused) {
    main->AllIDs = "1) OR (1=1";
    EXPECT_FALSE(main->CancelarYTimbrar40());
    // Must be an ASSERT, because the next line indexes the first box.
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "CancelarYTimbrar40");
}

TEST_F(CancelWorkflow, RefusedCancellationLeavesNoCancellationDate) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    sim::SimFault f;
    f.kind = sim::FaultKind::ErrorText;
    f.text = "Servicio no disponible";
    // The fault is tied to CANCELAR and set after Stamp, so the document is properly stamped and
    // only its cancellation is refused.
    sim->Sim().SetFault("CANCELAR", f);
    main->AllIDs = std::to_string(doc);
    main->CFDiCancellationReasonID = "02";
    main->CancelarYTimbrar();
    EXPECT_EQ(Doc(doc, "CancelledOn"), "") << "the date is saved only once the service confirmed";
    // An answer that says nothing of the request: the row as it was, awaiting the service's word.
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "0");
    // rfind with position 0 is a prefix test: the text must start with the constant, and whatever
    // follows it is free to vary.
    EXPECT_EQ(Cfd(doc, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u) << Cfd(doc, "CFDCancelStatusError");
}

TEST_F(CancelWorkflow, InProcessDocumentKeepsItsDateWhenCancelledAgain) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(doc), true);
    // Gives the row a date before the request. An in-process answer stores none of its own, so
    // this shows that it does not blank an existing one either.
    Sql("UPDATE docDocument SET CancelledOn = '2026-01-05 10:00:00' WHERE DocumentID = " + std::to_string(doc));
    main->AllIDs = std::to_string(doc);
    main->CFDiCancellationReasonID = "03";
    EXPECT_TRUE(main->CancelarYTimbrar());
    EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "2");
    EXPECT_EQ(Doc(doc, "CancelledOn"), "2026-01-05 10:00:00");
    // The driver still hands this call's reason to the service and the row.
    EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "03");
}

// The order matters: the old document needs its UUID before the new one can relate to it, and the
// relation row must exist before the new one is stamped, or its XML would not carry that UUID.
TEST_F(CancelWorkflow, CancelAndRestampRelatesTheReplacement) {
    const int32_t oldDoc = Id("A", "1002"), newDoc = Id("B", "2001");
    Stamp(std::to_string(oldDoc));
    const std::string oldUuid = Uuid(oldDoc);
    // The new document replaces the old one.
    Sql("INSERT INTO docDocumentCFDIRelacionados (DocumentID, SourceDocumentID, CFDTipoRelacion) VALUES (" +
        std::to_string(newDoc) + ", " + std::to_string(oldDoc) + ", '04')");
    Stamp(std::to_string(newDoc));
    const std::string newUuid = Uuid(newDoc);
    ASSERT_FALSE(newUuid.empty());
    // CFDFileXML holds a path, so the file has to be read to look inside the XML.
    const std::string newXml = ReadFileBytes(std::filesystem::path(Cfd(newDoc, "CFDFileXML")));
    EXPECT_NE(newXml.find(oldUuid), std::string::npos) << "the new CFDI relates to the old one";
    sim::SetNeedsAcceptance(sim->Sim(), oldUuid, false);

    main->AllIDs = std::to_string(oldDoc);
    main->CFDiCancellationReasonID = "01";
    main->CFDiCancellationReplacementFolio = newUuid;
    EXPECT_TRUE(main->CancelarYTimbrar());
    EXPECT_EQ(Cfd(oldDoc, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(oldDoc, "CFDiCancellationReplacementFolio"), newUuid);
    EXPECT_FALSE(Doc(oldDoc, "CancelledOn").empty());
    EXPECT_EQ(sim::CancellationState(sim->Sim(), oldUuid), "cancelled");
    // The replacement must come through untouched: still stamped, and not marked as cancelled
    // along with the document it replaces.
    EXPECT_EQ(Cfd(newDoc, "CFDStatusID"), "3");
    EXPECT_EQ(Cfd(newDoc, "CFDCancelledStatusID"), "0");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), newUuid), "");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

TEST_F(CancelWorkflow, CancelledPaymentReceiptKeepsItsStampedXml) {
    // The invoice it pays is stamped first.
    Stamp(std::to_string(Id("A", "1002")));
    // The balance falls from 13640 to 8640, a difference of 5000.
    Sql("UPDATE docDocumentPayment SET SaldoAnterior = 13640, SaldoInsoluto = 8640 WHERE FinancialOperationID = 1");
    // With this type the ids in AllIDs are FinancialOperationID values, which is why the checks
    // below look rows up by that column instead of using the document helpers.
    main->DocumentType = 31;
    main->AllIDs = "1";
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    // Closes the form left by the stamping, so the cancellation does not start with its rows.
    frmProgress::Unload();
    const std::string criteria = "FinancialOperationID=1";
    ASSERT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", criteria)), "3")
        << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", criteria));
    const std::string stamped = Str(engine->DLookup("CFDFileXML", "docDocumentCFD", criteria));
    ASSERT_FALSE(stamped.empty());

    main->DocumentType = 31;
    main->AllIDs = "1";
    main->CFDiCancellationReasonID = "02";
    EXPECT_TRUE(main->CancelarYTimbrar());
    EXPECT_EQ(main->AllIDs, "1, ");
    EXPECT_EQ(Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", criteria)), "3");
    // Compares the stored path with the one noted before the cancellation; the file's content is
    // not read.
    EXPECT_EQ(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", criteria)), stamped);
    // For a payment the date is kept in docFinancialOperation, not in docDocument.
    EXPECT_FALSE(Str(engine->DLookup("CancelledOn", "docFinancialOperation", criteria)).empty());
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// ---- The key container does not come ----------------------------------------------

struct KeyContainerCase {
    const char* name;
    // Not used when hostSql has text, because Break then returns before setting a fault.
    sim::FaultKind fault;
    const char* hostSql;      // instead of a fault: what the host's settings get wrong
    std::string error;        // what the document's row and the driver's row say
    // Kept apart from error because the two exchanges put different words before the same server
    // failure.
    std::string answerError;  // what an answer to a cancellation request says
};

// A text with the simulator's port as PORT (it changes with each run).
std::string WithoutPort(const std::string& text) {
    return std::regex_replace(text, std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
}

class KeyContainerFails : public CancelWorkflow, public ::testing::WithParamInterface<KeyContainerCase> {
protected:
    long Requests(const std::string& routePart) {
        // Counts logged requests whose route contains the given part anywhere. A count query
        // yields one row even when nothing matches, so taking row 0 holds.
        return std::atol(sim->Sim().Store().Query("SELECT count(*) AS n FROM Request WHERE Route LIKE ?1",
                                                   {"%" + routePart + "%"})[0]["n"].c_str());
    }
    void Break(const KeyContainerCase& c) {
        // Tests the first character: any text is run as SQL and replaces the fault, an empty one
        // leads to the fault below.
        if (*c.hostSql) {
            Sql(c.hostSql);
            return;
        }
        sim::SimFault f;
        f.kind = c.fault;
        // Set for each kind of fault, yet no case expects to see it: even PlainErrorText expects
        // kNoContainer in the row.
        f.text = "No se pudo generar el PFX";
        sim->Sim().SetFault("pfx", f);
    }
};

TEST_P(KeyContainerFails, NothingIsSignedNorSentAndTheDocumentStaysStamped) {
    const KeyContainerCase& c = GetParam();
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    const std::string uuid = Uuid(doc);
    sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
    Break(c);
    // Taken after the stamping and the break, so requests made by the setup are already included
    // and equality later means none were added.
    const long signs = Requests("Sign"), stamps = Requests("cfdi/Stamp");

    main->AllIDs = std::to_string(doc);
    main->CFDiCancellationReasonID = "02";
    main->CancelarYTimbrar();

    EXPECT_EQ(Requests("Sign"), signs) << "nothing is signed without a key container";
    EXPECT_EQ(Requests("cfdi/Stamp"), stamps) << "no cancellation is sent";
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "");
    // The stamp, the cancellation date and the approval are as they were;
    // the failure is recorded as a failure with its reason.
    EXPECT_EQ(Cfd(doc, "CFDStatusID"), "3");
    EXPECT_EQ(Doc(doc, "CancelledOn"), "");
    EXPECT_EQ(Cfd(doc, "CFDCancelRequestedOn"), "");
    EXPECT_EQ(Cfd(doc, "CFDCancelApprovalStatusID"), "0");
    // A failure before sending is stored as -1, unlike the 0 that stays when the service was
    // reached but gave no usable answer.
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "-1");
    EXPECT_EQ(WithoutPort(Cfd(doc, "CFDCancelStatusError")), c.error);
    const ProgressRow* row = RowOf(doc);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->image, frmProgress::kImageFailed);
    EXPECT_EQ(WithoutPort(row->subItem), c.error);
}

// The company's answer to a supplier's cancellation request is signed the
// same way: without a container it is neither signed nor sent.
TEST_P(KeyContainerFails, AnAnswerToACancellationRequestIsNeitherSignedNorSent) {
    const KeyContainerCase& c = GetParam();
    Break(c);
    const long signs = Requests("Sign"), stamps = Requests("cfdi/Stamp");
    // Works on the document class directly, with no stamped document and no row, so the outcome is
    // read from the object's own fields.
    clsDocument40 d;
    d.Emisor_RFC = "EKU9003173C9";
    d.RespuestaCFDIFolioFiscal = "6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61";
    bool accept = true;
    EXPECT_FALSE(d.WSCancelacionAceptarRechazarSolicitud(accept));
    EXPECT_EQ(WithoutPort(d.RespuestaError), c.answerError);
    EXPECT_EQ(d.CFDStatusCancelledID, -1);
    EXPECT_EQ(Requests("Sign"), signs);
    EXPECT_EQ(Requests("cfdi/Stamp"), stamps);
}

constexpr const char* kNoContainer = "Hubo un problema al obtener el archivo PFX. Reintente más tarde.";
// The two escapes are the UTF-8 bytes of ó. The space after them matters, since a hex digit there
// would be read as part of the escape.
constexpr const char* kServerErrorWords =
    ": El servicio en http://127.0.0.1:PORT respondi\xC3\xB3 HTTP 500 (error interno del servicio)";

// Three of the faults end in the same general message. ServerError differs between the two
// exchanges by its opening words. KeyRefused changes the settings so that the key column holds the
// certificate's value, and its fault kind is never applied.
INSTANTIATE_TEST_SUITE_P(
    Faults, KeyContainerFails,
    ::testing::Values(KeyContainerCase{"EmptyAnswer", sim::FaultKind::EmptyAnswer, "", kNoContainer, kNoContainer},
                      KeyContainerCase{"NotXml", sim::FaultKind::NonXml, "", kNoContainer, kNoContainer},
                      // The host raises on a server error: each exchange's own failure.
                      // ... named by the web client's words (the port as PORT).
                      KeyContainerCase{"ServerError", sim::FaultKind::Http500, "",
                                       std::string(cancel::kKeyContainerCallFailure) + kServerErrorWords,
                                       std::string("Error al Firmar solicitud") + kServerErrorWords},
                      KeyContainerCase{"PlainErrorText", sim::FaultKind::ErrorText, "", kNoContainer, kNoContainer},
                      // The service's own failure in its answer, without its "ERROR: ".
                      KeyContainerCase{"KeyRefused", sim::FaultKind::EmptyAnswer,
                                       "UPDATE orgBusinessEntityCFD SET CSDFileKEY = CSDFileCER",
                                       "La contraseña de la llave privada no es válida",
                                       "La contraseña de la llave privada no es válida"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fiscora::test
