// The scrubber alone: each secret (a password, a token, a key container, a
// key's bytes) quoted in each form a careless service or a mail server uses
// is masked, and the words around it stay; pieces of long secrets; words
// that are no secret; forgetting one secret; threads scrubbing while
// secrets come and go; and the screen's buffer, which scrubs whole lines.
// The quoting forms below are written here, apart from the scrubber's own
// readings.
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/ScrubbingStreamBuf.h"
#include "platform/runtime/SecretIndex.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Strings.h"
#include "tests/support/RandomBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/resource.h>

namespace fiscora::test {
namespace {

std::string Base64Of(std::string_view bytes, bool url = false) {
    const char* abc = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : (url ? '\0' : '=');
        out += i + 2 < bytes.size() ? abc[v & 63] : (url ? '\0' : '=');
    }
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    return out;
}

std::string Hex2(unsigned char b, bool upper) {
    char buf[3];
    std::snprintf(buf, sizeof buf, upper ? "%02X" : "%02x", b);
    return buf;
}

// `text` cut every `width` characters, each line after `prefix`.
std::string Lines(std::string_view text, size_t width, std::string_view prefix) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += width) out += std::string(prefix) + std::string(text.substr(i, width)) + "\n";
    return out;
}

std::string Every(std::string_view text, size_t width, std::string_view between) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += width) out += (i ? std::string(between) : "") + std::string(text.substr(i, width));
    return out;
}

std::string CdataCut(std::string_view text, size_t width) {
    return "<![CDATA[" + Every(text, width, "]]><![CDATA[") + "]]>";
}

// The code points of a text of one- and two-byte UTF-8 characters.
std::vector<unsigned> CodePointsForQuote(std::string_view text) {
    std::vector<unsigned> out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xC0 && b < 0xE0 && i + 1 < text.size())
            out.push_back(((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu));
        else
            out.push_back(b);
    }
    return out;
}

// Each character as `&#NN`.
std::string DecimalReferences(std::string_view text) {
    std::string out;
    for (unsigned cp : CodePointsForQuote(text)) out += "&#" + std::to_string(cp);
    return out;
}

std::string BackslashX(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += "\\x" + Hex2(static_cast<unsigned char>(c), false);
    return out;
}

std::string Utf16Le(std::string_view text) {
    std::string out;
    for (unsigned cp : CodePointsForQuote(text)) {
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
    return out;
}

std::string SpacedHex(std::string_view bytes, bool upper) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
        out += (i ? (i % 16 ? " " : "\n") : "") + Hex2(static_cast<unsigned char>(bytes[i]), upper);
    return out;
}

std::string UrlLayers(std::string_view text, int layers) {
    std::string out;
    for (char c : text) out += "%" + Hex2(static_cast<unsigned char>(c), true);
    for (int k = 1; k < layers; ++k) {
        std::string next;
        for (char c : out) next += c == '%' ? std::string("%25") : std::string(1, c);
        out = next;
    }
    return out;
}

// Quoted-printable: "=" and what is not printable ASCII as "=XX", lines cut
// at 76 with soft line breaks.
std::string QuotedPrintableOf(std::string_view text) {
    std::string out;
    size_t column = 0;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const std::string piece = (b < 33 || b > 126 || c == '=' || c == '#') ? "=" + Hex2(b, true) : std::string(1, c);
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

// MIME Q encoded words of a few characters each, folded.
std::string MimeQWords(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += 7) {
        std::string word;
        for (char c : text.substr(i, 7)) {
            const auto b = static_cast<unsigned char>(c);
            word += c == ' ' ? std::string("_") : (std::isalnum(b) ? std::string(1, c) : "=" + Hex2(b, true));
        }
        out += (i ? "\r\n " : "") + std::string("=?UTF-8?Q?") + word + "?=";
    }
    return out;
}

struct ScrubForm {
    std::string name;
    std::function<std::string(const std::string&)> quote;
};

