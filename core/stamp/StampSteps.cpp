// The steps of a stamp's road that do not depend on the document class.
#include "core/stamp/StampSteps.h"

#include <cctype>

#include "core/common/DocumentName.h"
#include "core/common/ThreadSettings.h"
#include "core/common/RunSecrets.h"
#include "core/common/modMain.h"
#include "platform/runtime/Strings.h"
#include "platform/signing/Certificate.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include "platform/db/Sql.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Format.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscora {

namespace {

thread_local std::function<void()> tStampProgressFront;

// The text of a character reference or of one of XML's five named entities
// at `at` (just after "&"), with its length up to ";" given in `used`; "" when
// there is none.
std::string StampIdentityEntity(const std::string& text, std::size_t at, std::size_t& used) {
    const std::size_t end = text.find(';', at);
    if (end == std::string::npos || end - at > 10) return {};
    const std::string name = text.substr(at, end - at);
    used = end - at + 1;
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    if (name.size() < 2 || name[0] != '#') return {};
    unsigned long code = 0;
    try {
        code = name[1] == 'x' || name[1] == 'X' ? std::stoul(name.substr(2), nullptr, 16) : std::stoul(name.substr(1));
    } catch (const std::exception&) {
        return {};
    }
    if (code > 0x10FFFF) return {};
    std::string utf8;
    AppendUtf8(utf8, static_cast<char32_t>(code));
    return utf8;
}

// The root attributes that tell one CFDI from another, as the versions spell
// them (3.2 in lower case; retention documents their own).
constexpr const char* kStampIdentityAttributes[] = {"Serie", "serie", "Folio",    "folio",   "Fecha",
                                                    "fecha", "Total", "total",    "Sello",   "sello",
                                                    "FolioInt", "FechaExp"};

bool IsStampIdentityAttribute(std::string_view name) {
    // None is longer than "FolioInt": the root's namespaces, schema
    // locations and certificate are passed over without a comparison.
    if (name.size() > 8) return false;
    for (const char* identity : kStampIdentityAttributes)
        if (name == identity) return true;
    return false;
}

// The identity attributes of a text's root element by their written names,
// values with their references read (a scan of the start tag, not a parse:
// it runs on every stamp; the others, the certificate among them, are
// passed over). Empty when the text has no root start tag.
std::map<std::string, std::string> StampRootAttributes(const std::string& xml) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    const std::size_t n = xml.size();
    // The prolog: declaration, processing instructions, comments, a document type.
    for (;;) {
        at = xml.find('<', at);
        if (at == std::string::npos || at + 1 >= n) return out;
        if (xml.compare(at, 4, "<!--") == 0) {
            at = xml.find("-->", at);
            if (at == std::string::npos) return out;
        } else if (xml[at + 1] == '?' || xml[at + 1] == '!') {
            at = xml.find('>', at);
            if (at == std::string::npos) return out;
        } else {
            break;
        }
    }
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    ++at;
    while (at < n && !blank(xml[at]) && xml[at] != '>' && xml[at] != '/') ++at;
    for (;;) {
        while (at < n && blank(xml[at])) ++at;
        if (at >= n || xml[at] == '>' || xml[at] == '/') return out;
        const std::size_t nameStart = at;
        while (at < n && !blank(xml[at]) && xml[at] != '=' && xml[at] != '>') ++at;
        const std::string_view name(xml.data() + nameStart, at - nameStart);
        while (at < n && blank(xml[at])) ++at;
        if (at >= n || xml[at] != '=') return out;
        ++at;
        while (at < n && blank(xml[at])) ++at;
        if (at >= n || (xml[at] != '"' && xml[at] != '\'')) return out;
        const char quote = xml[at++];
        const std::size_t close = xml.find(quote, at);
        if (close == std::string::npos) return out;
        if (!IsStampIdentityAttribute(name)) {
            at = close + 1;
            continue;
        }
        // Copied in runs up to each reference (a seal is hundreds of characters).
        std::string value;
        value.reserve(close - at);
        for (std::size_t i = at; i < close;) {
            const std::size_t amp = std::min(xml.find('&', i), close);
            value.append(xml, i, amp - i);
            if (amp == close) break;
            std::size_t used = 0;
            const std::string entity = StampIdentityEntity(xml, amp + 1, used);
            if (entity.empty()) {
                value += '&';
                i = amp + 1;
            } else {
                value += entity;
                i = amp + 1 + used;
            }
        }
        out[std::string(name)] = std::move(value);
        at = close + 1;
    }
}

