#include "cli/StampCommands.h"

#include "cli/CancelCommands.h"
#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/FailureReasons.h"
#include "cli/JoiningConsole.h"
#include "cli/ServiceSession.h"
#include "core/cancel/RequestsOfThisRun.h"
#include "core/common/CfdRowKey.h"
#include "core/common/DocumentAction.h"
#include "core/common/ThreadSettings.h"
#include "core/output/DocumentMail.h"
#include "core/output/OwedMail.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/StampedFiles.h"
#include "core/outcome/DocumentOutcome.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/ReceiptStampRecord.h"
#include "core/stamp/StampClaim.h"
#include "core/stamp/StampHostRows.h"
#include "core/stamp/StampedHere.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "host/HostPendingMarks.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ScreenLine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/StopWords.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "sim/SimCancellation.h"
#include "sim/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace fiscora::cli {

namespace {

// What a line says of a payment whose receipt's stamp this run took from the
// record of `source`, another payment of the receipt: the receipt was stamped
// (or cancelled) before the run, and nothing was sent.
std::string RecordedFromReceiptText(HostEngine& engine, int32_t source, bool cancelled) {
    return std::string(cancelled ? kCancelledBeforeText : kStampedBeforeText) +
           ": el timbre de su recibo se tom\xC3\xB3 del registro de " + Label(engine, kPaymentsType, source) +
           ", sin enviar nada";
}

// Payroll receipts: only the 3.2 collection loads them.
constexpr int kPayrollType = 11;
// What the result table says of a document a stop kept the run from: no
// error, nothing of it sealed or sent.
constexpr const char* kNotReachedRowText = "se detuvo el proceso antes de timbrarlo; no se sell\xC3\xB3 ni se envi\xC3\xB3";
constexpr const char* kInterruptedRowText = "el lote se interrumpi\xC3\xB3 antes de timbrarlo; no se sell\xC3\xB3 ni se envi\xC3\xB3";

struct StampArgs {
    std::string db;
    std::string service;    // base address of the stamping service
    bool sim = false;       // start the simulator in-process for this run
    std::string simData;
    std::string ids;
    bool allPending = false;
    bool silent = false;
    bool oneReceipt = false;  // the selected payments as one receipt
    std::string out;        // destination folder
    int documentType = 0;   // 0: from the host's rows
    bool help = false;
    std::string cfdi;       // "3.2": the 3.2 driver; otherwise the host's version
    std::string xml;        // a ready 3.2 XML to stamp as host document `id`
    std::string id;         // the host document of the ready XML
    std::string name;       // the ready XML's file name
    bool pending = false;   // mail: the mails the host still owes
};

// The 3.2 road: the host calls its driver itself, whatever "CFDIAnexo20" says.
bool Is32(const StampArgs& o) { return o.cfdi == "3.2"; }

// The largest ready XML taken: its Base64 text and the request around it stay
// within the 8 MB a stamping request may have.
constexpr std::uintmax_t kReadyXmlMaxBytes = 6000000;

const char* kStampHelp =
    "uso: fiscora stamp [--ids 1,2,3 | --all-pending] [--silent] [--db RUTA]\n"
    "                   [--service URL | --sim [--sim-data CARPETA]] [--out CARPETA] [--type N]\n"
    "     fiscora stamp --type 31 --ids 1,2,3 --one-receipt [--db RUTA] [--sim | --service URL]\n"
    "     fiscora stamp --cfdi 3.2 [--type N] [--ids 1,2,3 | --all-pending] [--db RUTA]\n"
    "                   [--sim | --service URL]\n"
    "     fiscora stamp --cfdi 3.2 --xml ARCHIVO --id N [--name NOMBRE] [--type N] [--db RUTA]\n"
    "                   [--sim | --service URL]\n"
    "  Timbra documentos del anfitrión en la versión de CFDI que indica su opción \"CFDIAnexo20\"\n"
    "  (\"4.0\" o \"3.3\") mediante la clase de entrada, con barra de avance y tabla de resultados\n"
    "  (--silent: el camino silencioso del anfitrión, sin ventanas, una línea por documento).\n"
    "  --ids LISTA         los valores DocumentID del anfitrión, separados por \",\"\n"
    "  --all-pending       todos los documentos de venta aún sin timbrar (un lote por tipo de\n"
    "                      documento) y luego cada cobro de un documento timbrado que aún no tiene\n"
    "                      su recibo de pago (un recibo por cobro)\n"
    "  --silent            el controlador silencioso de esa versión: sin ventana de avance ni preguntas;\n"
    "                      escribe el XML y el HTML de cada documento, sin PDF ni correo\n"
    "  --one-receipt       los cobros seleccionados (--type 31) de un mismo cliente en un solo recibo\n"
    "                      de pago; pregunta antes de timbrar\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  --service URL       la dirección base del servicio de timbrado (solo para esta corrida;\n"
    "                      `fiscora service --set URL` la guarda)\n"
    "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
    "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
    "  --out CARPETA       dónde quedan el XML, el HTML y el PDF timbrados (predeterminada: la\n"
    "                      carpeta de la empresa)\n"
    "  --type N            el tipo de documento de --ids (predeterminado: el que guarda el anfitrión;\n"
    "                      31: recibos de pago, los ids son los FinancialOperationID de los cobros;\n"
    "                      11: recibos de nómina, solo CFDI 3.2); con --all-pending, solo ese tipo\n"
    "  --cfdi 3.2          timbra en CFDI 3.2 con su propio controlador, diga lo que diga\n"
    "                      \"CFDIAnexo20\": --all-pending toma todos los documentos aún sin timbrar,\n"
    "                      recibos de nómina incluidos (el recibo de pago de un cobro va en la versión\n"
    "                      de su factura: --ids)\n"
    "  --xml ARCHIVO       (con --cfdi 3.2) un XML CFDI 3.2 ya hecho, que se sella y se timbra como el\n"
    "                      documento --id N del anfitrión (del tipo --type, 5 si no se indica); sus\n"
    "                      archivos se llaman NOMBRE si se da --name NOMBRE, si no, según sus partes,\n"
    "                      su tipo y su id\n"
    "  Ctrl-C detiene el lote después del documento en curso.\n"
    "  códigos de salida: 0 todos los documentos timbrados (por esta corrida o antes), 1 alguno falló,\n"
    "                     espera respuesta del servicio o está en proceso en otra ejecución (vuelva a\n"
    "                     correr la orden cuando esa termine), o se detuvo el lote; 2 error de uso o de\n"
    "                     preparación\n";

const char* kMailHelp =
    "uso: fiscora mail --ids 1,2,3 [--db RUTA] [--type N]\n"
    "     fiscora mail --pending [--db RUTA]\n"
    "  Envía por correo los documentos timbrados a sus clientes, con los archivos que indican las\n"
    "  opciones de la empresa, tomados de donde los dejó el timbrado (por medio del anfitrión: su\n"
    "  servidor SMTP, o sin él la carpeta outbox del anfitrión de referencia). Un correo al que le\n"
    "  faltaría un archivo no se envía; el anfitrión guarda la marca de cada correo que no se envió.\n"
    "  Un archivo que falta se hace del documento timbrado donde indica su registro, o si no en la\n"
    "  carpeta de la empresa, y el registro queda con la ruta del XML (como lo hace fiscora stamp).\n"
    "  --pending           los correos que el anfitrión aún debe (los que fallaron al timbrar o antes)\n"
    "  Si el servidor no contesta, los correos siguientes de la corrida no se le intentan. Un correo\n"
    "  queda pendiente hasta que el servidor lo acepta; otra corrida a la vez no lo envía de nuevo.\n"
    "  Un archivo dañado se rehace o el correo no se envía; nunca va el archivo de otro documento.\n"
    "  Ctrl-C termina el correo en curso y se detiene: los demás quedan pendientes.\n"
    "  códigos de salida: 0 todos los documentos seleccionados enviados, 1 alguno no se envió o se\n"
    "                     detuvo la corrida, 2 error de uso o de preparación\n";

// Both commands read the selection options; mail adds the mails owed, stamp
// the service and the batch's.
const OptionTable<StampArgs>& SelectionOptions() {
    static const OptionTable<StampArgs> table = {
        {"--help", &StampArgs::help}, {"-h", &StampArgs::help}, {"--db", &StampArgs::db},
        {"--ids", &StampArgs::ids},   {"--type", &StampArgs::documentType},
    };
    return table;
}

const OptionTable<StampArgs>& MailOptions() {
    static const OptionTable<StampArgs> table = [] {
        OptionTable<StampArgs> t = SelectionOptions();
        t.insert(t.end(), {{"--pending", &StampArgs::pending}});
        return t;
    }();
    return table;
}

const OptionTable<StampArgs>& StampOptions() {
    static const OptionTable<StampArgs> table = [] {
        OptionTable<StampArgs> t = SelectionOptions();
        t.insert(t.end(), {{"--all-pending", &StampArgs::allPending},
                           {"--silent", &StampArgs::silent},
                           {"--one-receipt", &StampArgs::oneReceipt},
                           {"--service", &StampArgs::service},
                           {"--sim", &StampArgs::sim},
                           {"--sim-data", &StampArgs::simData},
                           {"--out", &StampArgs::out},
                           {"--cfdi", &StampArgs::cfdi},
                           {"--xml", &StampArgs::xml},
                           {"--id", &StampArgs::id},
                           {"--name", &StampArgs::name}});
        return t;
    }();
    return table;
}

// The settings a host sets on the entry class before a call.
std::shared_ptr<clsMain> HostEntry(const std::shared_ptr<HostEngine>& engine) {
    auto main = std::make_shared<clsMain>();
    main->QuindleLib(engine);
    main->Conn(engine->DataLayer()->cn());
    const std::string company = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
    main->CFDIBusinessEntityID(CLng(engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD", company)));
    main->TestMode(CDbl(engine->Dlookupvalue("OnTest", "orgBusinessEntityCFD", company)) != 0);
    main->SoftwareType(10);
    main->SoftwareVersion("QD" + engine->SoftwareVersion());
    main->ShowMsg(true);
    return main;
}

// A run stopped between a stamp's record and its settling (in the file,
// print or mail steps) left the record awaiting while the row holds the
// stamp: the commands that open the host settle such records first.
void SettleRecordsOfStampedRows(const std::shared_ptr<HostEngine>& engine) {
    const auto entry = HostEntry(engine);
    SettleRecordedAwaiting();
}

// What a run selected: one batch per document kind, and the selected ids the
// host does not have (each with its kind), which are never sent to a batch.
struct Selection {
    std::map<int, std::string> batches;
    std::vector<std::pair<int, int32_t>> missing;
};

// The ids of `ids` (a list RecordIdList wrote) that `table` has as `key`.
std::vector<int32_t> ExistingIds(IDataLayer& dl, const std::string& table, const std::string& key,
                                 const std::string& ids) {
    std::vector<int32_t> found;
    auto rs = dl.GetRecordset("SELECT " + key + " FROM " + table + " WHERE " + key + " IN (" + ids + ")");
    for (; !rs->Eof(); rs->MoveNext()) found.push_back(CLng(rs->Value(std::size_t{0})));
    dl.Dispose(rs);
    return found;
}

// Adds to `batches` each stamped record whose files a killed run left
// unfinished in the run's folder (the folder's journal), so the run finishes
// them; they are never stamped again.
void AddUnfinishedFiles(const std::shared_ptr<HostEngine>& engine, const StampArgs& o,
                        std::map<int, std::string>& batches) {
    // Each road finishes its own version's documents: the 3.2 road those
    // stamped in 3.2, the host's version's road every other one.
    auto ours = [&](const UnfinishedFiles& u) { return (u.version == "3.2") == Is32(o); };
    auto main = HostEntry(engine);
    if (!o.out.empty()) main->DestinationDirectory = o.out;
    main->SetDestinationDirectory();
    auto dl = engine->DataLayer();
    auto add = [&](int type, int32_t id) {
        if (o.documentType != 0 && type != o.documentType) return;  // --type keeps its one kind
        std::string& list = batches[type];
        const std::string item = std::to_string(id);
        if (("," + list + ",").find("," + item + ",") == std::string::npos) list += (list.empty() ? "" : ",") + item;
    };
    for (const UnfinishedFiles& u : FindUnfinishedFiles(Settings().gDestinationDirectory)) {
        if (!ours(u)) continue;
        const bool payment = u.financialOperationId > 0;
        if (CLng(dl->ExecuteScalar("SELECT COUNT(*) FROM docDocumentCFD WHERE " +
                                   OwnCfdRowWhere(u.documentId, payment ? u.financialOperationId : 0) +
                                   " AND CFDStatusID = 3")) == 0)
            continue;  // not stamped: the pending selection has it, or it is gone
        if (payment) {
            add(kPaymentsType, u.financialOperationId);
        } else {
            const Variant type = dl->DLookup("DocumentTypeID", "docDocument", "DocumentID=" + std::to_string(u.documentId));
            if (!type.IsNull()) add(CLng(type), u.documentId);
        }
    }
}

// The condition on a document's kind that --all-pending takes on the run's
// road, narrowed by --type to that kind alone; "" when it takes no document
// (--type 31: payments only). Payroll receipts have a 3.2 layout only; global
// invoices and retentions are not among the pending sales documents of 4.0
// and 3.3, while the 3.2 road takes any one kind --type names, as it always did.
std::string PendingDocumentKinds(const StampArgs& o) {
    if (o.documentType == kPaymentsType) return {};
    if (Is32(o))
        return o.documentType != 0 ? "d.DocumentTypeID = " + std::to_string(o.documentType)
                                   : "d.DocumentTypeID NOT IN (31, 82, 83)";
    std::string kinds = "d.DocumentTypeID NOT IN (11, 31, 82, 83)";
    if (o.documentType != 0) kinds += " AND d.DocumentTypeID = " + std::to_string(o.documentType);
    return kinds;
}

// Whether --all-pending takes the payments waiting for their receipt: on the
// host's version's road (a receipt goes with its invoice's version), unless
// --type names another kind.
bool AllPendingTakesPayments(const StampArgs& o) {
    return o.allPending && !Is32(o) && (o.documentType == 0 || o.documentType == kPaymentsType);
}

// The payments waiting for their receipt, one receipt each: a live
// operation that pays, through a live link, a stamped document that is not
// paid in one payment (PUE), and has no stamped receipt. Several payments
// merged into one receipt are the user's own choice (the multi-payment
// entry), never made here. Read through the host's marks of what can be
// pending, never every payment of its history.
std::string PendingPayments(HostEngine& engine) {
    auto dl = engine.DataLayer();
    const bool marked = HostPendingMarks::Tidy(*engine.Data()->Connection());
    auto rs = dl->GetRecordset(HostPendingMarks::PendingPaymentsSql(marked));
    std::string payments;
    for (; !rs->Eof(); rs->MoveNext())
        payments += (payments.empty() ? "" : ",") + std::to_string(CLng(rs->Value("FinancialOperationID")));
    dl->Dispose(rs);
    return payments;
}

// The live payments of `documents` (a list of DocumentIDs) that get a
// receipt once their document is stamped: not paid in one payment, and no
// stamped receipt yet. A stop that leaves those documents leaves them too.
std::string PaymentsAwaitingDocuments(HostEngine& engine, const std::string& documents) {
    if (documents.empty()) return {};
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT DISTINCT p.FinancialOperationID FROM docDocumentPayment p INNER JOIN docFinancialOperation o ON "
        "o.FinancialOperationID = p.FinancialOperationID INNER JOIN docDocument d ON d.DocumentID = p.DocumentID "
        "WHERE p.DocumentID IN (" + documents + ") AND p.DeletedOn IS NULL AND o.DeletedOn IS NULL AND o.CancelledOn "
        "IS NULL AND COALESCE((SELECT c.MetodoPago FROM docDocumentCFD c WHERE c.DocumentID = d.DocumentID AND "
        "c.FinancialOperationID = 0), d.MetodoPago, '') <> 'PUE' AND NOT EXISTS (SELECT 1 FROM docDocumentCFD r "
        "WHERE r.FinancialOperationID = o.FinancialOperationID AND r.CFDStatusID = 3) ORDER BY p.FinancialOperationID");
    std::string payments;
    for (; !rs->Eof(); rs->MoveNext())
        payments += (payments.empty() ? "" : ",") + std::to_string(CLng(rs->Value("FinancialOperationID")));
    dl->Dispose(rs);
    return payments;
}

// The selection grouped by document kind. `o.ids`, when given, is a list
// RecordIdList wrote.
Selection Batches(const std::shared_ptr<HostEngine>& engineRef, const StampArgs& o) {
    HostEngine& engine = *engineRef;
    Selection selection;
    auto& batches = selection.batches;
    auto dl = engine.DataLayer();
    std::string sql;
    if (o.allPending) {
        // Read through the host's marks of what can be pending, never its
        // whole history (host/HostPendingMarks.h). --type 31 takes payments
        // alone: no document.
        if (const std::string kinds = PendingDocumentKinds(o); !kinds.empty())
            sql = HostPendingMarks::PendingDocumentsSql(HostPendingMarks::Tidy(*engine.Data()->Connection()), kinds);
    } else {
        const bool payments = o.documentType == kPaymentsType;
        const auto existing = payments ? ExistingIds(*dl, "docFinancialOperation", "FinancialOperationID", o.ids)
                                       : ExistingIds(*dl, "docDocument", "DocumentID", o.ids);
        std::string known;
        for (const std::string& item : Split(o.ids, ",")) {
            const int32_t id = static_cast<int32_t>(std::stol(item));
            if (std::find(existing.begin(), existing.end(), id) == existing.end())
                selection.missing.emplace_back(o.documentType == 0 ? 0 : o.documentType, id);
            else
                known += (known.empty() ? "" : ",") + item;
        }
        if (known.empty()) return selection;
        if (o.documentType != 0) {
            batches[o.documentType] = known;
            return selection;
        }
        sql = "SELECT DocumentID, DocumentTypeID FROM docDocument WHERE DocumentID IN (" + known + ") ORDER BY DocumentID";
    }
    if (!sql.empty()) {
        auto rs = dl->GetRecordset(sql);
        while (!rs->Eof()) {
            std::string& list = batches[CLng(rs->Value("DocumentTypeID"))];
            list += (list.empty() ? "" : ",") + std::to_string(CLng(rs->Value("DocumentID")));
            rs->MoveNext();
        }
        dl->Dispose(rs);
    }
    if (!o.allPending) return selection;
    // A payment's receipt goes with the version of the invoice it pays: the
    // 3.2 road takes only the files its own killed runs left.
    if (Is32(o)) {
        AddUnfinishedFiles(engineRef, o, batches);
        return selection;
    }
    // The payments waiting for their receipt now; those of the documents
    // this run stamps join them when their turn comes (RunBatches).
    if (AllPendingTakesPayments(o))
        if (const std::string payments = PendingPayments(engine); !payments.empty()) batches[kPaymentsType] = payments;
    AddUnfinishedFiles(engineRef, o, batches);
    return selection;
}

// The ids of both lists, each once, in ascending order.
std::string JoinIdLists(const std::string& a, const std::string& b) {
    std::vector<int32_t> ids;
    for (const std::string* list : {&a, &b})
        for (const std::string& item : Split(*list, ","))
            if (!Trim(item).empty()) ids.push_back(static_cast<int32_t>(std::stol(Trim(item))));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string joined;
    for (int32_t id : ids) joined += (joined.empty() ? "" : ",") + std::to_string(id);
    return joined;
}

// What the host's rows say of each selected document (or payment) after the batch.
struct DocumentResult {
    int32_t id = 0;
    int status = 0;
    int cancelled = 0;        // CFDCancelledStatusID: 3 cancelled, 4 in process, -1 a cancellation that failed
    int approval = 0;         // CFDCancelApprovalStatusID: 2 awaits the receiver's answer
    bool cancelDate = false;  // the host marked the record cancelled (a stamped one is cancelled at the service)
    std::string error;
    bool found = false;
    bool payment = false;     // a payment receipt's row (FinancialOperationID)
    bool marksMail = false;   // the host database keeps the marks of mails owed
    std::string mailOwed;     // why the record's mail is still owed ("" when none is)
    bool mailElsewhere = false;  // another live run holds that mail now (it is sending it)
};

// Each result is read from the selected record's own row only: a document's
// row has its DocumentID and no payment, a payment receipt's row its
// FinancialOperationID and no document (a receipt's DocumentID is 0, so a
// document's id never finds a receipt, nor a payment's id a document).
// The same for every CFDI version: the rows are the host's.
std::vector<DocumentResult> Results(HostEngine& engine, int type, const std::string& ids) {
    auto dl = engine.DataLayer();
    std::vector<DocumentResult> out;
    for (const std::string& item : Split(ids, ",")) {
        DocumentResult r;
        r.id = static_cast<int32_t>(std::stol(Trim(item)));
        r.payment = type == kPaymentsType;
        auto rs = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE " +
                                   OwnCfdRowWhere(r.payment ? 0 : r.id, r.payment ? r.id : 0) +
                                   " ORDER BY DocumentCFDID DESC");
        r.found = !rs->Eof();
        r.marksMail = rs->HasField("CFDMailPending");
        if (r.found) {
            r.status = CLng(rs->Value("CFDStatusID"));
            r.cancelled = CLng(rs->Value("CFDCancelledStatusID"));
            r.approval = CLng(rs->Value("CFDCancelApprovalStatusID"));
            r.error = Str(rs->Value("CFDStatusError"));
            if (r.marksMail && r.status == 3) r.mailOwed = Str(rs->Value("CFDMailPending"));
            // A mark another live run wrote as it took the mail is its
            // attempt, not a mail owed: this run holds no claim now.
            if (!r.mailOwed.empty() && rs->HasField("CFDMailClaim")) {
                const std::string claim = Str(rs->Value("CFDMailClaim"));
                r.mailElsewhere = !claim.empty() && claim != output::OwedMailClaimant() &&
                                  !output::OwedMailClaimantGone(claim);
            }
        }
        dl->Dispose(rs);
        r.cancelDate = !dl->DLookup("CancelledOn", type == kPaymentsType ? "docFinancialOperation" : "docDocument",
                                    (type == kPaymentsType ? "FinancialOperationID=" : "DocumentID=") +
                                        std::to_string(r.id))
                            .IsNull();
        out.push_back(r);
    }
    return out;
}

StampKey KeyOf(const DocumentResult& r) { return r.payment ? StampKey::Of(0, r.id) : StampKey::Of(r.id, 0); }
// The row as Results read it, for the end's reader (not read again).
DocumentOutcome::StampRow StampRowOf(const DocumentResult& r) { return {r.found, static_cast<int>(r.status), r.error}; }

// Why a document whose row does not say it is stamped is not, as the end
// reads it (core/outcome/DocumentOutcome.h).
std::string FailureReason(const DocumentResult& r, bool stopped) {
    DocumentOutcome::StampAsked asked;
    asked.stopped = stopped;
    return DocumentOutcome::OfStamp(KeyOf(r), asked, StampRowOf(r)).text;
}

// The rows of the batch's window marked failed, by their keys, with their
// texts ("ID5", "FO6801", as the drivers key them).
std::map<std::string, std::string> FailedRows() {
    std::map<std::string, std::string> failed;
    if (!frmProgress::IsLoaded()) return failed;
    for (const ProgressRow& row : frmProgress::Instance().State().rows)
        if (row.image == frmProgress::kImageFailed) failed[row.key] = row.subItem;
    return failed;
}
std::string RowKeyOf(int type, int32_t id) { return (type == kPaymentsType ? "FO" : "ID") + std::to_string(id); }

// What the silent road's rows would say, as it has no window: what the run
// told each document of the batch it did not stamp. Its save may not have
// reached the row (a lock another process held past the wait, a document it
// could not take): the end tells why, not only that a text awaits its answer.
std::map<std::string, std::string> SilentFailedRows(int type, const std::string& ids) {
    std::map<std::string, std::string> failed;
    for (const std::string& item : Split(ids, ",")) {
        if (Trim(item).empty()) continue;
        const int32_t id = static_cast<int32_t>(std::stol(Trim(item)));
        const StampKey key = type == kPaymentsType ? StampKey::Of(0, id) : StampKey::Of(id, 0);
        if (std::string text = StampFailureHere(key); !text.empty()) failed[RowKeyOf(type, id)] = std::move(text);
    }
    return failed;
}

// The stamp run under way: what each record of its batches was before its
// batch (a row of a record stamped before the run is not told again), by
// kind of key, kept until the run's one table is drawn.
struct StampRunUnderWay {
    bool on = false;
    std::map<int32_t, DocumentResult> documents, payments;
    // What the end table showed of each document it read anew (payment
    // receipts by their FinancialOperationID): the count reads the same, so
    // another run's stamp landing between the table and the count never
    // makes them disagree.
    std::map<std::pair<bool, int32_t>, DocumentOutcome> shownAtEnd;
};
StampRunUnderWay& UnderWay() {
    static StampRunUnderWay run;
    return run;
}
// Ends the run under way however it ends.
struct StampRunScope {
    StampRunScope() { UnderWay() = StampRunUnderWay{true, {}, {}, {}}; }
    ~StampRunScope() { UnderWay() = StampRunUnderWay{}; }
    StampRunScope(const StampRunScope&) = delete;
    StampRunScope& operator=(const StampRunScope&) = delete;
};
// A batch's records join the run under way as the batch starts.
void AddBatchUnderWay(int type, const std::map<int32_t, DocumentResult>& before) {
    auto& known = type == kPaymentsType ? UnderWay().payments : UnderWay().documents;
    for (const auto& [id, result] : before) known.emplace(id, result);
}

// A batch that ran, kept until the run ends: every document's outcome is
// read then, whatever other runs did to it while later batches went.
struct BatchRan {
    int type = 0;
    std::string ids;
    std::map<int32_t, DocumentResult> before;
    std::map<std::string, std::string> failedRows;
    bool interrupted = false;  // a lock another process held ended it
};

// What a document of a batch is at the run's end.
DocumentOutcome EndOutcomeOf(const BatchRan& batch, const DocumentResult& r, bool stopped) {
    DocumentOutcome::StampAsked asked;
    const auto was = batch.before.find(r.id);
    asked.stampedBeforeRun = was != batch.before.end() && was->second.status == 3;
    if (const auto row = batch.failedRows.find(RowKeyOf(batch.type, r.id)); row != batch.failedRows.end()) {
        asked.rowFailed = true;
        asked.failedRow = row->second;
    }
    asked.stopped = stopped;
    asked.interrupted = batch.interrupted;
    return DocumentOutcome::OfStamp(KeyOf(r), asked, StampRowOf(r));
}


// What a run did, each outcome counted apart: a document stamped before the
// run is never counted stamped by it, nor one cancelled before cancelled.
struct BatchRun {
    int failed = 0;
    int done = 0;             // stamped by this run
    int stampedBefore = 0;    // stamped before the run: not stamped again (its missing files made at most)
    int cancelled = 0;        // cancelled by this run (a stamped record the host marked cancelled)
    int cancelling = 0;       // cancellation asked by this run, awaiting the receiver's answer
    int cancelledBefore = 0;  // cancelled before the run
    int unmailed = 0;         // of `done`: stamped, their mail still owed
    int notCancelled = 0;     // of `failed`: a cancellation refused
    int notProcessed = 0;     // of `failed`: left untouched by a stop, or by a lock that ended its batch
    int awaiting = 0;         // of `failed`: its text sent, the service's answer awaited
    int notSent = 0;          // of `failed`: sealed and marked, never sent (the service is asked before it goes)
    int held = 0;             // held by another live run when this one ended: neither done nor failed here
    bool stopped = false;
    bool setupError = false;
    bool interrupted = false;  // a lock another process held ended a batch

