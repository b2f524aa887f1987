// The 3.3 retention loader (document type 83), whose documents write
// Retenciones 1.0: the shared run of core/load/RetentionLoader.h with what is 1.0's
// own: the three 1.0 complements only, no related CFDI, no regime, a line's
// payment and tax types required, and the date of issue in one time base:
// the engine's UTC of the document's date, and a rebuilt XML's time of issue
// at the place of issue turned into UTC as well, each written with its
// offset.
#include "cfdi_v33/clsDocuments33.h"

#include "core/load/RetentionLoader.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// The engine's UTC text of a local date-time, blanks removed, with the
// offset the Retenciones 1.0 schema requires.
std::string Retention33Utc(IHostEngine& engine, const Variant& localDate) {
    return Replace(Str(engine.ConvertDateTimeToUTC(localDate)), " ", "") + "+00:00";
}

struct Retention33Version {
    static void FirstIssueDate(loader::SalesBatch& batch, Recordset& row, clsDocument33& doc) {
        doc.Fecha = Retention33Utc(*batch.engine, row.Value("DateDocument"));
    }
    static void ComplementExtras(IHostEngine&, Recordset&, clsDocument33&) {}
    static void LoadRelated(IHostEngine&, clsDocument33&) {}
    static void ReceiverExtras(Recordset&, clsDocument33&) {}
    static void LinesExtras(clsDocument33&) {}
};

} // namespace

void clsDocuments33::LoadRetentionDocuments(std::string& IDs) {
    loader::RetentionProfile profile;
    profile.sales = SalesProfile();
    profile.strictLineTypes = true;
    loader::SalesBatch batch;
    batch.dateTimeAt = [this](const std::string& rfc, const std::string& zip) { return GetDateTimeZipCode(rfc, zip); };
    batch.reissueDate = [&batch](const Variant& dateDocument, const std::string& answer) {
        const std::string local = loader::ReissueDate(dateDocument, answer);
        return Retention33Utc(*batch.engine, Variant(Replace(local, "T", " ")));
    };
    loader::RunRetentionLoad<Retention33Version>(*this, IDs, profile, batch);
}

} // namespace fiscora
