// Stamping over loopback HTTP: sealed documents come back with a stamp that
// verifies independently; each reason a provider refuses for; re-sends.
#include "sim/SimStore.h"
#include "sim/StampSigner.h"
#include "tests/sim/SimTestDocs.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <thread>

namespace fiscora::test {
namespace {

// Each test seals a document, posts it to a running simulator and judges the answer by its fields,
// by an independent check of the stamp, or by the list of stored stamps. The token member is
// requested from the server, so it is declared after it.
class SimStampTest : public ::testing::Test {
protected:
    SimServer server;
    std::string token = server.Token("EKU9003173C9");

    // Uses the token member as it is at the time of the call, so a test that moves the clock can
    // replace the token and go on using this helper.
    std::string Stamp(const std::string& xml, const std::string& documentId = "1001") {
        return PostStamp(server, StampRequestXml(xml, token, documentId));
    }
};

TEST_F(SimStampTest, SealedDocumentsAreStampedAndTheStampVerifiesIndependently) {
    struct Case {
        const char* name;
        const TestDoc* doc;
        const char* tfdVersion;
    };
    const Case cases[] = {
        {"invoice40", &kInvoice40, "Version=\"1.1\""},     {"payment40", &kPayment40, "Version=\"1.1\""},
        {"retention20", &kRetention20, "Version=\"1.1\""}, {"invoice33", &kInvoice33, "Version=\"1.1\""},
        {"invoice32", &kInvoice32, "version=\"1.0\""},
    };
    auto out = OutputDir("stamped");
    // The signer's certificate is kept in the output folder with the stamped files, where the
    // check at the end of the test works.
    KeepStampCertificate(server.Sim().Signer().CertificatePath(), out);
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 3.3 and 3.2 documents go to their own address of the service.
        bool older = c.doc == &kInvoice33 || c.doc == &kInvoice32;
        std::string answer = PostStamp(server, StampRequestXml(SealedDocument(server.Sim(), *c.doc), token, std::to_string(id++)),
                                       nullptr, 20000,
                                       older ? "/ElectronicInvoicingRestService.svc/Document/Process" : "/cfdi/Stamp");
        std::string stamped;
        ASSERT_EQ(VerifyStampedAnswer(answer, server.Sim().Signer().CertificatePath(), stamped), "");
        EXPECT_NE(stamped.find(c.tfdVersion), std::string::npos);
        // The older 1.0 stamp of the 3.2 invoice has no such attribute, so its absence there is
        // checked as strictly as its presence elsewhere.
        bool hasProvider = stamped.find("RfcProvCertif=\"" + std::string(sim::StampSigner::kProviderRfc)) != std::string::npos;
        EXPECT_EQ(hasProvider, c.doc != &kInvoice32) << "the provider's RFC is a 1.1 attribute";
        EXPECT_EQ(AnswerField(answer, "SatCertificate"), server.Sim().Signer().CertificateNumber());
        // A date and time to the second, such as 2026-07-01T12:00:00, has 19 characters; a zone
        // suffix or fractions would make it longer.
        EXPECT_EQ(AnswerField(answer, "CertificationDate").size(), 19u);
        WriteFileBytes(out / (std::string(c.name) + ".xml"), stamped);
    }
    EXPECT_EQ(server.Sim().Stamps().size(), std::size(cases));
    EXPECT_EQ(server.Sim().Counters()["stamped"], static_cast<long>(std::size(cases)));
    // Runs after the loop because it works on the files the loop wrote to the folder.
    EXPECT_TRUE(StampsCarryTheirCertificate(out));
}

TEST_F(SimStampTest, EachReasonToRefuseGivesItsCodeAndNothingIsStored) {
    std::string other = server.Token("XIA190128J61");
    // The clock is set back two hours, a token is issued, and the clock is restored at once. The
    // token is then two hours old, while the documents built below are dated by the right time.
    auto expired = [&] {
        server.Sim().SetClockOffset(std::chrono::hours(-2));
        std::string t = server.Sim().IssueToken("EKU9003173C9");
        server.Sim().SetClockOffset(std::chrono::seconds(0));
        return t;
    }();
    // Returns an edit that SealedDocument applies before sealing, so the seal fits the changed
    // document and the refusal is due to the attribute and not to a 302.
    auto set = [](const char* attr, const char* value) {
        return [=](XmlDocument& d) { d.documentElement()->setAttribute(attr, Variant(std::string(value))); };
    };
    struct Case {
        const char* name;
        std::string xml;
        std::string token;
        const char* code;
    };
    std::string good = SealedDocument(server.Sim(), kInvoice40);
    std::string tampered = good;
    // Changed after sealing, unlike the edits above: a 9 is put in front of the folio, so 123
    // would become 9123, and the seal no longer matches.
    tampered.replace(tampered.find("Folio=\""), 7, "Folio=\"9");
    // The numbers are ages in seconds: 72 * 3600 + 120 is two minutes past the limit of 72 hours,
    // and -600 lies ten minutes in the future. The token cases all send the good document, so only
    // the token can be the reason.
    const Case cases[] = {
        {"seal does not match the document", tampered, token, "302 - "},
        {"not valid against the schema", SealedDocument(server.Sim(), kInvoice40, 60, set("Moneda", "")), token, "301 - "},
        {"certificate of another RFC",
         SealedDocument(server.Sim(), kInvoice40, 60,
                        [](XmlDocument& d) {
                            // The issuer becomes the RFC of the other token, so the token check
                            // passes and the mismatch left over is between issuer and certificate,
                            // which gives 303.
                            d.documentElement()->selectSingleNode("cfdi:Emisor")->setAttribute(
                                "Rfc", Variant(std::string("XIA190128J61")));
                        }),
         other, "303 - "},
        {"issued more than 72 hours ago", SealedDocument(server.Sim(), kInvoice40, 72 * 3600 + 120), token, "401 - "},
        {"dated ten minutes ahead of its place of issue", SealedDocument(server.Sim(), kInvoice40, -600), token, "401 - "},
        {"issued before the certificate", SealedDocument(server.Sim(), kInvoice40, 0, set("Fecha", "2022-01-10T10:00:00")),
         token, "305 - "},
        {"no token", good, "", "300 - "},
        {"token of another RFC", good, other, "300 - "},
        {"expired token", good, expired, "300 - "},
        {"unknown token", good, "0123456789abcdef0123456789abcdef", "300 - "},
        {"not a CFDI", "<?xml version=\"1.0\"?><Factura Version=\"4.0\"/>", token, "301 - "},
        {"not XML", "Factura 4.0", token, "301 - "},
        {"XML with a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>",
         token, "301 - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = PostStamp(server, StampRequestXml(c.xml, c.token, "7"));
        EXPECT_EQ(AnswerField(answer, "StatusId"), "4") << answer;
        // Only the start of the message is compared, code and separator; the wording after it may
        // change freely.
        EXPECT_EQ(AnswerField(answer, "StatusMessage").rfind(c.code, 0), 0u) << answer;
        EXPECT_EQ(AnswerField(answer, "Uuid"), "");
    }
    EXPECT_TRUE(server.Sim().Stamps().empty());
}

TEST_F(SimStampTest, ADocumentDatedWithinFiveMinutesAheadIsStamped) {
    // Clocks differ by a little: four minutes ahead of the place of issue is
    // stamped (ten are refused above).
    std::string answer = Stamp(SealedDocument(server.Sim(), kInvoice40, -240));
    EXPECT_EQ(AnswerField(answer, "StatusId"), "3") << answer;
}

TEST_F(SimStampTest, AResentDocumentGetsItsFirstStampAlsoAfterARestartAndWhenSentAtOnce) {
    std::string xml = SealedDocument(server.Sim(), kInvoice40);
    std::string first = Stamp(xml);
    std::string uuid = AnswerField(first, "Uuid");
    ASSERT_FALSE(uuid.empty()) << first;

    std::string again = Stamp(xml);
    EXPECT_EQ(AnswerField(again, "StatusId"), "3");
    EXPECT_EQ(AnswerField(again, "Uuid"), uuid);
    EXPECT_EQ(AnswerField(again, "StatusMessage"), "307 - Comprobante timbrado previamente");
    // The whole file is the same, so a resend returns the stored document and does not sign it a
    // second time.
    EXPECT_EQ(AnswerField(again, "DocumentXml"), AnswerField(first, "DocumentXml"));

    // The token from before the restart is used again below, so tokens as well as stamps have to
    // survive it.
    server.Restart();
    EXPECT_EQ(AnswerField(Stamp(xml), "Uuid"), uuid) << "the store outlives the server";

    // The same document sent from four clients at once is stamped once.
    std::string other = SealedDocument(server.Sim(), kPayment40);
    // Sized before the threads start and not resized afterwards: each thread writes to its own
    // element through the reference, so no lock is needed.
    std::vector<std::string> uuids(4);
    std::vector<std::thread> threads;
    for (auto& u : uuids) threads.emplace_back([&] { u = AnswerField(Stamp(other, "2002"), "Uuid"); });
    // All threads must be joined before the results are read.
    for (auto& t : threads) t.join();
    for (auto& u : uuids) EXPECT_EQ(u, uuids[0]);
    // Four empty strings would also be equal, so the comparison above proves nothing without this
    // check.
    EXPECT_FALSE(uuids[0].empty());

    auto stamps = server.Sim().Stamps();
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0].uuid, uuid);
    // The first send, the resend and the one after the restart make 3. The four simultaneous sends
    // count as 4 on a single stamp.
    EXPECT_EQ(stamps[0].sends, 3);
    EXPECT_EQ(stamps[1].sends, 4);
}

