/*
 * Keeps one text file per issuer, computer and day, to which request and answer texts are
 * appended. Open makes the day's file with its header, and the write methods only add to a file
 * that is already there, so a day without Open logs nothing. DayFile gives them all the same path,
 * and Purge reads the date back from the end of that name. These file operations swallow their
 * exceptions, so a caller is not told of a failed write.
 */
#include "core/stamp/StampingLog.h"

#include "core/common/RunSecrets.h"

#include "core/service/ServiceExchange.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace fiscora {

namespace {

constexpr std::string_view kLogParent = "C:\\Dravel\\VentaroSP\\bin\\Logs";

// A part of a file name: nothing that could lead out of the log folder.
bool AllDigits(const std::string& s) {
    // Purge hands its name parts to std::stoi only after this test, so a name such as
    // "notas-viejas.txt" cannot make the conversion throw.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

} // namespace

StampingLog::StampingLog(std::string issuerRfc) : issuerRfc_(std::move(issuerRfc)) {}

std::string StampingLog::ComputerName() {
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte still ends a name that was
    // cut. "caja-01.tienda.local" becomes "caja-01".
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
    std::string out;
    for (char c : std::string(buffer)) {
        if (c == '.') break;  // the host part only, as Windows names it
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    }
    return out.empty() ? std::string("localhost") : out;
}

std::string StampingLog::DayFile(DateValue day) const {
    // The date and ".txt" must stay last: Purge counts its positions from the end, whatever the
    // length of the RFC and the computer's name.
    return std::string(kStampingLogFolder) + "\\" + SafeFileName(issuerRfc_) + "_" + ComputerName() + "_" +
           FormatDate(day, "yyyyMMdd") + ".txt";
}

std::string StampingLog::Entry(const std::string& label, const std::string& text, DateValue now) {
    return label + " (" + FormatDate(now, "hh:nn:ss") + ") ---> " + text;
}

void StampingLog::Purge(DateValue today) const {
    try {
        const std::string folder(kStampingLogFolder);
        if (!FolderExists(folder)) return;
        const double todayDays = std::floor(today.days);
        for (const std::string& name : DirList(folder + "\\*")) {
            const size_t n = name.size();
            // "yyyyMMdd.txt" takes 12 characters: for "..._20240131.txt" the year starts at n -
            // 12, the month at n - 8 and the day at n - 6.
            if (n < 12) return;
            const std::string year = name.substr(n - 12, 4);
            const std::string month = name.substr(n - 8, 2);
            const std::string day = name.substr(n - 6, 2);
            if (!AllDigits(year) || !AllDigits(month) || !AllDigits(day)) return;
            const int y = std::stoi(year), m = std::stoi(month), d = std::stoi(day);
            if (m < 1 || m > 12 || d < 1 || d > 31) return;
            const DateValue fileDate = DateSerial(y, m, d);
            const DateParts check = SplitDate(fileDate);
            if (check.month != m || check.day != d) return;  // 31 February and the like
            // Whole days are compared: on 31 January the file of 1 January is 30 days old and
            // stays; on 1 February it is 31 days old and goes.
            if (todayDays - std::floor(fileDate.days) > 30) Kill(folder + "\\" + name);
        }
    } catch (...) {
        // The log never disturbs the exchange.
    }
}

void StampingLog::PurgeDaily(DateValue today) const {
    // Starts at -1 so that the first call on a thread purges; later calls with the same whole day
    // return at once.
    thread_local double purgedDay = -1;
    const double day = std::floor(today.days);
    if (day == purgedDay) return;
    Purge(today);
    purgedDay = day;
}

void StampingLog::Open(DateValue now) const {
    try {
        if (!FolderExists(kLogParent)) {
            EnsureFolder(kLogParent);
            MkDir(kStampingLogFolder);
        }
        const std::string path = DayFile(now);
        if (FileExists(path)) return;
        if (!FolderExists(kStampingLogFolder)) return;
        AppendAnsiLine(path, "LOG TIMBRADO: " + FormatDate(now, "dd/MM/yyyy"));
        AppendAnsiLine(path, "========================");
        AppendAnsiLine(path, "");
    } catch (...) {
    }
}

void StampingLog::Write(const std::string& text, DateValue now) const {
    try {
        const std::string path = DayFile(now);
        if (!FileExists(path)) return;
        AppendAnsiText(path, text + "\r\n\r\n");  // the text and an empty line, in one write
    } catch (...) {
    }
}

void StampingLog::WriteEntry(const std::string& label, std::string_view text, DateValue now) const {
    try {
        const std::string path = DayFile(now);
        if (!FileExists(path)) return;
        std::string entry;
        // The 24 extra bytes cover the 21 that are added around label and text: 2 + 8 for the time
        // + 7 + 4 for the line ends.
        entry.reserve(label.size() + text.size() + 24);
        entry += label;
        entry += " (";
        entry += FormatDate(now, "hh:nn:ss");
        entry += ") ---> ";
        AppendMaskedServiceText(entry, text);
        entry += "\r\n\r\n";
        // An ASCII text is its own ANSI form (a request or an answer nearly
        // always is: Base64 and plain values).
        if (IsAsciiText(entry))
            AppendFileBytes(path, entry);
        else
            AppendAnsiText(path, entry);
    } catch (...) {
    }
}

} // namespace fiscora
