#include "HostFixture.h"

#include "host/HostDocCalc.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/UserInterface.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <thread>

using namespace fiscora;
using namespace fiscora::test;

namespace {

// A loopback service: echoes what it gets and hands out tokens.
class LoopbackService {
public:
    explicit LoopbackService(const std::string& host = "127.0.0.1") : host(host) {
        server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // A service that points elsewhere: `to` (another host or port) with `status`.
        server.Post("/moved", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("status"));
            res.set_header("Location", req.get_param_value("to"));
        });
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hola", "text/plain"); });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("SOAPAction") + "|" + req.body,
                            "text/plain");
        });
        server.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("ERROR: interno", "text/plain");
        });
        server.Get("/token", [this](const httplib::Request& req, httplib::Response& res) {
            ++tokenRequests;
            const std::string rfc = req.get_param_value("rfc");
            if (rfc == "PAGE") res.set_content("<html><body>" + std::string(1 << 20, 'x') + "</body></html>", "text/html");
            else if (rfc == "ERROR") res.set_content("ERROR: el RFC no est\xC3\xA1 registrado", "text/plain");
            else res.set_content("TOKEN-" + rfc, "text/plain");
        });
        server.set_keep_alive_max_count(1);  // one exchange a connection: stopping waits for no idle one
        port = server.bind_to_any_port(host);
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackService() {
        server.stop();
        thread.join();
    }
    std::string Url(const std::string& path) const { return "http://" + host + ":" + std::to_string(port) + path; }

    std::string host;
    std::atomic<int> requests{0};
    httplib::Server server;
    int port = 0;
    std::thread thread;
    int tokenRequests = 0;
};

} // namespace

TEST_F(DemoHostTest, WebRequestsGetPostAndSoap) {
    LoopbackService svc;
    EXPECT_EQ(engine->GetWSResponse(svc.Url("/hello")), "hola");
    EXPECT_EQ(engine->GetWebContent(svc.Url("/hello")), "hola");
    std::string body = "<StampDocumentRequest/>";
    EXPECT_EQ(engine->GetWSResponse(svc.Url("/echo"), body, "application/xml"), "application/xml||<StampDocumentRequest/>");
    std::string soap = "<soap:Envelope/>";
    EXPECT_EQ(engine->GetWSResponse(svc.Url("/echo"), soap, "text/xml; charset=utf-8", "http://tempuri.org/IConsultaCFDIService/Consulta"),
              "text/xml; charset=utf-8|\"http://tempuri.org/IConsultaCFDIService/Consulta\"|<soap:Envelope/>");
    try {
        engine->GetWSResponse(svc.Url("/fail?token=secret"));
        FAIL();
    } catch (const ComError& e) {
        EXPECT_NE(e.Description().find("HTTP 500"), std::string::npos);
        EXPECT_EQ(e.Description().find("secret"), std::string::npos);
    }
    EXPECT_THROW(engine->GetWSResponse("http://127.0.0.1:1/"), ComError);
}

// A service that answers with a redirect to another host or port is not
// followed: nothing (the body holds a key and its password) reaches where it
// pointed, and the failure names that place without its query.
TEST_F(DemoHostTest, ARedirectIsNeverFollowedAndIsToldWithWhereItPointed) {
    LoopbackService svc;
    LoopbackService otherHost("127.0.0.2"), otherPort;
    struct Case {
        int status;
        std::string to;
    } cases[] = {{307, otherHost.Url("/echo?token=abc")}, {308, otherPort.Url("/echo")},
                 {302, otherHost.Url("/echo")}, {301, otherPort.Url("/echo?token=abc")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " to " + c.to);
        std::string body = "<KeyFile><File>MIIFDjBABgkqhkiG9w0BBQ0wMzAbBgkqhkiG9w0BBQwwDgQI</File><Password>MTIzNDU2Nzhh</Password></KeyFile>";
        const std::string url = svc.Url("/moved?status=" + std::to_string(c.status) + "&to=" +
                                        httplib::detail::encode_query_param(c.to));
        try {
            engine->GetWSResponse(url, body, "text/xml");
            ADD_FAILURE() << "a redirect was taken as an answer";
        } catch (const ComError& e) {
            const std::string said = e.Description();
            EXPECT_NE(said.find("HTTP " + std::to_string(c.status)), std::string::npos) << said;
            EXPECT_NE(said.find(c.to.substr(0, c.to.find('?'))), std::string::npos) << said;
            EXPECT_EQ(said.find("token=abc"), std::string::npos) << said;
        }
    }
    EXPECT_EQ(otherHost.requests.load(), 0);
    EXPECT_EQ(otherPort.requests.load(), 0);

    // The address it pointed to is the service's: the run's secrets in it
    // are masked, its controls shown, whatever the path spells.
    RegisterSecret("ClaveCsd-12345678a");
    std::string body = "<x/>";
    const std::string pointed = otherHost.Url("/moved/ClaveCsd-12345678a/%1B[2J/") + "\xE2\x80\xAE" + "fin";
    try {
        engine->GetWSResponse(svc.Url("/moved?status=302&to=" + httplib::detail::encode_query_param(pointed)), body,
                              "text/xml");
        ADD_FAILURE() << "a redirect was taken as an answer";
    } catch (const ComError& e) {
        const std::string said = e.Description();
        EXPECT_NE(said.find(otherHost.Url("/moved/")), std::string::npos) << said;
        EXPECT_EQ(said.find("ClaveCsd-12345678a"), std::string::npos) << said;
        EXPECT_EQ(said.find("\xE2\x80\xAE"), std::string::npos) << said;
    }
    ForgetSecrets();
}

