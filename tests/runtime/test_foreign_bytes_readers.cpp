// The callers of the two readings of ForeignBytes that hand another side's
// bytes over: BytesToParse hands them to a parser, a decoder or a
// classifier, or stores the stamped document once it is checked to be the
// document's own; BytesToSendOn sends a signed text or a key container on
// to the service as it came, never to a person. A new caller (or one more
// call in a file) fails here until it is reviewed and added to the table
// below with what it does.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace fiscora::test {
namespace {

struct Reader {
    const char* reading;
    const char* file;
    int calls;
    const char* does;
};

// Reviewed callers: the file, its calls, what it does with the bytes.
constexpr Reader kReviewed[] = {
    {"BytesToParse", "platform/xml/ForeignXml.cpp", 1, "parses an answer as XML; its fields are ForeignBytes again"},
    {"BytesToParse", "platform/runtime/UserInterface.cpp", 1, "strips a confirmation page's tags before its text passes the seam"},
    {"BytesToParse", "host/HostEngineWeb.cpp", 2, "reads the Date header's date"},
    {"BytesToParse", "host/HostEngineOutput.cpp", 1, "reads a login refusal's reply codes, never its text"},
    {"BytesToParse", "core/service/ServiceExchange.cpp", 3, "the stamp's own fields, its stamped document decoded, 'previamente' classified"},
    {"BytesToParse", "core/service/AdditionalResources.cpp", 1, "parses the date answer's JSON for its one date-time"},
    {"BytesToParse", "core/stamp/StampClaim.cpp", 1, "keeps a stamp answer whose record the database refused, to record it later"},
    {"BytesToParse", "core/output/DocumentFiles.cpp", 1, "decodes the stamped file, checked by the caller to be the document's own"},
    {"BytesToParse", "core/common/RemoteQuery.cpp", 1, "parses the remote query's rows into the recordset it answers"},
    {"BytesToParse", "cfdi_v40/clsDocument40_Output.cpp", 1, "decodes the stamped file, checked by the caller to be the document's own"},
    {"BytesToParse", "cfdi_v32/clsDocument_Remote.cpp", 2, "parses the QR service's answer; the QR's text drawn as the image"},
    {"BytesToParse", "host/HostAdditionalResources.cpp", 1,
     "the reference host's by-name call hands the answer back as a text; the component wraps it again"},
    {"BytesToParse", "entry/clsMain_CancelQuery.cpp", 1, "parses the authority's status answer"},
    {"BytesToParse", "core/cancel/CancellationStatus.h", 2, "parses a status answer; classifies an ERROR answer"},
    {"BytesToParse", "core/cancel/CancellationStatus.cpp", 5, "parses status answers and reads their status words"},
    {"BytesToParse", "core/cancel/PendingCancellations.cpp", 2, "parses the request list; decodes its entries"},
    {"BytesToParse", "core/cancel/CancellationExchange.cpp", 10,
     "parses the key and signing services' answers; masks key material before the seam"},
    {"BytesToParse", "core/cancel/CancellationRequest.h", 1, "parses the cancellation answer"},
    {"BytesToParse", "core/cancel/CancellationAnswers.h", 2, "parses the answer to a request and its status words"},
    {"BytesToSendOn", "core/cancel/CancellationExchange.cpp", 1, "sends the key container on to the signer"},
    {"BytesToSendOn", "core/cancel/CancellationRequest.h", 1, "sends the signed text on in the cancellation"},
    {"BytesToSendOn", "core/cancel/CancellationAnswers.h", 1, "sends the signed answer on to the service"},
    {"BytesToSendOn", "core/cancel/CancellationSigning.h", 1, "sends the signed text on in the next request"},
};

TEST(ForeignBytesReaders, EveryCallerOfTheNarrowReadingIsAReviewedOne) {
    // (reading, file) -> calls
    std::map<std::pair<std::string, std::string>, int> found;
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
                for (const std::string reading : {"BytesToParse", "BytesToSendOn"})
                    for (size_t at = line.find(reading + "("); at != std::string::npos;
                         at = line.find(reading + "(", at + 1))
                        ++found[{reading, name}];
            }
        }
    }
    std::map<std::pair<std::string, std::string>, int> reviewed;
    for (const Reader& r : kReviewed) reviewed[{r.reading, r.file}] = r.calls;
    for (const auto& [key, calls] : found) {
        const auto& [reading, file] = key;
        const auto it = reviewed.find(key);
        if (it == reviewed.end())
            ADD_FAILURE() << file << " calls " << reading << " " << calls
                          << " time(s): review what it does with another side's bytes (a parser, a decoder, a "
                             "classifier, or the stamp checked to be the document's own) and add it to kReviewed";
        else if (it->second != calls)
            ADD_FAILURE() << file << " calls " << reading << " " << calls << " time(s), " << it->second
                          << " reviewed: review the new call(s) and set its count in kReviewed";
    }
    for (const auto& [key, calls] : reviewed)
        if (!found.count(key))
            ADD_FAILURE() << key.second << " no longer calls " << key.first << ": take it out of kReviewed";
}

} // namespace
} // namespace fiscora::test
