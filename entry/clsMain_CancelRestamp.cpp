// Cancel-and-restamp for 3.3 and 3.2: the shared procedure of
// entry/CancelRestamp.h with each version's differences. Neither marks a
// document cancelled beforehand: the driver's save writes the date of the
// cancellation the service made, so an error before or during the driver
// leaves every document not cancelled as it was.
#include "entry/clsMain.h"

#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "core/common/DocumentAction.h"
#include "core/common/modMain.h"
#include "entry/CancelRestamp.h"
#include "entry/CancellationRoads.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

namespace {

// Whether every document of the selection was stamped in `version` (or in
// none): one stamped in another goes down its own version's road instead.
bool AllOfVersion(const std::string& ids, int type, const std::string& version) {
    if (ids.empty() || !IsIdList(ids)) return true;
    for (const CancellationRoad& road : CancellationRoadsOf(*RequireQuindleLib(), ids, type, version))
        if (road.version != version) return false;
    return true;
}

} // namespace

bool clsMain::CancelarYTimbrar33() {
    static constexpr cancelrestamp::Profile kProfile33{.errorTitle = "CancelarYTimbrar33",
                                                       .clearsBusy = true,
                                                       .reportOnlyWhenEmpty = true,
                                                       .notStampedOpening = "Hay documentos que no fueron timbrados. ",
                                                       .countsKept = false};
    if (AllIDs.empty()) return false;
    if (!AllOfVersion(AllIDs, DocumentType, "3.3")) return CancelarYTimbrar();
    const std::string version = Str(RequireQuindleLib()->GetDefaultValue("CFDIAnexo20"));
    // Under 4.0 the 4.0 driver cancels: the selection is prepared for it as
    // the 4.0 operation prepares it, each kept document with its action.
    if (version == "4.0") return CancelAndRestamp40(kProfile33.errorTitle);
    // Under a version no driver stamps, nothing is prepared; under 3.2 the
    // 3.3 document still goes down its own version's road.
    if (version != "3.3" && version != "3.2") {
        ErrorDescription = "La versión de CFDI configurada en \"CFDIAnexo20\" ('" + version + "') no se puede timbrar";
        return false;
    }
    // No document is dated before the service cancelled it: the 3.3 driver
    // takes the prepared collection with its actions, and its save writes
    // the date the cancellation gave.
    return cancelrestamp::Run(
        *this, documents33_, kProfile33,
        [](clsDocument33& d) {
            // The payment loader rebuilds a receipt's text unsealed: the
            // driver's save keeps the stored stamped CFDI.
            const std::string stored = cancelrestamp::StoredStampedXml(d);
            if (!stored.empty()) d.CFDFileXML = stored;
        },
        [this](long) { return RunDriver([this] { return Timbrar33(); }); });
}

bool clsMain::CancelarYTimbrar32() {
    static constexpr cancelrestamp::Profile kProfile32{.errorTitle = "CancelarYTimbrar32",
                                                       .clearsBusy = false,
                                                       .reportOnlyWhenEmpty = false,
                                                       .notStampedOpening = "Hay documentos que no fueron timbrados . ",
                                                       .countsKept = true};
    if (!AllOfVersion(AllIDs, DocumentType, "3.2")) return CancelarYTimbrar();
    return cancelrestamp::Run(
        *this, documents32_, kProfile32,
        // No date is set beforehand: the cancellation gives the document its
        // date once the service confirmed it, and the driver's save writes
        // it; after a failed cancellation the host's row stays as it was.
        [](clsDocument&) {},
        // The 3.2 driver takes the prepared collection as it is.
        [this](long) { return Timbrar32(); });
}

} // namespace fiscora
