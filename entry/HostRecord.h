#pragma once
// A host table row opened for writing: the record set the data layer gives
// for a query, handed back to it when the object ends, also when a step on the
// way raises. The steps that change one row and save it are built on it.
#include "platform/db/Recordset.h"
#include "platform/engine/IDataLayer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace fiscora {

class HostRecord {
public:
    HostRecord(const DataLayerRef& dl, const std::string& sql);
    ~HostRecord();
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;
    Recordset* operator->() const { return rs_.get(); }

    // When `sql` finds a row, `set` changes the first one and it is saved.
    static void UpdateFirst(const DataLayerRef& dl, const std::string& sql, const std::function<void(Recordset&)>& set);
    // The row `sql` selects (CancelledOn, CancelledBy) marked cancelled on
    // `date` by the user `userId`.
    static void SetCancelled(const DataLayerRef& dl, const std::string& sql, const std::string& date, int32_t userId);
    // The received CFDI's copy (docDocumentCFDISAT) marked "Cancelado" on `date`.
    static void SetSatCopyCancelled(const DataLayerRef& dl, const std::string& uuid, const std::string& date);

private:
    DataLayerRef dl_;
    RecordsetRef rs_;
};

} // namespace fiscora
