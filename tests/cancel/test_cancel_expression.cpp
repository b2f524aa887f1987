// The printed expression of a CFDI (the cancellation's parameters and the
// status query) and the authority's SOAP status service that reads it.
#include "core/cancel/KeyContainerHold.h"
#include "core/cancel/StampedCfdi.h"
#include "tests/cancel/CancelFixture.h"

#include "platform/runtime/Encoding.h"

#include <httplib.h>

namespace fiscora::test {

// Pins the exact text of the expression, character for character, because the receiving side
// matches on it. RFCs come out in upper case and escaped as XML, with a letter outside ASCII
// written as a decimal reference (Ñ becomes &#209;). The UUID is escaped too, as the "a&b<c" row
// shows.
TEST(PrintedExpression, AuthoritysFormForTotalsAndRfcs) {
    struct Row {
        std::string re, rr;
        double total;
        std::string uuid, expected;
    };
    const std::string u = "5FB2822E-396D-4725-8521-CDC4BDD20CCF";
    // The totals cover the number format: at least two decimals and at most six, rounded. So 5
    // gives 5.00, 12.5 gives 12.50, 0.125 keeps its third decimal and 0.1234567 gives 0.123457.
    // The "\xC3\x91" literals are closed before the "A" that follows, since "A" is a hex digit and
    // would be taken into the escape.
    const std::vector<Row> rows = {
        {"EKU9003173C9", "MCI7306249Y1", 5, u,
         "<expresionImpresa><re>EKU9003173C9</re><rr>MCI7306249Y1</rr><tt>5.00</tt><id>" + u + "</id></expresionImpresa>"},
        {"eku9003173c9", "xaxx010101000", 12.5, u,
         "<expresionImpresa><re>EKU9003173C9</re><rr>XAXX010101000</rr><tt>12.50</tt><id>" + u + "</id></expresionImpresa>"},
        {"A&B010101AB1", "\xC3\x91" "A\xC3\x91" "010101AA1", 0.125, u,
         "<expresionImpresa><re>A&amp;B010101AB1</re><rr>&#209;A&#209;010101AA1</rr><tt>0.125</tt><id>" + u +
             "</id></expresionImpresa>"},
        {"EKU9003173C9", "MCI7306249Y1", 1234.5, "a&b<c",
         "<expresionImpresa><re>EKU9003173C9</re><rr>MCI7306249Y1</rr><tt>1234.50</tt><id>a&amp;b&lt;c</id></expresionImpresa>"},
        {"EKU9003173C9", "MCI7306249Y1", 0.1234567, u,
         "<expresionImpresa><re>EKU9003173C9</re><rr>MCI7306249Y1</rr><tt>0.123457</tt><id>" + u + "</id></expresionImpresa>"},
        {"EKU9003173C9", "MCI7306249Y1", 0, u,
         "<expresionImpresa><re>EKU9003173C9</re><rr>MCI7306249Y1</rr><tt>0.00</tt><id>" + u + "</id></expresionImpresa>"},
    };
    for (const Row& r : rows) EXPECT_EQ(PrintedExpression(r.re, r.rr, r.total, r.uuid), r.expected);
    // The amount the authority holds: 0 for payment receipts and transfers.
    EXPECT_TRUE(CfdiTotalIsZero(44, 0));
    EXPECT_TRUE(CfdiTotalIsZero(31, 0));
    // Either argument can decide. With 0 as the second, 44 and 31 count as zero and 1 does not,
    // yet 1 paired with 77 does.
    EXPECT_TRUE(CfdiTotalIsZero(1, 77));
    EXPECT_FALSE(CfdiTotalIsZero(1, 0));
}

// What names a CFDI in a request about it, read from its stamped text: each
// version's spelling, a retention document's, and why a text names none.
TEST(StampedCfdi, ReadFromEachVersionsTextOrToldWhyNot) {
    // The stamp is shared by the rows that expect success. It sits in a cfdi:Complemento, so the
    // retention rows also declare the cfdi prefix, bound to a dummy "x".
    const std::string tfd = "<cfdi:Complemento><tfd:TimbreFiscalDigital "
                            "xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" UUID=\"U-1\"/></cfdi:Complemento>";
    const std::string cfdi = "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"";
    struct Row {
        const char* name;
        std::string xml;
        std::string values;  // issuer|receiver|total|uuid, or what `why` holds
    };
    // The argument may be the XML itself or a path to it, hence the "file gone" row. Values are
    // read as text: the spaces around " MCI7306249Y1 " are trimmed, while 1160.00 and 5 keep their
    // own spelling. A foreign receiver has no RFC of its own and yields the generic XEXX010101000.
    // The "no stamp" row lacks two things, and the reason must list both.
    const Row rows[] = {
        {"4.0", "<cfdi:Comprobante " + cfdi + " Total=\"1160.00\"><cfdi:Emisor Rfc=\"EKU9003173C9\"/>"
                "<cfdi:Receptor Rfc=\" MCI7306249Y1 \"/>" + tfd + "</cfdi:Comprobante>",
         "EKU9003173C9|MCI7306249Y1|1160.00|U-1"},
        {"3.2", "<cfdi:Comprobante " + cfdi + " total=\"5\"><cfdi:Emisor rfc=\"EKU9003173C9\"/>"
                "<cfdi:Receptor rfc=\"PEGJ800101AB1\"/>" + tfd + "</cfdi:Comprobante>",
         "EKU9003173C9|PEGJ800101AB1|5|U-1"},
        {"retention 2.0", "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
                          "xmlns:cfdi=\"x\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/><retenciones:Receptor>"
                          "<retenciones:Nacional RfcR=\"MCI7306249Y1\"/></retenciones:Receptor><retenciones:Totales "
                          "MontoTotOperacion=\"300\"/>" + tfd + "</retenciones:Retenciones>",
         "EKU9003173C9|MCI7306249Y1|300|U-1"},
        {"retention 1.0 abroad", "<retenciones:Retenciones xmlns:retenciones=\"r\" xmlns:cfdi=\"x\"><retenciones:Emisor "
                                 "RFCEmisor=\"EKU9003173C9\"/><retenciones:Receptor><retenciones:Extranjero "
                                 "NumRegIdTrib=\"1\"/></retenciones:Receptor><retenciones:Totales "
                                 "montoTotOperacion=\"7\"/>" + tfd + "</retenciones:Retenciones>",
         "EKU9003173C9|XEXX010101000|7|U-1"},
        {"no stamp", "<cfdi:Comprobante " + cfdi + " Total=\"1\"><cfdi:Emisor Rfc=\"EKU9003173C9\"/>"
                     "<cfdi:Receptor/></cfdi:Comprobante>",
         "le falta el RFC del receptor, el UUID del timbre"},
        {"empty", "  ", "CFDFileXML vac\xC3\xADo"},
        {"file gone", "/no/such/folder/A-1.xml", "no se encontr\xC3\xB3 el archivo del XML sellado"},
        {"not XML", "<cfdi:Comprobante Total=", "no se puede leer"},
        {"no CFDI", "<Pagos Total=\"1\"/>", "no es un CFDI (su elemento ra\xC3\xADz es 'Pagos')"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const cancel::StampedCfdi read = cancel::StampedCfdiOf(r.xml);
        if (read.found)
            EXPECT_EQ(read.issuer + "|" + read.receiver + "|" + read.total + "|" + read.uuid, r.values);
        else
            EXPECT_NE(read.why.find(r.values), std::string::npos) << read.why;
        // The separator doubles as the success flag: a row whose values contain '|' must be found,
        // and one holding a fragment of the reason must not. A row that lands in the wrong branch
        // above therefore fails here too, with the reason printed.
        EXPECT_EQ(read.found, r.values.find('|') != std::string::npos) << read.why;
    }
}

// Adds a bare HTTP client to the fixture, so the status service can be tested on the wire apart
// from the document classes. Envelope builds the request, Soap posts it and Between picks a field
// out of the answer.
class CancelExpression : public CancelTest {
public:
    // Posts a SOAP status query; the HTTP status and body.
    std::pair<int, std::string> Soap(const std::string& body) {
        httplib::Client client("127.0.0.1", server->Port());
        auto res = client.Post("/ConsultaCFDIService.svc", body, "text/xml; charset=utf-8");
        // No answer at all becomes status 0, which matches neither the 200 nor the 500 the tests
        // expect, so a dead server shows up as a failed check instead of a null dereference.
        if (!res) return {0, ""};
        return {res->status, res->body};
    }
    // The expression is pasted in as is, so the caller must already have escaped it as XML text.
    // The loose spaces between the elements are part of the test: the service has to accept them.
    static std::string Envelope(const std::string& expression) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"> <s:Body>     <Consulta "
               "xmlns=\"http://tempuri.org/\">         <expresionImpresa>" +
               expression + "</expresionImpresa>     </Consulta> </s:Body></s:Envelope>";
    }
    // A plain text search, not a parse: it needs the "a:" prefix and an opening tag without
    // attributes. An absent element and an empty one both give "", so an expected "" does not tell
    // them apart.
    static std::string Between(const std::string& body, const std::string& name) {
        const size_t a = body.find("<a:" + name + ">");
        if (a == std::string::npos) return {};
        // Skips the opening tag: three characters of "<a:", the name and one ">". For "Estado"
        // that is 6 + 4 = 10.
        const size_t from = a + name.size() + 4;
        return body.substr(from, body.find("</a:" + name + ">") - from);
    }
};

TEST_F(CancelExpression, PaymentReceiptIsFoundByTheTotalTheAuthorityHolds) {
    auto d = SealedPaymentReceipt(41);
    ASSERT_TRUE(d->SDKWSTimbrar()) << d->RespuestaError;
    // The receipt has to be stamped first, as the cancellation names it by the data in its stamp.
    PrepareCancel(*d);
    // The host's payment amount is not the CFDI's total (0 for a payment receipt).
    d->Total = 1160;
    // The service matches on the total, so a query sent with the 1160 set above would not find a
    // receipt held with 0. Getting the cancelable status back shows that the field was not used.
    d->Action = "CANCELAR_CONSULTAR_ESTADO";
    EXPECT_TRUE(d->WSActualizarEstatusCancelacion()) << d->RespuestaError;
    EXPECT_EQ(d->RespuestaError, "Cancelable sin aceptación");
    d->Action = "CANCELAR";
    EXPECT_TRUE(d->WSCancelar()) << d->RespuestaError;
    EXPECT_EQ(d->CFDStatusCancelledID, 3);
    // The request named the CFDI as stamped; the document's own fields stay as given.
    EXPECT_EQ(d->Total, 1160);
}

TEST_F(CancelExpression, SoapStatusService) {
    const std::string uuid = "D0000000-1111-4111-8111-00000000000D";
    // RFCs with "&" and "Ñ", percent-encoded in the URL form and escaped as XML text.
    sim::RegisterKnownCfdi(Sim(), {uuid, "A&B010101AB1", "\xC3\x91" "A\xC3\x91" "010101AA1", "1234.5", "", 1});
    // Two layers of encoding. "&amp;" separates the parameters and turns into "&" when the
    // envelope is parsed; %26 and %C3%91 survive that step and are decoded afterwards, so the "&"
    // inside the RFC is not mistaken for a separator. The CFDI is registered with 1234.5 and asked
    // for with 1234.50, so the two amounts must match as numbers.
    const std::string url = "?re=A%26B010101AB1&amp;rr=%C3%91A%C3%91010101AA1&amp;tt=1234.50&amp;id=" + uuid;
    struct Row {
        const char* name;
        std::string expression;
        std::string codigo, estado, cancelable, estatus;
    };
    // The XML form is escaped twice: "&amp;amp;" becomes "&amp;" in the envelope and "&" in the
    // inner expression, and "&amp;#209;" ends as Ñ. One cent of difference in the total is enough
    // for 602, the same answer as an unknown UUID; 601 is kept for text that is no expression at
    // all.
    const std::vector<Row> rows = {
        {"valid, URL form", url, "S - Comprobante obtenido satisfactoriamente.", "Vigente", "Cancelable con aceptación", ""},
        {"valid, XML form",
         "&lt;expresionImpresa&gt;&lt;re&gt;A&amp;amp;B010101AB1&lt;/re&gt;&lt;rr&gt;&amp;#209;A&amp;#209;010101AA1&lt;/rr&gt;"
         "&lt;tt&gt;1234.50&lt;/tt&gt;&lt;id&gt;" + uuid + "&lt;/id&gt;&lt;/expresionImpresa&gt;",
         "S - Comprobante obtenido satisfactoriamente.", "Vigente", "Cancelable con aceptación", ""},
        {"another total", "?re=A%26B010101AB1&amp;rr=%C3%91A%C3%91010101AA1&amp;tt=1234.51&amp;id=" + uuid,
         "N - 602: Comprobante no encontrado.", "No Encontrado", "", ""},
        {"unknown UUID", "?re=A%26B010101AB1&amp;rr=X&amp;tt=1&amp;id=FFFFFFFF-1111-4111-8111-00000000000D",
         "N - 602: Comprobante no encontrado.", "No Encontrado", "", ""},
        {"not an expression", "hola", "N - 601: La expresión impresa proporcionada no es válida.", "No Encontrado", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto [status, body] = Soap(Envelope(r.expression));
        // A CFDI that is not found, or an expression that is not valid, is still a normal answer
        // with HTTP 200. Only a malformed request gives a fault.
        EXPECT_EQ(status, 200) << body;
        EXPECT_EQ(Between(body, "CodigoEstatus"), r.codigo);
        EXPECT_EQ(Between(body, "Estado"), r.estado);
        EXPECT_EQ(Between(body, "EsCancelable"), r.cancelable);
        EXPECT_EQ(Between(body, "EstatusCancelacion"), r.estatus);
    }
    // In process, rejected, then cancelled by the 72-hour rule.
    sim::RequestCancellationAsIssuer(Sim(), uuid);
    EXPECT_EQ(Between(Soap(Envelope(url)).second, "EstatusCancelacion"), "En proceso");
    // Moves the simulator's clock instead of waiting. This must come after the "En proceso" check,
    // because the same query gives the expired result from here on.
    Sim().SetClockOffset(std::chrono::hours(72));
    auto body = Soap(Envelope(url)).second;
    EXPECT_EQ(Between(body, "Estado"), "Cancelado");
    EXPECT_EQ(Between(body, "EstatusCancelacion"), "Plazo vencido");

    // Malformed requests: a SOAP fault.
    for (const std::string& bad : {std::string("no es xml"), std::string("<s:Envelope xmlns:s=\"x\"><s:Body/></s:Envelope>"),
                                   std::string("<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>")}) {
        // The three bodies fail at different points: text that is not XML, an envelope whose Body
        // has no query, and a document that declares its own entity.
        auto [status, text] = Soap(bad);
        EXPECT_EQ(status, 500);
        EXPECT_NE(text.find("<s:Fault>"), std::string::npos);
        // The tag is left open in the search so that a faultstring carrying attributes also
        // matches.
        EXPECT_NE(text.find("<faultstring"), std::string::npos);
    }
}

} // namespace fiscora::test

namespace fiscora::test {

TEST_F(CancelExpression, KeyContainerOpensOnlyWithTheFixedPassword) {
    auto engine = host->Engine();
    cancel::KeyContainerHold hold;
    KeyContainerExchange pfx =
        RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword, hold);
    ASSERT_TRUE(pfx.templateLoaded);
    // A refusal comes back as text in the container itself, so it has to be ruled out before the
    // container is used for signing.
    ASSERT_EQ(pfx.container.find("ERROR"), std::string::npos) << pfx.container;
    SignatureExchange good = RequestSignature(*engine, server->BaseUrl(), kCancellationEndpoints40, "<a/>", pfx.container);
    EXPECT_FALSE(good.failed) << good.failure.Shown().Shown();
    EXPECT_TRUE(good.signedText.Contains("<SignatureValue>"));
    // The same container under another password is refused.
    auto post = [&](const std::string& password) {
        httplib::Client client("127.0.0.1", server->Port());
        auto res = client.Post("/cfdi/Sign",
                               "<SignatureRequest><PfxFileEncoded>" + pfx.container +
                                   "</PfxFileEncoded><PfxFilePassword>" + password +
                                   "</PfxFilePassword><XmlToSignEncoded>PGEvPg==</XmlToSignEncoded></SignatureRequest>",
                               "application/xml");
        // An empty body on a failed connection makes both searches below fail, so a lost
        // connection cannot pass for a refusal.
        return res ? res->body : std::string();
    };
    // The search text stops at "contrase", before the word's non-ASCII letter, so the check does
    // not depend on its encoding. The next line sends the same request with the right password,
    // which shows that the password alone caused the refusal.
    EXPECT_NE(post("otra").find("ERROR: El archivo PFX o su contrase"), std::string::npos);
    EXPECT_NE(post(kKeyContainerPassword).find("SignatureValue"), std::string::npos);
    // A key that is not the certificate's is refused by the tools service.
    const fs::path otherCer = dir.path() / "other.cer";
    fs::copy_file(server->DataDir() / "sim-stamp.cer", otherCer);
    // Same key and password as the first request, with only the certificate changed, so the error
    // can come only from the pair not matching.
    KeyContainerExchange mismatch =
        RequestKeyContainer(*engine, Settings().gFileKEY, otherCer.string(), Settings().gCSDPassword, hold);
    EXPECT_EQ(mismatch.container, "ERROR: La llave privada no corresponde al certificado");
}

} // namespace fiscora::test
