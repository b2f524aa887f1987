// The simulator's services besides stamping: the file service (stamped files
// again, both forms), tokens per RFC, the date-time at a postal code (the 4.0
// and the 3.3 form), the remote query service, the 3.2 class's QR text
// service and the 3.2 file backup.
#include "sim/PostalCodeClock.h"
#include "sim/QrCode.h"
#include "sim/SimStore.h"
#include "sim/SimText.h"
#include "sim/Simulator.h"
#include "sim/StampService.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"
#include "platform/xml/XmlDocument.h"

#include <httplib.h>


namespace fiscora::sim {

namespace {

SimAnswer Text(int status, const std::string& body, const std::string& outcome) {
    SimAnswer a;
    a.status = status;
    a.body = body;
    a.outcome = outcome;
    return a;
}

SimAnswer StampedFile(const std::optional<StoredStamp>& stamp, const std::string& what) {
    if (!stamp) return Text(404, "", "unknown " + what);
    return Text(200, Base64Encode(stamp->stampedXml), "file " + stamp->record.uuid);
}

const char* kSerializationNs = "http://schemas.microsoft.com/2003/10/Serialization/";

// The 3.3/3.2 form of a stamped file: a <string> whose text is the Base64 of the
// Windows-1252 bytes of <Result><DocumentXml>(Base64 of the file)</DocumentXml></Result>;
// an unknown document gives the same element with an empty text.
SimAnswer StampedFileInResult(const std::optional<StoredStamp>& stamp, const std::string& what) {
    SimAnswer a;
    a.contentType = "application/xml; charset=utf-8";
    std::string inner;
    if (stamp)
        inner = Base64Encode(Utf8ToWindows1252("<Result><DocumentXml>" + Base64Encode(stamp->stampedXml) +
                                               "</DocumentXml></Result>"));
    a.body = std::string("<string xmlns=\"") + kSerializationNs + "\">" + inner + "</string>";
    a.outcome = stamp ? "file " + stamp->record.uuid : "unknown " + what;
    return a;
}

std::string Match(const httplib::Request& req, size_t i) {
    return req.matches.size() > i ? std::string(req.matches[i]) : std::string();
}

std::string JsonEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

SimAnswer JsonAnswer(bool ok, const std::string& value, const std::string& message) {
    SimAnswer a;
    a.contentType = "application/json; charset=utf-8";
    if (ok)
        a.body = "{\"ResultType\":\"SUCCESS\",\"Message\":\"\",\"ResultList\":[{\"ResponseValue\":\"" + JsonEscape(value) +
                 "\"}]}";
    else
        a.body = "{\"ResultType\":\"FAIL\",\"Message\":\"" + JsonEscape(message) + "\",\"ResultList\":[]}";
    a.outcome = ok ? "date " + value : "date refused";
    return a;
}

// Base64 of a text that travels as single-byte ANSI (or UTF-8) bytes.
bool DecodeText(const std::string& base64, std::string& text) {
    Bytes bytes;
    if (!Base64TryDecode(base64, bytes)) return false;
    std::string raw(bytes.begin(), bytes.end());
    text = IsValidUtf8(raw) ? raw : Windows1252ToUtf8(raw);
    return true;
}

// The text of each child element of the root of `xml`, or false when it is no such document.
bool ReadRecord(const std::string& xml, const char* rootName, std::map<std::string, std::string>& fields) {
    if (HasDocumentTypeDeclaration(xml)) return false;
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(xml)) return false;
    auto root = doc->documentElement();
    if (!root || root->baseName() != rootName) return false;
    auto children = root->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (n && n->nodeType() == XmlNodeType::Element) fields[n->baseName()] = n->text();
    }
    return true;
}

// The date-time answer of the 3.3 form: the same object written as a JSON
// string (in quotes, its inner quotes and backslashes escaped).
SimAnswer AsJsonString(SimAnswer a) {
    a.body = "\"" + JsonEscape(a.body) + "\"";
    return a;
}

SimAnswer DateAtPostalCode(Simulator& sim, const httplib::Request& req) {
    std::map<std::string, std::string> outer, inner;
    if (!ReadRecord(req.body, "VentaroAdditionalResourcesRequest", outer))
        return JsonAnswer(false, "", "La solicitud no es un VentaroAdditionalResourcesRequest");
    if (outer["DataType"] != "DATE") return JsonAnswer(false, "", "Tipo de dato no soportado: " + outer["DataType"]);
    if (!sim.TokenServes(outer["Token"], outer["RfcTransmitter"]))
        return JsonAnswer(false, "", "Token no vigente para el RFC " + outer["RfcTransmitter"]);
    std::string body;
    if (!DecodeText(outer["Body"], body) || !ReadRecord(body, "DateRequest", inner))
        return JsonAnswer(false, "", "El cuerpo de la solicitud no es un DateRequest");
    const TimeZoneRule* zone = PostalCodeClock::ZoneOf(inner["CodigoPostal"]);
    if (!zone) return JsonAnswer(false, "", "Código postal no válido: " + inner["CodigoPostal"]);
    return JsonAnswer(true, PostalCodeClock::LocalTimeText(sim.Now(), *zone), "");
}

