#include "cli/AwaitedStampRecord.h"

#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/StampHostRows.h"
#include "core/stamp/StampSteps.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "host/HostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <map>
#include <utility>

namespace fiscora::cli {

namespace {

// The road a recorded document takes and the kind its batch is of.
struct AwaitedRoad {
    bool v32 = false;
    int type = 0;
    bool operator<(const AwaitedRoad& o) const { return std::pair(v32, type) < std::pair(o.v32, o.type); }
};

std::string AwaitedTextVersion(const std::string& sealedXml) {
    std::string version = StampRootAttribute(sealedXml, "Version");
    return version.empty() ? StampRootAttribute(sealedXml, "version") : version;
}

// The row's stamp as it stands: its status, UUID and error, and why its
// mail is still owed (a host database without the marks keeps none).
struct AwaitedRecordedRow {
    int status = 0;
    std::string uuid, error, mailOwed;
};
AwaitedRecordedRow AwaitedRowOf(HostEngine& engine, const StampKey& key) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(StampRowQuery(key.documentId, key.financialOperationId, "*"));
    AwaitedRecordedRow row;
    if (!rs->Eof()) {
        row.status = CLng(rs->Value("CFDStatusID"));
        row.uuid = Trim(Str(rs->Value("CFDIFolioFiscal")));
        row.error = Trim(Str(rs->Value("CFDStatusError")));
        if (rs->HasField("CFDMailPending")) row.mailOwed = Trim(Str(rs->Value("CFDMailPending")));
    }
    dl->Dispose(rs);
    return row;
}

} // namespace

void RecordStampsTheServiceHolds(const std::shared_ptr<HostEngine>& engine,
                                 std::vector<AwaitedStampRecording>& documents) {
    if (documents.empty()) return;
    const std::string hostVersion = Str(engine->GetDefaultValue("CFDIAnexo20"));
    std::vector<AwaitedRoad> roads(documents.size());
    std::map<AwaitedRoad, std::string> batches;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        AwaitedStampRecording& r = documents[i];
        const StampKey& key = r.awaiting.key;
        AwaitedRoad& road = roads[i];
        road.v32 = AwaitedTextVersion(r.awaiting.sealedXml) == "3.2";
        if (key.financialOperationId > 0) {
            road.type = kPaymentsType;
        } else {
            const Variant type = engine->DataLayer()->DLookup("DocumentTypeID", "docDocument",
                                                              "DocumentID=" + std::to_string(key.documentId));
            if (type.IsNull()) {
                r.why = "el anfitri\xC3\xB3n ya no tiene el documento";
                continue;
            }
            road.type = CLng(type);
        }
        if (!road.v32 && hostVersion != "4.0" && hostVersion != "3.3") {
            r.why = "la opci\xC3\xB3n del anfitri\xC3\xB3n \"CFDIAnexo20\" no nombra una versi\xC3\xB3n que se pueda "
                    "timbrar ('" + hostVersion + "')";
            continue;
        }
        const std::string id = std::to_string(key.financialOperationId > 0 ? key.financialOperationId : key.documentId);
        std::string& list = batches[road];
        list += (list.empty() ? "" : ",") + id;
    }
    // What each row said before this run: a text the drivers leave as it was
    // is an earlier run's reason, never this run's.
    std::vector<std::string> errorBefore(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i)
        if (documents[i].why.empty()) errorBefore[i] = AwaitedRowOf(*engine, documents[i].awaiting.key).error;
    // The drivers' own messages are meant for the host's windows: held, and
    // told only as the reason of a document left unrecorded.
    auto console = std::make_shared<ConsoleUserInterface>();
    console->SetWindowSummaries(false);
    const ScopedUserInterface quiet(console);
    // A batch the driver could not run (a lock, a raised error), and the
    // last word of one that ran.
    std::map<AwaitedRoad, std::string> failures, lastWords;
    for (const auto& [road, ids] : batches) {
        auto main = std::make_shared<clsMain>();
        main->QuindleLib(engine);
        main->Conn(engine->DataLayer()->cn());
        main->HostSetUp();
        main->SoftwareType(10);
        main->ShowMsg(true);
        main->ShowProgress = false;
        main->DocumentType = static_cast<int16_t>(road.type);
        main->AllIDs = ids;
        std::string& failure = failures[road];
        HoldConsoleMessages();
        try {
            // The drivers a `stamp` run takes: the record's files, its PDF
            // and its mail (owed until the server took it) come as they do
            // after any stamp.
            main->SDKMode(false);
            if (road.v32) main->Timbrar32();
            else main->Timbrar("TIMBRAR");
        } catch (const ComError& e) {
            failure = NamedDatabaseError(e.Description());
        }
        main->SDKMode(false);
        frmProgress::Unload();
        const std::vector<std::string> messages = TakeConsoleMessages();
        lastWords[road] = !main->ErrorDescription.empty() ? main->ErrorDescription
                          : !messages.empty()              ? messages.back()
                                                           : main->Trace;
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        AwaitedStampRecording& r = documents[i];
        if (!r.why.empty()) continue;
        const StampKey& key = r.awaiting.key;
        const AwaitedRecordedRow row = AwaitedRowOf(*engine, key);
        r.recorded = row.status == 3 && !row.uuid.empty() && (r.uuid.empty() || UCase(row.uuid) == UCase(r.uuid));
        if (r.recorded) {
            r.mailOwed = row.mailOwed;
            continue;
        }
        // The batch that did not run; else what the driver wrote on the
        // document's row in this run, what it waits for now (another run
        // took it), the driver's last word, or at last the row's earlier
        // text.
        r.why = failures[roads[i]];
        // Rows that name no one row of it: the stamp could not be recorded
        // on any, whatever an earlier run wrote on one of them.
        if (r.why.empty()) r.why = StampHostRowsRefusal(key);
        if (r.why.empty() && row.status == 3) r.why = "su registro tiene otro timbre, UUID " + row.uuid;
        if (r.why.empty() && row.error != errorBefore[i]) r.why = row.error;
        if (r.why.empty()) r.why = AwaitingOutcomeText(key);
        if (r.why.empty()) r.why = lastWords[roads[i]];
        if (r.why.empty()) r.why = row.error;
        if (r.why.empty()) r.why = "no se registr\xC3\xB3";
    }
}

} // namespace fiscora::cli