// "serie A, folio 1002, fecha ..." of a root's attributes (the parts it has).
std::string StampIdentityText(const std::map<std::string, std::string>& attributes) {
    std::string text;
    auto add = [&](const char* label, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            auto it = attributes.find(name);
            if (it == attributes.end() || it->second.empty()) continue;
            text += (text.empty() ? "" : ", ") + std::string(label) + " " + it->second;
            return;
        }
    };
    add("serie", {"Serie", "serie"});
    add("folio", {"Folio", "folio", "FolioInt"});
    add("fecha", {"Fecha", "fecha", "FechaExp"});
    add("total", {"Total", "total"});
    return text;
}

} // namespace

namespace {

// The sales document other than `ownDocumentId` whose row holds the UUID (0
// when none). The terms are those of the reference host's unique index on
// the UUID, which serves the lookup.
int32_t StampUuidHolder(const std::string& uuid, int32_t ownDocumentId) {
    if (uuid.empty()) return 0;
    auto data = RequireQuindleLib()->DataLayer();
    RecordsetRef rs = data->GetRecordset("SELECT DocumentID FROM docDocumentCFD WHERE CFDIFolioFiscal = " +
                                         SqlQuote(uuid) + " AND DocumentID > 0 AND CFDIFolioFiscal <> '' AND DocumentID <> " +
                                         std::to_string(ownDocumentId));
    const int32_t holder = rs->Eof() ? 0 : CLng(rs->Value("DocumentID"));
    data->Dispose(rs);
    return holder;
}

// The seal of a root's attributes, as each version spells it.
std::string StampRootSeal(const std::map<std::string, std::string>& attributes) {
    for (const char* name : {"Sello", "sello"})
        if (auto it = attributes.find(name); it != attributes.end() && !it->second.empty()) return it->second;
    return {};
}

} // namespace

ForeignStamp AnotherDocumentsStamp(const std::string& sentXml, const std::string& stampedXml, const std::string& uuid,
                                   int32_t ownDocumentId, int32_t ownFinancialOperationId, bool notOwn,
                                   const std::string& ownName, bool claimFollows) {
    const auto sent = StampRootAttributes(sentXml);
    const auto stamped = StampRootAttributes(stampedXml);
    bool differs = false;
    for (const char* name : kStampIdentityAttributes) {
        const auto a = sent.find(name), b = stamped.find(name);
        const std::string sentValue = a == sent.end() ? std::string() : a->second;
        const std::string stampedValue = b == stamped.end() ? std::string() : b->second;
        if (sentValue != stampedValue) {
            differs = true;
            break;
        }
    }
    // The stamp is this document's as far as the texts tell: the claim that
    // follows keeps the UUID off a document another one holds it for.
    if (!differs && !notOwn && claimFollows && ownDocumentId > 0 && ownFinancialOperationId <= 0) return {};
    // The host document whose row holds the UUID, when it is not this one.
    // A payment receipt's UUID may stand on every payment it covers; a sales
    // document's only on its own row.
    const int32_t holder = StampUuidHolder(Trim(uuid), ownDocumentId);
    if (!differs && holder == 0 && !notOwn) return {};
    ForeignStamp out;
    const std::string seal = StampRootSeal(sent);
    out.earlierStampOfSameSeal = !seal.empty() && seal == StampRootSeal(stamped) && (holder > 0 || notOwn);
    std::string other = "UUID " + Trim(uuid);
    const std::string stampedText = StampIdentityText(stamped);
    if (!stampedText.empty()) other += ", " + stampedText;
    if (holder > 0) {
        // Named as the host knows it ("de Factura A-1001"), by its id when it has no row.
        const std::string holderName = StampKey::Of(holder, 0).Name();
        other += holderName.rfind("el ", 0) == 0 ? ", d" + holderName : ", de " + holderName;
    }
    else if (notOwn)
        other += ", timbrado antes para otro env\xC3\xADo";
    const std::string own = !ownName.empty()              ? ownName
                            : ownFinancialOperationId > 0 ? "el cobro ID" + std::to_string(ownFinancialOperationId)
                                                          : "el documento ID" + std::to_string(ownDocumentId);
    const std::string ownText = StampIdentityText(sent);
    out.text = "El servicio respondi\xC3\xB3 con el timbre de otro comprobante (" + other + ") y no se registr\xC3\xB3 en " +
               own + (ownText.empty() ? std::string() : " (" + ownText + ")");
    return out;
}

