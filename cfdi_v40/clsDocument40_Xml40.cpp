// The CFDI text of a 4.0 document: the 4.0 layout (GetXMLCFDI40) and the 3.3
// layout (GetXMLCFDI33, in clsDocument40_Xml33.cpp), both written by the
// writer the 3.3 document shares (core/write/ComprobanteWriter.h).
#include "cfdi_v40/clsDocument40.h"

#include "core/write/ComprobanteWriter.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"

namespace fiscora {

std::string clsDocument40::GetXMLCFDI40() { return WriteComprobante(*this, Cfdi40Layout()); }

std::string clsDocument40::FinishText(const std::string& text) { return FinishCfdiText(text, XML, &KeptXmlTree); }

std::string clsDocument40::ConceptComplementAndParts(clsDocumentItem40& line) const {
    return fiscora::ConceptComplementAndParts(*this, line);
}

} // namespace fiscora