TEST_F(SimStampTest, AResentDocumentOlderThan72HoursStillGetsItsStamp) {
    // Sealed 71 hours ago, the document is still within the limit and gets stamped. Moving the
    // clock five hours makes it 76 hours old, an age at which a first send would be refused with
    // 401.
    std::string xml = SealedDocument(server.Sim(), kInvoice40, 71 * 3600);
    std::string uuid = AnswerField(Stamp(xml), "Uuid");
    ASSERT_FALSE(uuid.empty());
    server.Sim().SetClockOffset(std::chrono::hours(5));
    // The old token has aged by five hours as well, and one of two hours is already refused, so a
    // new one is needed to reach the resend check.
    token = server.Token("EKU9003173C9");
    EXPECT_EQ(AnswerField(Stamp(xml), "Uuid"), uuid);
}

TEST_F(SimStampTest, ADocumentSentAsSingleByteAnsiTextIsReadAsWindows1252) {
    std::string xml = SealedDocument(server.Sim(), kInvoice40, 60, [](XmlDocument& d) {
        d.documentElement()->selectSingleNode("cfdi:Receptor")->setAttribute("Nombre",
                                                                             Variant(std::string("PEÑA & MUÑOZ")));
    });
    std::string ansi = Utf8ToWindows1252(xml);
    // Guards the test itself: Ñ takes two bytes in UTF-8 and one in Windows-1252, so equal strings
    // would mean there was nothing to convert.
    ASSERT_NE(ansi, xml);
    std::string request = StampRequestXml("", token, "31");
    // The single-byte text is put into an empty Document element as Base64 of its bytes. The 21 is
    // the length of the empty element, 10 for the opening tag and 11 for the closing one.
    request.replace(request.find("<Document></Document>"), 21, "<Document>" + Base64Encode(ansi) + "</Document>");
    std::string answer = PostStamp(server, request);
    std::string stamped;
    EXPECT_EQ(VerifyStampedAnswer(answer, server.Sim().Signer().CertificatePath(), stamped), "");
    EXPECT_NE(stamped.find("PEÑA &amp; MUÑOZ"), std::string::npos) << "stamped as UTF-8";
}