// A request with a body never goes on a kept-alive connection that has been
// idle long enough for the service to close it: the service may close it
// just as the request goes out, and that request (never read there, and
// never sent again: it may have been carried out) ends as a failure. A
// request without a body may go on it. Each connection is told apart by the
// client's port as the service sees it.
TEST_F(DemoHostTest, ABodyNeverGoesOnAConnectionIdleLongerThanTheServiceMayKeepIt) {
    httplib::Server server;
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> seen;  // the method and the client's port of each request
    const auto note = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(req.method, req.remote_port);
        res.set_content("ok", "text/plain");
    };
    server.Get("/a", note);
    server.Post("/a", note);
    server.set_keep_alive_timeout(30);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/a";
    // Idle longer than a body may wait on a kept connection (half a second):
    // a slower machine only makes it idle longer.
    const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };

    HostEngine::CloseThreadConnections();
    EXPECT_EQ(engine->GetWSResponse(url), "ok");
    idle();
    EXPECT_EQ(engine->GetWSResponse(url), "ok");  // a request without a body takes the kept connection
    idle();
    std::string body = "<Solicitud/>";
    EXPECT_EQ(engine->GetWSResponse(url, body, "text/xml"), "ok");
    idle();
    // An answer from another service says nothing of this connection's idle time.
    LoopbackService other;
    EXPECT_EQ(engine->GetWSResponse(other.Url("/hello")), "hola");
    EXPECT_EQ(engine->GetWSResponse(url, body, "text/xml"), "ok");
    server.stop();
    thread.join();
    HostEngine::CloseThreadConnections();

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].second, seen[0].second) << "the connection is kept alive between requests";
    EXPECT_NE(seen[2].second, seen[1].second) << "a body went on a connection idle for 700 ms";
    EXPECT_NE(seen[3].second, seen[2].second) << "a body went on a connection idle for 700 ms";
}

TEST_F(DemoHostTest, ClosingTheThreadsConnectionsAfterItsOwnCleanUpIsHarmless) {
    // A thread-local object made before the first request is destroyed after
    // the client's own clean-up, as a static object that closes the
    // connections at process exit is: closing then must do nothing.
    LoopbackService svc;
    HostOptions o;
    o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
    std::string answer;
    std::thread worker([&] {
        struct CloseAtThreadEnd {
            ~CloseAtThreadEnd() { HostEngine::CloseThreadConnections(); }
        };
        static thread_local CloseAtThreadEnd closer;
        (void)closer;
        auto own = HostEngine::Open(o);
        answer = own->GetWSResponse(svc.Url("/hello"));
        HostEngine::CloseThreadConnections();  // and a request after a close opens a new client
        answer += own->GetWSResponse(svc.Url("/hello"));
    });
    worker.join();
    EXPECT_EQ(answer, "holahola");
}

