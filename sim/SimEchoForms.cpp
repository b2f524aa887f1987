#include "sim/SimEchoForms.h"

#include <cstdio>

namespace fiscora::sim {

namespace {

std::string Url(const std::string& body, bool lower) {
    std::string out;
    for (unsigned char c : body) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, lower ? "%%%02x" : "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Json(const std::string& body) {
    std::string out;
    for (unsigned char c : body) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '<': case '>': case '&': case '=': case '+': {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
            break;
        }
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string Xml(const std::string& body) {
    std::string out;
    for (char c : body) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '+': out += "&#43;"; break;
        case '/': out += "&#x2F;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Wrapped(const std::string& body, size_t width) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += width) out += body.substr(at, width) + "\r\n";
    return out;
}

} // namespace

bool QuoteInForm(const std::string& body, const std::string& form, std::string& quoted) {
    if (form.empty() || form == "raw") quoted = body;
    else if (form == "xml") quoted = Xml(body);
    else if (form == "url") quoted = Url(body, false);
    else if (form == "urllower") quoted = Url(body, true);
    else if (form == "json") quoted = Json(body);
    else if (form == "wrap60") quoted = Wrapped(body, 60);
    else if (form == "wrap76") quoted = Wrapped(body, 76);
    else return false;
    return true;
}

} // namespace fiscora::sim