// A document laid out with line breaks and indents between its elements comes
// back as a document loaded without them: the stamped text is the received
// one without its whitespace-only text, with the stamp in its Complemento.
TEST_F(SimStampTest, AnIndentedDocumentIsStampedWithoutItsBlankText) {
    std::string xml = SealedDocument(server.Sim(), kInvoice40);
    // The inserted text is five characters long, from the > to the <, so the search goes on right
    // behind it. The seal stays valid because it covers the values of the document and not the
    // space between elements.
    for (size_t at = xml.find("><"); at != std::string::npos; at = xml.find("><", at + 5)) xml.replace(at, 2, ">\n\t <");
    ASSERT_NE(xml.find(">\n\t <cfdi:Emisor"), std::string::npos);
    std::string stamped;
    ASSERT_EQ(VerifyStampedAnswer(Stamp(xml), server.Sim().Signer().CertificatePath(), stamped), "");

    auto sent = XmlDocument::Create();
    ASSERT_TRUE(sent->loadXML(xml));
    // Loading drops the whitespace-only text, so writing the loaded document out again gives the
    // expected form; the next check confirms that the blanks are gone.
    const std::string expected = sent->xml();
    ASSERT_EQ(expected.find(">\n\t <"), std::string::npos);
    const size_t tfd = stamped.find("<tfd:TimbreFiscalDigital");
    ASSERT_NE(tfd, std::string::npos);
    std::string unstamped = stamped;
    // Cuts the stamp from its opening < through the closing />, hence the 2 added to the position
    // found.
    unstamped.erase(tfd, stamped.find("/>", tfd) + 2 - tfd);
    // If the invoice had no Complemento of its own, taking out the stamp leaves an empty pair that
    // was not in the sent document, so it is removed as well.
    if (const size_t empty = unstamped.find("<cfdi:Complemento></cfdi:Complemento>"); empty != std::string::npos)
        unstamped.erase(empty, std::string_view("<cfdi:Complemento></cfdi:Complemento>").size());
    EXPECT_EQ(unstamped, expected);
}