    void Add(const BatchRun& other) {
        failed += other.failed;
        done += other.done;
        stampedBefore += other.stampedBefore;
        cancelled += other.cancelled;
        cancelling += other.cancelling;
        cancelledBefore += other.cancelledBefore;
        unmailed += other.unmailed;
        notCancelled += other.notCancelled;
        notProcessed += other.notProcessed;
        awaiting += other.awaiting;
        notSent += other.notSent;
        held += other.held;
    }
    // Whether anything of the run is not settled done: failed, awaiting,
    // held by another run, stopped, or a mail owed (exit code 1).
    bool Unsettled() const { return failed > 0 || held > 0 || stopped || unmailed > 0; }
};

// The command's closing line of a batch: "24 timbrados, 0 no timbrados"; the
// other outcomes only when there are any ("2 timbrados, 1 ya estaba timbrado,
// 3 en proceso en otra ejecución, 0 no timbrados"), and after a stop "4
// timbrados, 0 no timbrados, 80 no procesados (proceso detenido)".
std::string StampSummary(const BatchRun& run) {
    std::string text = CountOf(run.done, "timbrado", "timbrados");
    const auto part = [&](long n, const char* singular, const char* plural) {
        if (n > 0) text += ", " + CountOf(n, singular, plural);
    };
    part(run.stampedBefore, "ya estaba timbrado", "ya estaban timbrados");
    part(run.cancelled, "cancelado", "cancelados");
    part(run.cancelling, "cancelación en proceso", "cancelaciones en proceso");
    part(run.cancelledBefore, "ya estaba cancelado", "ya estaban cancelados");
    part(run.held, "en proceso en otra ejecuci\xC3\xB3n", "en proceso en otra ejecuci\xC3\xB3n");
    text += ", " + CountOf(run.failed - run.notProcessed - run.notCancelled - run.awaiting - run.notSent,
                           "no timbrado", "no timbrados");
    if (run.awaiting > 0)
        text += ", " + CountOf(run.awaiting, "espera", "esperan") + " respuesta del servicio (" + kAskAwaitingCommand + ")";
    // Sealed and never sent: nothing of them is at the service.
    if (run.notSent > 0)
        text += ", " + CountOf(run.notSent, "sellado no enviado", "sellados no enviados") + " (" +
                kAskAwaitingCommand + ")";
    part(run.notCancelled, "no cancelado", "no cancelados");
    if (run.stopped) text += ", " + CountOf(run.notProcessed, "no procesado", "no procesados") + " (proceso detenido)";
    else if (run.notProcessed > 0)
        text += ", " + CountOf(run.notProcessed, "no procesado", "no procesados") + " (el lote se interrumpi\xC3\xB3)";
    part(run.unmailed, "correo pendiente", "correos pendientes");
    return text;
}

// A one-receipt selection the driver refused for its payments' state (one
// stamped already, awaiting the answer of a receipt sent before, or held by
// another run), told as each payment stands when the run ends: the receipt
// covering the whole selection, stamped by another run (before this run or
// while it went), is "ya estaba timbrado"; a payment another run holds makes the
// receipt held by it (its own part of the count); one stamped or awaiting
// otherwise is a failure of the documents rather than of the set-up, as is
// a payment whose rows name no one row to stamp. False when no payment
// stands so (the refusal was another).
bool ReportRefusedReceipt(HostEngine& engine, const std::string& ids, BatchRun& run) {
    const auto results = Results(engine, kPaymentsType, ids);
    // A payment whose rows name no one row: the receipt is not stamped, each
    // payment told under its own name.
    std::map<int32_t, std::string> rows;
    for (const auto& r : results)
        if (std::string refusal = StampHostRowsRefusal(StampKey::Of(0, r.id)); !refusal.empty()) rows[r.id] = refusal;
    if (!rows.empty()) {
        ++run.failed;
        for (const auto& r : results) {
            const auto own = rows.find(r.id);
            ScreenLine(std::cerr) << "fiscora: " << Label(engine, kPaymentsType, r.id) << ": "
                      << (own != rows.end() ? own->second
                                            : std::string("no se timbr\xC3\xB3: otro cobro de la selecci\xC3\xB3n no "
                                                          "indica una sola fila que timbrar"))
                      << "\n";
        }
        return true;
    }
    const auto any = [&](auto test) { return std::any_of(results.begin(), results.end(), test); };
    const auto uuidOf = [&](int32_t id) {
        return Str(engine.DLookup("CFDIFolioFiscal", "docDocumentCFD",
                                  "FinancialOperationID=" + std::to_string(id) + " AND DocumentID = 0"));
    };
    const auto heldText = [](const DocumentResult& r) { return HeldElsewhereReason(StampKey::Of(0, r.id)); };
    const bool stamped = any([](const DocumentResult& r) { return r.status == 3; });
    // (Whether before the run or while it went: a rerun of a selection its
    // receipt covers finds it stamped, as a rerun of one document does.)
    if (stamped) {
        // One receipt on every payment of the selection (read by each
        // payment's own row: the host keeps no index of payments by UUID).
        const std::string uuid = uuidOf(results.front().id);
        if (!uuid.empty() && !any([&](const DocumentResult& r) { return r.status != 3 || uuidOf(r.id) != uuid; })) {
            ++(results.front().cancelled == 3 ? run.cancelledBefore : run.stampedBefore);
            return true;
        }
    }
    // A payment another run still holds is that run's receipt under way (it
    // may have recorded some of its payments and not yet the others): the
    // receipt is in process there, whatever this end read of the rest.
    const bool held = any([&](const DocumentResult& r) { return !heldText(r).empty(); });
    if (!stamped && !held && !any([](const DocumentResult& r) { return r.status == 2; })) return false;
    // One receipt was asked for: one receipt not stamped (or held), each payment named.
    ++(held ? run.held : run.failed);
    for (const auto& r : results) {
        std::string reason = held ? heldText(r) : std::string();
        if (reason.empty())
            reason = r.status == 3   ? "ya est\xC3\xA1 timbrado; no entra en otro recibo"
                     : r.status == 2 ? FailureReason(r, false)
                     : held ? "no se timbr\xC3\xB3: otro cobro de la selecci\xC3\xB3n est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n"
                            : "no se timbr\xC3\xB3: otro cobro de la selecci\xC3\xB3n ya est\xC3\xA1 timbrado o espera su respuesta";
        ScreenLine(std::cerr) << "fiscora: " << Label(engine, kPaymentsType, r.id) << ": " << reason << "\n";
    }
    return true;
}

// Runs a batch's driver. A lock another run held past the busy time-out
// ends the batch where it stood: its documents are then counted by what
// their rows hold, the lock named in Spanish in `lockError`, never a set-up
// error (true comes back).
bool UntilLocked(std::string& lockError, const std::function<bool()>& driver) {
    try {
        return driver();
    } catch (const ComError& e) {
        if (!IsDatabaseLockError(e.Description())) throw;
        lockError = NamedDatabaseError(e.Description());
        return true;
    }
}

// On the silent road's line of a stamped record: the page this run's print
// refused ("; falta el HTML (why)"), "" when its HTML stands or none was refused.
std::string RefusedPrintNote(HostEngine& engine, int type, int32_t id) {
    const std::string stored = Str(engine.DLookup(
        "CFDFileXML", "docDocumentCFD",
        (type == kPaymentsType ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id)));
    if (stored.empty() || stored.front() == '<') return {};
    const fs::path html = fs::path(stored).replace_extension(".html");
    if (fs::is_regular_file(html)) return {};
    const std::string why = output::PrintRefusalOf(html.string());
    return why.empty() ? std::string() : "; falta el HTML (" + why + ")";
}

// What a batch's documents are when the run ends, counted and told: each
// line and the count say what the end reads (core/outcome/DocumentOutcome.h).
BatchRun CountAtRunEnd(HostEngine& engine, const StampArgs& o, const BatchRan& ran, bool stopped, std::ostream& out) {
    const int type = ran.type;
    const std::string& ids = ran.ids;
    BatchRun batch;
    const auto silentLine = [&](int32_t id, const std::string& text) {
        if (o.silent) out << Label(engine, type, id, Is32(o)) << ": " << text << "\n";
    };
    for (const auto& r : Results(engine, type, ids)) {
        const auto failedRow = ran.failedRows.find(RowKeyOf(type, r.id));
        const auto wasFound = ran.before.find(r.id);
        const DocumentResult was = wasFound == ran.before.end() ? DocumentResult{} : wasFound->second;
        if (r.status == 3 && was.status == 3) {
            // A stamped row beside another row of its key, or another
            // record's stamped row under its id: refused, not found stamped.
            if (failedRow != ran.failedRows.end() && IsHostRowsRefusal(failedRow->second)) {
                ++batch.failed;
                ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, r.id) << ": " << failedRow->second << "\n";
                continue;
            }
            // Stamped before the run: never stamped again. The interactive
            // road cancels one the host marked cancelled (or whose
            // cancellation failed); the silent one leaves it as it is.
            const bool cancelDue = !o.silent && was.cancelled != 3 && (was.cancelled == -1 || was.cancelDate);
            if (was.cancelled == 3) {
                ++batch.cancelledBefore;
                silentLine(r.id, kCancelledBeforeText);
            } else if (!cancelDue) {
                ++batch.stampedBefore;
                silentLine(r.id, kStampedBeforeText);
            } else if (r.cancelled == 3) {
                ++batch.cancelled;
            } else if (failedRow == ran.failedRows.end() && (r.approval == 2 || r.cancelled == 4)) {
                ++batch.cancelling;
            } else {
                ++batch.failed;
                ++batch.notCancelled;
                std::string why = failedRow != ran.failedRows.end() ? failedRow->second : std::string();
                if (why.empty())
                    why = cancel::RequestRefusedWords(type == kPaymentsType ? StampKey::Of(0, r.id) : StampKey::Of(r.id, 0));
                if (why.empty()) why = Str(engine.DLookup("CFDCancelStatusError", "docDocumentCFD",
                                                          (type == kPaymentsType ? "FinancialOperationID=" : "DocumentID=") +
                                                              std::to_string(r.id)));
                ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, r.id) << ": no se canceló"
                          << (why.empty() ? std::string() : ": " + CancelRefusalText(engine, type, r.id, why))
                          << "\n";
            }
            continue;
        }
        // A payment whose receipt's stamp was taken from another payment's
        // record: the receipt was stamped (or cancelled) before the run.
        if (const int32_t source = type == kPaymentsType && r.status == 3 ? ReceiptStampRecordedFrom(r.id) : 0;
            source != 0 && failedRow == ran.failedRows.end()) {
            ++(r.cancelled == 3 ? batch.cancelledBefore : batch.stampedBefore);
            silentLine(r.id, RecordedFromReceiptText(engine, source, r.cancelled == 3));
            continue;
        }
        // What it is now, at the run's end: stamped by this run's own
        // request, or found or learnt stamped, held by another run, sealed
        // and never sent, awaiting the service's answer, not processed, or
        // failed.
        const auto shown = UnderWay().shownAtEnd.find({type == kPaymentsType, r.id});
        DocumentOutcome end = shown != UnderWay().shownAtEnd.end() ? shown->second : EndOutcomeOf(ran, r, stopped);
        using Kind = DocumentOutcome::Kind;
        switch (end.kind) {
        case Kind::StampedBefore:
            ++batch.stampedBefore;
            silentLine(r.id, end.text);
            continue;
        case Kind::Stamped:
            ++batch.done;
            silentLine(r.id, end.text + (o.silent ? RefusedPrintNote(engine, type, r.id) : std::string()));
            if (r.mailElsewhere) {
                ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, r.id) << ": timbrado; su correo lo envía otra "
                             "corrida (fiscora mail --pending)\n";
            } else if (!r.mailOwed.empty() && !o.silent) {
                // (The silent road sends no mail: a mark on its row is
                // another run's, which `mail --pending` names.)
                ++batch.unmailed;
                ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, r.id) << ": timbrado"
                          << output::MailFailureRowText(r.mailOwed) << " (queda pendiente: fiscora mail --pending)\n";
            }
            continue;
        case Kind::HeldElsewhere:
            ++batch.held;
            break;
        case Kind::NotProcessed:
            ++batch.failed;
            ++batch.notProcessed;
            // Counted in one line at the end.
            continue;
        case Kind::NotSent:
            ++batch.failed;
            ++batch.notSent;
            break;
        case Kind::Awaiting:
            ++batch.failed;
            ++batch.awaiting;
            break;
        default:
            ++batch.failed;
            // The 3.2 record keeps the seal's failure bare: a ready XML says what it names that cannot be sealed.
            if (!o.xml.empty() && end.text == "Error al sellar XML")
                if (const std::string mismatch = ReadyXmlMismatch(engine, o.xml); !mismatch.empty())
                    end.text += ": " + mismatch;
            break;
        }
        // What is not done is told on the error output, on every road.
        ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, r.id) << ": " << end.text << "\n";
    }
    if (o.oneReceipt) {
        // The payments were stamped as one receipt: one document, stamped
        // or not (each payment that was not is named above).
        // A receipt whose stamp its payments' records held already was
        // stamped before the run (nothing was sent).
        const bool stamped = batch.failed == 0 && batch.done > 0;
        const bool before = batch.failed == 0 && batch.done == 0 && batch.stampedBefore + batch.cancelledBefore > 0;
        const bool cancelledBefore = before && batch.stampedBefore == 0;
        const bool awaiting = batch.awaiting > 0;
        // Not stamped here, and another run holds one of its payments:
        // that run may be stamping it.
        const bool held = !stamped && !before && batch.held > 0 && batch.failed == batch.awaiting;
        batch = BatchRun{};
        (stamped  ? batch.done
         : held   ? batch.held
         : !before ? batch.failed
         : cancelledBefore ? batch.cancelledBefore
                           : batch.stampedBefore) = 1;
        if (!stamped && !before && !held && awaiting) batch.awaiting = 1;
        for (const auto& r : Results(engine, type, ids))
            if (r.status == 3 && !r.mailOwed.empty() && !r.mailElsewhere) batch.unmailed = 1;
    }
    return batch;
}

