#pragma once
// The daily stamping log: per issuer RFC, computer and day, the request and
// answer texts of every interactive stamping exchange, with their times, in
// "C:\Dravel\VentaroSP\bin\Logs\Timbrado\<RFC>_<computer>_<yyyyMMdd>.txt"
// (ANSI text, CR LF lines). Day files older than 30 days are deleted.
//
// Every CFDI version's document class keeps its log through this class; the
// version does not change the file or its form. Every operation fails
// silently: the log never stops or changes an exchange.
//
// Texts written here must not hold the service token: callers pass request
// texts through `MaskServiceToken` (core/service/ServiceExchange.h) first.
#include "platform/runtime/Variant.h"

#include <string>
#include <string_view>

namespace fiscora {

class StampingLog {
public:
    explicit StampingLog(std::string issuerRfc);

    // Deletes the day files whose name dates lie more than 30 days before
    // `today`. A file whose name does not end in a date and ".txt" stops the
    // purge at that file; a file that cannot be deleted stops it too.
    void Purge(DateValue today = Now()) const;
    // The purge as a stamping exchange runs it: at most once a day on each
    // thread, as the folder's old files do not change within a batch.
    void PurgeDaily(DateValue today = Now()) const;
    // Creates "C:\Dravel\VentaroSP\bin\Logs" and its "Timbrado" when the
    // former is missing, and today's file with its three header lines when it
    // does not exist yet.
    void Open(DateValue now = Now()) const;
    // Appends the text and an empty line to today's file when it exists.
    void Write(const std::string& text, DateValue now = Now()) const;

    // Write(Entry(label, MaskServiceToken(text), now), now), the entry built
    // once in its final form: an exchange logs each request and answer.
    void WriteEntry(const std::string& label, std::string_view text, DateValue now = Now()) const;

    // "REQUEST (hh:nn:ss) ---> text" / "RESPONSE (hh:nn:ss) ---> text".
    static std::string Entry(const std::string& label, const std::string& text, DateValue now = Now());

    // Today's file (a Windows path, mapped by the file functions).
    std::string DayFile(DateValue day) const;

    // The computer's name (as a file-name part: letters, digits, "-" and "_").
    static std::string ComputerName();

private:
    std::string issuerRfc_;
};

} // namespace fiscora