// A seal written with blanks in it (Base64 readers skip them) is stamped, and
// the stamp's chain is the authority's: the seal's blanks collapsed to one
// and trimmed, whether written as blanks or as character references.
TEST_F(SimStampTest, ASealWrittenWithBlanksHasTheChainOfTheAuthoritysStylesheet) {
    // Blanks at the seal's start, after its 40th character and at its end.
    const char* const kBlanks[][3] = {
        {"&#9; ", "  &#10;&#13; ", ""}, {" ", "\t\t", "\n "}, {"", " ", ""}, {"", "", " &#13;"}};
    int id = 60;
    // A literal tab or line break in an attribute reaches the reader as a space, while &#9; or
    // &#10; arrives as the character itself, so the rows mix both ways of writing blanks.
    for (const auto& blanks : kBlanks) {
        SCOPED_TRACE(std::string(blanks[0]) + "|" + blanks[1] + "|" + blanks[2]);
        // Ages run from 120 to 123 seconds, so each row has a seal of its own and none is answered
        // as a resend.
        std::string xml = SealedDocument(server.Sim(), kInvoice40, 60 + id);
        // The 8 is the length of the searched text, which puts seal on the first character of the
        // value. The leading space keeps a longer attribute name ending in Sello from matching.
        const size_t seal = xml.find(" Sello=\"") + 8;
        // The blanks go in from back to front, so an insertion does not shift the positions still
        // to be used.
        xml.insert(xml.find('"', seal), blanks[2]);
        xml.insert(seal + 40, blanks[1]);
        xml.insert(seal, blanks[0]);
        std::string stamped;
        EXPECT_EQ(VerifyStampedAnswer(Stamp(xml, std::to_string(id++)), server.Sim().Signer().CertificatePath(), stamped),
                  "");
    }
}


// The request's fields are read by local name whatever namespace or prefix
// they are written in, and a field's text is all of its text: split by a
// comment, in CDATA or written with character references.
TEST_F(SimStampTest, TheRequestsFieldsAreReadByLocalNameWithAllTheirText) {
    // The search starts at index 1 to pass over the < of the XML declaration, which must not get a
    // prefix. The Base64 content holds no <, so only tags are changed.
    auto prefixed = [](std::string r) {
        for (size_t at = r.find('<', 1); at != std::string::npos; at = r.find('<', at + 1))
            if (r[at + 1] == '/')
                r.insert(at + 2, "s:");
            else
                r.insert(at + 1, "s:");
        // The declaration goes in after the prefixes; the first match is the root's opening tag,
        // and 20 is the length of its name.
        r.insert(r.find("StampDocumentRequest") + 20, " xmlns:s=\"urn:stamp\"");
        return r;
    };
    const struct {
        const char* name;
        std::function<std::string(std::string)> edit;
    } cases[] = {
        {"a default namespace",
         [](std::string r) { return r.insert(r.find("StampDocumentRequest") + 20, " xmlns=\"urn:stamp\""); }},
        {"a declared prefix", prefixed},
        {"text split by a comment, CDATA and references",
         [](std::string r) {
             const size_t id = r.find("<DocumentId>") + 12;
             // The pieces read together as 4, 2, 0 and 1, since &#49; is the digit 1. A reader
             // that took only the first text node would see 4.
             r.replace(id, r.find("</DocumentId>") - id, "4<!-- x -->2<![CDATA[0]]>&#49;");
             const size_t doc = r.find("<Document>") + 10;
             r.insert(doc + 8, "<![CDATA[");
             // Behind the first 8 Base64 characters come the 9 of the CDATA opening and 8 more of
             // content, so the section closes after the 16th character.
             r.insert(doc + 8 + 9 + 8, "]]>");
             // &#84; is the letter T, so the action still reads TIMBRAR once the reference is
             // resolved.
             return r.replace(r.find("<Action>") + 8, 1, "&#84;");
         }},
    };
    int folio = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request =
            c.edit(StampRequestXml(SealedDocument(server.Sim(), kInvoice40, 60 + folio), token, "4201"));
        const std::string answer = PostStamp(server, request);
        ++folio;
        std::string stamped;
        EXPECT_EQ(VerifyStampedAnswer(answer, server.Sim().Signer().CertificatePath(), stamped), "");
        // The id comes back in the answer, which shows that the server put the split text together
        // as 4201.
        EXPECT_EQ(AnswerField(answer, "DocumentId"), "4201");
    }
}
} // namespace
} // namespace fiscora::test