// Runs each kind's batch, the payments' receipts last. With --all-pending
// (the host's version's road) the receipts are those of the payments waiting
// when their turn comes, so a payment of a document stamped earlier in the
// run gets its receipt in the same run; `batches` ends with the ids each
// batch ran.
BatchRun RunBatches(HostEngine& engine, const std::shared_ptr<HostEngine>& engineRef, const StampArgs& o,
                    std::map<int, std::string>& batches, std::ostream& out, const std::string& stepsLeft = {}) {
    BatchRun run;
    // What this run stamps is told apart from what other runs stamp meanwhile.
    ForgetStampsRecordedHere();
    const StampRunScope underWay;
    // The batches that ran, each counted when the run ends.
    std::vector<BatchRan> ran;
    const bool paymentsOfTheRun = AllPendingTakesPayments(o);
    std::vector<int> kinds;
    for (const auto& entry : batches)
        if (entry.first != kPaymentsType) kinds.push_back(entry.first);
    if (paymentsOfTheRun || batches.count(kPaymentsType) > 0) kinds.push_back(kPaymentsType);
    // The documents a stop left unstamped (untouched, or their request
    // abandoned): the receipts of their payments are left with them.
    std::string leftDocuments;
    // Several batches show one table, drawn as the run ends: its rows tell
    // what the count tells.
    const bool joined =
        !o.silent && kinds.size() > 1 && std::dynamic_pointer_cast<JoiningConsole>(CurrentUIPtr()) != nullptr;
    if (joined) JoinResultTables();
    // After a stop the table lists every document of the run, those the run
    // did not reach too (the batch's last ones, the batches not begun): its
    // rows tell what the count tells. The batches as they begin, and those a
    // stop kept from beginning, with the ids each had.
    std::vector<std::pair<int, std::string>> runBatches;
    const auto console = std::dynamic_pointer_cast<ConsoleUserInterface>(CurrentUIPtr());
    if (console && !o.silent && !o.oneReceipt)
        console->SetLeftRows([&] {
            std::vector<ProgressRow> rows;
            if (!run.stopped && !Settings().gStopRequest) return rows;
            // A table drawn as its batch closes (one window a batch) names
            // the batches the stop keeps from beginning too, as the count will.
            std::vector<std::pair<int, std::string>> left = runBatches;
            if (!run.stopped) {
                std::string documents;
                for (const auto& [type, ids] : left)
                    if (type != kPaymentsType) documents = JoinIdLists(documents, ids);
                for (std::size_t later = left.size(); later < kinds.size(); ++later) {
                    const auto batch = batches.find(kinds[later]);
                    std::string ids = batch == batches.end() ? std::string() : batch->second;
                    if (kinds[later] == kPaymentsType && paymentsOfTheRun)
                        ids = JoinIdLists(JoinIdLists(ids, PendingPayments(engine)),
                                          PaymentsAwaitingDocuments(engine, documents));
                    else
                        documents = JoinIdLists(documents, ids);
                    if (!ids.empty()) left.emplace_back(kinds[later], ids);
                }
            }
            for (const auto& [type, ids] : left)
                for (const std::string& item : Split(ids, ",")) {
                    ProgressRow row;
                    const int32_t id = static_cast<int32_t>(std::stol(Trim(item)));
                    row.key = (type == kPaymentsType ? "FO" : "ID") + std::to_string(id);
                    row.text = Label(engine, type, id);
                    row.image = frmProgress::kImageNotProcessed;
                    row.subItem = kNotReachedRowText;
                    rows.push_back(std::move(row));
                }
            return rows;
        });
    struct LeftRowsScope {
        std::shared_ptr<ConsoleUserInterface> console;
        ~LeftRowsScope() {
            if (console) console->SetLeftRows({});
        }
    } leftRowsScope{o.silent || o.oneReceipt ? nullptr : console};
    // A second Ctrl-C says what the whole run left: every document of its
    // batches (those to come included), the command that asks about a text
    // sent or sealed without an answer, and the steps after the run.
    // (A joined window counts the earlier batches' rows itself.)
    // (Counted as the batches start, not as the window changes.)
    struct RunLeftCounts {
        long total = 0, done = 0;
    } counts;
    // The receipts --all-pending takes when its payments' turn comes: those
    // waiting now and those of the documents the run stamps before them.
    std::string receiptsToCome;
    if (paymentsOfTheRun) {
        std::string documents;
        for (const auto& entry : batches)
            if (entry.first != kPaymentsType) documents = JoinIdLists(documents, entry.second);
        const auto listed = batches.find(kPaymentsType);
        receiptsToCome = JoinIdLists(listed == batches.end() ? std::string() : listed->second,
                                     PaymentsAwaitingDocuments(engine, documents));
    }
    bool paymentsRead = false;
    const auto idCount = [](const std::string& ids) { return ids.empty() ? 0L : static_cast<long>(Split(ids, ",").size()); };
    const auto countBatches = [&] {
        counts.total = 0;
        // Until the payments' batch is read, the receipts it will take.
        const bool toCome = paymentsOfTheRun && !paymentsRead;
        for (const auto& entry : batches)
            if (entry.first != kPaymentsType || !toCome) counts.total += idCount(entry.second);
        if (toCome) counts.total += idCount(receiptsToCome);
        counts.done = 0;
        if (!joined)
            for (const BatchRan& batch : ran) counts.done += static_cast<long>(Split(batch.ids, ",").size());
    };
    countBatches();
    ConsoleUserInterface::SetRunLeft([&counts, stepsLeft] {
        ConsoleUserInterface::RunLeft left;
        left.total = counts.total;
        left.done = counts.done;
        if (StampClaim::TextsOutHere())
            left.tail = "; lo enviado o sellado sin respuesta espera al servicio: " + std::string(kAskAwaitingCommand);
        if (!stepsLeft.empty()) left.tail += "; " + stepsLeft;
        return left;
    });
    struct RunLeftScope {
        ~RunLeftScope() { ConsoleUserInterface::SetRunLeft({}); }
    } runLeft;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const int type = kinds[k];
        if (type == kPaymentsType && paymentsOfTheRun) {
            paymentsRead = true;
            const std::string ids = JoinIdLists(batches[type], PendingPayments(engine));
            if (ids.empty()) {
                batches.erase(type);
                continue;
            }
            batches[type] = ids;
        }
        const std::string& ids = batches.at(type);
        runBatches.emplace_back(type, ids);
        countBatches();
        if (o.silent) ConsoleUserInterface::RefreshRunLeft();
        // What each record was before: what the run did is told against it.
        std::map<int32_t, DocumentResult> before;
        for (const auto& r : Results(engine, type, ids)) before[r.id] = r;
        AddBatchUnderWay(type, before);
        auto main = HostEntry(engineRef);
        main->DocumentType = static_cast<int16_t>(type);
        main->AllIDs = ids;
        if (!o.out.empty()) main->DestinationDirectory = o.out;
        bool ok;
        std::map<std::string, std::string> failedRows;
        // A batch that does not run says why once, on the error output.
        HoldConsoleMessages();
        if (Is32(o) && !o.xml.empty()) {
            // A document whose earlier text awaits the service's answer takes
            // no other text until the service says what it holds for that
            // one: the file given is not sent in its place, nor is that text
            // sent in the file's.
            const StampKey key = StampKey::Of(std::stoi(ids), 0);
            if (const auto awaiting = StampClaim::AwaitingOf(key)) {
                ReleaseConsoleMessages();
                ++run.failed;
                ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, key.documentId) << ": no se envi\xC3\xB3 el archivo "
                          << o.xml << ": " << AwaitingOutcomeText(key) << "\n";
                continue;
            }
        }
        std::string lockError;
        if (Is32(o)) {
            main->ShowProgress = true;
            if (!o.xml.empty()) main->CargarXMLPorTimbrar(ReadFileBytes(o.xml), std::stoi(ids), o.name);
            ok = UntilLocked(lockError, [&] { return main->Timbrar32(); });
            failedRows = FailedRows();
            frmProgress::Unload();
        } else if (o.oneReceipt) {
            // The entry picks the version and asks its question on the console.
            ok = UntilLocked(lockError, [&] { return main->TimbrarNPagos(); });
            failedRows = FailedRows();
            frmProgress::Unload();
            if (!ok && !Settings().gStopRequest && ReportRefusedReceipt(engine, ids, run)) continue;
            if (!ok && main->ErrorDescription.empty()) main->ErrorDescription = "no se timbró el recibo";
        } else if (o.silent) {
            main->SDKMode(true);
            // The silent driver of the version the host names, as a host calls it.
            const std::string version = Str(engine.GetDefaultValue("CFDIAnexo20"));
            if (version == "3.3") {
                ok = UntilLocked(lockError, [&] { return main->SDKTimbrar33("TIMBRAR"); });
            } else if (version == "4.0") {
                ok = UntilLocked(lockError, [&] { return main->SDKTimbrar40("TIMBRAR"); });
            } else {
                ScreenLine(std::cerr) << "fiscora: la opción del anfitrión \"CFDIAnexo20\" no nombra una versión que se pueda "
                             "timbrar ('" << version << "')\n";
                run.setupError = true;
                return run;
            }
            if (!ok && main->ErrorDescription.empty()) main->ErrorDescription = main->Trace;
            failedRows = SilentFailedRows(type, ids);
        } else {
            main->ShowProgress = true;
            ok = UntilLocked(lockError, [&] { return main->Timbrar("TIMBRAR"); });
            failedRows = FailedRows();
            // The window is closed after the batch: a stopped batch shows its rows too.
            frmProgress::Unload();
        }
        // (A driver that ends on the lock tells it as its own failure.)
        if (!ok && IsDatabaseLockError(main->ErrorDescription) && !Settings().gStopRequest) {
            lockError = NamedDatabaseError(main->ErrorDescription);
            ok = true;
        }
        if (!lockError.empty()) {
            ReleaseConsoleMessagesBut(main->ErrorDescription);
            ScreenLine(std::cerr) << "fiscora: el lote se interrumpi\xC3\xB3: " << lockError << "\n";
        }
        if (!ok) {
            if (Settings().gStopRequest && (!o.silent || ConsoleUserInterface::InterruptPending())) {
                ReleaseConsoleMessages();
                run.stopped = true;
            } else {
                std::string why = main->ErrorDescription;
                if (why.empty()) {
                    for (const std::string& message : TakeConsoleMessages()) why += (why.empty() ? "" : "; ") + message;
                    if (why.empty()) why = "el lote no se ejecutó";
                } else {
                    ReleaseConsoleMessagesBut(why);
                }
                ScreenLine(std::cerr) << "fiscora: " << why << "\n";
                // The other kinds' batches still run: a kind the version
                // cannot load does not keep the others unstamped.
                run.setupError = true;
                continue;
            }
        }
        ReleaseConsoleMessages();
        ran.push_back(BatchRan{type, ids, std::move(before), std::move(failedRows), !lockError.empty()});
        if (!lockError.empty()) run.interrupted = true;
        if (run.stopped) {
            // The documents this batch left (untouched, or their request
            // abandoned): the receipts of their payments are left with them.
            if (type != kPaymentsType)
                for (const auto& r : Results(engine, type, ids)) {
                    const DocumentOutcome::Kind kind = EndOutcomeOf(ran.back(), r, true).kind;
                    if (kind == DocumentOutcome::Kind::NotProcessed || kind == DocumentOutcome::Kind::Awaiting)
                        leftDocuments += (leftDocuments.empty() ? "" : ",") + std::to_string(r.id);
                }
            // The kinds whose batch the stop kept from running.
            for (std::size_t later = k + 1; later < kinds.size(); ++later) {
                const auto batch = batches.find(kinds[later]);
                std::string ids = batch == batches.end() ? std::string() : batch->second;
                // The receipts the run would have stamped: those waiting now and those of the
                // documents left (the payments come last: every document left is known by then).
                if (kinds[later] == kPaymentsType && paymentsOfTheRun)
                    ids = JoinIdLists(JoinIdLists(ids, PendingPayments(engine)),
                                      PaymentsAwaitingDocuments(engine, leftDocuments));
                else
                    leftDocuments = JoinIdLists(leftDocuments, ids);
                if (ids.empty()) continue;
                runBatches.emplace_back(kinds[later], ids);
                const int count = static_cast<int>(Split(ids, ",").size());
                run.failed += count;
                run.notProcessed += count;
            }
            break;
        }
    }
    if (joined) EndJoinedResultTable();
    // Every outcome is read now, as the run ends: another run may have
    // stamped, taken or let go of a document of an earlier batch meanwhile.
    for (const BatchRan& batch : ran) run.Add(CountAtRunEnd(engine, o, batch, run.stopped, out));
    if (run.notProcessed > 0)
        ScreenLine(std::cerr) << "fiscora: " << CountOf(run.notProcessed, "documento no procesado", "documentos no procesados")
                  << (run.stopped ? " (proceso detenido)" : " (el lote se interrumpi\xC3\xB3)") << "\n";
    return run;
}

