// The simulator's services besides stamping: the file service (stamped files
// again, both forms), tokens per RFC, the date-time at a postal code and the
// remote query service.
#include "sim/PostalCodeClock.h"
#include "sim/SimStore.h"
#include "sim/SimText.h"
#include "sim/SimXmlGuard.h"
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
    std::string problem;
    auto doc = ParseRequestXml(xml, problem);
    if (!doc) return false;
    auto root = doc->documentElement();
    if (!root || root->baseName() != rootName) return false;
    auto children = root->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (n && n->nodeType() == XmlNodeType::Element) fields[n->baseName()] = n->text();
    }
    return true;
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
    sim.RegisterRoute("GET", "ElectronicInvoicingRestService.svc/Document/Format/GetByUUID/([0-9A-Fa-f-]{1,64})",
                      "files", byUuid);
    sim.RegisterRoute("GET", "ElectronicInvoicingRestService.svc/Document/Format/Get/([0-9]{1,18})", "files", byId);
}

void RegisterOtherServices(Simulator& sim) {
    sim.RegisterRoute("GET", "token", "token", [](Simulator& s, const httplib::Request& req) {
        std::string rfc = req.has_param("rfc") ? req.get_param_value("rfc") : std::string();
        if (!IsRfc(rfc)) return Text(400, "ERROR: RFC no válido", "token refused");
        return Text(200, s.IssueToken(rfc), "token issued");
    });
    sim.RegisterRoute("POST", "AdditionalResources", "date", DateAtPostalCode);
    sim.RegisterRoute("POST", "cfdi/AdditionalResources", "date", DateAtPostalCode);
    sim.RegisterRoute("GET", "Pelmora.Tools/QueryHelperService.svc/Items/Query/([^/]+)", "query", RemoteQuery);
    sim.RegisterRoute("GET", "QueryHelperService.svc/Items/Query/([^/]+)", "query", RemoteQuery);
}

} // namespace fiscora::sim
