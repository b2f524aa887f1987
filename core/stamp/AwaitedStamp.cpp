/*
 * Works out whether the stamping service already stamped a sealed text whose answer never arrived,
 * and turns that into a decision for the document. AskAboutAwaiting goes from the nearest evidence
 * to the farthest: another run's hold, the host's own record, a kept answer, and last the service.
 * The service is asked one document id at a time, and each downloaded file is matched to the
 * awaited text by comparing their seals. The result is a stamp, a proven absence or an open
 * question, and only a proven absence leads here to the document being freed. The remaining
 * functions settle records the host already holds or word the state for a person.
 */
#include "core/stamp/AwaitedStamp.h"

#include "core/common/modMain.h"
#include "core/output/OutputSupport.h"
#include "core/stamp/StampExchange.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <ctime>
#include <vector>

namespace fiscora {

namespace {

// The fetched file as a UTF-8 text under a plain declaration; "" when the
// service gave no CFDI text.
std::string FetchedStampedText(const std::optional<std::string>& fetched) {
    // Missing, blank and non-XML answers all become "", so callers have one value to test: the
    // lookup by id passes over it, while the lookup by UUID treats it as an open question.
    if (!fetched || Trim(*fetched).empty() || !output::IsXmlDocumentText(*fetched)) return {};
    return output::kStampedFileDeclaration + output::WithoutXmlDeclaration(output::DeclaredXmlText(*fetched));
}

} // namespace

// Gives nullopt in three cases: the text does not parse, it has no stamp element, or the stamp's
// UUID is blank. Other attributes that are missing stay "" and do not reject the stamp.
std::optional<StampAnswer> StampAnswerOfStampedText(const std::string& stampedXml) {
    auto dom = XmlDocument::Create();
    // The declaration is replaced only for this parse; DocumentXml below keeps the text exactly as
    // the caller passed it.
    if (!dom->loadXML(output::kStampedFileDeclaration + output::WithoutXmlDeclaration(stampedXml))) return std::nullopt;
    // The XPath query needs the tfd prefix bound to the namespace; it then finds the stamp
    // whatever prefix the document itself uses.
    dom->setProperty("SelectionNamespaces",
                     Variant(std::string("xmlns:tfd='http://www.sat.gob.mx/TimbreFiscalDigital'")));
    XmlNodeRef tfd = dom->selectSingleNode("//tfd:TimbreFiscalDigital");
    if (!tfd) return std::nullopt;
    // 1.1 spells its attributes with a capital, 1.0 (3.2) without.
    auto attr = [&](const char* upper, const char* lower) {
        // The lowercase name is tried only when the capital one gives nothing; a null second name
        // marks an attribute that is looked up under one spelling.
        std::string v = Str(tfd->getAttribute(upper));
        if (v.empty() && lower) v = Str(tfd->getAttribute(lower));
        return v;
    };
    StampAnswer a;
    a.outcome = StampOutcome::Stamped;
    a.previouslyStamped = true;
    a.Uuid = attr("UUID", nullptr);
    if (Trim(a.Uuid).empty()) return std::nullopt;
    const std::string version = attr("Version", "version");
    // Kept as written, because the original chain below needs the date with its "T"; only
    // CertificationDate takes the altered copy.
    const std::string date = attr("FechaTimbrado", nullptr);
    // "2024-05-01T10:20:30" becomes "2024-05-01 10:20:30", exactly 19 characters, and anything
    // after the seconds is cut. A shorter or empty date passes through whole.
    a.CertificationDate = Replace(date, "T", " ").substr(0, 19);
    a.CfdSeal = attr("SelloCFD", "selloCFD");
    a.SatCertificate = attr("NoCertificadoSAT", "noCertificadoSAT");
    a.SatSeal = attr("SelloSAT", "selloSAT");
    // The stamp's chain as the authority's stylesheet writes it.
    a.ComplementOriginalString =
        version == "1.0" ? "||1.0|" + a.Uuid + "|" + date + "|" + a.CfdSeal + "|" + a.SatCertificate + "||"
                         : "||" + version + "|" + a.Uuid + "|" + date + "|" + attr("RfcProvCertif", nullptr) + "|" +
                               a.CfdSeal + "|" + a.SatCertificate + "||";
    a.DocumentXml = stampedXml;
    // (The host's own words, read as the service's are.)
    a.StatusMessage = ForeignBytes::Received("Timbre recuperado del servicio");
    return a;
}

namespace {

// The finding starts as Unknown, so every early return that sets only a reason leaves the question
// open. Holds changes only when a matching stamp is found or when the whole list has been gone
// through.
AwaitedStampFinding AskServiceByOneId(IHostEngine& engine, const StampedFileRoad& road, int32_t serviceDocumentId,
                                      const std::string& issuerRfc, const std::string& sealedXml,
                                      const char* sealAttribute) {
    AwaitedStampFinding finding;
    const std::string seal = StampRootAttribute(sealedXml, sealAttribute);
    // An empty seal must stop here: the comparison in `own` would otherwise accept any stamped
    // text that lacks the seal attribute too.
    if (seal.empty() || serviceDocumentId <= 0 || !road.address || !road.bytes) {
        finding.reason = "el XML sellado que espera respuesta no tiene sello";
        return finding;
    }
    // The text is the awaited one's when it carries a stamp and its seal.
    auto own = [&](const std::string& text) -> std::optional<StampAnswer> {
        if (text.empty() || StampRootAttribute(text, sealAttribute) != seal) return std::nullopt;
        return StampAnswerOfStampedText(text);
    };
    auto found = [&](StampAnswer a) {
        finding.holds = AwaitedStampFinding::Holds::Stamp;
        finding.answer = std::move(a);
        return finding;
    };
    // The file by the id: the latest stamp the service made for it. A
    // failure here is no answer yet (the service answers an unknown id with
    // an error too); the table below decides.
    std::string byIdUuid;
    try {
        const std::string text = FetchedStampedText(road.bytes(engine.AskService(road.address(engine, "", serviceDocumentId))));
        if (auto a = own(text)) return found(std::move(*a));
        // Remembers a stamp that belongs to another text so the loop below does not download it
        // twice. After a failed download this stays "" and no listed UUID is skipped on its
        // account.
        if (auto other = StampAnswerOfStampedText(text)) byIdUuid = other->Uuid;
    } catch (const std::exception&) {
    }
    // Every stamp the service made for the id and issuer, the latest first
    // (the likeliest to be the awaited one's). The id need not be this
    // host's alone (other hosts of the issuer number theirs too): however
    // many there are, each is looked at, so none leaves the question open.
    std::string failure;
    RecordsetRef rs = QueryRemoteDatabase("CFD2",
                                          "SELECT UUID FROM docDocumentCFD WHERE DocumentID = " +
                                              std::to_string(serviceDocumentId) + " AND RFC = " + SqlQuote(issuerRfc) +
                                              " ORDER BY DocumentCFDID DESC",
                                          failure);
    // Without the list of stamps nothing can be ruled out, so a failed query ends as Unknown and
    // not as None.
    if (!failure.empty()) {
        finding.reason = "la consulta de sus timbres no respondi\xC3\xB3 (" + failure + ")";
        return finding;
    }
    std::vector<std::string> uuids;
    while (!rs->Eof()) {
        const std::string uuid = Trim(Str(rs->Value("UUID")));
        // UUIDs are compared without regard to case, since the table and the stamped file may
        // write the same one differently.
        if (!uuid.empty() && UCase(uuid) != UCase(byIdUuid)) uuids.push_back(uuid);
        rs->MoveNext();
    }
    // The rows are copied out and the recordset closed before the downloads start, so it does not
    // stay open across the service calls.
    rs->Close();
    for (const std::string& uuid : uuids) {
        std::string text;
        try {
            text = FetchedStampedText(road.bytes(engine.AskService(road.address(engine, uuid, serviceDocumentId))));
        } catch (const std::exception& e) {
            // Unlike the lookup by id, a failure here ends the search as Unknown. The table names
            // this stamp, so the unread file could be the awaited one, and answering None would
            // free a document that may already be stamped.
            finding.reason = "el archivo del timbre UUID " + ServiceWords(uuid) + " no se pudo bajar (" +
                             output::ErrorText(e) + ")";
            return finding;
        }
        if (text.empty()) {
            finding.reason = "el servicio no dio el archivo del timbre UUID " + ServiceWords(uuid);
            return finding;
        }
        if (auto a = own(text)) return found(std::move(*a));
    }
    // Reached only when the query answered and no listed file carried the awaited seal; an empty
    // list counts as well.
    finding.holds = AwaitedStampFinding::Holds::None;
    return finding;
}

} // namespace

// A stamp under one id ends the search at once. Otherwise a single Unknown outweighs every None:
// with ids 7, 8 and 9 giving None, Unknown and None, the result is Unknown with the reason of 8.
AwaitedStampFinding AskServiceForAwaitedStamp(IHostEngine& engine, const StampedFileRoad& road,
                                              const std::vector<int32_t>& serviceDocumentIds,
                                              const std::string& issuerRfc, const std::string& sealedXml,
                                              const char* sealAttribute) {
    AwaitedStampFinding unknown;
    unknown.reason = "el documento no tiene id con el que preguntar";
    // With no ids nothing is asked, and that must not read as proof that no stamp exists.
    bool open = serviceDocumentIds.empty();
    for (const int32_t id : serviceDocumentIds) {
        AwaitedStampFinding finding = AskServiceByOneId(engine, road, id, issuerRfc, sealedXml, sealAttribute);
        if (finding.holds == AwaitedStampFinding::Holds::Stamp) return finding;
        if (finding.holds == AwaitedStampFinding::Holds::Unknown) {
            // When several ids stay open, the reason of the last one is reported.
            unknown = std::move(finding);
            open = true;
        }
    }
    if (open) return unknown;
    AwaitedStampFinding none;
    none.holds = AwaitedStampFinding::Holds::None;
    return none;
}

std::vector<int32_t> ServiceDocumentIds(const StampKey& key, const StampSendRecord& record) {
    // A document without a payment operation has one id. For operation 40 with receipt payments
    // 40, 41 and 42 the result is 40, 41, 42: its own id first and not repeated.
    if (key.financialOperationId <= 0) return {key.documentId};
    std::vector<int32_t> ids{key.financialOperationId};
    for (const int32_t id : record.receiptPayments)
        if (id != key.financialOperationId) ids.push_back(id);
    return ids;
}

namespace {

// The issuer's RFC a sealed text names ("" when none).
std::string IssuerRfcOfText(const std::string& sealedXml) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(sealedXml)) return {};
    XmlNodeRef root = dom->documentElement();
    if (!root) return {};
    auto children = root->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        XmlNodeRef node = children->item(i);
        // Matches the local name, so the prefix does not matter, and looks only at the root's
        // direct children. The first match decides, even when it has no RFC.
        if (!node || node->baseName() != "Emisor") continue;
        std::string rfc = Str(node->getAttribute("Rfc"));
        if (rfc.empty()) rfc = Str(node->getAttribute("rfc"));
        if (rfc.empty()) rfc = Str(node->getAttribute("RfcE"));
        return rfc;
    }
    return {};
}

} // namespace

