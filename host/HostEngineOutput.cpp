#include "host/HostEngine.h"

#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fiscora {

namespace {

constexpr long kOutputError = vberr::ObjectErrorBase + 0x1301;

std::string ReadAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One UTF-8 text as Windows-1252 bytes ("?" for what the code page lacks).
std::string ToAnsi(const std::string& s) {
    static const struct { unsigned cp; unsigned char b; } kExtra[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned cp;
        int len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out += '?'; ++i; continue; }
        if (i + static_cast<std::size_t>(len) > s.size()) { out += '?'; break; }
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(len);
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) { out += static_cast<char>(cp); continue; }
        char b = '?';
        for (auto& e : kExtra)
            if (e.cp == cp) b = static_cast<char>(e.b);
        out += b;
    }
    return out;
}

// The visible text of an HTML page, one entry per line.
std::vector<std::string> HtmlLines(const std::string& html) {
    std::string text;
    bool inTag = false, skip = false;
    std::string tag;
    for (std::size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (inTag) {
            if (c == '>') {
                inTag = false;
                std::string t;
                for (char ch : tag) t += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string name = t.substr(0, t.find_first_of(" \t\r\n/", t[0] == '/' ? 1 : 0));
                if (name == "script" || name == "style") skip = true;
                if (name == "/script" || name == "/style") skip = false;
                if (name == "br" || name == "/p" || name == "/tr" || name == "/div" || name == "/h1" || name == "/h2" ||
                    name == "/h3" || name == "/li" || name == "/table")
                    text += '\n';
                else if (name == "/td" || name == "/th")
                    text += "  ";
                tag.clear();
            } else {
                tag += c;
            }
            continue;
        }
        if (c == '<') { inTag = true; continue; }
        if (skip) continue;
        if (c == '&') {
            std::size_t semi = html.find(';', i);
            if (semi != std::string::npos && semi - i <= 8) {
                std::string ent = html.substr(i + 1, semi - i - 1);
                std::string rep = ent == "amp" ? "&" : ent == "lt" ? "<" : ent == "gt" ? ">" : ent == "quot" ? "\""
                                : ent == "apos" ? "'" : ent == "nbsp" ? " " : "";
                if (!rep.empty()) { text += rep; i = semi; continue; }
            }
        }
        text += (c == '\r' || c == '\t') ? ' ' : c;
    }
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        std::string collapsed;
        bool space = false;
        for (char c : line) {
            if (c == ' ') { space = !collapsed.empty(); continue; }
            if (space) collapsed += ' ';
            space = false;
            collapsed += c;
        }
        if (!collapsed.empty()) lines.push_back(collapsed);
    }
    return lines;
}

std::string PdfEscape(const std::string& ansi) {
    std::string out;
    for (char c : ansi) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string B64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    std::string wrapped;
    for (std::size_t i = 0; i < out.size(); i += 76) wrapped += out.substr(i, 76) + "\r\n";
    return wrapped;
}

// A header value: plain ASCII as it stands, anything else as an encoded word.
std::string HeaderText(const std::string& s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') ascii = false;
    if (ascii) return s;
    std::string b = B64(s);
    std::string flat;
    for (char c : b)
        if (c != '\r' && c != '\n') flat += c;
    return "=?UTF-8?B?" + flat + "?=";
}

std::string NoNewlines(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

} // namespace

// ---- Progress windows ------------------------------------------------------------------------

void HostEngine::ShowFrmStatusActivity(const std::string& title, const std::string& caption, long max, bool) {
    progress_ = HostProgress{true, title, caption, max, 0, {}, 0};
}

void HostEngine::UpdateStatusActivity(const std::string& text, long value, bool& cancel) {
    progress_.text = text;
    progress_.position = value;
    ++progress_.updates;
    if (cancelRequested_) {
        cancel = true;
        cancelRequested_ = false;
    }
}

void HostEngine::CloseFrmStatusActivity() { progress_.visible = false; }

void HostEngine::ShowFrmStatusActivity2(const std::string& title, bool, const std::string& caption, long max, bool) {
    progress2_ = HostProgress{true, title, caption, max, 0, {}, 0};
}

void HostEngine::UpdateStatusActivity2(std::string& text, bool, Variant& position, bool& cancel) {
    progress2_.text = text;
    progress2_.position = position.IsEmpty() || position.IsNull() ? 0 : static_cast<long>(GetValue(position));
    ++progress2_.updates;
    if (cancelRequested_) {
        cancel = true;
        cancelRequested_ = false;
    }
}

void HostEngine::CloseFrmStatusActivity2() { progress2_.visible = false; }

// ---- PDF -----------------------------------------------------------------------------------------

