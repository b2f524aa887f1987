// The 4.0 document collection: the small steps every loader shares (the id
// list, a failed document, the target name). Its members, the dispatch of
// Load and the end of a failed load are shared with 3.3
// (core/common/DocumentCollection.h).
#include "cfdi_v40/clsDocuments40.h"

#include "core/common/ThreadSettings.h"
#include "core/load/LineTaxes.h"
#include "model/clsDateTimeCPs.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"


namespace fiscora {

clsDocuments40::clsDocuments40() = default;
clsDocuments40::~clsDocuments40() = default;

std::string clsDocuments40::TaxCode(const std::string& taxName) { return linetax::TaxCode(taxName); }

std::string clsDocuments40::CheckIdList(std::string& IDs, const std::string& table, const std::string& keyColumn) {
    return loader::CheckIdList(IDs, table, keyColumn);
}

void clsDocuments40::MarkFailed(clsDocument40& doc, const std::string& message) {
    loader::MarkLoadFailed(doc, message);
}

std::string clsDocuments40::TargetName(const clsDocument40& doc) { return loader::TargetName(doc); }

} // namespace fiscora