// The selected ids the host does not have: each named as a failure.
int ReportMissing(HostEngine& engine, const Selection& selection) {
    for (const auto& [type, id] : selection.missing)
        ScreenLine(std::cerr) << "fiscora: " << Label(engine, type, id) << ": "
                  << (type == kPaymentsType ? "no existe el cobro" : "no existe el documento") << "\n";
    return static_cast<int>(selection.missing.size());
}

// The stamped records whose mail the host still owes, by kind (payment
// receipts as kind 31); none on a host database that keeps no such marks.
Selection OwedMails(HostEngine& engine) {
    Selection selection;
    auto dl = engine.DataLayer();
    auto probe = dl->GetRecordset("SELECT * FROM docDocumentCFD WHERE 1 = 0");
    const bool marks = probe->HasField("CFDMailPending");
    dl->Dispose(probe);
    if (!marks) return selection;
    // The owed rows are found through the mail marks' own index; ordered by
    // an expression, so that SQLite never walks the documents' index over
    // the whole history to have them in order.
    auto rs = dl->GetRecordset(
        "SELECT c.DocumentID, c.FinancialOperationID, d.DocumentTypeID FROM docDocumentCFD c LEFT JOIN docDocument d "
        "ON d.DocumentID = c.DocumentID AND c.FinancialOperationID = 0 WHERE c.CFDMailPending IS NOT NULL AND "
        "c.CFDStatusID = 3 ORDER BY c.DocumentID + 0, c.FinancialOperationID");
    for (; !rs->Eof(); rs->MoveNext()) {
        const int32_t payment = CLng(rs->Value("FinancialOperationID"));
        const Variant type = rs->Value("DocumentTypeID");
        if (payment <= 0 && type.IsNull()) continue;  // its document is gone
        std::string& list = selection.batches[payment > 0 ? kPaymentsType : CLng(type)];
        list += (list.empty() ? "" : ",") + std::to_string(payment > 0 ? payment : CLng(rs->Value("DocumentID")));
    }
    dl->Dispose(rs);
    return selection;
}