const std::vector<ScrubForm>& ScrubForms() {
    static const std::vector<ScrubForm> forms = {
        {"raw", [](const std::string& s) { return s; }},
        {"quoted every 32", [](const std::string& s) { return Lines(s, 32, "> "); }},
        {"wbr every 20", [](const std::string& s) { return Every(s, 20, "<wbr>"); }},
        {"bar every 39", [](const std::string& s) { return Every(s, 39, "|"); }},
        {"bar every 7", [](const std::string& s) { return Every(s, 7, "|"); }},
        {"quoted every 6", [](const std::string& s) { return Lines(s, 6, "> "); }},
        {"CDATA cut every 33", [](const std::string& s) { return CdataCut(s, 33); }},
        {"&#NN without ;", [](const std::string& s) { return DecimalReferences(s); }},
        {"\\xNN", [](const std::string& s) { return BackslashX(s); }},
        {"UTF-16LE", [](const std::string& s) { return Utf16Le(s); }},
        {"spaced hex", [](const std::string& s) { return SpacedHex(s, false); }},
        {"spaced HEX", [](const std::string& s) { return SpacedHex(s, true); }},
        {"four URL layers", [](const std::string& s) { return UrlLayers(s, 4); }},
        {"quoted-printable", [](const std::string& s) { return QuotedPrintableOf(s); }},
        {"MIME Q words", [](const std::string& s) { return MimeQWords(s); }},
        {"Base64", [](const std::string& s) { return Base64Of(s); }},
        {"Base64 of Base64", [](const std::string& s) { return Base64Of(Base64Of(s)); }},
        {"base64url", [](const std::string& s) { return Base64Of(s, true); }},
        {"Base64 quoted every 32", [](const std::string& s) { return Lines(Base64Of(s), 32, "> "); }},
        {"Base64 in UTF-16LE", [](const std::string& s) { return Utf16Le(Base64Of(s)); }},
    };
    return forms;
}

const std::string kScrubBefore = "ERROR 305: el firmador rechaz\xC3\xB3 la solicitud: ";
const std::string kScrubAfter = " (fin del mensaje)";

// What a scrubbed quote must look like: the words before and after as they
// were, one mask, and of the quote no more than a few characters at either
// edge, none holding four characters of the secret in a row.
void ExpectQuoteMasked(const std::string& shown, const std::string& quoted, const std::string& secret) {
    ASSERT_EQ(shown.rfind(kScrubBefore, 0), 0u) << shown;
    ASSERT_GE(shown.size(), kScrubBefore.size() + kScrubAfter.size());
    ASSERT_EQ(shown.substr(shown.size() - kScrubAfter.size()), kScrubAfter) << shown;
    const std::string middle = shown.substr(kScrubBefore.size(), shown.size() - kScrubBefore.size() - kScrubAfter.size());
    const size_t mask = middle.find("***");
    ASSERT_NE(mask, std::string::npos) << middle;
    EXPECT_EQ(middle.find("***", mask + 3), std::string::npos) << "one mask: " << middle;
    const std::string head = middle.substr(0, mask), tail = middle.substr(mask + 3);
    EXPECT_EQ(quoted.rfind(head, 0), 0u);
    EXPECT_LE(head.size(), 12u) << head;
    EXPECT_LE(tail.size(), 12u) << tail;
    for (const std::string& edge : {head, tail})
        for (size_t k = 0; k + 4 <= secret.size(); ++k)
            EXPECT_EQ(edge.find(secret.substr(k, 4)), std::string::npos) << edge;
}