UuidClaim ClaimStampUuid(int32_t documentId, const std::string& uuid, const std::string& stampedXml,
                         std::string* rowUuid) {
    const std::string u = Trim(uuid);
    auto data = RequireQuindleLib()->DataLayer();
    long changed = 0;
    try {
        changed = data->ExecuteNonQueryWithValues(
            "UPDATE docDocumentCFD SET CFDIFolioFiscal = ?, CFDStatusID = 3, CFDStatusError = NULL, CFDFileXML = ? "
            "WHERE DocumentID = ? AND (CFDIFolioFiscal IS NULL OR CFDIFolioFiscal = '' OR "
            "CFDIFolioFiscal = ?) AND NOT EXISTS (SELECT 1 FROM docDocumentCFD AS held WHERE held.CFDIFolioFiscal = ? "
            "AND held.DocumentID > 0 AND held.CFDIFolioFiscal <> '' AND held.DocumentID <> ?)",
            {Variant(u), Variant(stampedXml), Variant(documentId), Variant(u), Variant(u), Variant(documentId)});
    } catch (const std::exception&) {
        // The host's unique index refused it: another run recorded it first.
        return UuidClaim::HeldByAnother;
    }
    if (changed > 0) return UuidClaim::Recorded;
    // Which condition held it back: the row's own UUID, or another's.
    const std::string held = Trim(Str(data->DLookup("CFDIFolioFiscal", "docDocumentCFD",
                                                     "DocumentID = " + std::to_string(documentId))));
    if (!held.empty() && held != u) {
        if (rowUuid) *rowUuid = held;
        return UuidClaim::RowHoldsAnother;
    }
    return UuidClaim::HeldByAnother;
}

std::string StampRowQuery(int32_t documentId, int32_t financialOperationId, const std::string& columns) {
    return financialOperationId > 0
               ? "SELECT " + columns + " FROM docDocumentCFD WHERE FinancialOperationID=" +
                     std::to_string(financialOperationId)
               : "SELECT " + columns + " FROM docDocumentCFD WHERE DocumentID=" + std::to_string(documentId);
}

namespace {
// Only the columns a "sent" mark writes: a new row is inserted, and an old
// one updated and read back, with exactly these.
constexpr const char* kSentMarkColumns = "DocumentID, FinancialOperationID, CFDFileXML, CFDStatusID, CFDStatusError";
} // namespace

StampRowBefore MarkStampRowSent(IDataLayer& data, const StampKey& key, const std::string& sealedText) {
    StampRowBefore before;
    RecordsetRef rs = data.GetRecordset(StampRowQuery(key.documentId, key.financialOperationId, kSentMarkColumns),
                                        Variant(false));
    before.existed = !rs->Eof();
    if (before.existed) {
        before.status = rs->Value("CFDStatusID");
        before.error = rs->Value("CFDStatusError");
        before.fileXml = rs->Value("CFDFileXML");
    } else {
        rs->AddNew();
    }
    // A key the row holds already is not written again: the UPDATE names no
    // key, so no trigger on a row's move is compiled into it.
    for (const auto& [column, id] : {std::pair<const char*, int32_t>{"DocumentID", key.documentId},
                                     std::pair<const char*, int32_t>{"FinancialOperationID", key.financialOperationId}})
        if (!before.existed || Str(rs->Value(column)) != std::to_string(id)) rs->SetValue(column, Variant(id));
    rs->SetValue("CFDFileXML", Variant(sealedText));
    rs->SetValue("CFDStatusID", Variant(int32_t{2}));
    rs->SetValue("CFDStatusError", Variant::Null());
    rs->Update();
    data.Dispose(rs);
    return before;
}

void RestoreStampRow(IDataLayer& data, const StampKey& key, const std::string& sealedText, const StampRowBefore& before) {
    RecordsetRef rs = data.GetRecordset(StampRowQuery(key.documentId, key.financialOperationId, kSentMarkColumns),
                                        Variant(false));
    if (!rs->Eof() && CLng(rs->Value("CFDStatusID")) == 2 && Str(rs->Value("CFDFileXML")) == sealedText) {
        rs->SetValue("CFDStatusID", before.existed ? before.status : Variant(int32_t{0}));
        rs->SetValue("CFDStatusError", before.existed ? before.error : Variant::Null());
        rs->SetValue("CFDFileXML", before.existed ? before.fileXml : Variant::Null());
        rs->Update();
    }
    data.Dispose(rs);
}

bool StampRowRecordsStamp(IDataLayer& data, const StampKey& key) {
    RecordsetRef rs =
        data.GetRecordset(StampRowQuery(key.documentId, key.financialOperationId, "CFDStatusID, CFDIFolioFiscal"));
    const bool stamped = !rs->Eof() && CLng(rs->Value("CFDStatusID")) == 3 && !Trim(Str(rs->Value("CFDIFolioFiscal"))).empty();
    data.Dispose(rs);
    return stamped;
}