// The demo's suppliers filed the cancellation requests the demo database
// lists at the simulator too, so `fiscora requests` can answer them there.
void FileDemoRequests(HostEngine& engine, sim::Simulator& simulator) {
    auto dl = engine.DataLayer();
    const std::string owned = std::to_string(engine.OwnedBusinessEntityID());
    const std::string company =
        Str(dl->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", "BusinessEntityID=" + owned));
    auto rs = dl->GetRecordset("SELECT UUID, RfcEmisor, Total FROM orgCFDIToConfirmCancellation WHERE "
                               "ResponseStatusID = 1 AND OwnedBusinessEntityID=" + owned);
    for (; !rs->Eof(); rs->MoveNext()) {
        sim::KnownCfdi cfdi;
        cfdi.uuid = Str(rs->Value("UUID"));
        cfdi.issuerRfc = Str(rs->Value("RfcEmisor"));
        cfdi.receiverRfc = company;
        cfdi.total = Str(rs->Value("Total"));
        cfdi.needsAcceptance = 1;
        sim::RegisterKnownCfdi(simulator, cfdi);
        sim::RequestCancellationAsIssuer(simulator, cfdi.uuid);
    }
    dl->Dispose(rs);
}

// The files of the stamped documents of `ids` that are not beside their XML
// (each named in `out`), counted: a stamped document has its XML, HTML and PDF.
int MissingPrintFiles(HostEngine& engine, int type, const std::string& ids, std::ostream& out) {
    int missing = 0;
    for (const auto& r : Results(engine, type, ids)) {
        if (r.status != 3) continue;
        const fs::path xml = Str(engine.DLookup(
            "CFDFileXML", "docDocumentCFD",
            (type == kPaymentsType ? "FinancialOperationID=" : "DocumentID=") + std::to_string(r.id)));
        for (const char* extension : {".xml", ".html", ".pdf"}) {
            fs::path file = xml;
            if (!fs::is_regular_file(file.replace_extension(extension))) {
                ++missing;
                out << "fiscora: " << Label(engine, type, r.id) << ": falta " << file.string() << "\n";
            }
        }
    }
    return missing;
}

// Puts the host setting "CFDIAnexo20" back as it was, whatever ends the step
// that changed it.
class DemoVersionSetting {
public:
    explicit DemoVersionSetting(HostEngine& engine) : engine_(engine), saved_(engine.GetDefaultValue("CFDIAnexo20")) {}
    DemoVersionSetting(const DemoVersionSetting&) = delete;
    DemoVersionSetting& operator=(const DemoVersionSetting&) = delete;
    ~DemoVersionSetting() {
        try {
            engine_.SaveDefaultValue("CFDIAnexo20", saved_);
        } catch (...) {
        }
    }

private:
    HostEngine& engine_;
    Variant saved_;
};

} // namespace

