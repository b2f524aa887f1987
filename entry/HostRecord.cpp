/*
 * Changes the first row of a query's result and saves it, handing the record set back to the data
 * layer on every way out. The two marking methods supply only the query and the new values;
 * UpdateFirst does the opening, the empty check and the save.
 */
#include "entry/HostRecord.h"

#include "platform/db/Sql.h"

namespace fiscora {

HostRecord::HostRecord(const DataLayerRef& dl, const std::string& sql)
    : dl_(dl), rs_(dl->GetRecordset(sql, Variant(false))) {}

HostRecord::~HostRecord() {
    // An exception leaving a destructor ends the program, so a failing Dispose is swallowed here.
    try {
        if (rs_) dl_->Dispose(rs_);
    } catch (...) {
    }
}

void HostRecord::UpdateFirst(const DataLayerRef& dl, const std::string& sql,
                             const std::function<void(Recordset&)>& set) {
    HostRecord rs(dl, sql);
    // No matching row is not an error: nothing is written and the caller is not told.
    if (rs->Eof()) return;
    set(*rs.rs_);
    rs->Update();
}

void HostRecord::SetCancelled(const DataLayerRef& dl, const std::string& sql, const std::string& date,
                              int32_t userId) {
    UpdateFirst(dl, sql, [&](Recordset& rs) {
        rs.SetValue("CancelledOn", Variant(date));
        rs.SetValue("CancelledBy", Variant(userId));
    });
}

void HostRecord::SetSatCopyCancelled(const DataLayerRef& dl, const std::string& uuid, const std::string& date) {
    UpdateFirst(dl, "SELECT FechaCancelacion, Status FROM docDocumentCFDISAT WHERE UUID=" + SqlQuote(uuid),
                [&](Recordset& rs) {
                    rs.SetValue("FechaCancelacion", Variant(date));
                    rs.SetValue("Status", Variant(std::string("Cancelado")));
                });
}

} // namespace fiscora