TEST(SecretScrubber, EveryQuotedFormOfEachSecretIsMaskedAndTheWordsAroundStay) {
    struct Secret {
        const char* name;
        std::string value;
    };
    const std::vector<Secret> secrets = {
        {"password", "Hb4t8#k-5qw29zd"},
        {"password with blanks", "clave de prueba \xC3\xB1/+="},
        {"token", "T0k3n-de-servicio-9f8e7d6c5b4a"},
        {"container", Base64Of(RandomBytes(1500, 7))},
    };
    SecretScrubber scrubber;
    for (const Secret& s : secrets) scrubber.Add(s.value);
    for (const Secret& s : secrets)
        for (const ScrubForm& form : ScrubForms()) {
            SCOPED_TRACE(std::string(s.name) + " / " + form.name);
            const std::string quoted = form.quote(s.value);
            const std::string shown = scrubber.Scrub(kScrubBefore + quoted + kScrubAfter);
            ExpectQuoteMasked(shown, quoted, s.value);
        }
}

// A key file's bytes travel as Base64 or hex; a login as AUTH PLAIN carries
// NUL bytes.
TEST(SecretScrubber, BinarySecretsAreMaskedInTheFormsBytesTravelIn) {
    const std::string key = RandomBytes(1217, 11);
    const std::string login = std::string(1, '\0') + "usuario" + std::string(1, '\0') + "Pw-2026!x";
    SecretScrubber scrubber;
    scrubber.Add(key);
    scrubber.Add(login);
    for (const std::string& secret : {key, login})
        for (const char* name : {"Base64", "Base64 of Base64", "base64url", "Base64 quoted every 32", "\\xNN",
                                 "spaced hex", "Base64 in UTF-16LE"}) {
            SCOPED_TRACE(name);
            const auto& forms = ScrubForms();
            const auto form = std::find_if(forms.begin(), forms.end(), [&](const ScrubForm& f) { return f.name == std::string(name); });
            ASSERT_NE(form, forms.end());
            const std::string quoted = form->quote(secret);
            const std::string shown = scrubber.Scrub(kScrubBefore + quoted + kScrubAfter);
            ExpectQuoteMasked(shown, quoted, Base64Of(secret));
        }
}

// Any 40 characters of a long secret are masked, raw or as its Base64 (from
// any offset, the quote cut anywhere); 39 are not. A decoded piece's mask
// may take a character of the word after it (its last Base64 quad's).
TEST(SecretScrubber, PiecesOfLongSecrets) {
    const std::string key = RandomBytes(1217, 5);
    const std::string container = Base64Of(RandomBytes(1500, 3));
    SecretScrubber scrubber;
    scrubber.Add(key);
    scrubber.Add(container);
    const std::string keyBase64 = Base64Of(key), containerBase64 = Base64Of(container);
    struct Case {
        std::string piece;
        bool masked;
    };
    std::vector<Case> cases;
    for (size_t at : {0u, 1u, 2u, 3u, 501u, 998u}) {
        cases.push_back({container.substr(at, 40), true});
        cases.push_back({keyBase64.substr(at, 40), true});
        cases.push_back({containerBase64.substr(at, 40), true});
        cases.push_back({Lines(containerBase64.substr(at, 40), 13, "> "), true});
        cases.push_back({container.substr(at, 39), false});
    }
    for (const Case& c : cases) {
        // Without letters next to it, which could add one of the secret's by chance.
        const std::string text = c.masked ? "cortado: " + c.piece + ". fin" : "(" + c.piece + ")";
        const std::string shown = scrubber.Scrub(text);
        EXPECT_EQ(shown != text, c.masked) << text << " -> " << shown;
        if (c.masked) {
            EXPECT_EQ(shown.rfind("cortado: ", 0), 0u) << shown;
            EXPECT_EQ(shown.substr(shown.size() - 2), "in") << shown;
        }
    }
}