TEST_F(DemoHostTest, TokenIsObtainedWhileTheComponentYields) {
    LoopbackService svc;
    engine->SaveDefaultValue("UrlTokenService", Variant(svc.Url("/token")));
    engine->InstallYieldHook();
    // What the component does: write the RFC, empty the token, yield until it comes.
    engine->SetVentaroDLL_TokenRFC("EKU9003173C9");
    engine->SetVentaroDLL_Token("");
    int rounds = 0;
    while (engine->VentaroDLL_Token().empty() && rounds < 100000) {
        DoEvents();
        ++rounds;
    }
    EXPECT_EQ(engine->VentaroDLL_Token(), "TOKEN-EKU9003173C9");
    EXPECT_EQ(svc.tokenRequests, 1);
    // A held token is not asked for again.
    DoEvents();
    EXPECT_EQ(svc.tokenRequests, 1);
    // An RFC with "&" and "Ñ" reaches the service whole.
    engine->SetVentaroDLL_TokenRFC("A&Ñ010101AAA");
    engine->SetVentaroDLL_Token("");
    DoEvents();
    EXPECT_EQ(engine->VentaroDLL_Token(), "TOKEN-A&Ñ010101AAA");
    // A page or a refusal is no token: none is taken, nothing registered.
    for (const char* answerOf : {"PAGE", "ERROR"}) {
        SCOPED_TRACE(answerOf);
        engine->SetVentaroDLL_TokenRFC(answerOf);
        engine->SetVentaroDLL_Token("");
        DoEvents();
        EXPECT_EQ(engine->VentaroDLL_Token(), "");
        EXPECT_EQ(ScrubSecrets("el RFC no est\xC3\xA1 registrado"), "el RFC no est\xC3\xA1 registrado");
    }
    CurrentUI().SetDoEventsHook(nullptr);
}

TEST_F(DemoHostTest, FailingTokenServiceIsAskedAtMostOnceASecond) {
    engine->SaveDefaultValue("UrlTokenService", Variant("http://127.0.0.1:1/token"));
    engine->SetVentaroDLL_TokenRFC("EKU9003173C9");
    engine->SetVentaroDLL_Token("");
    for (int i = 0; i < 1000; ++i) engine->YieldToHost();
    EXPECT_TRUE(engine->VentaroDLL_Token().empty());
}

TEST_F(DemoHostTest, CalculationPricesLinesTaxesAndTotals) {
    auto ctx = engine->CreateDocContext();
    EXPECT_THROW(ctx->NewCalculator(), ComError);
    ctx->SetEngine(engine);
    ctx->SetSwitch(true);
    auto calc = ctx->NewCalculator();
    calc->SetBusinessEntityID(2);
    calc->SetDiscountGlobalPerc(0.05);  // a fraction, as the host stores it
    calc->SetCurrencyID(3);  // the peso
    calc->Load("4.0", 1, CLng(dl->DLookup("DocumentID", "docDocument", "Folio = '1001'")));
    EXPECT_EQ(calc->CurrencyDecimals(), 2);
    EXPECT_EQ(calc->Items()->Count(), 0);

    auto a = calc->Items()->Add("ID1");
    a->Set("Quantity", Variant(3.0));
    a->Set("UnitPrice", Variant(100.0));
    a->Set("TaxTypeID", Variant(int32_t{3}));           // IVA 16 %
    a->Set("ApplyGlobalDiscount", Variant(true));       // 5 % off
    auto b = calc->Items()->Add("ID2");
    b->Set("Quantity", Variant(1.0));
    b->Set("UnitPrice", Variant(1000.0));
    b->TaxLines()->Add("T1")->Set("TaxItemID", Variant(int32_t{1}));
    b->TaxLines()->Add("T2")->Set("TaxItemID", Variant(int32_t{5}));  // ISR withheld 10 %
    EXPECT_THROW(calc->Items()->Add("ID1"), ComError);
    EXPECT_FALSE(calc->Items()->Item("ID9"));
    EXPECT_EQ(calc->Items()->Item("id2"), b);
    auto ish = calc->LocalTaxes()->Add("L1");
    ish->Set("TaxName", Variant("ISH"));
    ish->Set("TaxPerc", Variant(3.0));

    calc->Calculate(true);  // without local taxes
    EXPECT_DOUBLE_EQ(a->Amount, 300.0);
    EXPECT_DOUBLE_EQ(a->DiscountAmount, 15.0);
    EXPECT_NEAR(a->DiscountRate, 5.0, 1e-9);  // the rate comes back per cent
    EXPECT_DOUBLE_EQ(a->TransferredTaxes->TotalAmount(), 45.6);
    EXPECT_DOUBLE_EQ(b->WithheldTaxes->TotalAmount(), 100.0);
    EXPECT_DOUBLE_EQ(calc->SubTotal(), 1300.0);
    EXPECT_DOUBLE_EQ(calc->Discount(), 15.0);
    ASSERT_EQ(calc->TransferredTaxes()->Count(), 1);
    auto iva = calc->TransferredTaxes()->Item(Variant(int32_t{1}));
    EXPECT_EQ(iva->Impuesto(), "002");
    EXPECT_DOUBLE_EQ(iva->Base(), 1285.0);
    EXPECT_DOUBLE_EQ(iva->Importe(), 205.6);
    EXPECT_EQ(iva->RegionalTaxID(), 0);
    // A tax is filed under its kind, factor and rate (a 3.2 layout names it so).
    EXPECT_EQ(iva->Key(), "002|Tasa|0.160000");
    EXPECT_EQ(b->WithheldTaxes->Item(Variant(int32_t{1}))->Key(), "001|Tasa|0.100000");
    EXPECT_DOUBLE_EQ(calc->Total(), 1285.0 + 205.6 - 100.0);

    calc->Calculate(false);  // with the local tax
    EXPECT_EQ(calc->TransferredTaxes()->Count(), 2);
    EXPECT_DOUBLE_EQ(calc->TransferredTaxes()->LocalTotal(), 38.55);
    EXPECT_EQ(calc->TransferredTaxes()->Item(Variant(int32_t{2}))->Key(), "LISH|Tasa|0.030000");
    EXPECT_DOUBLE_EQ(calc->Total(), 1285.0 + 205.6 - 100.0 + 38.55);
}

