// Cancellation of the selected documents (the driver cancels them) and of
// CFDI downloaded from the tax authority (one at a time, with the reason
// window and the result list).
#include "entry/clsMain.h"

#include "entry/CancelRestamp.h"
#include "entry/CancellationRoads.h"

#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/DocumentAction.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "entry/forms/frmCFDiCancellationReason.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <vector>

namespace fiscora {

namespace {

// The record criteria of one id: a payment's FinancialOperationID, else its DocumentID.
std::string RoadCriteria(int type, int32_t id) {
    // Payments are the one type keyed differently: type 31 with id 12 gives
    // "FinancialOperationID=12", while type 5 with the same id gives "DocumentID=12".
    return (type == 31 ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id);
}

} // namespace

// The text is trimmed because CancellationRoadsOf compares it exactly with "3.2", "3.3" and "4.0".
// An empty result means no stamped version was found, and the caller puts its own default in its
// place.
std::string StoredCfdiVersion(IHostEngine& engine, int type, int32_t id) {
    return Trim(Str(engine.DLookup("Anexo20Ver", "docDocumentCFD", RoadCriteria(type, id))));
}

// Looks the id up as a DocumentID whatever the kind of document, unlike StoredCfdiVersion, which
// switches key for payments. A lookup that yields nothing gives 0.
int16_t StoredDocumentType(IHostEngine& engine, int32_t id) {
    const Variant v = engine.DLookup("DocumentTypeID", "docDocument", "DocumentID=" + std::to_string(id));
    return v.IsNull() || v.IsEmpty() ? int16_t{0} : static_cast<int16_t>(CLng(v));
}

// Splits a comma-separated id list into one group per stored version. The result runs 3.2, 3.3,
// 4.0, then other versions in the order first met, with empty groups left out. For "7,9,7,12" with
// 7 and 12 stored as 4.0 and 9 as 3.3, it returns 3.3 with "9", then 4.0 with "7,12".
std::vector<CancellationRoad> CancellationRoadsOf(IHostEngine& engine, const std::string& ids, int type,
                                                  const std::string& unstampedVersion) {
    std::vector<CancellationRoad> roads{{"3.2", {}}, {"3.3", {}}, {"4.0", {}}};
    std::vector<CancellationRoad> others;
    std::vector<int32_t> seen;
    for (const std::string& piece : Split(ids, ",")) {
        const std::string text = Trim(piece);
        if (text.empty()) continue;
        // std::stol throws on text that does not start with a number, so the list has to pass
        // IsIdList before it gets here.
        const int32_t id = static_cast<int32_t>(std::stol(text));
        // Duplicates are compared as numbers, so a repeated id joins a road once and is not sent
        // for cancellation twice.
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        std::string version = StoredCfdiVersion(engine, type, id);
        if (version.empty()) version = unstampedVersion;
        auto road = std::find_if(roads.begin(), roads.end(), [&](const auto& r) { return r.version == version; });
        if (road == roads.end()) {
            road = std::find_if(others.begin(), others.end(), [&](const auto& r) { return r.version == version; });
            // The iterator returned by insert is used because growing the vector invalidates the
            // earlier ones. From here `road` may point into either vector, and the append below
            // works the same for both.
            if (road == others.end()) road = others.insert(others.end(), CancellationRoad{version, {}});
        }
        road->ids += (road->ids.empty() ? "" : ",") + text;
    }
    roads.insert(roads.end(), others.begin(), others.end());
    // Empty groups have to go, since the caller would otherwise start a driver with an empty
    // selection.
    std::erase_if(roads, [](const auto& r) { return r.ids.empty(); });
    return roads;
}

// Each document goes down the road of the version its row was stamped in:
// 4.0 (and rows stamped in none) through the 4.0 driver, 3.3 and 3.2 through
// theirs; a selection of one version runs as that version's operation alone.
bool clsMain::CancelarYTimbrar() {
    // While another operation holds the busy flag this call does nothing, and it still answers
    // true.
    if (Settings().gBusy) return true;
    DeleteActivityLog();
    // An empty or malformed list cannot be split into roads, so it goes whole to the 4.0
    // operation.
    if (AllIDs.empty() || !IsIdList(AllIDs)) return CancelarYTimbrar40();
    const std::vector<CancellationRoad> roads = CancellationRoadsOf(*RequireQuindleLib(), AllIDs, DocumentType, "4.0");
    // Starting from true would report success when no road is left to run, so an empty set of
    // roads answers false.
    bool answer = !roads.empty();
    for (const CancellationRoad& road : roads) {
        // The operations take no arguments, so the selection is narrowed through the member
        // itself. After the loop AllIDs holds the ids of the last road, not the full selection.
        AllIDs = road.ids;
        // Versions other than 3.2 and 3.3 fall through to the 4.0 operation, including any
        // unexpected text found in the row.
        const bool ran = road.version == "3.2"   ? CancelarYTimbrar32()
                         : road.version == "3.3" ? CancelarYTimbrar33()
                                                 : CancelarYTimbrar40();
        // The road has already run when its result is combined, so a failure in one version does
        // not keep the later ones from running; it only makes the final answer false.
        answer = answer && ran;
    }
    return answer;
}

bool clsMain::CancelarYTimbrar40() { return CancelAndRestamp40("CancelarYTimbrar40"); }

// Hands the shared cancelrestamp::Run what is particular to 4.0: the profile, a step that prepares
// a document, and a step that runs the driver. The error title is a parameter so that callers can
// report under their own name.
bool clsMain::CancelAndRestamp40(const char* errorTitle) {
    const cancelrestamp::Profile profile40{.errorTitle = errorTitle,
                                           .clearsBusy = true,
                                           .reportOnlyWhenEmpty = true,
                                           .notStampedOpening = "Hay documentos que no fueron timbrados. ",
                                           .countsKept = false};
    return cancelrestamp::Run(
        *this, documents40_, profile40,
        [this](clsDocument40& d) {
            if (!HasCancellationDate(d.CancelledOn)) {
                // The cancellation date is written by the driver's save once
                // the service confirmed the cancellation, never before the call.
                d.CFDIMotivoCancelacionID = CFDiCancellationReasonID;
                d.CFDIFolioFiscalSustitucion = CFDiCancellationReplacementFolio;
            } else {
                // A cancellation still in process keeps the date it carries
                // through the driver's save.
                d.RespuestaDateCancelled = CDate(d.CancelledOn);
            }
            // A document without stored stamped XML keeps the CFDFileXML it already has instead of
            // having it blanked.
            const std::string xml = cancelrestamp::StoredStampedXml(d);
            if (!xml.empty()) d.CFDFileXML = xml;
        },
        // The 4.0 driver whatever "CFDIAnexo20" names: the host's version
        // setting says what new documents are stamped in, never the road of
        // a stamped document's cancellation.
        [this](long) { return RunDriver([this] { return Timbrar40(); }); });
}

namespace {

// Translates the voucher letter of the downloaded row into the host's document type; "P" gives 31,
// the payment type RoadCriteria tests for. The match is case-sensitive, and an unknown or empty
// letter gives 0.
int16_t TypeOfVoucher(const std::string& letter) {
    if (letter == "I") return 5;
    if (letter == "E") return 6;
    if (letter == "P") return 31;
    if (letter == "T") return 44;
    if (letter == "R") return 83;
    return 0;
}

} // namespace

// Copies the company's settings from the host into this object. CancelarCFDI calls it before its
// first service call.
void clsMain::HostSetUp() {
    auto engine = RequireQuindleLib();
    const std::string criteria = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
    SoftwareVersion("QD" + engine->SoftwareVersion());
    const Variant onTest = engine->DataLayer()->DLookup("OnTest", "orgBusinessEntityCFD", criteria);
    // A missing or null OnTest counts as production, and any non-zero value turns test mode on, so
    // -1 works as well as 1.
    TestMode(!onTest.IsNull() && !onTest.IsEmpty() && CDbl(onTest) != 0);
    CFDIBusinessEntityID(CLng(engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD", criteria)));
}

// The returned Variant is empty on every path. The outcome is seen in the result window and in the
// docDocumentCFDISAT rows, which are updated one document at a time.
Variant clsMain::CancelarCFDI() {
    if (AllIDs.empty()) {
        MsgBox("No hay ningún CFDI seleccionado", vbInformation, "Cancelar CFDI");
        return Variant();
    }
    if (MsgBox("¿Está seguro de querer cancelar los CFDI seleccionados?", vbQuestion + vbYesNo, "Cancelar CFDI") !=
        vbYes)
        return Variant();
    // The list is later joined into the SQL text of the IN clause, so anything but a plain id list
    // stops here with an error.
    if (!IsIdList(AllIDs)) RaiseError(5, "La lista de CFDI no es válida: " + AllIDs, "CancelarCFDI");
    {
        auto& reason = frmCFDiCancellationReason::Instance();
        reason.MultipleCFDIsToCancel = AllIDs.find(',') != std::string::npos;
        reason.Show();
        if (reason.Cancelled) {
            frmCFDiCancellationReason::Unload();
            return Variant();
        }
        // Both answers are copied into members before the form is unloaded, and they then apply to
        // every document of the run.
        CFDiCancellationReasonID = reason.CancellationReasonID;
        CFDiCancellationReplacementFolio = reason.txtUUID;
        frmCFDiCancellationReason::Unload();
    }
    // The setup waits until the last dialog has been accepted, so backing out earlier changes none
    // of these settings.
    HostSetUp();
    CargarDatosCertificados();

    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    RecordsetRef rs = dl->GetRecordset("SELECT * FROM docDocumentCFDISAT WHERE DocSatID in(" + AllIDs + ")",
                                       Variant(false), Variant(true));
    struct Row {
        int64_t docSatId;
        std::string uuid, fecha, rfcEmisor, rfcReceptor, tipo;
        Variant documentId, financialOperationId, total;
    };
    // The rows are copied and the recordset released before the loop, so it is not held open
    // during the service calls and the updates to the same table.
    std::vector<Row> selection;
    for (; !rs->Eof(); rs->MoveNext()) {
        Row r;
        // Read through a double, which holds whole numbers exactly up to 2^53, so ids beyond 32
        // bits keep their value.
        r.docSatId = static_cast<int64_t>(CDbl(rs->Value("DocSatID")));
        r.uuid = Str(rs->Value("UUID"));
        r.fecha = Str(rs->Value("FechaCertificacion"));
        r.rfcEmisor = Str(rs->Value("RFCEmisor"));
        r.rfcReceptor = Str(rs->Value("RFCReceptor"));
        r.tipo = Str(rs->Value("TipoComprobante"));
        r.documentId = rs->Value("DocumentID");
        r.financialOperationId = rs->Value("FinancialOperationID");
        r.total = rs->Value("Total");
        selection.push_back(std::move(r));
    }
    dl->Dispose(rs);
    if (selection.empty()) return Variant();

    auto& window = frmStatusCancelUUID::Instance();
    window.StartRun({}, static_cast<long>(selection.size()));
    std::shared_ptr<clsDocuments40> docs;
    long processed = 0;
    for (const auto& row : selection) {
        // Stopping takes effect between documents, and those already cancelled stay so. Answering
        // no clears the flag; otherwise the question would return at every row.
        if (window.Cancelled) {
            if (MsgBox("Está seguro de cancelar el proceso?", vbQuestion + vbYesNo, "Cancelar CFDI") == vbYes) break;
            window.Cancelled = false;
        }
        window.SetStatus(row.uuid);
        DoEvents();
        if (!docs) docs = std::make_shared<clsDocuments40>();
        auto d = docs->Add(row.uuid);
        d->Action = "CANCELAR";
        d->RespuestaCFDIFechaCertificacion = row.fecha;
        d->RespuestaCFDIFolioFiscal = row.uuid;
        d->Emisor_RFC = row.rfcEmisor;
        d->Receptor_RFC = row.rfcReceptor;
        d->DocumentType = TypeOfVoucher(row.tipo);
        d->DocumentID = CLng(row.documentId);
        d->FinancialOperationID = CLng(row.financialOperationId);
        d->Total = CDbl(row.total);
        d->ValuesFromAuthorityList = true;
        d->CFDIMotivoCancelacionID = CFDiCancellationReasonID;
        d->CFDIFolioFiscalSustitucion = CFDiCancellationReplacementFolio;
        const std::string detail = row.uuid + " (" + d->Emisor_RFC + " -> " + d->Receptor_RFC + ")";
        // True covers both a finished cancellation and one awaiting the receiver, so the status is
        // examined before anything is written.
        if (d->WSCancelar()) {
            // A cancellation the receiver still has to accept is in process,
            // not cancelled: it gets no cancellation date yet.
            const bool inProcess = d->CFDStatusCancelledID == 4;
            // The service's date of the cancellation (one made before included).
            const DateValue when = d->RespuestaDateCancelled.days != 0 ? d->RespuestaDateCancelled : Now();
            // In this format MM is the month and NN the minutes, giving text such as 2024-03-05
            // 14:07:09.
            const std::string date = Format(Variant(when), "YYYY-MM-DD HH:NN:SS");
            // The in-process form leaves FechaCancelacion out, so the column keeps whatever it
            // held.
            const std::string sql = inProcess
                ? "UPDATE docDocumentCFDISAT SET Status='En proceso' WHERE DocSatID=" + std::to_string(row.docSatId)
                : "UPDATE docDocumentCFDISAT SET Status='Cancelado', FechaCancelacion=" + SqlQuote(date) +
                      " WHERE DocSatID=" + std::to_string(row.docSatId);
            // Saved straight after each answer, so stopping the run later loses nothing already
            // confirmed.
            dl->ExecuteNonQuery(sql);
            Settings().gMustRefreshList = true;
            window.AddRow(row.uuid, row.uuid, frmStatusCancelUUID::kImageDone,
                          inProcess ? "Cancelación en proceso" : "Cancelación exitosa", "v " + detail);
        } else {
            window.AddRow(row.uuid, row.uuid, frmStatusCancelUUID::kImageFailed, d->RespuestaError, "x " + detail);
        }
        // Failed documents count too, so the progress reaches the total set in StartRun.
        window.SetValue(++processed);
    }
    window.EndRun();
    return Variant();
}

} // namespace fiscora