ProgressRow ShownRow(HostEngine& engine, const ProgressRow& row) {
    ProgressRow shown = row;
    // A row of the batch under way, of a record not stamped before it: told
    // as the record is now (another run may have stamped it or hold it; a
    // stamp this run recorded may be one the service held already), as the
    // run's end reads it.
    const StampRunUnderWay& run = UnderWay();
    const bool payment = row.key.rfind("FO", 0) == 0;
    const bool ownKey = (payment || row.key.rfind("ID", 0) == 0) && row.key.size() > 2 && row.key.size() < 12 &&
                        row.key.find_first_not_of("0123456789", 2) == std::string::npos;
    if (run.on && ownKey &&
        (row.image == frmProgress::kImageFailed || row.image == frmProgress::kImageDone ||
         row.image == frmProgress::kImageAwaiting || row.image == frmProgress::kImageNotProcessed)) {
        const int32_t id = static_cast<int32_t>(std::stol(row.key.substr(2)));
        const auto& known = payment ? run.payments : run.documents;
        const auto was = known.find(id);
        // One the run did not reach that was stamped before it is counted so.
        if (row.image == frmProgress::kImageNotProcessed && was != known.end() && was->second.status == 3) {
            shown.image = frmProgress::kImageDone;
            shown.subItem = kStampedBeforeText;
            return shown;
        }
        if (was != known.end() && was->second.status != 3 && !(payment && ReceiptStampRecordedFrom(id) != 0)) {
            DocumentOutcome::StampAsked asked;
            // A stop confirmed leaves untouched what it kept the run from.
            asked.stopped = Settings().gStopRequest;
            asked.rowFailed = row.image != frmProgress::kImageDone && row.image != frmProgress::kImageNotProcessed;
            if (asked.rowFailed) asked.failedRow = row.subItem;
            const DocumentOutcome end = DocumentOutcome::OfStamp(KeyOf(was->second), asked);
            if (ConsoleUserInterface::WritingResultTable()) UnderWay().shownAtEnd[{payment, id}] = end;
            using Kind = DocumentOutcome::Kind;
            switch (end.kind) {
            case Kind::Stamped:
                // Its own row's words (its files, its mail).
                if (row.image == frmProgress::kImageDone) return shown;
                shown.image = frmProgress::kImageDone;
                break;
            case Kind::StampedBefore: shown.image = frmProgress::kImageDone; break;
            case Kind::HeldElsewhere: shown.image = frmProgress::kImageHeldElsewhere; break;
            case Kind::Awaiting: shown.image = frmProgress::kImageAwaiting; break;
            case Kind::NotProcessed:
                shown.image = frmProgress::kImageNotProcessed;
                shown.subItem = end.text.find("interrumpi") != std::string::npos ? kInterruptedRowText
                                                                                 : kNotReachedRowText;
                return shown;
            default: shown.image = frmProgress::kImageFailed; break;
            }
            shown.subItem = end.text;
            return shown;
        }
    }
    if (row.image == frmProgress::kImageFailed && row.subItem == kAlreadyStampedError) {
        shown.image = frmProgress::kImageDone;
        shown.subItem = kStampedBeforeText;
    } else if (row.image == frmProgress::kImageDone && row.key.rfind("FO", 0) == 0 &&
               row.key.find_first_not_of("0123456789", 2) == std::string::npos && row.key.size() > 2 &&
               row.key.size() < 12) {
        const int32_t payment = static_cast<int32_t>(std::stol(row.key.substr(2)));
        if (const int32_t source = ReceiptStampRecordedFrom(payment); source != 0)
            shown.subItem = RecordedFromReceiptText(
                engine, source,
                CLng(engine.DLookup("CFDCancelledStatusID", "docDocumentCFD",
                                    "FinancialOperationID=" + std::to_string(payment) + " AND DocumentID = 0")) == 3);
    }
    return shown;
}

std::string DefaultDatabasePath() {
    const std::string resources = ResourcesFolder();
    fs::path base = resources.empty() ? fs::path("build") : fs::path(resources).parent_path();
    return (base / "demo" / "fiscora-demo.db").string();
}

