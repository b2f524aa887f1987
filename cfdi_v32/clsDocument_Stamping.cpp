// The stamping exchange of a 3.2 document with the maker's fixed stamping
// address (core/StampExchange.h): the 3.2 values of the shared exchange.
#include "cfdi_v32/clsDocument.h"

#include "addenda/ComplementRequest.h"
#include "core/StampExchange.h"

namespace fiscora {

namespace {

std::string StampingBase32(IHostEngine&) { return FixedStampingServiceUrl(); }

const StampExchangeProfile& StampProfile32() {
    static const StampExchangeProfile profile = [] {
        StampExchangeProfile p;
        p.baseAddress = StampingBase32;
        p.path = "ElectronicInvoicingRestService.svc/Document/Process";
        p.contentType = "text/xml";
        p.cancellationCfdiVersion = "3.2";
        p.checkpointPrefix = "WSTimbrar 3.2: ";
        p.wrapInteractive = true;
        p.bringsProgressToFront = true;
        p.askAddenda = AskAddendaTemplate;
        p.sealAttribute = "sello";
        p.certificateAttribute = "certificado";
        p.dateAttribute = "fecha";
        p.paymentDocumentType = "FACTURA";
        p.writesStampingLog = false;
        p.sendsUsageReports = false;
        p.expeditionDateFromAnswer = true;
        p.addendaInEmptyElementOnly = true;
        p.refusalRowMarksFailure = true;
        return p;
    }();
    return profile;
}

} // namespace

bool clsDocument::WSTimbrar() { return RunStampExchange(*this, StampProfile32(), false); }

} // namespace fiscora