std::string HostEngine::TextToPdf(const std::vector<std::string>& lines) {
    constexpr std::size_t kLinesPerPage = 60;
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < lines.size() || pages.empty(); i += kLinesPerPage) {
        std::string content = "BT /F1 9 Tf 11 TL 40 800 Td\n";
        for (std::size_t k = i; k < lines.size() && k < i + kLinesPerPage; ++k)
            content += "(" + PdfEscape(ToAnsi(lines[k])) + ") Tj T*\n";
        content += "ET\n";
        pages.push_back(content);
        if (lines.empty()) break;
    }
    std::vector<std::string> objects;
    std::size_t n = pages.size();
    // 1 catalog, 2 pages, 3 font, then a page and its content per page.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t p = 0; p < n; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t p = 0; p < n; ++p) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + 2 * p) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(pages[p].size()) + " >>\nstream\n" + pages[p] + "endstream");
    }
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
        pdf += buf;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool HostEngine::CreatePDF(const std::string& htmlPath, const std::string& pdfPath) {
    bool ok = false;
    std::string html = ReadAll(htmlPath, ok);
    if (!ok) return false;
    std::string pdf = TextToPdf(HtmlLines(html));
    // Written beside the target and renamed, so a failure leaves no half file.
    std::string tmp = pdfPath + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
        if (!out) {
            out.close();
            std::filesystem::remove(tmp);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, pdfPath, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

bool HostEngine::SDKCreatePDF(const std::string& htmlPath, const std::string& pdfPath, const std::string&) {
    return CreatePDF(htmlPath, pdfPath);
}

// ---- Mail ------------------------------------------------------------------------------------------

Variant HostEngine::GetEmailTemplateID(Variant& moduleId, Variant& customerId) {
    int32_t module = static_cast<int32_t>(GetValue(moduleId));
    int32_t customer = static_cast<int32_t>(GetValue(customerId));
    auto rs = data_->GetRecordset("SELECT EmailTemplateID FROM engEmailTemplate WHERE ModuleID = " +
                                  std::to_string(module) + " AND BusinessEntityID IN (" + std::to_string(customer) +
                                  ", 0) ORDER BY BusinessEntityID DESC, EmailTemplateID");
    if (rs->Eof()) return Variant(int32_t{0});
    return rs->Value(std::size_t{0});
}

std::shared_ptr<EmailTemplate> HostEngine::GetEmailTemplateParams(Variant& templateId) {
    int32_t id = static_cast<int32_t>(GetValue(templateId));
    if (id <= 0) return nullptr;
    auto rs = data_->GetRecordset("SELECT * FROM engEmailTemplate WHERE EmailTemplateID = " + std::to_string(id));
    if (rs->Eof()) return nullptr;
    auto t = std::make_shared<EmailTemplate>();
    t->MailSubject = Str(rs->Value("MailSubject"));
    t->MailBody = Str(rs->Value("MailBody"));
    t->MailCC = Str(rs->Value("MailCC"));
    t->MailBCC = Str(rs->Value("MailBCC"));
    Variant p = rs->Value("MailBodyPreview");
    t->MailBodyPreview = !p.IsNull() && CBool(p);
    return t;
}

std::string HostEngine::ReplaceReferenceDictionaryKeysWithValues(std::string& text, Variant& recordId) {
    int32_t id = static_cast<int32_t>(GetValue(recordId));
    auto rs = data_->GetRecordset("SELECT * FROM docDocument WHERE DocumentID = " + std::to_string(id));
    std::string out = text;
    if (rs->Eof()) return out;
    for (auto& f : rs->GetFields()->All()) {
        std::string key = "[" + f->Name() + "]";
        Variant v = f->Value();
        std::string value = v.IsDate() ? Format(v, "yyyy-mm-dd") : Str(v);
        for (std::size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + value.size()))
            out.replace(p, key.size(), value);
    }
    return out;
}

Variant HostEngine::SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant& cc,
                               Variant& bcc, Variant&, Variant& documentId, Variant&, Variant&, Variant&) {
    std::filesystem::path outbox = OutboxFolder();
    std::filesystem::create_directories(outbox);
    unsigned char rnd[6];
    RAND_bytes(rnd, sizeof rnd);
    char name[64];
    std::snprintf(name, sizeof name, "mail-%ld-%02x%02x%02x%02x%02x%02x.eml",
                  static_cast<long>(GetValue(documentId)), rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5]);
    std::string boundary = "=_fiscora_" + std::string(name).substr(5, 20);

    std::string msg;
    msg += "To: " + NoNewlines(Str(to)) + "\r\n";
    if (!Str(cc).empty()) msg += "Cc: " + NoNewlines(Str(cc)) + "\r\n";
    if (!Str(bcc).empty()) msg += "Bcc: " + NoNewlines(Str(bcc)) + "\r\n";
    msg += "Subject: " + HeaderText(NoNewlines(Str(subject))) + "\r\n";
    msg += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    msg += "--" + boundary + "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           B64(Str(body));
    std::string list = Str(attachments);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t semi = list.find(';', start);
        std::string path = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        start = semi == std::string::npos ? list.size() + 1 : semi + 1;
        if (path.empty()) continue;
        bool ok = false;
        std::string bytes = ReadAll(path, ok);
        if (!ok) RaiseError(kOutputError, "The attachment " + path + " cannot be read");
        std::string file = NoNewlines(std::filesystem::path(path).filename().string());
        msg += "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + file +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + file +
               "\"\r\n\r\n" + B64(bytes);
    }
    msg += "--" + boundary + "--\r\n";
    std::filesystem::path target = outbox / name;
    std::string tmp = target.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(msg.data(), static_cast<std::streamsize>(msg.size()));
        if (!out) {
            out.close();
            std::filesystem::remove(tmp);
            RaiseError(kOutputError, "The mail cannot be written to " + outbox.string());
        }
    }
    std::filesystem::rename(tmp, target);
    return Variant(true);
}

} // namespace fiscora