// Only text another side wrote is scrubbed, so every registered secret is
// matched whatever its length; what is not a secret stays as written.
TEST(SecretScrubber, WordsThatAreNoSecretStayAndShortSecretsAreMatched) {
    SecretScrubber scrubber;
    scrubber.Add("Hb4t8#k-5qw29zd");
    scrubber.Add("T0k3n-de-servicio-9f8e7d6c5b4a");
    scrubber.Add(Base64Of(RandomBytes(1500, 9)));
    scrubber.Add(RandomBytes(1217, 10));
    const std::vector<std::string> foreign = {
        "La solicitud de cancelaci\xC3\xB3n espera la respuesta del servicio (CANCELADO: no).",
        "Fecha 2026-12-15T10:22:31, importe $1,234.56 MXN, folio A-00012, UUID 6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "Error: cafe deadbeef 0x1F 4b 65 79 feed face; QUJDREVGR0g= TWFu &amp; &lt;Factura&gt; %20 =3D \\u00e9",
        "> Respuesta:\r\n> <Fault><![CDATA[Sin datos]]></Fault>\r\n> Reintente m\xC3\xA1s tarde.",
        "",
    };
    for (const std::string& text : foreign) EXPECT_EQ(scrubber.Scrub(text), text);

    SecretScrubber shortOnes;
    shortOnes.Add("servicio");
    shortOnes.Add("x9");
    shortOnes.Add("7");
    EXPECT_EQ(shortOnes.Scrub("espera la respuesta del servicio."), "espera la respuesta del ***.");
    EXPECT_EQ(shortOnes.Scrub("clave: x9; otra: x 9"), "clave: ***; otra: ***");
    EXPECT_EQ(shortOnes.Scrub("pin=%37 fin"), "pin=*** fin");
    shortOnes.Add("12ab");
    EXPECT_EQ(shortOnes.Scrub("pin=12ab&x=1"), "pin=***&x=1"); // "=12" read as a value, not as a byte
}

TEST(SecretScrubber, ForgettingOneSecretLeavesTheOthersMasked) {
    const std::string container = Base64Of(RandomBytes(1400, 21));
    RegisterSecret("Hb4t8#k-5qw29zd");
    RegisterSecret(container);
    RegisterSecret("T0k3n-de-servicio-9f8e7d6c5b4a");
    const std::string text = "a Hb4t8#k-5qw29zd b " + container + " c T0k3n-de-servicio-9f8e7d6c5b4a d";
    EXPECT_EQ(ScrubSecrets(text), "a *** b *** c *** d");
    ForgetSecret(container);
    ForgetSecret("desconocido");
    EXPECT_EQ(ScrubSecrets(text), "a *** b " + container + " c *** d");
    RegisterSecret(container);
    EXPECT_EQ(ScrubSecrets(text), "a *** b *** c *** d");
    ForgetSecret("Hb4t8#k-5qw29zd");
    EXPECT_EQ(ScrubSecrets(text), "a Hb4t8#k-5qw29zd b *** c *** d");
    ForgetSecrets();
    EXPECT_EQ(ScrubSecrets(text), text);
}

