// The "secrets" fault: a proxy that quotes the run's secrets raw in the
// fields of whatever answer it passes on, in its headers or in a redirect.
#include "sim/SimSecretsEcho.h"
#include "sim/Simulator.h"

#include "platform/runtime/Base64Codec.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using fiscora::sim::EchoSecrets;
using fiscora::sim::FaultKind;
using fiscora::sim::SimAnswer;
using fiscora::sim::SimFault;

// Builds the fault used by the cases below. The text holds three secrets, one a line; the first
// two contain &, < and >, so a test can see that they are escaped in XML and left raw in JSON,
// plain text and headers. The code is the comma-separated list of fields to touch; empty means the
// whole answer and its headers.
SimFault Echo(const std::string& fields) {
    SimFault f;
    f.kind = FaultKind::SecretsEcho;
    f.text = "Clave&1\nPfx<2>\nTOKEN3";
    f.code = fields;
    return f;
}

TEST(SimSecretsEcho, PutsTheSecretsIntoTheFieldsItNames) {
    struct Case {
        const char* what;
        std::string fields, body, expected;
    };
    const std::string refusal = fiscora::sim::Simulator::Refusal(4, "302", "Sello mal formado", "").body;
    const Case cases[] = {
        {"every leaf of an XML answer, an empty one included",
         "",
         "<R xmlns=\"u\"><StatusId>4</StatusId><StatusMessage>no</StatusMessage><ResponseValue/></R>",
         "<R xmlns=\"u\"><StatusId>4 Clave&amp;1 Pfx&lt;2&gt; TOKEN3</StatusId><StatusMessage>no Clave&amp;1 Pfx&lt;2&gt; "
         "TOKEN3</StatusMessage><ResponseValue>Clave&amp;1 Pfx&lt;2&gt; TOKEN3</ResponseValue></R>"},
        {"only the named fields", "StatusMessage",
         "<R><StatusId>4</StatusId><a:StatusMessage>no</a:StatusMessage></R>",
         "<R><StatusId>4</StatusId><a:StatusMessage>no Clave&amp;1 Pfx&lt;2&gt; TOKEN3</a:StatusMessage></R>"},
        {"JSON string values, not keys or numbers", "",
         "{\"ResultType\":\"FAIL\",\"Message\":\"x\",\"N\":3,\"L\":[]}",
         "{\"ResultType\":\"FAIL Clave&1 Pfx<2> TOKEN3\",\"Message\":\"x Clave&1 Pfx<2> TOKEN3\",\"N\":3,\"L\":[]}"},
        {"a plain answer", "", "ERROR: falla", "ERROR: falla Clave&1 Pfx<2> TOKEN3"},
        {"an empty answer", "", "", "Clave&1 Pfx<2> TOKEN3"},
        {"a plain answer when only XML fields are named", "StatusMessage", "ERROR: falla", "ERROR: falla"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimAnswer a;
        a.body = c.body;
        std::map<std::string, std::string> headers;
        // The answer and the header map are new in each case, so the header count below reflects
        // this call alone.
        EchoSecrets(Echo(c.fields), "http://127.0.0.1:1/", a, headers);
        EXPECT_EQ(a.body, c.expected);
        EXPECT_EQ(a.status, 200);
        // The header carries the secrets only when no field is named: the two cases that name
        // StatusMessage expect a count of 0.
        EXPECT_EQ(headers.count("X-Status-Message"), c.fields.empty() ? 1u : 0u);
    }
    // A refusal keeps its form: the message and the response value carry them.
    SimAnswer a;
    // This refusal has an empty response value, so the secrets stand there alone, while in the
    // message they follow the old text after a space.
    a.body = refusal;
    std::map<std::string, std::string> headers;
    EchoSecrets(Echo("StatusMessage,ResponseValue"), "http://127.0.0.1:1/", a, headers);
    EXPECT_NE(a.body.find("<StatusMessage>302 - Sello mal formado Clave&amp;1 Pfx&lt;2&gt; TOKEN3</StatusMessage>"),
              std::string::npos) << a.body;
    EXPECT_NE(a.body.find("<ResponseValue>Clave&amp;1 Pfx&lt;2&gt; TOKEN3</ResponseValue>"), std::string::npos);
}

TEST(SimSecretsEcho, ListEntriesHeadersAndARedirectCarryThemToo) {
    SimAnswer list;
    // The list is Base64 over entries joined by "|". The secrets must become further entries
    // inside the decoded text, which is then encoded again: A-1|B-2 grows to five entries, with &
    // and < unescaped.
    list.body = "<R><Cancellation_ListResult>" + fiscora::Base64Encode(std::string("A-1|B-2")) +
                "</Cancellation_ListResult></R>";
    std::map<std::string, std::string> headers;
    EchoSecrets(Echo(""), "http://127.0.0.1:1/", list, headers);
    EXPECT_EQ(list.body, "<R><Cancellation_ListResult>" +
                             fiscora::Base64Encode(std::string("A-1|B-2|Clave&1|Pfx<2>|TOKEN3")) +
                             "</Cancellation_ListResult></R>");
    EXPECT_EQ(headers["X-Status-Message"], "Clave&1 Pfx<2> TOKEN3");
    EXPECT_EQ(headers["Warning"], "199 - \"Clave&1 Pfx<2> TOKEN3\"");

    SimAnswer moved;
    moved.body = "<R/>";
    // The map still holds the headers of the list answer, so it is emptied before the next call.
    headers.clear();
    // Here "redirect" names no element of the body: it turns the answer into a 302 with an empty
    // body, and the secrets become path segments after the base address and "moved/".
    EchoSecrets(Echo("redirect"), "http://127.0.0.1:1/", moved, headers);
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.body, "");
    EXPECT_EQ(headers["Location"], "http://127.0.0.1:1/moved/Clave&1/Pfx<2>/TOKEN3");
}

} // namespace