TEST_F(DemoHostTest, CalculationUnitCoefficientFromConversions) {
    auto ctx = engine->CreateDocContext();
    ctx->SetEngine(engine);
    auto calc = ctx->NewCalculator();
    calc->Load("3.3", 1, 1);
    auto item = calc->Items()->Add("ID1");
    EXPECT_DOUBLE_EQ(item->DefaultCoefUnit(), 1.0);
    item->Set("ProductID", Variant(int32_t{3}));
    item->Set("Unit", Variant("Caja"));
    EXPECT_DOUBLE_EQ(item->DefaultCoefUnit(), 1.0);  // the product's fiscal unit is XBX: no conversion row
    dl->ExecuteNonQuery("UPDATE orgProduct SET UnitFiscal = 'Pieza' WHERE ProductID = 3");
    EXPECT_DOUBLE_EQ(item->DefaultCoefUnit(), 12.0);
}

// A load's calculators share the tax types read by their context; another
// context (the next load) reads the catalogue as it stands then.
TEST_F(DemoHostTest, CalculationReadsTaxTypesOncePerContext) {
    auto ivaOf = [&](IDocContext& ctx) {
        auto calc = ctx.NewCalculator();
        calc->Load("4.0", 1, 1);
        auto line = calc->Items()->Add("ID1");
        line->Set("Quantity", Variant(1.0));
        line->Set("UnitPrice", Variant(100.0));
        line->Set("TaxTypeID", Variant(int32_t{3}));  // IVA 16 %
        calc->Calculate(true);
        return line->TransferredTaxes->TotalAmount();
    };
    auto load = engine->CreateDocContext();
    load->SetEngine(engine);
    EXPECT_DOUBLE_EQ(ivaOf(*load), 16.0);
    dl->ExecuteNonQuery("UPDATE engTaxItem SET TaxPerc = 8 WHERE TaxItemID IN "
                        "(SELECT TaxItemID FROM engTaxTypeItem WHERE TaxTypeID = 3)");
    EXPECT_DOUBLE_EQ(ivaOf(*load), 16.0);
    auto next = engine->CreateDocContext();
    next->SetEngine(engine);
    EXPECT_DOUBLE_EQ(ivaOf(*next), 8.0);
}

TEST_F(DemoHostTest, CalculationTakesEveryItemOfATaxType) {
    auto ctx = engine->CreateDocContext();
    ctx->SetEngine(engine);
    auto calc = ctx->NewCalculator();
    calc->Load("4.0", 1, 1);
    auto fees = calc->Items()->Add("ID1");  // IVA 16 % with ISR and IVA withheld
    fees->Set("Quantity", Variant(1.0));
    fees->Set("UnitPrice", Variant(1000.0));
    fees->Set("TaxTypeID", Variant(int32_t{4}));
    auto snack = calc->Items()->Add("ID2");  // IEPS 8 %, then IVA 16 % on the amount with IEPS
    snack->Set("Quantity", Variant(1.0));
    snack->Set("UnitPrice", Variant(100.0));
    snack->Set("TaxTypeID", Variant(int32_t{5}));
    calc->Calculate(true);
    EXPECT_DOUBLE_EQ(fees->TransferredTaxes->TotalAmount(), 160.0);
    EXPECT_DOUBLE_EQ(fees->WithheldTaxes->TotalAmount(), 100.0 + 106.67);
    EXPECT_DOUBLE_EQ(snack->TransferredTaxes->TotalAmount(), 8.0 + 17.28);
    EXPECT_EQ(CLng(snack->TransferredTaxes->Item(Variant(int32_t{1}))->Value("TaxItemID")), 7);
    EXPECT_DOUBLE_EQ(calc->Total(), 1100.0 + 160.0 + 25.28 - 206.67);
}