// Threads scrub while another registers and forgets containers: a secret
// held throughout is always masked, and each container is masked once its
// registration returned and until it is forgotten.
TEST(SecretScrubber, ThreadsScrubWhileSecretsComeAndGo) {
    RegisterSecret("Hb4t8#k-5qw29zd");
    std::vector<std::string> containers;
    for (unsigned k = 0; k < 12; ++k) containers.push_back(Base64Of(RandomBytes(600, 100 + k)));
    // The container registered last and not yet forgotten, as round * 1000 + its number (-1: none).
    std::atomic<int> registered{-1};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                const int stamp = registered.load();
                const std::string container = stamp >= 0 ? containers[static_cast<size_t>(stamp % 1000)].substr(0, 60) : "-";
                const std::string shown = ScrubSecrets("firma: Hb4t8#k-5qw29zd; contenedor: " + container);
                if (shown.find("Hb4t8") != std::string::npos) ++failures;
                // Held from before the scrub to after it: masked.
                if (stamp >= 0 && registered.load() == stamp && shown.find(container.substr(0, 40)) != std::string::npos)
                    ++failures;
            }
        });
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < static_cast<int>(containers.size()); ++k) {
            RegisterSecret(containers[static_cast<size_t>(k)]);
            registered.store(round * 1000 + k);
            EXPECT_EQ(ScrubSecrets(containers[static_cast<size_t>(k)]), "***");
            registered.store(-1);
            ForgetSecret(containers[static_cast<size_t>(k)]);
            EXPECT_EQ(ScrubSecrets(containers[static_cast<size_t>(k)]), containers[static_cast<size_t>(k)]);
        }
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// The screen's buffer holds text until its line ends: a secret written in
// two pieces is masked; a prompt without a line break shows at the flush.
// Its backstop masks only secrets no word of the host's can spell: with a
// key password that is a word, the screen's own words stay as written.
TEST(ScrubbingStreamBufTest, ASecretSplitOverTwoWritesIsMaskedAndAFlushedPromptShows) {
    RegisterSecret("Hb4t8#k-5qw29zd7x");
    RegisterSecret("servicio");
    std::ostringstream under;
    ScrubbingStreamBuf buffer(under.rdbuf());
    std::ostream screen(&buffer);
    screen << "Respuesta: Hb4t8#k" << std::string("-5qw");
    screen << "29zd7x fin\n";
    EXPECT_EQ(under.str(), "Respuesta: *** fin\n");
    screen << "Contrase\xC3\xB1" "a: " << std::flush;
    EXPECT_EQ(under.str(), "Respuesta: *** fin\nContrase\xC3\xB1" "a: ");
    screen << "uno\ndos Hb4t8#k-";
    EXPECT_EQ(under.str(), "Respuesta: *** fin\nContrase\xC3\xB1" "a: uno\n");
    screen << "5qw29zd7x" << std::endl;
    EXPECT_EQ(under.str(), "Respuesta: *** fin\nContrase\xC3\xB1" "a: uno\ndos ***\n");
    under.str("");
    screen << "ESPERA - espera la respuesta del servicio desde el 2026-12-15" << std::endl;
    EXPECT_EQ(under.str(), "ESPERA - espera la respuesta del servicio desde el 2026-12-15\n");
    ForgetSecrets();
}

// A line longer than the buffer holds goes out in pieces, each of whole
// characters: written a byte at a time, the piece cut at the bound never
// ends inside a UTF-8 sequence.
TEST(ScrubbingStreamBufTest, ALongLineIsCutBetweenCharacters) {
    std::ostringstream under;
    ScrubbingStreamBuf buffer(under.rdbuf());
    std::ostream screen(&buffer);
    std::string line;
    while (line.size() <= ScrubbingStreamBuf::kLongestHeld + 8) line += "\xC3\xB1"; // "ñ", its lead at even bytes
    std::copy(line.begin(), line.end(), std::ostreambuf_iterator<char>(screen));
    const std::string piece = under.str();
    ASSERT_FALSE(piece.empty());
    EXPECT_EQ(piece.size() % 2, 0u) << "cut inside a character";
    screen << std::flush;
    EXPECT_EQ(under.str(), line);
}

TEST(SecretScrubber, LongBase64RunsAreMaskedAcrossQuotedLines) {
    const std::string container = Base64Of(RandomBytes(300, 4));
    const std::string text = "Respuesta:\n" + Lines(container, 32, "> ") + "(fin)";
    EXPECT_EQ(MaskLongBase64Runs(text, 64), "Respuesta:\n> ***\n(fin)");
    EXPECT_EQ(MaskLongBase64Runs("corto QUJD fin", 64), "corto QUJD fin");
}

// RFC 4648 base32, upper or lower case, with or without its "=" padding.
std::string Base32Of(std::string_view bytes, bool lower, bool padded) {
    const char* abc = lower ? "abcdefghijklmnopqrstuvwxyz234567" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint64_t bits = 0;
    int held = 0;
    for (char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 5) out += abc[(bits >> (held -= 5)) & 31];
    }
    if (held > 0) out += abc[(bits << (5 - held)) & 31];
    while (padded && out.size() % 8) out += '=';
    return out;
}