// Three or four letters ("&" and "Ñ" among them), six digits, three letters or digits.
bool IsRfc(const std::string& rfc) {
    if (!IsValidUtf8(rfc)) return false;
    std::u32string cps = Utf8ToCodePoints(rfc);
    if (cps.size() != 12 && cps.size() != 13) return false;
    size_t letters = cps.size() - 9;
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        bool upper = c >= U'A' && c <= U'Z', digit = c >= U'0' && c <= U'9';
        bool ok = i < letters ? (upper || c == U'&' || c == U'\u00D1') : i < letters + 6 ? digit : (upper || digit);
        if (!ok) return false;
    }
    return true;
}

// An XML element name for a column (letters, digits, "_", "-", "."; not starting with a digit).
std::string ElementName(const std::string& column) {
    std::string out;
    for (char c : column)
        out += ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '.')
                   ? c
                   : '_';
    if (out.empty() || !((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z') || out[0] == '_'))
        out = "_" + out;
    return out;
}

SimAnswer RemoteQuery(Simulator& sim, const httplib::Request& req) {
    std::string name, sql;
    if (!DecodeText(Match(req, 1), name) || !req.has_param("sqlQuery") ||
        !DecodeText(req.get_param_value("sqlQuery"), sql))
        return Text(400, "ERROR: database name and sqlQuery must be Base64", "query refused");
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string error;
    if (!sim.Store().RunRemoteQuery(name, sql, columns, rows, error))
        return Text(400, "ERROR: " + error, "query refused");
    std::string table = "<Table>";
    for (const auto& row : rows) {
        table += "<Row>";
        for (size_t i = 0; i < columns.size(); ++i) {
            std::string el = ElementName(columns[i]);
            table += "<" + el + ">" + XmlEscapeText(row[i]) + "</" + el + ">";
        }
        table += "</Row>";
    }
    table += "</Table>";
    // The inner document travels as single-byte ANSI bytes, without a declaration.
    std::string ansi = Utf8ToWindows1252(table);
    SimAnswer a;
    a.contentType = "application/xml; charset=utf-8";
    a.body = "<string xmlns=\"http://schemas.microsoft.com/2003/10/Serialization/\">" + Base64Encode(ansi) + "</string>";
    a.outcome = "query " + std::to_string(rows.size()) + " rows";
    return a;
}

// Percent escapes decoded; a blank stands for the "+" that a client left
// unescaped in the query (Base64 holds no blank).
std::string RawQueryValue(const std::string& target, const std::string& name) {
    const size_t mark = target.find('?');
    if (mark == std::string::npos) return {};
    const std::string query = target.substr(mark + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        const std::string part = query.substr(pos, amp - pos);
        if (part.compare(0, name.size() + 1, name + "=") == 0) {
            std::string out = PercentDecode(part.substr(name.size() + 1));
            for (char& c : out)
                if (c == ' ') c = '+';
            return out;
        }
        pos = amp + 1;
    }
    return {};
}

SimAnswer SerializedString(int status, const std::string& text, const std::string& outcome) {
    SimAnswer a;
    a.status = status;
    a.contentType = "application/xml; charset=utf-8";
    a.body = std::string("<string xmlns=\"") + kSerializationNs + "\">" + XmlEscapeText(text) + "</string>";
    a.outcome = outcome;
    return a;
}

// The 3.2 class's QR text: Base64 of the text's ANSI bytes in, Base64 of the PNG out.
SimAnswer QrOfText(Simulator&, const httplib::Request& req) {
    const std::string base64 = RawQueryValue(req.target, "stringToConvert");
    Bytes bytes;
    if (base64.empty() || !Base64TryDecode(base64, bytes) || bytes.empty())
        return SerializedString(400, "ERROR: stringToConvert debe ser el Base64 de un texto", "qr refused");
    // The code holds the bytes as sent: the text in the client's ANSI code page.
    try {
        return SerializedString(200, Base64Encode(QrCode::Png(std::string(bytes.begin(), bytes.end()))), "qr");
    } catch (const std::exception&) {
        return SerializedString(400, "ERROR: el texto no cabe en un código bidimensional", "qr refused");
    }
}

const char* kBackupSchema = R"SQL(
CREATE TABLE IF NOT EXISTS FileBackup (DocumentCfdId INTEGER PRIMARY KEY, DocumentHtml TEXT, DocumentXml TEXT,
  DocumentPdf TEXT, Sends INTEGER NOT NULL DEFAULT 1);
)SQL";

// The 3.2 file backup: the three texts kept under the CFD id (a second backup
// of an id replaces the first); "false" for a request that is not one.
SimAnswer BackUpFiles(Simulator& sim, const httplib::Request& req) {
    auto answer = [](bool ok, const std::string& outcome) {
        SimAnswer a;
        a.contentType = "application/xml; charset=utf-8";
        a.body = std::string("<boolean xmlns=\"") + kSerializationNs + "\">" + (ok ? "true" : "false") + "</boolean>";
        a.outcome = outcome;
        return a;
    };
    std::map<std::string, std::string> f;
    if (!ReadRecord(req.body, "DocumentFormatUpdateRequest", f)) return answer(false, "backup malformed");
    const std::string id = f["DocumentCfdId"];
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos || !f.count("DocumentHtml") ||
        !f.count("DocumentXml") || !f.count("DocumentPdf"))
        return answer(false, "backup malformed");
    sim.Store().Exec("INSERT INTO FileBackup (DocumentCfdId, DocumentHtml, DocumentXml, DocumentPdf) "
                     "VALUES (CAST(?1 AS INTEGER), ?2, ?3, ?4) ON CONFLICT(DocumentCfdId) DO UPDATE SET "
                     "DocumentHtml = ?2, DocumentXml = ?3, DocumentPdf = ?4, Sends = Sends + 1",
                     {id, f["DocumentHtml"], f["DocumentXml"], f["DocumentPdf"]});
    return answer(true, "backup " + id);
}

} // namespace