// The order of the steps matters: each one can end the matter without the service, and the service
// is asked only after the document has been taken and its record read again.
AwaitingAsked AskAboutAwaiting(IHostEngine& engine, const StampClaim::Awaiting& awaiting,
                               StampedFileRoad (*roadOf)(const std::string& cfdiVersion)) {
    AwaitingAsked asked;
    const StampKey& key = awaiting.key;
    if (!awaiting.heldBy.empty()) {
        asked.kind = AwaitingAsked::Kind::HeldElsewhere;
        asked.text = HeldElsewhereText(key);
        return asked;
    }
    const std::string name = key.SentenceName();
    if (StampClaim::SettleRecorded(key)) {
        asked.kind = AwaitingAsked::Kind::Settled;
        asked.text = name + " ya tiene registrado el timbre del XML que esperaba respuesta; se asent\xC3\xB3";
        return asked;
    }
    // Declared before Take and alive until the function returns, so it spans the second reading,
    // the service call and the settling.
    const StampClaim::Scope holds;
    // An empty text from Take means the document was taken; otherwise the text says why not and
    // goes to the person unchanged.
    if (std::string refused = StampClaim::Take({key}); !refused.empty()) {
        asked.kind = AwaitingAsked::Kind::HeldElsewhere;
        asked.text = std::move(refused);
        return asked;
    }
    // Read again under the hold: another run may have settled it meanwhile.
    const StampSendRecord record = StampClaim::Record(key);
    if (!record.awaiting) {
        asked.kind = AwaitingAsked::Kind::Settled;
        asked.text = name + " ya no espera respuesta";
        return asked;
    }
    // An answer kept because the database refused its record: the next
    // stamp run records it as it stands; the service is not asked again.
    if (const ForeignBytes keptAnswer = StampClaim::KeptAnswer(key, record.sealedXml); !keptAnswer.Empty()) {
        asked.kind = AwaitingAsked::Kind::ServiceHoldsStamp;
        try {
            asked.uuid = Trim(ClassifyStampAnswer(keptAnswer).Uuid);
        } catch (const std::exception&) {
            // Told without its UUID, as KeptAnswerText tells it.
        }
        asked.text = name + ": el servicio lo timbr\xC3\xB3" +
                     (asked.uuid.empty() ? std::string() : " con el UUID " + asked.uuid) +
                     " y su respuesta est\xC3\xA1 guardada (la base de datos no acept\xC3\xB3 su registro)";
        return asked;
    }
    std::string version = StampRootAttribute(record.sealedXml, "Version");
    if (version.empty()) version = StampRootAttribute(record.sealedXml, "version");
    // Without a "Sello" attribute the lowercase name is used. If the text has neither, the seal
    // reads as empty and the finding comes back Unknown, so the document is not freed.
    const bool lowerSeal = StampRootAttribute(record.sealedXml, "Sello").empty();
    const AwaitedStampFinding finding = AskServiceForAwaitedStamp(
        engine, roadOf(version), ServiceDocumentIds(key, record), IssuerRfcOfText(record.sealedXml), record.sealedXml, lowerSeal ? "sello" : "Sello");
    switch (finding.holds) {
    case AwaitedStampFinding::Holds::Stamp:
        asked.kind = AwaitingAsked::Kind::ServiceHoldsStamp;
        asked.uuid = Trim(finding.answer.Uuid);
        asked.text = name + ": el servicio tiene su timbre UUID " + finding.answer.Uuid;
        break;
    case AwaitedStampFinding::Holds::None:
        // The only branch that settles without a stamp, which is why None must mean that every id
        // was checked to the end. The Stamp and Unknown branches leave the record awaiting.
        StampClaim::Settle(key, false);
        asked.kind = AwaitingAsked::Kind::Freed;
        asked.text = name + (record.sends > 0 ? ": el servicio no tiene timbre del XML sellado que se envi\xC3\xB3 sin respuesta; "
                                                : ": el servicio no tiene timbre del XML sellado (no se hab\xC3\xAD" "a enviado); ") +
                     "nunca se timbr\xC3\xB3 y el documento queda libre para sellarse de nuevo";
        break;
    case AwaitedStampFinding::Holds::Unknown:
        asked.kind = AwaitingAsked::Kind::StillAwaiting;
        asked.text = name + ": " + AwaitingServiceText(finding.reason, record.sends);
        break;
    }
    return asked;
}

