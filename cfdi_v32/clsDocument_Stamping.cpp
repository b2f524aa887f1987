// The stamping exchange of a 3.2 document with the maker's fixed stamping
// address (core/stamp/StampExchange.h): the 3.2 values of the shared exchange.
#include "cfdi_v32/clsDocument.h"

#include "addenda/ComplementRequest.h"
#include "core/output/DocumentFiles.h"
#include "core/stamp/StampExchange.h"
#include "core/stamp/StampRoads.h"
#include "platform/runtime/Format.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace fiscora {

namespace {

// How many times a document the service answered with another document's
// stamp is issued again, a second later each time, before it fails.
constexpr int kReissues32 = 10;

// "yyyy-mm-ddThh:nn:ss" one second after `fecha` ("" when it is not such a date).
std::string SecondAfter32(const std::string& fecha) {
    std::tm tm{};
    if (std::sscanf(fecha.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return {};
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t next = ::timegm(&tm) + 1;
    std::tm out{};
    ::gmtime_r(&next, &out);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &out);
    return text;
}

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
        p.stampedFile = {output::FixedServiceStampedFileAddress, output::ResultDocumentXmlBytes};
        return p;
    }();
    return profile;
}

// An awaited text of this version goes down this road whatever version the
// run issues in.
[[maybe_unused]] const bool kRoadRegistered = (RegisterStampRoad("3.2", StampProfile32()), true);

} // namespace

// The 3.2 chain leaves series and folio out: a document alike in all else to
// one issued in the same second has its seal, and the service answers it with
// that document's stamp as made before, which is not recorded. Such a
// document alone (the service's word, never a stamp it made for this
// request) is issued again a second later (its date, then its seal) and sent
// anew, a bounded number of times; any other stamp that is not the
// document's own ends the exchange at once, the document awaiting the
// service's word: a new issue would be a new stamp at the service.
bool clsDocument::WSTimbrar() {
    // The document stays this run's through its issues.
    const StampClaim::Scope holdsTheIssues;
    for (int reissue = 0;; ++reissue) {
        StampExchangeNotes notes;
        const bool stamped = RunStampExchange(*this, StampProfile32(), false, &notes);
        if (stamped || notes.heldElsewhere || !notes.earlierStampOfSameSeal || reissue == kReissues32) return stamped;
        if (!IssueOneSecondLater()) return false;
    }
}

bool clsDocument::AwaitsStampAnswer() const { return DocumentAwaitsStampAnswer(*this); }

bool clsDocument::IssueOneSecondLater() {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(XML)) return false;
    XmlNodeRef root = dom->documentElement();
    const std::string later = root ? SecondAfter32(Str(root->getAttribute("fecha"))) : std::string();
    if (later.empty()) return false;
    // Never dated ahead of the clock at the place of issue.
    const DateValue now = Now();
    if (later > FormatDate(now, "yyyy-mm-dd") + "T" + FormatDate(now, "hh:nn:ss"))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    root->setAttribute("fecha", Variant(later));
    FechaExpedicion = later;
    XML = dom->xml();
    return Sellar();
}

} // namespace fiscora
