// The stamping exchange of a 4.0 document with the maker's stamping service
// (core/stamp/StampExchange.h): the interactive `WSTimbrar` and the silent
// `SDKWSTimbrar` with the 4.0 profile, and the daily stamping log.
#include "cfdi_v40/clsDocument40.h"

#include "addenda/ComplementRequest.h"
#include "cfdi_v40/OutputProfile40.h"
#include "core/stamp/StampExchange.h"
#include "core/stamp/StampRoads.h"
#include "core/stamp/StampingLog.h"

namespace fiscora {

namespace {

std::string StampingBase40(IHostEngine& engine) { return engine.GetUrlAzureStampingService(); }

const StampExchangeProfile& StampProfile40() {
    static const StampExchangeProfile profile = [] {
        StampExchangeProfile p;
        p.baseAddress = StampingBase40;
        p.path = "cfdi/Stamp";
        p.contentType = "application/xml";
        p.cancellationCfdiVersion = "4.0";
        p.checkpointPrefix = "WSTimbrar 4.0: ";
        p.tokenPassLimit = kTokenPassLimit;
        p.wrapInteractive = false;
        p.complementTextsAreNotAddenda = true;
        p.emptyAddendaFillsElement = true;
        p.bringsProgressToFront = false;
        p.askAddenda = AskAddendaTemplate;
        p.stampedFile = {OutputProfile40().stampedFileAddress, OutputProfile40().stampedFileBytes};
        return p;
    }();
    return profile;
}

// An awaited text of this version goes down this road whatever version the
// run issues in.
[[maybe_unused]] const bool kRoadRegistered = (RegisterStampRoad("4.0", StampProfile40()), true);

} // namespace

bool clsDocument40::AwaitsStampAnswer() const { return DocumentAwaitsStampAnswer(*this); }

bool clsDocument40::WSTimbrar() { return StampExchange(false); }
bool clsDocument40::SDKWSTimbrar() { return StampExchange(true); }

void clsDocument40::PurgeStampLogs() { StampingLog(Emisor_RFC).PurgeDaily(); }
void clsDocument40::OpenStampLog() { StampingLog(Emisor_RFC).Open(); }
void clsDocument40::WriteStampLog(const std::string& text) { StampingLog(Emisor_RFC).Write(text); }
std::string clsDocument40::GetComputerName() { return StampingLog::ComputerName(); }

bool clsDocument40::StampExchange(bool silent) { return RunStampExchange(*this, StampProfile40(), silent); }

} // namespace fiscora