long SettleRecordedAwaiting() {
    long settled = 0;
    // The hold is tested first, so SettleRecorded is not called for a document that another run
    // holds. Only records it reports as settled are counted.
    for (const StampClaim::Awaiting& awaiting : StampClaim::AwaitingAnswer())
        if (awaiting.heldBy.empty() && StampClaim::SettleRecorded(awaiting.key)) ++settled;
    return settled;
}

std::string KeptAnswerText(const ForeignBytes& keptAnswer) {
    if (keptAnswer.Empty()) return {};
    std::string uuid;
    // Reading the answer can raise; the sentence is still given, just without the UUID.
    try {
        uuid = Trim(ClassifyStampAnswer(keptAnswer).Uuid);
    } catch (const std::exception&) {
        // An answer that no longer reads is told without its UUID.
    }
    return "el servicio lo timbr\xC3\xB3" + (uuid.empty() ? std::string() : " con el UUID " + uuid) +
           " y su respuesta est\xC3\xA1 guardada (la base de datos no acept\xC3\xB3 su registro); la siguiente "
           "corrida de fiscora stamp que lo incluya la registra sin preguntar ni enviar nada";
}

std::string AwaitingServiceText(const std::string& why, long sends) {
    if (sends <= 0)
        return "XML sellado, no enviado: el servicio se consulta antes de enviarlo (" + why +
               "); no se envi\xC3\xB3. Para preguntar otra vez: " + kAskAwaitingCommand;
    return "Enviado al servicio sin respuesta: espera que el servicio diga si lo timbr\xC3\xB3 (" + why +
           "); no se envi\xC3\xB3 de nuevo. Para preguntar otra vez: " + kAskAwaitingCommand;
}

std::string AwaitingOutcomeText(const StampKey& key) {
    // A hold is told before the awaiting state, because a document can be in both and the other
    // run may be about to resolve it.
    if (const auto held = StampClaim::HeldElsewhere(key))
        return HeldElsewhereText(key) + " (la tiene hasta " + LeaseEndText(held->leaseUntil) + " a m\xC3\xA1s tardar)";
    const auto awaiting = StampClaim::AwaitingOf(key);
    if (!awaiting) return {};
    if (awaiting->sends <= 0) return AwaitingServiceText("no se ha consultado", 0);
    // Leaves the send count at its default of 1, which selects the "sent without an answer"
    // wording; the line above passes 0 for a text that never went out.
    return AwaitingServiceText("no lleg\xC3\xB3 su respuesta");
}

std::string LeaseEndText(long long until) {
    const std::time_t t = static_cast<std::time_t>(until);
    // In the machine's local time, as every other date the commands show.
    std::tm tm{};
    // Fills the caller's own structure, not the shared one localtime uses, so concurrent calls do
    // not overwrite each other.
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

} // namespace fiscora
