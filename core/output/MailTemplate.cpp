/*
 * Fills the bracketed keys of a mail template and composes the subject and HTML body of a stamped
 * record's mail. FillMailText walks the text once; for each key a lookup tries the caller's first
 * list, then the host, then the second list, and remembers the answer for that call. The subject
 * and body builders work apart from it, on plain facts.
 */
#include "core/output/MailTemplate.h"

#include "core/common/DocumentName.h"

#include <map>
#include <optional>

namespace fiscora {

namespace {

// Names are compared exactly, brackets and case included, so a list entry has to read "[Serie]",
// not "Serie". With duplicate names the first pair wins.
std::optional<std::string> MailKeyIn(const std::vector<std::pair<std::string, std::string>>& list,
                                     const std::string& key) {
    for (const auto& [name, value] : list)
        if (name == key) return value;
    return std::nullopt;
}

} // namespace

std::string FillMailText(IHostEngine& engine, const std::string& text, const MailKeys& keys, bool html) {
    std::map<std::string, std::optional<std::string>> known;  // each key asked once
    auto valueOf = [&](const std::string& key) -> std::optional<std::string> {
        auto it = known.find(key);
        if (it != known.end()) return it->second;
        std::optional<std::string> value = MailKeyIn(keys.before, key);
        if (!value && keys.askHost) {
            // The host knows a key when it gives the key alone back as something else.
            std::string alone = key;
            // The host gets a copy, because the original key is needed for the comparison. An
            // empty answer differs from the key too, so it counts as a value and the key
            // disappears from the text.
            Variant id(keys.recordId);
            std::string filled = engine.ReplaceReferenceDictionaryKeysWithValues(alone, id);
            if (filled != key) value = filled;
        }
        if (!value) value = MailKeyIn(keys.after, key);
        // Misses are stored as well, so a repeated unknown key does not reach the host again.
        known.emplace(key, value);
        return value;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('[', at);
        if (open == std::string::npos) break;
        // Stopping at either bracket finds the innermost pair: "[[Serie]" first yields "[" as
        // text, then the key "[Serie]".
        const std::size_t close = text.find_first_of("[]", open + 1);
        if (close == std::string::npos) break;
        out.append(text, at, open - at);
        if (text[close] == '[') {  // "[[Key]": the first "[" is text
            out += '[';
            at = open + 1;
            continue;
        }
        const std::string key = text.substr(open, close - open + 1);
        // An empty pair "[]" is kept as text without any lookup.
        const auto value = close > open + 1 ? valueOf(key) : std::nullopt;
        out += value ? (html ? HtmlEscapeText(*value) : *value) : key;
        at = close + 1;
    }
    // Copies what follows the last key, including an unclosed "[", since `at` has not moved past
    // it.
    out.append(text, at, std::string::npos);
    return out;
}

std::string MailSeriesFolio(const std::string& series, const std::string& folio, const std::string& idName) {
    const std::string shown = SeriesFolio(series, folio);
    return shown.empty() ? idName : shown;
}

std::string MailSubjectOf(const MailDocumentFacts& facts) {
    std::string subject = facts.kind + " " + facts.seriesFolio;
    if (!facts.issuer.empty()) subject += " de " + facts.issuer;
    return subject;
}

// The facts are escaped here, but `messageHtml` goes in as it stands, so the caller must pass
// finished HTML. An empty issuer, UUID or message leaves out its label or wrapper too.
std::string MailBodyOf(const MailDocumentFacts& facts, const std::string& messageHtml) {
    std::string body = "<div style='font-family: Arial; font-size:12px;'><p>" + HtmlEscapeText(facts.kind) + " " +
                       HtmlEscapeText(facts.seriesFolio);
    if (!facts.issuer.empty()) body += " de " + HtmlEscapeText(facts.issuer);
    if (!facts.uuid.empty()) body += "<br>Folio fiscal (UUID): " + HtmlEscapeText(facts.uuid);
    body += "</p>";
    if (!messageHtml.empty()) body += "<div>" + messageHtml + "</div>";
    return body + "</div>";
}

} // namespace fiscora
