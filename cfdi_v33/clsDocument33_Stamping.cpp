// The stamping exchange of a 3.3 document with the maker's stamping service
// (core/stamp/StampExchange.h): the interactive `WSTimbrar` and the silent
// `SDKWSTimbrar` with the 3.3 profile, and the daily stamping log.
#include "cfdi_v33/clsDocument33.h"

#include "addenda/ComplementRequest.h"
#include "core/output/DocumentFiles.h"
#include "core/stamp/StampExchange.h"
#include "core/stamp/StampRoads.h"
#include "core/stamp/StampingLog.h"

namespace fiscora {

namespace {

// The base address the host setting "Cancelacion" chooses.
std::string StampingBase33(IHostEngine&) { return GetCancellationServiceUrl(); }

const StampExchangeProfile& StampProfile33() {
    static const StampExchangeProfile profile = [] {
        StampExchangeProfile p;
        p.baseAddress = StampingBase33;
        p.path = "ElectronicInvoicingRestService.svc/Document/Process";
        p.contentType = "text/xml";
        p.cancellationCfdiVersion = "3.3";
        p.checkpointPrefix = "WSTimbrar 3.3: ";
        // A token that arrives on the 100000th pass is a time-out.
        p.tokenPassLimit = kTokenPassLimit - 1;
        p.wrapInteractive = true;
        p.complementTextsAreNotAddenda = false;
        p.emptyAddendaFillsElement = false;
        p.bringsProgressToFront = true;
        p.askAddenda = AskAddendaTemplate;
        p.stampedFile = {output::FixedServiceStampedFileAddress, output::ResultDocumentXmlBytes};
        return p;
    }();
    return profile;
}

// An awaited text of this version goes down this road whatever version the
// run issues in.
[[maybe_unused]] const bool kRoadRegistered = (RegisterStampRoad("3.3", StampProfile33()), true);

} // namespace

bool clsDocument33::AwaitsStampAnswer() const { return DocumentAwaitsStampAnswer(*this); }

bool clsDocument33::WSTimbrar() { return RunStampExchange(*this, StampProfile33(), false); }
bool clsDocument33::SDKWSTimbrar() { return RunStampExchange(*this, StampProfile33(), true); }

void clsDocument33::PurgeStampLogs() { StampingLog(Emisor_RFC).PurgeDaily(); }
void clsDocument33::OpenStampLog() { StampingLog(Emisor_RFC).Open(); }
void clsDocument33::WriteStampLog(const std::string& text) { StampingLog(Emisor_RFC).Write(text); }
std::string clsDocument33::GetComputerName() { return StampingLog::ComputerName(); }

} // namespace fiscora
