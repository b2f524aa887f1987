// The callers of ForeignBytes::BytesToParse, the one reading that hands
// another side's bytes over: each hands them to a parser, a decoder or a
// classifier, or stores the stamped document once it is checked to be the
// document's own. A new caller (or one more call in a file) fails here until
// it is reviewed and added to the table below with what it does.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fiscora::test {
namespace {

struct Reader {
    const char* file;
    int calls;
    const char* does;
};

// Reviewed callers: the file, its calls, what it does with the bytes.
constexpr Reader kReviewed[] = {
    {"platform/xml/ForeignXml.cpp", 1, "parses an answer as XML; its fields are ForeignBytes again"},
    {"platform/runtime/UserInterface.cpp", 1, "strips a confirmation page's tags before its text passes the seam"},
    {"host/HostEngineWeb.cpp", 2, "reads the Date header's date"},
    {"host/HostEngineOutput.cpp", 1, "reads a login refusal's reply codes, never its text"},
    {"core/service/ServiceExchange.cpp", 3, "the stamp's own fields, its stamped document decoded, 'previamente' classified"},
    {"core/service/AdditionalResources.cpp", 1, "parses the date answer's JSON for its one date-time"},
    {"core/stamp/StampClaim.cpp", 1, "keeps a stamp answer whose record the database refused, to record it later"},
    {"core/output/DocumentFiles.cpp", 1, "decodes the stamped file, checked by the caller to be the document's own"},
    {"core/common/RemoteQuery.cpp", 1, "parses the remote query's rows into the recordset it answers"},
    {"cfdi_v40/clsDocument40_Output.cpp", 1, "decodes the stamped file, checked by the caller to be the document's own"},
    {"cfdi_v32/clsDocument_Remote.cpp", 2, "parses the QR service's answer; the QR's text drawn as the image"},
};

TEST(ForeignBytesReaders, EveryCallerOfTheNarrowReadingIsAReviewedOne) {
    std::map<std::string, int> found;
    for (const char* folder : {"cli", "entry", "platform", "core", "host", "sim", "model", "addenda", "cfdi_v40",
                               "cfdi_v33", "cfdi_v32"}) {
        const std::filesystem::path root = SourceDir() / folder;
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string name = std::filesystem::relative(entry.path(), SourceDir()).generic_string();
            if (name == "platform/runtime/ForeignBytes.h") continue;  // where it is defined
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                // Comments name it; they call nothing.
                const size_t comment = line.find("//");
                if (comment != std::string::npos) line.erase(comment);
                for (size_t at = line.find("BytesToParse("); at != std::string::npos;
                     at = line.find("BytesToParse(", at + 1))
                    ++found[name];
            }
        }
    }
    std::map<std::string, int> reviewed;
    for (const Reader& r : kReviewed) reviewed[r.file] = r.calls;
    for (const auto& [file, calls] : found) {
        const auto it = reviewed.find(file);
        if (it == reviewed.end())
            ADD_FAILURE() << file << " calls BytesToParse " << calls
                          << " time(s): review what it does with another side's bytes (a parser, a decoder, a "
                             "classifier, or the stamp checked to be the document's own) and add it to kReviewed";
        else if (it->second != calls)
            ADD_FAILURE() << file << " calls BytesToParse " << calls << " time(s), " << it->second
                          << " reviewed: review the new call(s) and set its count in kReviewed";
    }
    for (const auto& [file, calls] : reviewed)
        if (!found.count(file))
            ADD_FAILURE() << file << " no longer calls BytesToParse: take it out of kReviewed";
}

} // namespace
} // namespace fiscora::test