std::string DatabaseOption(const std::string& path) {
    std::error_code ec;
    if (fs::equivalent(path, DefaultDatabasePath(), ec)) return {};
    const std::string shown = fs::weakly_canonical(path, ec).string();
    const bool plain = shown.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                       std::string::npos;
    return " --db " + (plain ? shown : "'" + Replace(shown, "'", "'\\''") + "'");
}

int StampCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("stamp", args, StampOptions(), kStampHelp, answered);
    if (!parsed) return answered;
    StampArgs o = *parsed;
    if (!o.cfdi.empty() && !Is32(o))
        return UsageError("stamp: --cfdi toma 3.2 (4.0 y 3.3 siguen la opción del anfitrión \"CFDIAnexo20\")", kStampHelp);
    if ((!o.xml.empty() || !o.id.empty() || !o.name.empty()) && !Is32(o))
        return UsageError("stamp: --xml, --id y --name van con --cfdi 3.2", kStampHelp);
    if (Is32(o) && (o.silent || o.oneReceipt))
        return UsageError("stamp: --cfdi 3.2 no tiene camino --silent ni --one-receipt", kStampHelp);
    if (Is32(o) && o.allPending && o.documentType == kPaymentsType)
        return UsageError("stamp: con --cfdi 3.2 indique los cobros con --ids, no con --all-pending", kStampHelp);
    if (!o.xml.empty() || !o.id.empty() || !o.name.empty()) {
        const auto id = RecordIdList(o.id);
        if (o.xml.empty() || !id || id->find(',') != std::string::npos || o.allPending || !o.ids.empty() ||
            o.documentType == kPaymentsType)
            return UsageError("stamp: un XML listo lleva --xml ARCHIVO y --id N (un id de documento del anfitrión desde 1), "
                              "sin --ids, --all-pending ni --type 31",
                              kStampHelp);
        std::error_code ec;
        if (!fs::is_regular_file(o.xml, ec) || ::access(o.xml.c_str(), R_OK) != 0)
            return UsageError("stamp: el archivo XML " + o.xml + " no se puede leer", kStampHelp);
        // Told by its size, before a byte of it is read.
        if (const std::uintmax_t size = fs::file_size(o.xml, ec); !ec && size > kReadyXmlMaxBytes)
            return UsageError("stamp: el archivo XML " + o.xml + " tiene " + std::to_string(size) +
                                  " bytes; un XML listo tiene a lo más " + std::to_string(kReadyXmlMaxBytes) +
                                  " (6 MB): la solicitud de timbrado lo lleva en Base64 y el servicio toma "
                                  "solicitudes de hasta 8 MB",
                              kStampHelp);
        // The host document the stamp is saved under, of the kind given,
        // else of its own kind in the host (a payroll receipt is one).
        o.ids = *id;
    } else if (o.allPending == !o.ids.empty()) {
        return UsageError("stamp: indique --ids o --all-pending", kStampHelp);
    }
    if (!o.ids.empty()) {
        const auto ids = RecordIdList(o.ids);
        if (!ids) return UsageError("stamp: " + IdsUsage(o.ids), kStampHelp);
        o.ids = *ids;
    }
    if (o.sim && !o.service.empty()) return UsageError("stamp: --sim y --service se excluyen", kStampHelp);
    if (const std::string why = o.service.empty() ? std::string() : MalformedServiceAddress(o.service); !why.empty())
        return UsageError("stamp: " + MalformedServiceText("--service", o.service, why), kStampHelp);
    if (o.oneReceipt && (o.documentType != kPaymentsType || o.ids.empty() || o.silent))
        return UsageError("stamp: --one-receipt lleva --type 31 y --ids, sin --silent", kStampHelp);
    if (o.db.empty()) o.db = DefaultDatabasePath();
    if (!fs::exists(o.db)) {
        ScreenLine(std::cerr) << "fiscora: " << MissingDatabase(o.db) << "\n";
        return kExitUsage;
    }
    // Nothing is sent to the service when its files would have nowhere to go.
    if (!o.out.empty()) {
        const std::string why = UnusableFolder(o.out);
        if (!why.empty()) {
            ScreenLine(std::cerr) << "fiscora: la carpeta de salida " << o.out << " no puede recibir los archivos: " << why << "\n";
            return kExitUsage;
        }
        // The rows name the files by this folder: a later command run from
        // elsewhere (mail, open) finds them.
        std::error_code ec;
        if (const fs::path whole = fs::absolute(o.out, ec); !ec) o.out = whole.string();
    }
    auto console = std::make_shared<JoiningConsole>();
    // The run closes with its own count line.
    console->SetWindowSummaries(false);
    SetProcessUserInterface(console);
    return RunStoppableCommand([&]() -> int {
        std::unique_ptr<sim::Simulator> simulator;
        auto engine = OpenHost(o.db);
        SettleRecordsOfStampedRows(engine);
        if (!o.service.empty()) PointRunAt(*engine, o.service);
        else KeepServiceAddressesForTheRun(*engine);
        if (o.sim)
            simulator = StartSimulator(o.simData.empty() ? (fs::path(o.db).parent_path() / "sim").string() : o.simData,
                                       *engine, std::cout);
        Selection selection = Batches(engine, o);
        if (selection.batches.empty() && selection.missing.empty()) {
            ScreenLine(std::cout) << "Nada que timbrar.\n";
            return kExitDone;
        }
        // The address a demo stored outlives its simulator, and one given
        // may not answer either: said once, before each document fails on it.
        if (!o.sim && !selection.batches.empty()) {
            const std::string why = UnansweredService(*engine);
            if (!why.empty()) {
                ScreenLine(std::cerr) << "fiscora: " << why << "\n";
                return kExitUsage;
            }
        }
        ConsoleUserInterface::InstallInterruptHandler();
        BatchRun run = RunBatches(*engine, engine, o, selection.batches, std::cout);
        if (!run.setupError) run.failed += ReportMissing(*engine, selection);
        ConsoleUserInterface::RemoveInterruptHandler();
        if (simulator) simulator->Stop();
        Settings() = ThreadSettings{};
        if (run.setupError) return kExitUsage;
        ScreenLine(std::cout) << StampSummary(run) << "\n";
        return run.Unsettled() ? kExitSomeFailed : kExitDone;
    });
}

int MailCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("mail", args, MailOptions(), kMailHelp, answered);
    if (!parsed) return answered;
    StampArgs o = *parsed;
    if (o.pending && (!o.ids.empty() || o.documentType != 0))
        return UsageError("mail: --pending toma todos los correos pendientes, sin --ids ni --type", kMailHelp);
    if (!o.pending) {
        if (o.ids.empty()) return UsageError("mail: indique los documentos con --ids (o --pending)", kMailHelp);
        const auto idList = RecordIdList(o.ids);
        if (!idList) return UsageError("mail: " + IdsUsage(o.ids), kMailHelp);
        o.ids = *idList;
    }
    if (o.db.empty()) o.db = DefaultDatabasePath();
    if (!fs::exists(o.db)) {
        ScreenLine(std::cerr) << "fiscora: " << MissingDatabase(o.db) << "\n";
        return kExitUsage;
    }
    SetProcessUserInterface(std::make_shared<ConsoleUserInterface>());
    return RunStoppableCommand([&]() -> int {
        auto engine = OpenHost(o.db);
        SettleRecordsOfStampedRows(engine);
        const Selection selection = o.pending ? OwedMails(*engine) : Batches(engine, o);
        if (o.pending && selection.batches.empty()) {
            ScreenLine(std::cout) << "No hay correos pendientes.\n";
            return kExitDone;
        }
        auto dl = engine->DataLayer();
        int failed = ReportMissing(*engine, selection);
        int sent = 0, notSent = 0;
        // Ctrl-C stops after the mail in course (whose answer is waited
        // for); the mails not reached stay owed, those given by --ids marked
        // so, and the run says what went and what is owed.
        ConsoleUserInterface::InstallInterruptHandler();
        struct InterruptHandlerOfMail {
            ~InterruptHandlerOfMail() { ConsoleUserInterface::RemoveInterruptHandler(); }
        } handler;
        std::vector<std::pair<int, int32_t>> notReached;
        // The documents after the one in course, for what a Ctrl-C says.
        std::vector<std::pair<int, int32_t>> ahead;
        for (const auto& [type, ids] : selection.batches)
            for (const std::string& item : Split(ids, ",")) ahead.emplace_back(type, static_cast<int32_t>(std::stol(item)));
        const auto names = [&](std::size_t from, const std::vector<std::pair<int, int32_t>>& list) {
            std::string out;
            for (std::size_t i = from; i < list.size(); ++i)
                out += (out.empty() ? "" : ", ") + Label(*engine, list[i].first, list[i].second);
            return out;
        };
        std::size_t position = 0;
        // A receipt of several payments is one mail, under its own name (the
        // payment it is named after), whichever of its payments are asked for.
        std::set<int32_t> receiptsTaken;
        for (const auto& [type, ids] : selection.batches) {
            for (const std::string& item : Split(ids, ",")) {
                const int32_t asked = static_cast<int32_t>(std::stol(item));
                int32_t id = asked;
                if (type == kPaymentsType) {
                    id = output::PaymentsOfReceipt(*dl, asked).front();
                    if (!receiptsTaken.insert(id).second) {
                        ++position;
                        continue;
                    }
                    // Owed as marked on another of its payments: still owed there.
                    if (o.pending && id != asked) {
                        const auto owed = output::ClaimOwedMail(*dl, 0, asked, std::string(), true);
                        if (owed == output::OwedMailClaim::NotOwed) continue;
                        if (owed == output::OwedMailClaim::Taken) output::GiveBackOwedMail(*dl, 0, asked);
                    }
                }
                const int32_t documentId = type == kPaymentsType ? 0 : id;
                const int32_t paymentId = type == kPaymentsType ? id : 0;
                ++position;
                if (!notReached.empty() || ConsoleUserInterface::InterruptPending()) {
                    notReached.emplace_back(type, id);
                    continue;
                }
                // A Ctrl-C is heard at once, even while a server keeps the
                // mail in course waiting: it says what goes on and what a
                // second one leaves.
                {
                    const std::string name = Label(*engine, type, id);
                    const std::string rest = names(position, ahead);
                    // The mail in course stays owed; with --ids, those not tried were never owed.
                    std::string restIds;
                    for (std::size_t i = position; i < ahead.size(); ++i)
                        restIds += (restIds.empty() ? "" : ",") + std::to_string(ahead[i].second);
                    const std::string again =
                        o.pending || rest.empty()
                            ? std::string("fiscora mail --pending")
                            : "fiscora mail --pending envía el pendiente; fiscora mail --ids " + restIds +
                                  (type == kPaymentsType ? " --type 31" : "") + " los demás";
                    ConsoleUserInterface::SetInterruptNotice(
                        "Ctrl-C: el envío se detiene tras el correo en curso (" + name +
                        "; si el servidor tarda, se espera su respuesta). Otro Ctrl-C termina ahora.\n");
                    ConsoleUserInterface::SetInterruptLeftLine(
                        "fiscora: terminado con Ctrl-C: " + CountOf(sent, "correo enviado", "correos enviados") +
                        "; el de " + name + " estaba en curso y queda pendiente" +
                        (rest.empty() ? std::string() : "; sin intentar: " + rest) + " (" + again + ")\n");
                }
                // One run takes each mail: the claim is one statement on the
                // row; a mail another live run holds is its, and one no
                // longer owed (sent meanwhile) is not sent again.
                const output::OwedMailClaim claim =
                    output::ClaimOwedMail(*dl, documentId, paymentId, std::string(), o.pending && id == asked);
                if (claim == output::OwedMailClaim::NotOwed) continue;
                if (claim == output::OwedMailClaim::Elsewhere) {
                    ScreenLine(std::cerr) << "fiscora: " << Label(*engine, type, id) << ": " << output::kMailTakenElsewhere << "\n";
                    // A mail asked for by its id that this run did not make
                    // is not sent by it.
                    if (!o.pending) {
                        ++failed;
                        ++notSent;
                    }
                    continue;
                }
                auto main = HostEntry(engine);
                main->DocumentType = static_cast<int16_t>(type);
                main->AllIDs = std::to_string(id);
                // The run ends with its own count line.
                main->ShowMsg(false);
                Settings().gMailFailure.clear();
                // One record a call: True is this record's mail, which the
                // server took (or the outbox holds). Payroll receipts load
                // only in the 3.2 collection.
                bool made = false;
                // A message the document's line says again is said once, on its line.
                HoldConsoleMessages();
                try {
                    made = type == kPayrollType ? main->SendMail32() : main->SendMail();
                } catch (...) {
                    ReleaseConsoleMessages();
                    output::GiveBackOwedMail(*dl, documentId, paymentId);
                    throw;
                }
                output::GiveBackOwedMail(*dl, documentId, paymentId);
                if (!made && !main->ErrorDescription.empty()) {
                    ReleaseConsoleMessagesBut(main->ErrorDescription);
                    ScreenLine(std::cerr) << "fiscora: " << main->ErrorDescription << "\n";
                    return kExitUsage;
                }
                const std::string failure = output::TakeMailFailure();
                // A mail counts as sent only when one was made; why one was
                // not is the row's mark, else the mail step's reason.
                for (const auto& r : Results(*engine, type, std::to_string(id))) {
                    if (made) {
                        ++sent;
                        continue;
                    }
                    std::string why;
                    if (r.status != 3) why = "no está timbrado";
                    else if (!failure.empty()) why = output::MailNotSentText(failure);
                    else if (!r.mailOwed.empty()) why = output::MailNotSentText(r.mailOwed);
                    else why = "no se envió: no se hizo el correo (no se pudo cargar" +
                               (o.documentType != 0 ? " como --type " + std::to_string(o.documentType) : std::string()) +
                               ")";
                    ++failed;
                    ++notSent;
                    DropConsoleMessagesSaidIn(why);
                    ReleaseConsoleMessages();
                    ScreenLine(std::cerr) << "fiscora: " << Label(*engine, type, r.id) << ": " << why << "\n";
                }
                ReleaseConsoleMessages();
            }
        }
        const bool stopped = !notReached.empty();
        for (const auto& [type, id] : notReached)
            if (!o.pending)
                output::MarkMailOwed(*dl, type == kPaymentsType ? 0 : id, type == kPaymentsType ? id : 0,
                                     StopWording("el envío se detuvo (Ctrl-C) antes de llegar a este documento"));
        // Without a server the reference host leaves the mails in its outbox.
        if (Str(engine->GetDefaultValue("SmtpServer")).empty() && sent > 0)
            ScreenLine(std::cout) << "Correos: " << engine->OutboxFolder() << "\n";
        std::string line = CountOf(sent, "correo enviado", "correos enviados") + ", " +
                           CountOf(notSent, "no enviado", "no enviados");
        if (stopped)
            line = StopWording("Detenido con Ctrl-C: ") + line + ", " +
                   CountOf(static_cast<long>(notReached.size()), "sin intentar", "sin intentar") + ": " +
                   names(0, notReached) + " (quedan pendientes: fiscora mail --pending)";
        ScreenLine(std::cout) << line << "\n";
        Settings() = ThreadSettings{};
        return failed > 0 || stopped ? kExitSomeFailed : kExitDone;
    });
}

int RunDemoJob(const std::string& databasePath, const std::string& simFolder, std::ostream& out, bool& stopped,
               const std::string& stepsAfter) {
    stopped = false;
    // The run closes with its own count line.
    if (auto console = std::dynamic_pointer_cast<ConsoleUserInterface>(CurrentUIPtr()))
        console->SetWindowSummaries(false);
    return RunCommand([&]() -> int {
        std::unique_ptr<sim::Simulator> simulator;
        auto engine = OpenHost(databasePath);
        simulator = StartSimulator(simFolder, *engine, out);
        FileDemoRequests(*engine, *simulator);
        // The demo's pending documents are issued today (the service stamps
        // nothing issued more than 72 hours ago).
        engine->DataLayer()->ExecuteNonQuery(
            "UPDATE docDocument SET DateDocument = date('now', 'localtime') || ' ' || time(DateDocument) WHERE "
            "CancelledOn IS NULL AND NOT EXISTS (SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = "
            "docDocument.DocumentID AND c.CFDStatusID = 3)");
        // No folder of the run's own: the files go to the company's, where
        // every later command writes and looks for them.
        StampArgs o;
        o.allPending = true;
        auto batches = Batches(engine, o).batches;
        ConsoleUserInterface::InstallInterruptHandler();
        BatchRun run = RunBatches(*engine, engine, o, batches, out,
                                  stepsAfter.empty() ? std::string() : "la demostraci\xC3\xB3n no llegar\xC3\xA1 a: " + stepsAfter);
        ConsoleUserInterface::RemoveInterruptHandler();
        // Every document stamped here has its XML, HTML and PDF beside each other.
        int withoutPrint = 0;
        for (const auto& [type, ids] : batches) withoutPrint += MissingPrintFiles(*engine, type, ids, out);
        if (withoutPrint == 0 && run.done > 0) out << "Cada documento timbrado tiene su XML, HTML y PDF.\n";
        simulator->Stop();
        simulator.reset();
        stopped = run.stopped;
        out << "\n" << StampSummary(run) << "\n";
        return run.setupError ? kExitUsage
                              : (run.Unsettled() || withoutPrint > 0 ? kExitSomeFailed : kExitDone);
    });
}

int StampEarlierVersionInvoices(const std::string& databasePath, const std::string& simFolder, std::ostream& out) {
    return RunCommand([&]() -> int {
        auto engine = OpenHost(databasePath);
        // The simulator of the demo's job again, on its data: the address it
        // prints was given already.
        std::ostringstream started;
        auto simulator = StartSimulator(simFolder, *engine, started);
        // Issued an hour ago, as the payroll receipts: within the service's 72 hours.
        const std::string issued =
            Str(engine->DataLayer()->ExecuteScalar("SELECT datetime('now', 'localtime', '-1 hour')"));
        const auto ids = HostDemoDocuments::AddEarlierVersionInvoices(*engine, issued);
        out << "\nFacturas de versiones anteriores (CFDI 3.3 y 3.2):\n";
        ConsoleUserInterface::InstallInterruptHandler();
        int failed = 0, withoutPrint = 0;
        bool stopped = false;
        for (const char* version : {"3.3", "3.2"}) {
            const std::string id = std::to_string(ids.at(version));
            auto main = HostEntry(engine);
            main->DocumentType = 5;
            main->AllIDs = id;
            // No destination folder: the files go to the company's folder,
            // beside the 4.0 documents' (one home for a company's files).
            main->ShowProgress = true;
            bool ok;
            if (std::string(version) == "3.3") {
                // The host issued 3.3 when it stamped this one (its print view
                // follows the setting): "3.3" for this step only.
                DemoVersionSetting setting(*engine);
                engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
                ok = main->Timbrar33();
            } else {
                ok = main->Timbrar32();
            }
            frmProgress::Unload();
            // A stop confirmed as the batch's last document ended still stops the next version's step.
            stopped = stopped || Settings().gStopRequest;
            if (!ok && !stopped && !main->ErrorDescription.empty())
                out << "fiscora: " << main->ErrorDescription << "\n";
            for (const auto& r : Results(*engine, 5, id))
                if (r.status != 3 || (!r.mailOwed.empty() && !r.mailElsewhere)) {
                    ++failed;
                    out << "fiscora: " << Label(*engine, 5, r.id) << ": "
                        << (r.status != 3 ? FailureReason(r, stopped) : "timbrado" + output::MailFailureRowText(r.mailOwed))
                        << "\n";
                }
            withoutPrint += MissingPrintFiles(*engine, 5, id, out);
            if (stopped) {
                if (std::string(version) == "3.3")
                    out << StopWording("Detenido con Ctrl-C: la factura CFDI 3.2 no se timbró\n");
                break;
            }
        }
        ConsoleUserInterface::RemoveInterruptHandler();
        simulator->Stop();
        const std::string v33 = std::to_string(ids.at("3.3")), v32 = std::to_string(ids.at("3.2"));
        // The row keeps its stamped file's path; a row that failed keeps its text instead.
        const std::string stored = Str(engine->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID=" + v33));
        const fs::path folder = IsRecordText(stored) ? fs::path() : fs::path(stored).parent_path();
        out << "V33-1 (ID " << v33 << ", CFDI 3.3), V32-1 (ID " << v32 << ", CFDI 3.2)";
        if (!folder.empty()) out << ", sus archivos en " << fs::weakly_canonical(folder).string();
        const std::string db = DatabaseOption(databasePath);
        out << "\n  fiscora open --ids " << v33 << "," << v32 << db << " [--kind xml|pdf|html]\n"
            << "  fiscora cancel --cfdi 3.3 --reason 02 --ids " << v33 << db << " --sim\n"
            << "  fiscora cancel --cfdi 3.2 --ids " << v32 << db << " --sim\n";
        return failed > 0 || stopped || withoutPrint > 0 ? kExitSomeFailed : kExitDone;
    });
}

} // namespace fiscora::cli
