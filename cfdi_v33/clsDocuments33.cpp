// The 3.3 document collection. Its members, the dispatch of Load and the end
// of a failed load are the ones it shares with 4.0 (core/common/DocumentCollection.h).
#include "cfdi_v33/clsDocuments33.h"

namespace fiscora {

clsDocuments33::clsDocuments33() = default;
clsDocuments33::~clsDocuments33() = default;

} // namespace fiscora