// Adobe's ascii85 ("z" for four zero bytes), in its "<~" "~>" frame or bare.
std::string Ascii85Of(std::string_view bytes, bool framed) {
    std::string out = framed ? "<~" : "";
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const size_t n = std::min<size_t>(4, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        if (v == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char group[5];
        for (int k = 4; k >= 0; --k, v /= 85) group[k] = static_cast<char>('!' + v % 85);
        out.append(group, n + 1);
    }
    return out + (framed ? "~>" : "");
}

std::string Utf8Of(unsigned cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Each visible ASCII character as its full-width form (U+FF01-U+FF5E).
std::string FullWidth(std::string_view text) {
    std::string out;
    for (char c : text) out += c > ' ' && c < 0x7F ? Utf8Of(static_cast<unsigned char>(c) + 0xFEE0u) : std::string(1, c);
    return out;
}

// Letters and digits as mathematical bold ones (U+1D400, U+1D7CE), the rest as it is.
std::string MathematicalBold(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') out += Utf8Of(0x1D400u + static_cast<unsigned>(c - 'A'));
        else if (c >= 'a' && c <= 'z') out += Utf8Of(0x1D41Au + static_cast<unsigned>(c - 'a'));
        else if (c >= '0' && c <= '9') out += Utf8Of(0x1D7CEu + static_cast<unsigned>(c - '0'));
        else out += c;
    }
    return out;
}

// The secrets a run holds: the service token, the mail password (both long
// enough for the screen's backstop), the key's password and the key
// container's.
struct RunSecret {
    const char* name;
    std::string value;
    bool onScreenBackstop; // kScreenSecretShortest characters or more
};
const std::vector<RunSecret>& RunSecrets() {
    static const std::vector<RunSecret> secrets = {
        {"token", "T0k3n-de-servicio-9f8e7d6c5b4a", true},
        {"mail password", "correo-Pw-2026!xZ", true},
        {"key password", "Hb4t8#k-5qw29zd", false},
        {"container password", "12345678a", false},
    };
    return secrets;
}

// The forms a reader takes for the same letters or the same bytes: each
// base32 and ascii85 one with the secret's bytes at every place of a group
// in a longer run (the bytes before it are part of the run).
std::vector<ScrubForm> CheapForms() {
    std::vector<ScrubForm> forms = {
        {"full-width", [](const std::string& s) { return FullWidth(s); }},
        {"mathematical bold", [](const std::string& s) { return MathematicalBold(s); }},
        {"reversed", [](const std::string& s) { return std::string(s.rbegin(), s.rend()); }},
    };
    static const std::string kBefore = "Qz7#k";
    for (size_t at = 0; at < 5; ++at) {
        forms.push_back({"BASE32 after " + std::to_string(at), [at](const std::string& s) {
                             return Base32Of(kBefore.substr(0, at) + s, false, true);
                         }});
        forms.push_back({"base32 unpadded after " + std::to_string(at), [at](const std::string& s) {
                             return Base32Of(kBefore.substr(0, at) + s, true, false);
                         }});
    }
    for (size_t at = 0; at < 4; ++at)
        forms.push_back({"ascii85 after " + std::to_string(at), [at](const std::string& s) {
                             return Ascii85Of(kBefore.substr(0, at) + s, true);
                         }});
    // Without its frame, a run's last group would take the words after it:
    // the secret's bytes end a group.
    forms.push_back({"ascii85 unframed", [](const std::string& s) {
                         return Ascii85Of(kBefore.substr(0, (4 - s.size() % 4) % 4) + s, false);
                     }});
    return forms;
}

TEST(SecretScrubber, CheapReadingsAreMaskedByTheSeamAndTheScreen) {
    ForgetSecrets();
    for (const RunSecret& s : RunSecrets()) RegisterSecret(s.value);
    for (const RunSecret& s : RunSecrets())
        for (const ScrubForm& form : CheapForms()) {
            SCOPED_TRACE(std::string(s.name) + " / " + form.name);
            const std::string quoted = form.quote(s.value);
            const std::string text = kScrubBefore + quoted + kScrubAfter;
            ExpectQuoteMasked(OneLineFromAnotherSide(text).Shown(), quoted, s.value);
            if (!s.onScreenBackstop) continue;
            std::ostringstream under;
            ScrubbingStreamBuf buffer(under.rdbuf());
            std::ostream screen(&buffer);
            screen << text << '\n';
            const std::string shown = under.str();
            ASSERT_FALSE(shown.empty());
            ExpectQuoteMasked(shown.substr(0, shown.size() - 1), quoted, s.value);
        }
    ForgetSecrets();
}

// A line is cut before it is scrubbed, and read past the cut: a secret the
// cut falls inside of (as it stands or as its Base64) shows none of its
// part before the cut.
TEST(SecretScrubber, ASecretAcrossTheLinesCutIsMasked) {
    ForgetSecrets();
    const std::string password = "Hb4t8#k-5qw29zd";
    const std::string container = Base64Of(RandomBytes(1500, 31));
    RegisterSecret(password);
    RegisterSecret(container);
    struct Case {
        const char* what;
        std::string secret; // as quoted
        size_t before;      // characters of the line before it
    };
    const std::vector<Case> cases = {
        {"password, 5 before the cut", password, kForeignLineLimit - 5},
        {"password, 1 before the cut", password, kForeignLineLimit - 1},
        {"password as Base64, 7 before the cut", Base64Of(password), kForeignLineLimit - 7},
        {"password escaped, 8 before the cut", UrlLayers(password, 2), kForeignLineLimit - 8},
        {"container, 30 before the cut", container, kForeignLineLimit - 30},
        {"container, 3 before the cut", container, kForeignLineLimit - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string(c.before - 1, '.') + " " + c.secret + " y lo que sigue";
        const std::string shown = OneLineFromAnotherSide(text).Shown();
        EXPECT_EQ(shown.find(c.secret.substr(0, 3)), std::string::npos) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 3), "...");
        EXPECT_LE(Len(shown), static_cast<long>(kForeignLineLimit + 3));
    }
    ForgetSecrets();
}

