// A stamping service that fails quoting the request it was sent ("ERROR: "
// and the request, as it came or XML-escaped, URL-encoded, JSON-escaped or
// wrapped) never shows the service token: not in the document's row, the
// run's output or the activity log, on every version's road and for payment
// receipts; the document awaits the service's word as any lost answer does.
#include "tests/cli/CliFixture.h"

#include "sim/SimEchoForms.h"
#include "tests/support/SecretLeaks.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace fiscora::test {
namespace {

// Whether a text holds the token's element with anything but the mask in
// it (a plain search: the logs grow long over a test's runs).
bool HoldsUnmaskedToken(const std::string& text) {
    for (size_t at = text.find("<Token>"); at != std::string::npos; at = text.find("<Token>", at + 1)) {
        const size_t next = at + 7;
        if (next < text.size() && text[next] != '*' && text[next] != '<') return true;
    }
    return false;
}

class StampEcho : public CliCommand {
protected:
    // The stamping logs the run's data folder holds ("data" beside the
    // component), each file's size; and what they gained since `before`.
    std::map<std::filesystem::path, std::uintmax_t> StampingLogSizes() const {
        std::map<std::filesystem::path, std::uintmax_t> sizes;
        for (const auto& root : {ResourcesDir() / "data", ResourcesDir().parent_path() / "data"}) {
            const std::filesystem::path folder = root / "bin" / "Logs" / "Timbrado";
            if (!std::filesystem::exists(folder)) continue;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (e.is_regular_file()) sizes[e.path()] = e.file_size();
        }
        return sizes;
    }
    std::string StampingLogSince(const std::map<std::filesystem::path, std::uintmax_t>& before) const {
        std::string gained;
        // Only what each file gained is read: the logs grow long over a test's runs.
        for (const auto& [file, size] : StampingLogSizes()) {
            const auto was = before.find(file);
            const std::uintmax_t from = was == before.end() ? 0 : std::min(was->second, size);
            std::ifstream in(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(from));
            std::string tail(static_cast<size_t>(size - from), '\0');
            in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
            tail.resize(static_cast<size_t>(in.gcount()));
            gained += tail;
        }
        return gained;
    }
    // A stamping service quoting its request in each of `forms` (two more
    // per road after the plain quote, so every form meets some road) leaves
    // no token in the output, the activity log, the stamping log or the row.
    void EchoesLeaveNoToken(const std::vector<const char*>& forms);
};

void StampEcho::EchoesLeaveNoToken(const std::vector<const char*>& formList) {
    struct Road {
        const char* what;
        const char* version;  // the host's "CFDIAnexo20" while it is stamped
        std::string stamp;
        int32_t id;
    };
    const Road roads[] = {
        {"4.0 invoice", "4.0", "stamp", Id("A", "1002")},
        {"3.3 invoice", "3.3", "stamp", Id("B", "2001")},
        {"3.2 invoice", "4.0", "stamp --cfdi 3.2", Id("B", "2003")},
        {"payment receipt", "4.0", "stamp --type 31", 6801},
    };
    const std::vector<const char*>& forms = formList;
    const size_t others = forms.size() - 1;
    size_t next = 0;
    bool sawStampingLog = false;
    for (const Road& road : roads) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(road.version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(road.version));
        const std::string key = std::string(road.stamp).find("--type 31") != std::string::npos
                                    ? "FinancialOperationID=" + std::to_string(road.id) + " AND DocumentID = 0"
                                    : "DocumentID=" + std::to_string(road.id);
        // Each road the plain quote and two more forms: every form on some road.
        std::vector<const char*> roadForms{forms[0]};
        for (size_t k = 0; k < (others + 3) / 4; ++k) roadForms.push_back(forms[1 + next++ % others]);
        for (const char* form : roadForms) {
            SCOPED_TRACE(std::string(road.what) + " quoted " + form);
            sim::SimFault echo;
            echo.kind = sim::FaultKind::Echo;
            echo.text = form;
            sim->Sim().SetFault("TIMBRAR", echo);
            const auto logSizes = StampingLogSizes();
            EXPECT_EQ(Fiscora(road.stamp + " --ids " + std::to_string(road.id) + Service() + " --out " + out.string()), 1)
                << output;
            sim->Sim().ClearFaults();
            EXPECT_NE(output.find("Enviado al servicio sin respuesta (ERROR: "), std::string::npos) << output;
            const std::filesystem::path logFile = ResourcesDir() / "LogCFDI2.txt";
            const std::string log = std::filesystem::exists(logFile) ? ReadFileBytes(logFile.string()) : "";
            const std::string row = Str(engine->DLookup("CFDStatusError", "docDocumentCFD", key));
            const std::string stampingLog = StampingLogSince(logSizes);
            sawStampingLog = sawStampingLog || stampingLog.find("RESPONSE") != std::string::npos;
            // Read as a person could: every encoding and cut of the quote undone.
            for (const auto& [where, text] : {std::pair<const char*, std::string>{"the run's output", output},
                                              {"the activity log", log}, {"the stamping log", stampingLog},
                                              {"CFDStatusError", row}})
                for (const std::string& view : DeepReadableViews(text))
                    EXPECT_FALSE(HoldsUnmaskedToken(view)) << where << ": " << text.substr(0, 2000);
        }
    }
    EXPECT_TRUE(sawStampingLog) << "the stamping log was read";
}

TEST_F(StampEcho, AServiceQuotingTheStampRequestNeverShowsTheToken) {
    EchoesLeaveNoToken({"raw", "xml", "url", "urllower", "json", "wrap60", "wrap76"});
}

// The same with the quote cut by separators or encoded byte by byte
// (sim::kCutEchoForms).
TEST_F(StampEcho, AServiceQuotingTheStampRequestInACutFormNeverShowsTheToken) {
    std::vector<const char*> forms{"raw"};
    forms.insert(forms.end(), std::begin(sim::kCutEchoForms), std::end(sim::kCutEchoForms));
    EchoesLeaveNoToken(forms);
}

// A series holding a clear-screen sequence, an OSC 8 link, a bell and a CR,
// and a stamp answer holding the same: nothing of them reaches standard
// output or error raw (no ESC, no BEL, no CR but a line's end); both are
// shown as visible escapes.
TEST_F(StampEcho, ControlSequencesOfASeriesOrAnAnswerNeverReachTheScreen) {
    const std::string hostile = "\x1b[2J\x1b]8;;http://127.0.0.1/x\x07liga\x1b]8;;\x07\rTIMBRADO OK";
    const int32_t series = Id("A", "1001"), answered = Id("A", "1002");
    engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string("4.0")));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant(std::string("4.0")));
    Sql("UPDATE docDocument SET FolioPrefix = 'A" + hostile + "' WHERE DocumentID = " + std::to_string(series));
    sim::SimFault fault;
    fault.kind = sim::FaultKind::ErrorText;
    fault.text = hostile;
    sim->Sim().SetFault("TIMBRAR", fault);
    Fiscora("stamp --ids " + std::to_string(series) + "," + std::to_string(answered) + Service() + " --out " +
            out.string());
    sim->Sim().ClearFaults();
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(output.find('\x07'), std::string::npos) << output;
    for (size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1))
        EXPECT_EQ(output.compare(at, 2, "\r\n"), 0) << output;
    EXPECT_NE(output.find("\\x1B[2J"), std::string::npos) << output;
}

} // namespace
} // namespace fiscora::test