void RegisterFileServices(Simulator& sim) {
    auto byUuid = [](Simulator& s, const httplib::Request& req) {
        return StampedFile(s.Store().FindByUuid(Match(req, 1)), "uuid");
    };
    auto byId = [](Simulator& s, const httplib::Request& req) {
        return StampedFile(s.Store().FindByDocumentId(Match(req, 1)), "id");
    };
    sim.RegisterRoute("GET", "blobs/GetByUuid/([0-9A-Fa-f-]{1,64})", "files", byUuid);
    sim.RegisterRoute("GET", "blobs/GetById/([0-9]{1,18})", "files", byId);
    // The 3.3/3.2 form, under the fixed stamping address.
    sim.RegisterRoute("GET", "ElectronicInvoicingRestService.svc/Document/Format/GetByUUID/([^/]{0,64})", "files",
                      [](Simulator& s, const httplib::Request& req) {
                          return StampedFileInResult(s.Store().FindByUuid(Match(req, 1)), "uuid");
                      });
    sim.RegisterRoute("GET", "ElectronicInvoicingRestService.svc/Document/Format/Get/([^/]{0,64})", "files",
                      [](Simulator& s, const httplib::Request& req) {
                          const std::string id = Match(req, 1);
                          const bool number = !id.empty() && id.size() <= 18 &&
                                              id.find_first_not_of("0123456789") == std::string::npos;
                          return StampedFileInResult(number ? s.Store().FindByDocumentId(id) : std::nullopt, "id");
                      });
    sim.Store().CreateTables(kBackupSchema);
    sim.RegisterRoute("POST", "ElectronicInvoicingRestService.svc/Document/Format/Update", "backup", BackUpFiles);
}

void RegisterOtherServices(Simulator& sim) {
    sim.RegisterRoute("GET", "token", "token", [](Simulator& s, const httplib::Request& req) {
        std::string rfc = req.has_param("rfc") ? req.get_param_value("rfc") : std::string();
        if (!IsRfc(rfc)) return Text(400, "ERROR: RFC no válido", "token refused");
        return Text(200, s.IssueToken(rfc), "token issued");
    });
    sim.RegisterRoute("POST", "AdditionalResources", "date", DateAtPostalCode);
    sim.RegisterRoute("POST", "cfdi/AdditionalResources", "date", DateAtPostalCode);
    // The 3.3 form: the fixed base ends in "/" and the path is joined with one
    // more, so it arrives with two slashes; the answer is a JSON string.
    auto dateAsString = [](Simulator& s, const httplib::Request& req) { return AsJsonString(DateAtPostalCode(s, req)); };
    sim.RegisterRoute("POST", "/AdditionalResourcesRestService.svc/Get", "date", dateAsString);
    sim.RegisterRoute("POST", "AdditionalResourcesRestService.svc/Get", "date", dateAsString);
    sim.RegisterRoute("GET", "Pelmora.Tools/SecurityService.svc", "qr", QrOfText);
    sim.RegisterRoute("GET", "Pelmora.Tools/QueryHelperService.svc/Items/Query/([^/]+)", "query", RemoteQuery);
    sim.RegisterRoute("GET", "QueryHelperService.svc/Items/Query/([^/]+)", "query", RemoteQuery);
}

} // namespace fiscora::sim