// The seam's work follows the line it keeps, not the answer: a 10 MB answer
// gives the scrubber a few kilobytes to read, whatever it holds.
TEST(SecretScrubber, TheSeamReadsABoundedPartOfATenMegabyteAnswer) {
    ForgetSecrets();
    for (const RunSecret& s : RunSecrets()) RegisterSecret(s.value);
    RegisterSecret(Base64Of(RandomBytes(2600, 32)));
    std::string answer = "ERROR: " + Base64Of(RandomBytes(3000, 33)) + "\r\n";
    answer.resize(10u << 20, 'Q');
    const uint64_t before = SecretBytesSearched();
    const std::string shown = OneLineFromAnotherSide(answer).Shown();
    EXPECT_LE(SecretBytesSearched() - before, 64u * 1024u);
    EXPECT_EQ(shown.rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    ForgetSecrets();
}

double ThreadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A search is linear in the text whatever a secret repeats: a long secret of
// one repeated pair found in a text of the same pair takes a moment, where
// extending each of its pieces found anew took minutes. (The bound is CPU
// time, generous enough that no loaded machine reaches it.)
TEST(SecretScrubber, ASearchIsLinearWhateverTheSecretRepeats) {
    std::string secret;
    while (secret.size() < 100000) secret += "AB";
    SecretScrubber scrubber;
    scrubber.Add(secret);
    scrubber.Add("Hb4t8#k-5qw29zd");
    std::string text = "inicio " + secret + " fin ";
    for (int k = 0; k < 2000; ++k) text += "ABABABABAB ";
    const double before = ThreadCpuSeconds();
    const std::string shown = scrubber.Scrub(text);
    EXPECT_LT(ThreadCpuSeconds() - before, 10.0);
    EXPECT_EQ(shown, "inicio *** fin *** "); // blanks drop from a password's reading
}

} // namespace
} // namespace fiscora::test
