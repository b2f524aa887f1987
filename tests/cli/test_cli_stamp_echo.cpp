// A stamping service that fails quoting the request it was sent ("ERROR: "
// and the request, as it came or XML-escaped, URL-encoded, JSON-escaped or
// wrapped) never shows the service token: not in the document's row, the
// run's output or the activity log, on every version's road and for payment
// receipts; the document awaits the service's word as any lost answer does.
#include "tests/cli/CliFixture.h"

#include "tests/support/SecretLeaks.h"

#include <regex>

namespace fiscora::test {
namespace {

class StampEcho : public CliCommand {};

TEST_F(StampEcho, AServiceQuotingTheStampRequestNeverShowsTheToken) {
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
    const char* forms[] = {"raw", "xml", "url", "urllower", "json", "wrap60", "wrap76"};
    // The token's element with anything but the mask in it, once the quote's encoding is undone.
    const std::regex token("<Token>[^*<]");
    size_t next = 0;
    for (const Road& road : roads) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(road.version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(road.version));
        const std::string key = std::string(road.stamp).find("--type 31") != std::string::npos
                                    ? "FinancialOperationID=" + std::to_string(road.id) + " AND DocumentID = 0"
                                    : "DocumentID=" + std::to_string(road.id);
        // Each road the plain quote and two more forms: every form on some road.
        for (const char* form : {forms[0], forms[1 + next++ % 6], forms[1 + next++ % 6]}) {
            SCOPED_TRACE(std::string(road.what) + " quoted " + form);
            sim::SimFault echo;
            echo.kind = sim::FaultKind::Echo;
            echo.text = form;
            sim->Sim().SetFault("TIMBRAR", echo);
            EXPECT_EQ(Fiscora(road.stamp + " --ids " + std::to_string(road.id) + Service() + " --out " + out.string()), 1)
                << output;
            sim->Sim().ClearFaults();
            EXPECT_NE(output.find("Enviado al servicio sin respuesta (ERROR: "), std::string::npos) << output;
            const std::filesystem::path logFile = ResourcesDir() / "LogCFDI2.txt";
            const std::string log = std::filesystem::exists(logFile) ? ReadFileBytes(logFile.string()) : "";
            const std::string row = Str(engine->DLookup("CFDStatusError", "docDocumentCFD", key));
            for (const auto& [where, text] : {std::pair<const char*, std::string>{"the run's output", output},
                                              {"the activity log", log}, {"CFDStatusError", row}})
                EXPECT_FALSE(std::regex_search(ReadableOf(text), token)) << where << ": " << text.substr(0, 2000);
        }
    }
}

} // namespace
} // namespace fiscora::test
