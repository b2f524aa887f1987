/*
 * Rewrites a request body into one of many quoted or encoded shapes, chosen by name. QuoteInForm
 * picks the helper, and some helpers serve several names through a width, separator or format
 * argument. They work byte by byte, keep no state and build a new string, so an empty body gives
 * an empty quote in every form.
 */
#include "sim/SimEchoForms.h"

#include <cstdio>

namespace fiscora::sim {

namespace {

// Bytes are read unsigned, since a negative char would be sign-extended and print as more than two
// hex digits. "é" in UTF-8 gives "%C3%A9", or "%c3%a9" with `lower`; a blank becomes "+", as in
// form encoding.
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

// Gives the inside of a JSON string, without the surrounding quotes. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays as it was.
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

// The last, shorter piece ends in CRLF too: 130 characters at 60 give lines of 60, 60 and 10.
// `width` must not be 0, or the loop never advances.
std::string Wrapped(const std::string& body, size_t width) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += width) out += body.substr(at, width) + "\r\n";
    return out;
}

// Every `width` characters `cut` (a separator a quote puts between pieces).
std::string EchoCutEvery(const std::string& body, size_t width, const std::string& before, const std::string& after) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += width) out += before + body.substr(at, width) + after;
    return out;
}

// `format` must take one unsigned number and give at most 11 characters, or the piece is cut.
// "&#%u" turns "A<" into "&#65&#60".
std::string EchoEachByte(const std::string& body, const char* format) {
    std::string out;
    for (unsigned char c : body) {
        char piece[12];
        std::snprintf(piece, sizeof piece, format, c);
        out += piece;
    }
    return out;
}

std::string EchoHexDump(const std::string& body) {
    std::string out;
    size_t n = 0;
    for (unsigned char c : body) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02x", c);
        out += piece;
        // The break follows bytes 16, 32 and so on; 17 bytes end in one pair and a blank.
        out += ++n % 16 == 0 ? "\r\n" : " ";
    }
    return out;
}

bool EchoPlain(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Quoted-printable: every byte but letters and digits as "=XX", a soft line
// break ("=" at the end) before 76 columns.
std::string EchoQuotedPrintable(const std::string& body) {
    std::string out, line;
    for (unsigned char c : body) {
        char piece[4];
        if (EchoPlain(c)) piece[0] = static_cast<char>(c), piece[1] = 0;
        else std::snprintf(piece, sizeof piece, "=%02X", c);
        // 75 leaves column 76 for the "=" of the soft break. An escape is never split: 25 of them,
        // three characters each, fill a line exactly, and the 26th starts the next.
        if (line.size() + std::string(piece).size() > 75) {
            out += line + "=\r\n";
            line.clear();
        }
        line += piece;
    }
    return out + line;
}

// MIME Q-words of at most 30 bytes each, blank-separated.
std::string EchoMimeQ(const std::string& body) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += 30) {
        std::string word = "=?utf-8?Q?";
        for (unsigned char c : body.substr(at, 30)) {
            char piece[4];
            // A real underscore is neither letter nor digit and comes out as "=5F", so it cannot
            // be taken for a blank.
            if (c == ' ') word += '_';
            else if (EchoPlain(c)) word += static_cast<char>(c);
            else std::snprintf(piece, sizeof piece, "=%02X", c), word += piece;
        }
        out += (out.empty() ? "" : " ") + word + "?=";
    }
    return out;
}

std::string EchoUtf16Le(const std::string& body) {
    std::string out;
    for (char c : body) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

// An unknown name leaves `quoted` untouched. A form added to kCutEchoForms needs its branch here
// as well. In "url4" each pass escapes the percent signs of the one before: "<" becomes %3C,
// %253C, %25253C, then %2525253C.
bool QuoteInForm(const std::string& body, const std::string& form, std::string& quoted) {
    if (form.empty() || form == "raw") quoted = body;
    else if (form == "xml") quoted = Xml(body);
    else if (form == "url") quoted = Url(body, false);
    else if (form == "urllower") quoted = Url(body, true);
    else if (form == "json") quoted = Json(body);
    else if (form == "wrap60") quoted = Wrapped(body, 60);
    else if (form == "wrap76") quoted = Wrapped(body, 76);
    else if (form == "quoted") quoted = EchoCutEvery(body, 32, "> ", "\r\n");
    else if (form == "wbr") quoted = EchoCutEvery(body, 20, "", "<wbr>");
    else if (form == "pipe") quoted = EchoCutEvery(body, 39, "", "|");
    else if (form == "cdata") quoted = EchoCutEvery(body, 33, "<![CDATA[", "]]>");
    else if (form == "ncr") quoted = EchoEachByte(body, "&#%u");
    else if (form == "xnn") quoted = EchoEachByte(body, "\\x%02x");
    else if (form == "utf16le") quoted = EchoUtf16Le(body);
    else if (form == "hexdump") quoted = EchoHexDump(body);
    else if (form == "url4") quoted = Url(Url(Url(Url(body, false), false), false), false);
    else if (form == "qp") quoted = EchoQuotedPrintable(body);
    else if (form == "mimeq") quoted = EchoMimeQ(body);
    else return false;
    return true;
}

} // namespace fiscora::sim