bool IsSealedStampText(const std::string& text, const char* sealAttribute) {
    const std::string t = LTrim(text);
    if (t.empty() || t[0] != '<') return false;
    // A seal is Base64 of a signature: the writer's placeholder ("Sello"),
    // an empty value or any other text is a text never sealed.
    const std::string opening = std::string(sealAttribute) + "=\"";
    std::size_t at = t.find(opening);
    // The attribute of that name, not one whose name ends so.
    while (at != std::string::npos && !std::isspace(static_cast<unsigned char>(t[at - 1])))
        at = t.find(opening, at + 1);
    if (at == std::string::npos) return false;
    const std::size_t from = at + opening.size(), end = t.find('"', from);
    if (end == std::string::npos || end - from < 64) return false;
    for (std::size_t i = from; i < end; ++i) {
        const char c = t[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    }
    return true;
}

bool SentTextCarriesASeal(const std::string& text, const char* sealAttribute, const char* certificateAttribute) {
    // Asked before every send: the root's tag is read, not the whole text,
    // and a certificate read once stands for every text that carries it.
    if (!IsSealedStampText(text, sealAttribute)) return false;
    std::string certificate = RootTagAttribute(text, certificateAttribute).value_or(std::string());
    // Retenciones 1.0 names it "Cert".
    if (certificate.empty()) certificate = RootTagAttribute(text, "Cert").value_or(std::string());
    try {
        signing::CarriedCertificate(certificate);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ExpeditionDateText(const std::string& answerDate) {
    const std::string text = Replace(answerDate, "T", " ").substr(0, 19);
    if (Trim(text).empty()) return {};
    DateValue when = CDate(Variant(text));
    when.days -= 5.0 / 24.0;
    return FormatDate(when, "General Date");
}

std::string AddendaNamespacesOf(IHostEngine& engine, int32_t businessEntityID) {
    const Variant definition =
        engine.Dlookupvalue("AddendaDefinicionID", "orgCustomer",
                            "DeletedOn is Null AND BusinessEntityID=" + std::to_string(businessEntityID) +
                                " AND OwnedBusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID()));
    const int32_t id = static_cast<int32_t>(engine.GetValue(definition));
    const std::string xmlns = output::AsText(
        engine.DataLayer()->DLookup("xmlns", "engAddendaDefinicion", "AddendaDefinicionID=" + std::to_string(id)));
    return xmlns.empty() ? std::string() : " " + xmlns;
}

std::string StampRootAttribute(const std::string& xml, const std::string& name) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {};
    XmlNodeRef root = dom->documentElement();
    return root ? Str(root->getAttribute(name)) : std::string();
}

std::optional<std::string> RootTagAttribute(const std::string& xml, const std::string& name) {
    // The root's start tag: past the declaration, instructions, comments and
    // a document type.
    std::size_t at = 0;
    for (;;) {
        at = xml.find('<', at);
        if (at == std::string::npos || at + 1 >= xml.size()) return std::nullopt;
        if (xml.compare(at, 4, "<!--") == 0) at = xml.find("-->", at + 4);
        else if (xml[at + 1] == '?' || xml[at + 1] == '!') at = xml.find('>', at + 2);
        else break;
        if (at == std::string::npos) return std::nullopt;
    }
    const auto space = [&](std::size_t i) { return i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i])); };
    // Past the element's name, each attribute in turn up to the tag's end.
    std::size_t i = at + 1;
    while (i < xml.size() && !space(i) && xml[i] != '>' && xml[i] != '/') ++i;
    for (;;) {
        while (space(i)) ++i;
        if (i >= xml.size() || xml[i] == '>' || xml[i] == '/') return std::nullopt;
        const std::size_t nameFrom = i;
        while (i < xml.size() && !space(i) && xml[i] != '=' && xml[i] != '>') ++i;
        const std::size_t nameEnd = i;
        while (space(i)) ++i;
        if (i >= xml.size() || xml[i] != '=') return std::nullopt;
        ++i;
        while (space(i)) ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return std::nullopt;
        const std::size_t valueEnd = xml.find(xml[i], i + 1);
        if (valueEnd == std::string::npos) return std::nullopt;
        if (xml.compare(nameFrom, nameEnd - nameFrom, name) == 0 && nameEnd - nameFrom == name.size())
            return xml.substr(i + 1, valueEnd - i - 1);
        i = valueEnd + 1;
    }
}

std::string StampTextSeal(const std::string& xml) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {};
    XmlNodeRef root = dom->documentElement();
    if (!root) return {};
    std::string seal = Str(root->getAttribute("Sello"));
    if (seal.empty()) seal = Str(root->getAttribute("sello"));
    return seal;
}

std::string LostAnswerText(const std::string& why) {
    // `why` is the host's words; a service's part of it passed the seam
    // where it came in.
    return "Enviado al servicio sin respuesta (" + why +
           "): espera que el servicio diga si lo timbr\xC3\xB3; la siguiente ejecuci\xC3\xB3n le pregunta antes de "
           "enviar nada. Para preguntar ahora: " + kAskAwaitingCommand;
}

void SetStampProgressFront(std::function<void()> hook) { tStampProgressFront = std::move(hook); }

void BringStampProgressToFront() {
    // The window is the user's view of the batch; it never fails a stamp.
    try {
        if (tStampProgressFront) tStampProgressFront();
    } catch (...) {
    }
}

} // namespace fiscora
