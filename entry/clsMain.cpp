#include "entry/clsMain.h"

#include "platform/runtime/ComError.h"

namespace fiscora {

int32_t clsMain::CFDIRespuestaError() const {
    // The platform's ordinary text-to-Long conversion: "" and texts that are
    // not numbers raise 13; the text itself stays readable in the field.
    return CLng(Variant(CFDRespuestaError));
}

} // namespace fiscora
