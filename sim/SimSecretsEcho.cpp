/*
 * Rewrites an answer the simulator has already built so that it quotes the secrets held in a
 * fault's text. EchoSecrets drives it: the fault's text is split into secrets, its code decides
 * which fields take them, and the body's first non-blank character picks the XML, JSON or plain
 * path. The XML and JSON paths scan the text without building a tree, so whatever they do not fill
 * keeps its bytes as they came. No state is kept between calls.
 */
#include "sim/SimSecretsEcho.h"

#include "sim/SimText.h"
#include "sim/Simulator.h"

#include "platform/runtime/Base64Codec.h"

#include <cctype>
#include <cstdio>

namespace fiscora::sim {

namespace {

// The separator is left out while the result is still empty, so it stands between parts and not
// before the first.
std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string JsonEscaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string LocalName(const std::string& name) {
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// A list field: Base64 of entries separated by "|"; the secrets join as entries.
std::string WithListEntries(const std::string& base64, const std::vector<std::string>& secrets) {
    // Base64 of "A|B" with the secret S becomes Base64 of "A|B|S"; an empty or undecodable text
    // starts a new list holding the secrets alone.
    Bytes bytes;
    std::string list;
    if (!base64.empty() && Base64TryDecode(base64, bytes)) list.assign(bytes.begin(), bytes.end());
    for (const auto& s : secrets) list += (list.empty() ? "" : "|") + s;
    return Base64Encode(list);
}

std::string EchoInXml(const SimFault& fault, const std::string& body, const std::vector<std::string>& secrets) {
    // The leading blank parts the secrets from the field's own text.
    const std::string quoted = XmlEscapeText(" " + Joined(secrets, " "));
    std::string out;
    out.reserve(body.size() + 256);
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t open = body.find('<', at);
        if (open == std::string::npos) {
            out.append(body, at, std::string::npos);
            break;
        }
        out.append(body, at, open - at);
        const std::size_t close = body.find('>', open);
        if (close == std::string::npos) {
            out.append(body, open, std::string::npos);
            break;
        }
        const std::string tag = body.substr(open, close - open + 1);
        at = close + 1;
        // End tags, declarations and comments pass through. The size test also guarantees that the
        // look at the last character but one below stays inside the name.
        if (tag.size() < 3 || tag[1] == '/' || tag[1] == '?' || tag[1] == '!') {
            out += tag;
            continue;
        }
        std::size_t nameEnd = 1;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/' &&
               tag[nameEnd] != '>')
            ++nameEnd;
        const std::string name = tag.substr(1, nameEnd - 1);
        const std::string local = LocalName(name);
        const bool list = local == "Cancellation_ListResult";
        if (tag[tag.size() - 2] == '/') {
            // An empty field: it gets the secrets alone.
            if (!EchoFills(fault, local)) {
                out += tag;
                continue;
            }
            // Dropping the slash keeps the attributes, and the end tag repeats the full prefixed
            // name: <a:Message/> becomes <a:Message>S</a:Message>.
            out += tag.substr(0, tag.size() - 2) + ">";
            out += list ? WithListEntries("", secrets) : XmlEscapeText(Joined(secrets, " "));
            out += "</" + name + ">";
            continue;
        }
        out += tag;
        // A leaf: its text runs to its own end tag.
        const std::string end = "</" + name + ">";
        // An element is a leaf when the next "<" opens its own end tag. In <A><B>x</B></A> the
        // test fails for A, the scan goes on inside it, and B is filled.
        const std::size_t textEnd = body.find('<', at);
        if (textEnd == std::string::npos || body.compare(textEnd, end.size(), end) != 0 || !EchoFills(fault, local))
            continue;
        const std::string text = body.substr(at, textEnd - at);
        out += list ? WithListEntries(text, secrets) : text + quoted;
        // The end tag is left for the next pass, which copies it unchanged.
        at = textEnd;
    }
    return out;
}

// A string followed by a colon is a key; any other string is a value of the last key read, so the
// strings of an array share that key. {"Message":"x"} with the secret S becomes {"Message":"x S"}.
std::string EchoInJson(const SimFault& fault, const std::string& body, const std::vector<std::string>& secrets) {
    const std::string quoted = JsonEscaped(" " + Joined(secrets, " "));
    std::string out;
    std::string lastKey;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '"') {
            out += body[i];
            continue;
        }
        std::size_t j = i + 1;
        while (j < body.size() && body[j] != '"') j += body[j] == '\\' ? 2 : 1;
        // A backslash skips two characters, so j can step past the end; an unclosed string is
        // copied as it came.
        if (j >= body.size()) {
            out.append(body, i, std::string::npos);
            break;
        }
        const std::string text = body.substr(i + 1, j - i - 1);
        std::size_t next = j + 1;
        while (next < body.size() && std::isspace(static_cast<unsigned char>(body[next]))) ++next;
        const bool isKey = next < body.size() && body[next] == ':';
        out += '"';
        out += text;
        if (isKey)
            lastKey = text;
        else if (EchoFills(fault, lastKey))
            out += quoted;
        out += '"';
        i = j;
    }
    return out;
}

} // namespace

// Empty lines give no secret: "A\n\nB" yields A and B, and the last line needs no line break.
std::vector<std::string> SecretsOfEcho(const SimFault& fault) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= fault.text.size()) {
        std::size_t nl = fault.text.find('\n', at);
        if (nl == std::string::npos) nl = fault.text.size();
        if (nl > at) out.push_back(fault.text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Names match whole and by case: the code "Message,header" fills "Message" but not "message".
bool EchoFills(const SimFault& fault, const std::string& field) {
    if (fault.code.empty()) return true;
    std::size_t at = 0;
    while (at <= fault.code.size()) {
        std::size_t comma = fault.code.find(',', at);
        if (comma == std::string::npos) comma = fault.code.size();
        if (fault.code.compare(at, comma - at, field) == 0) return true;
        at = comma + 1;
    }
    return false;
}

void EchoSecrets(const SimFault& fault, const std::string& baseUrl, SimAnswer& answer,
                 std::map<std::string, std::string>& headers) {
    const std::vector<std::string> secrets = SecretsOfEcho(fault);
    if (secrets.empty()) return;
    // The code is tested first because EchoFills accepts every name when the code is empty, which
    // would turn each such fault into a redirect.
    if (!fault.code.empty() && EchoFills(fault, "redirect")) {
        answer.status = 302;
        answer.body.clear();
        headers["Location"] = baseUrl + "moved/" + Joined(secrets, "/");
        answer.outcome = "redirect " + answer.outcome;
        return;
    }
    if (fault.code.empty() || EchoFills(fault, "header")) {
        headers["Warning"] = "199 - \"" + Joined(secrets, " ") + "\"";
        headers["X-Status-Message"] = Joined(secrets, " ");
    }
    std::size_t first = answer.body.find_first_not_of(" \t\r\n");
    // An empty or blank body has no lead character and takes the plain text branch.
    const char lead = first == std::string::npos ? '\0' : answer.body[first];
    if (lead == '<')
        answer.body = EchoInXml(fault, answer.body, secrets);
    else if (lead == '{' || lead == '[')
        answer.body = EchoInJson(fault, answer.body, secrets);
    else if (fault.code.empty() || EchoFills(fault, "text"))
        answer.body += (answer.body.empty() ? "" : " ") + Joined(secrets, " ");
    answer.outcome = "secrets " + answer.outcome;
}

} // namespace fiscora::sim
