// The remote query against a loopback HTTP server playing the maker's tools
// service, reached through the reference host's web transport.
#include "core/common/modMain.h"

#include "tests/core/CoreHostTest.h"

#include "core/common/modBase64.h"
#include "platform/runtime/Encoding.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace fiscora;
using fiscora::test::CoreHostTest;

namespace {

// The text becomes code-page bytes before Base64, so é is encoded from the single byte E9 and not
// from its two UTF-8 bytes.
std::string Base64OfAnsi(const std::string& utf8) { return EncodeBase64(Utf8ToWindows1252Bytes(utf8)); }

// The outer answer: an element whose text is the Base64 of the inner table.
std::string Answer(const std::string& innerXml, bool declaration = false) {
    return std::string(declaration ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>" : "") +
           "<string xmlns=\"http://schemas.microsoft.com/2003/10/Serialization/\">" + Base64OfAnsi(innerXml) +
           "</string>";
}

} // namespace

// Each test gets a real HTTP server on its own thread. Respond sets what it answers, and the
// handler keeps the pieces of the latest request for the test to inspect once the query has
// returned.
class RemoteQuery : public CoreHostTest {
protected:
    void SetUp() override {
        CoreHostTest::SetUp();
        server.Get(R"(/Pelmora\.Tools/QueryHelperService\.svc/Items/Query/([^/?]*))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       std::lock_guard lock(mutex);
                       databaseSegment = req.matches[1];
                       // The target keeps the percent-encoding as sent, whereas the path match and
                       // the parameter value arrive already decoded.
                       rawTarget = req.target;
                       sqlParam = req.get_param_value("sqlQuery");
                       res.set_content(answer, "application/xml");
                   });
        server.set_keep_alive_max_count(1);  // one exchange a connection: stopping waits for no idle one
        // Binding before the thread starts makes the system-chosen port known here, in time for
        // the base URL.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SetRemoteQueryBaseUrl("http://127.0.0.1:" + std::to_string(port) + "/Pelmora.Tools/");
    }
    void TearDown() override {
        // listen_after_bind returns only once the server is stopped, so joining first would wait
        // forever.
        server.stop();
        thread.join();
        // The base URL is set through a free function, not held by the fixture, so it is moved off
        // the port that has just closed.
        SetRemoteQueryBaseUrl("http://tools.fiscora.example/Pelmora.Tools/");
        CoreHostTest::TearDown();
    }
    void Respond(std::string text) {
        std::lock_guard lock(mutex);
        answer = std::move(text);
    }
    // The empty recordset is still a valid reference: it stands at its end and has a single field
    // named Nothing.
    static void ExpectNothing(const RecordsetRef& rs) {
        ASSERT_TRUE(rs);
        EXPECT_TRUE(rs->Eof());
        ASSERT_EQ(rs->GetFields()->Count(), 1);
        EXPECT_EQ(rs->GetFields()->Item(std::size_t{0})->Name(), "Nothing");
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards the answer and the three captured strings, which the server thread and the test
    // thread both touch.
    std::mutex mutex;
    std::string answer;
    std::string databaseSegment;
    std::string rawTarget;
    std::string sqlParam;
};

TEST_F(RemoteQuery, RowsBecomeATextRecordset) {
    Respond(Answer("<Table><Row><ID>1</ID><Name>Uno</Name></Row><Row><ID>2</ID><Name>Dos</Name></Row>"
                   "<Row><ID>3</ID><Name>Tr\xC3\xA9s</Name></Row></Table>"));
    RecordsetRef rs = QueryRemoteDatabase("CFD2", "SELECT ID, Name FROM Folios WHERE Serie = 'A'");
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->GetFields()->Count(), 2);
    EXPECT_EQ(rs->GetFields()->Item(std::size_t{0})->Name(), "ID");
    // ID holds digits yet is typed as text, which is why its value is compared with a string
    // below.
    EXPECT_EQ(rs->GetFields()->Item(std::size_t{1})->Type(), adtype::BSTR);
    EXPECT_EQ(rs->RecordCount(), 3);
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Value("ID"), Variant("1"));
    rs->MoveNext();
    rs->MoveNext();
    EXPECT_EQ(Str(rs->Value("Name")), "Tr\xC3\xA9s");

    // what reached the service: Base64 of the code-page bytes, percent-encoded
    std::lock_guard lock(mutex);
    const std::string sqlBase64 = Base64OfAnsi("SELECT ID, Name FROM Folios WHERE Serie = 'A'");
    // CFD2 is four bytes: CFD gives Q0ZE, and the leftover 2 gives Mg plus two padding signs.
    EXPECT_EQ(databaseSegment, "Q0ZEMg==");
    EXPECT_EQ(sqlParam, sqlBase64);
    EXPECT_EQ(rawTarget, "/Pelmora.Tools/QueryHelperService.svc/Items/Query/Q0ZEMg%3D%3D?sqlQuery=" + UrlEncode(sqlBase64));
    EXPECT_NE(rawTarget.find("%3D"), std::string::npos);
}

// The first row's element names fix the fields; the second row's X and Y values fill them in
// order, and their own names are ignored.
TEST_F(RemoteQuery, LaterRowsAreMatchedByPosition) {
    Respond(Answer("<T><R><ID>1</ID><Name>a</Name></R><R><X>2</X><Y>b</Y></R></T>"));
    RecordsetRef rs = QueryRemoteDatabase("CFD2", "q");
    ASSERT_EQ(rs->RecordCount(), 2);
    rs->MoveNext();
    EXPECT_EQ(Str(rs->Value("ID")), "2");
    EXPECT_EQ(Str(rs->Value("Name")), "b");
}

TEST_F(RemoteQuery, AnswersThatGiveTheEmptyRecordset) {
    const std::string cases[] = {
        Answer("<Table></Table>"),
        "",
        "not xml",
        "<string>%%%not base64%%%</string>",
        Answer("not xml inside"),
        Answer("<T><R><ID>1</ID><Name>a</Name></R><R><ID>2</ID></R></T>"),  // a shorter row
        Answer("<T><R></R></T>"),                                        // a row without columns
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        Respond(text);
        ExpectNothing(QueryRemoteDatabase("CFD2", "q"));
    }
    // A bad answer must also stay silent: no message box, just the empty recordset.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RemoteQuery, DeclarationBeforeTheAnswerIsSkipped) {
    Respond(Answer("<?xml version=\"1.0\"?><T><R><ID>9</ID></R></T>", true));
    RecordsetRef rs = QueryRemoteDatabase("CFD2", "q");
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(Str(rs->Value("ID")), "9");
}

TEST_F(RemoteQuery, CharactersOutsideTheCodePageTravelAsReplacement) {
    Respond(Answer("<T/>"));
    QueryRemoteDatabase("CFD2", "SELECT '\xC3\xB1\xE4\xB8\xAD'");  // ñ and a character the code page lacks
    std::lock_guard lock(mutex);
    // ñ travels as the code-page byte F1 and decodes back to ñ, while the Chinese character was
    // already sent as a question mark.
    EXPECT_EQ(DecodeBase64ToText(sqlParam), "SELECT '\xC3\xB1?'");
}

TEST_F(RemoteQuery, ServiceUnreachableOrNoEngine) {
    // Nothing is expected to listen on port 1, so the connection itself fails.
    SetRemoteQueryBaseUrl("http://127.0.0.1:1/Pelmora.Tools/");
    ExpectNothing(QueryRemoteDatabase("CFD2", "q"));
    Settings().gQuindleLib = nullptr;
    ExpectNothing(QueryRemoteDatabase("CFD2", "q"));
}
