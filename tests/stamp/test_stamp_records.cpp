// The service records and helpers the stamping exchanges of every version
// share: the request record and its text, the answer's classification, the
// XML texts in Base64, the token hand-over, the addenda insertion and the
// daily stamping log. None of these needs the service.
#include "core/common/modBase64.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/StampingLog.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "tests/v40/test_v40b_Support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

namespace fs = std::filesystem;

// Gives each caller its own document, loaded from the template file, so a test can fill it without
// touching another test's record. The load is checked with EXPECT because gtest's ASSERT macros
// return without a value and so compile only in functions returning void.
std::shared_ptr<XmlDocument> Template() {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->load((ResourcesDir() / kStampRequestTemplate).string()));
    return doc;
}

// Holds the template file and the inline constant to the same serialized text, so an element added
// to one must be added to the other. The names run alphabetically except DemoMode, which comes
// last. The order is checked by position, so moving an element fails the test even if the set of
// names stays the same.
TEST(StampRecords, RequestTemplateAndInlineRecordAreTheSameTwentyTwoElements) {
    auto inline_ = XmlDocument::Create();
    ASSERT_TRUE(inline_->loadXML(kEmptyStampDocumentRequest));
    auto file = Template();
    EXPECT_EQ(file->xml(), inline_->xml());
    const std::vector<std::string> order = {"Action", "Addenda", "AmountLetter", "BusinessEntityId",
                                            "CancellationAction", "CancellationCfdiVersion", "CancellationParameters",
                                            "Comments", "Document", "DocumentId", "DocumentType",
                                            "GraphicRepresentationHtmlTemplate", "HasPayments", "Logo", "PacId",
                                            "SerialNumber", "SoftwareVersion", "TestMode", "Token", "UUID",
                                            "XmlToFillHtml", "DemoMode"};
    auto children = file->documentElement()->childNodes();
    // The count has to stop the test here, because the loop below indexes the record by the length
    // of the expected list and a shorter record would be read past its end.
    ASSERT_EQ(children->length(), static_cast<long>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(children->item(static_cast<long>(i))->nodeName(), order[i]);
}

TEST(StampRecords, FilledRequestTextIsOneLineAndItsLogFormHidesTheToken) {
    auto record = Template();
    StampRequestValues v;
    v.Action = "TIMBRAR";
    v.BusinessEntityId = "1";
    v.CancellationCfdiVersion = "4.0";
    v.Document = XmlTextToBase64("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xB1</a>");
    v.DocumentId = "77";
    v.DocumentType = "PAGO";
    v.SerialNumber = "SN-1";
    v.SoftwareVersion = "QD 1.0 & <x>";
    v.TestMode = "true";
    v.Token = "secret-token-123";
    v.DemoMode = "false";
    // HasPayments, PacId and GraphicRepresentationHtmlTemplate are not set above, so the false, 4
    // and LOCAL checked below must come from defaults and not from this test.
    FillStampRequest(*record, v);
    const std::string text = StampRequestText(*record);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("<Token>secret-token-123</Token>"), std::string::npos);
    EXPECT_NE(text.find("<UUID/>"), std::string::npos) << "no UUID given: the element stays empty";
    // The value "QD 1.0 & <x>" must be escaped exactly once: plain text goes into the record and
    // the serializer alone writes the entities.
    EXPECT_NE(text.find("<SoftwareVersion>QD 1.0 &amp; &lt;x&gt;</SoftwareVersion>"), std::string::npos);
    EXPECT_NE(text.find("<HasPayments>false</HasPayments>"), std::string::npos);
    EXPECT_NE(text.find("<PacId>4</PacId>"), std::string::npos);
    EXPECT_NE(text.find("<GraphicRepresentationHtmlTemplate>LOCAL</GraphicRepresentationHtmlTemplate>"),
              std::string::npos);

    const std::string logged = MaskServiceToken(text);
    EXPECT_EQ(logged.find("secret-token-123"), std::string::npos);
    EXPECT_NE(logged.find("<Token>***</Token>"), std::string::npos);
    // Two near misses that the mask must leave alone: an empty Token has nothing to hide, and
    // TokenRfc only begins with the same letters.
    EXPECT_EQ(MaskServiceToken("<a><Token/><TokenRfc>X</TokenRfc></a>"), "<a><Token/><TokenRfc>X</TokenRfc></a>");

    // The UUID goes in when the document has one; a missing element is an error.
    v.UUID = "AAAAAAAA-0000-4000-8000-000000000001";
    // The same record is filled a second time, so filling must overwrite the earlier values and
    // not depend on a fresh template.
    FillStampRequest(*record, v);
    EXPECT_NE(StampRequestText(*record).find("<UUID>" + v.UUID + "</UUID>"), std::string::npos);
    // Every line break goes, those inside a value too (a carriage return in
    // a value is written as a reference and stays).
    v.SoftwareVersion = "\nQD\n1.0\r\n\n";
    FillStampRequest(*record, v);
    const std::string broken1 = StampRequestText(*record);
    // Traced: the four line feeds in the value vanish, which joins QD and 1.0, while the single
    // carriage return survives as &#xD; after the 1.0.
    EXPECT_NE(broken1.find("<SoftwareVersion>QD1.0&#xD;</SoftwareVersion>"), std::string::npos) << broken1;
    EXPECT_EQ(broken1.find_first_of("\r\n"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a prefix test: the
    // declaration and the root element follow each other with nothing between them.
    EXPECT_EQ(broken1.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest>", 0), 0u) << broken1;
    // 23 is the length of the closing tag: 20 letters of the name plus the two characters before
    // it and the one after.
    EXPECT_EQ(broken1.substr(broken1.size() - 23), "</StampDocumentRequest>");
    auto broken = XmlDocument::Create();
    // This record has Action but none of the other elements, so the fill must raise an error
    // instead of skipping the values it has no place for.
    ASSERT_TRUE(broken->loadXML("<StampDocumentRequest><Action/></StampDocumentRequest>"));
    EXPECT_THROW(FillStampRequest(*broken, v), ComError);
}

// The token mask as it was written (a copy changed in place), held against
// the one that appends, on random texts made of the pieces that matter.
std::string ReferenceMask(const std::string& text) {
    std::string out = text;
    size_t pos = 0;
    while ((pos = out.find("<Token", pos)) != std::string::npos) {
        const size_t close = out.find('>', pos);
        // A tag that never closes has no value that could be told apart, so the rest of the text
        // stays as it is.
        if (close == std::string::npos) break;
        // "<Token" is six characters long and holds no closing bracket, so the bracket just found
        // lies at pos + 6 or later and this index is within the text.
        const char next = out[pos + 6];
        if (next != '>' && next != ' ' && next != '/') {
            // Another element whose name merely starts with Token, such as TokenRfc with an R at
            // this place. The search moves on to its bracket, or it would find the same tag
            // forever.
            pos = close;
            continue;
        }
        // A self-closing tag has no value. Without this test the search for an end tag would run
        // on and mask whatever follows up to a later one.
        if (out[close - 1] == '/') {
            pos = close;
            continue;
        }
        const size_t end = out.find("</Token>", close);
        if (end == std::string::npos) {
            // With no end tag, everything after the opening tag counts as the value:
            // "<Token>unclosed" becomes "<Token>***". Nothing is left to scan after that.
            out.replace(close + 1, std::string::npos, "***");
            break;
        }
        // An empty value stays empty and gets no asterisks. Going on right after the opening tag
        // is enough, since a masked value no longer holds a tag to find.
        if (end > close + 1) out.replace(close + 1, end - close - 1, "***");
        pos = close + 1;
    }
    return out;
}

TEST(StampRecords, TokenMaskMatchesTheInPlaceForm) {
    const std::vector<std::string> pieces = {"<Token>", "</Token>", "<Token ", "<Token/>", "<Token />", "<TokenRfc>",
                                             "</TokenRfc>", ">", "/", "<", "abc", "x='1'", "<Document>QUJD</Document>"};
    // The fixed seed makes each run try the same texts, so a failure can be repeated; the trace
    // prints the text that caused it.
    std::mt19937 rng(45);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // From zero to eight pieces, so the empty text is among the cases, as are end tags without
        // a start and tags cut short.
        const int count = static_cast<int>(rng() % 9);
        for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
        SCOPED_TRACE(text);
        ASSERT_EQ(MaskServiceToken(text), ReferenceMask(text));
        // The appending form must add to what the buffer already holds, so it starts with a few
        // characters that have to come through unchanged.
        std::string appended = "kept:";
        AppendMaskedServiceText(appended, text);
        ASSERT_EQ(appended, "kept:" + ReferenceMask(text));
    }
}

// The request text from the record's kept slot template is the text of the
// record loaded and filled, for the template file and the inline record, on
// random values (empty ones, escapes, line breaks, a UUID or none); a file
// that changes is read anew; what needs the tree is left to it.
TEST(StampRecords, KeptRequestTemplateWritesTheFilledRecordsText) {
    const std::string file = (ResourcesDir() / kStampRequestTemplate).string();
    const std::vector<std::string> pieces = {"", "TIMBRAR", "4.0", "a&b<c>\"", "x\ny\r\n", "Se\xC3\xB1or",
                                             XmlTextToBase64("<?xml version=\"1.0\"?><a/>"), "AAAAAAAA-0000"};
    std::mt19937 rng(4045);
    auto pick = [&] { return pieces[rng() % pieces.size()]; };
    // An empty path stands for the inline record, so both sources go through the same rounds and
    // the same comparisons.
    for (const std::string& path : {file, std::string()}) {
        const std::string source = path.empty() ? std::string(kEmptyStampDocumentRequest) : ReadFileBytes(path);
        for (int round = 0; round < 100; ++round) {
            StampRequestValues v;
            v.Action = pick();
            v.BusinessEntityId = pick();
            v.CancellationCfdiVersion = pick();
            v.Document = pick();
            v.DocumentId = pick();
            v.DocumentType = pick();
            v.GraphicRepresentationHtmlTemplate = pick();
            v.HasPayments = pick();
            v.PacId = pick();
            v.SerialNumber = pick();
            v.SoftwareVersion = pick();
            v.TestMode = pick();
            v.Token = pick();
            v.UUID = pick();
            v.DemoMode = pick();
            auto record = XmlDocument::Create();
            ASSERT_TRUE(path.empty() ? record->loadXML(kEmptyStampDocumentRequest) : record->load(path));
            // The tree gives the expected text: load, fill, serialize. The kept template has to
            // reach the same bytes from the path, the source text and the values alone.
            FillStampRequest(*record, v);
            const auto kept = KeptStampRequestXml(path, source, v);
            ASSERT_TRUE(kept) << path;
            ASSERT_EQ(*kept, record->xml()) << path;
            // The one-line form is compared too, because the two routes strip line breaks
            // separately: one works on finished text, the other starts from the record.
            ASSERT_EQ(StampRequestOneLine(*kept), StampRequestText(*record));
        }
    }
    StampRequestValues nul;
    // The explicit length of 3 keeps the zero character in the string; built from the literal
    // alone it would end after the "a". XML cannot hold that character, so the kept template must
    // give no result.
    nul.Token = std::string("a\0b", 3);
    EXPECT_FALSE(KeptStampRequestXml(std::string(), kEmptyStampDocumentRequest, nul));

    // A template file of another form, changed between two requests.
    TempDir dir;
    const std::string other = (dir.path() / "request.xml").string();
    std::string text = ReadFileBytes(file);
    const size_t uuid = text.find("<UUID");
    ASSERT_NE(uuid, std::string::npos);
    // The variations are made on a copy in a temporary folder, so the template that the other
    // tests load stays as it is.
    WriteFileBytes(other, text);
    StampRequestValues v;
    v.Token = "t";
    // This first request lets the form be kept under this path. The file is then rewritten under
    // the same path, so the later calls show that the old form is not used again.
    ASSERT_TRUE(KeptStampRequestXml(other, text, v));
    text.insert(text.find("<Logo"), "<!-- logo --> ");
    const size_t at = text.find("<UUID");
    // Replaces the whole UUID start tag, up to and including its bracket, with one that has an
    // attribute and content. If the tag was self-closing, the text now lacks an end tag, which the
    // next step adds right after the five letters of "given".
    text.replace(at, text.find('>', at) - at + 1, "<UUID kind=\"x\">given");
    if (text.find("</UUID>") == std::string::npos)
        text.insert(text.find("given") + 5, "</UUID>");
    WriteFileBytes(other, text);
    auto record = XmlDocument::Create();
    ASSERT_TRUE(record->load(other)) << text;
    // The values hold no UUID at this point, so the element would have to keep the content it
    // already has, and that case yields no result here.
    EXPECT_FALSE(KeptStampRequestXml(other, text, v)) << "a UUID with content is kept only by the tree";
    v.UUID = "U";
    FillStampRequest(*record, v);
    // With a UUID in the values, the element's old content is replaced, so the same template can
    // now be written without the tree. The added comment and the attribute must come through as
    // the serializer writes them.
    const auto kept = KeptStampRequestXml(other, text, v);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, record->xml());
    EXPECT_NE(kept->find("<!-- logo -->"), std::string::npos);
    // The source passed in differs from the bytes on disk, so no result may be given, even though
    // a form for this path was used just before.
    EXPECT_FALSE(KeptStampRequestXml(other, "<bytes the file does not hold/>", v));
}

// Lists the four combinations of both switches, with -1 as on and 0 as off. Demo mode is "true" in
// just one of them: test mode on while test stamping is off. With test mode off, the stamping
// switch changes nothing.
TEST(StampRecords, TestAndDemoModes) {
    struct Case {
        int16_t testMode;
        bool testStamping;
        const char* test;
        const char* demo;
    };
    for (const Case& c : {Case{-1, true, "true", "false"}, Case{-1, false, "true", "true"},
                          Case{0, false, "false", "false"}, Case{0, true, "false", "false"}}) {
        SCOPED_TRACE(std::to_string(c.testMode) + (c.testStamping ? " stamping on" : " stamping off"));
        EXPECT_EQ(TestModeText(c.testMode), c.test);
        EXPECT_EQ(DemoModeText(c.testMode, c.testStamping), c.demo);
    }
}

TEST(StampRecords, XmlTextsTravelAsTheBytesOfTheirDeclaredEncoding) {
    // The literal is split before the "a" because a hexadecimal escape takes every hex digit that
    // follows: unsplit, the "a" would be read as part of the escape.
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a n=\"Pe\xC3\xB1" "a\"/>";
    EXPECT_EQ(FromBytes(DecodeBase64(XmlTextToBase64(utf8))), utf8);
    EXPECT_EQ(XmlTextFromBase64(XmlTextToBase64(utf8)), utf8);
    const std::string ansi = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a n=\"Pe\xC3\xB1" "a\"/>";
    const std::string ansiBytes = FromBytes(DecodeBase64(XmlTextToBase64(ansi)));
    // The same ñ that is the two bytes C3 B1 in UTF-8 must travel as the single byte F1, because
    // the text declares windows-1252. Reading it back has to restore the UTF-8 form.
    EXPECT_NE(ansiBytes.find("Pe\xF1" "a"), std::string::npos);
    EXPECT_EQ(XmlTextFromBase64(XmlTextToBase64(ansi)), ansi);
    EXPECT_EQ(DeclaredXmlEncoding("<?xml version='1.0' encoding='utf-8'?><a/>"), "utf-8");
    // A text without a declaration gives an empty name, not a default encoding.
    EXPECT_EQ(DeclaredXmlEncoding("<a/>"), "");
    EXPECT_THROW(XmlTextFromBase64("no base64!"), ComError);
}

// The stamped text read from the answer's Base64, held against the strict
// decoder on random texts and on every way such a text can be broken: the
// same text, or the same error.
TEST(StampRecords, Base64OfTheAnswerDecodesAsTheStrictDecoderDoes) {
    std::mt19937 rng(1213);
    // Turns a result or a ComError into one comparable string, so both sides must agree on the
    // text or on the error's number and description. An exception of another type is not caught
    // and fails the test.
    auto outcome = [](const std::function<std::string()>& f) {
        try {
            return "ok:" + f();
        } catch (const ComError& e) {
            return "error " + std::to_string(e.Number()) + ": " + e.Description();
        }
    };
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const size_t length = rng() % 20;
        for (size_t i = 0; i < length; ++i)
            bytes += rng() % 4 == 0 ? static_cast<char>(rng() % 256) : static_cast<char>('a' + rng() % 26);
        // The declaration makes the decoder convert the bytes that follow from windows-1252. The
        // byte order mark is added afterwards so that it stands in front of the declaration when a
        // round has both.
        if (rng() % 3 == 0) bytes = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + bytes;
        if (rng() % 5 == 0) bytes = "\xEF\xBB\xBF" + bytes;
        std::string text = Base64Encode(std::string_view(bytes));
        // Five of the eight draws damage the text and the other three leave it whole, so good and
        // broken input are both well covered.
        switch (rng() % 8) {
        // Puts a padding sign, a character outside the alphabet, a space or a non-ASCII byte at a
        // random place.
        case 0: if (!text.empty()) text[rng() % text.size()] = "=*- \xC3"[rng() % 5]; break;
        // Base64 comes in groups of four, so dropping one character leaves the last group
        // incomplete.
        case 1: if (!text.empty()) text.pop_back(); break;
        case 2: text += "===="; break;
        // The new character is valid, so the text stays well formed unless it lands on padding,
        // where it upsets the ending.
        case 3: if (!text.empty()) text[rng() % text.size()] = alphabet[rng() % 64]; break;
        // Swaps the last group for "A===", whose one data character carries 6 bits, too few for a
        // byte. A text of 8 characters keeps its first 4 and becomes 8 again, so its length alone
        // does not give the error away.
        case 4: text = text.substr(0, text.size() / 4 * 4 - (text.size() >= 4 ? 4 : 0)) + "A==="; break;
        default: break;
        }
        if (text.empty()) continue;
        SCOPED_TRACE(text);
        ASSERT_EQ(outcome([&] { return XmlTextFromBase64(text); }),
                  outcome([&] { return XmlTextFromBytes(DecodeBase64ByteString(text)); }));
    }
}

std::string Response(const std::string& inner) { return "<StampDocumentResponse>" + inner + "</StampDocumentResponse>"; }

// The fields of a stamp and of a refusal are read in one walk over the
// record: each must be exactly what selecting its path gives, on records
// with repeated, prefixed, nested, namespaced and commented elements.
TEST(StampRecords, AnswerFieldsAreWhatTheirPathsSelect) {
    const std::string document = XmlTextToBase64("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    // The first record repeats Uuid and pads the document with spaces. The second has a prefixed
    // Uuid ahead of the plain one, a CfdSeal nested under Other, a CDATA section and an element
    // with a child. The third puts everything in a default namespace. The last two are a refusal
    // with repeated messages and a record with nothing but a status.
    const std::vector<std::string> answers = {
        Response("<StatusId>3</StatusId><Uuid>U1</Uuid><Uuid>U2</Uuid><DocumentXml> " + document + " </DocumentXml>"),
        Response("<!-- c --><StatusId> 3 </StatusId><x:Uuid xmlns:x='urn:x'>P</x:Uuid><Uuid>U&amp;<![CDATA[<c>]]></Uuid>"
                 "<Other><CfdSeal>nested</CfdSeal></Other><CfdSeal>S</CfdSeal><SatSeal/>"
                 "<CertificationDate>2025-01-02T03:04:05.123</CertificationDate><ExpeditionDate>E</ExpeditionDate>"
                 "<BidimentionalCode>Q<b>R</b></BidimentionalCode><CCP_FolioFiscal>F</CCP_FolioFiscal>"
                 "<DocumentXml>" + document + "</DocumentXml>"),
        "<StampDocumentResponse xmlns='urn:d'><StatusId>3</StatusId><Uuid>D</Uuid><SatCertificate>C</SatCertificate>"
        "<ComplementOriginalString>||1.1|D||</ComplementOriginalString><CCP_BidimentionalCode>B</CCP_BidimentionalCode>"
        "</StampDocumentResponse>",
        Response("<StatusId>4</StatusId><StatusMessage>M1</StatusMessage><StatusMessage>M2</StatusMessage>"
                 "<y:ResponseValue xmlns:y='urn:y'>no</y:ResponseValue><ResponseValue>R &lt;</ResponseValue>"),
        Response("<StatusId>5</StatusId>"),
    };
    for (const auto& text : answers) {
        SCOPED_TRACE(text);
        auto dom = XmlDocument::Create();
        ASSERT_TRUE(dom->loadXML(text));
        // Gives the expected value by asking the document itself, so the test does not state by
        // hand which of several elements wins. An element that is absent gives an empty string, as
        // an unset field would.
        auto selected = [&](const std::string& name) {
            XmlNodeRef node = dom->selectSingleNode("/StampDocumentResponse/" + name);
            return node ? node->text() : std::string();
        };
        const StampAnswer a = ClassifyStampAnswer(ForeignBytes::Received(text));
        // A refusal is held only to its two texts, which stay in the form they were received in
        // and are compared that way.
        if (a.outcome == StampOutcome::Refused) {
            EXPECT_EQ(a.StatusMessage, ForeignBytes::Received(selected("StatusMessage")));
            EXPECT_EQ(a.ResponseValue, ForeignBytes::Received(selected("ResponseValue")));
            continue;
        }
        ASSERT_EQ(a.outcome, StampOutcome::Stamped);
        EXPECT_EQ(a.Uuid, selected("Uuid"));
        // "2025-01-02T03:04:05.123" becomes "2025-01-02 03:04:05": the T turns into a space and 19
        // characters are kept, which drops the fraction. An empty date stays empty.
        EXPECT_EQ(a.CertificationDate, Replace(selected("CertificationDate"), "T", " ").substr(0, 19));
        EXPECT_EQ(a.CfdSeal, selected("CfdSeal"));
        EXPECT_EQ(a.SatCertificate, selected("SatCertificate"));
        EXPECT_EQ(a.SatSeal, selected("SatSeal"));
        EXPECT_EQ(a.ComplementOriginalString, selected("ComplementOriginalString"));
        EXPECT_EQ(a.BidimentionalCode, selected("BidimentionalCode"));
        EXPECT_EQ(a.CCP_BidimentionalCode, selected("CCP_BidimentionalCode"));
        EXPECT_EQ(a.CCP_FolioFiscal, selected("CCP_FolioFiscal"));
        EXPECT_EQ(a.ExpeditionDate, selected("ExpeditionDate"));
        // The spaces around the Base64 in the first record must be trimmed before decoding, as the
        // decoder is strict.
        EXPECT_EQ(a.DocumentXml, XmlTextFromBase64(Trim(selected("DocumentXml"))));
    }
}

TEST(StampRecords, AnswersAreClassified) {
    struct Case {
        std::string name;
        std::string answer;
        // When this is set, the call must throw and the outcome beside it is not looked at; those
        // rows carry NoAnswer only to fill the field.
        bool raises;
        StampOutcome outcome;
    };
    // The order of the checks shows here: an empty text and one starting with "ERROR:" are settled
    // before any XML is read. "Error: x" misses that prefix by its case, goes on to be parsed, and
    // raises. A record that parses still raises when its StatusId is absent or not numeric.
    const std::vector<Case> cases = {
        {"empty", "", false, StampOutcome::NoAnswer},
        {"ERROR: text", "ERROR: sin conexion", false, StampOutcome::Error},
        {"error in mixed case is no error text and no XML", "Error: x", true, StampOutcome::NoAnswer},
        {"html page", "<html><body>502</body>", true, StampOutcome::NoAnswer},
        {"no StatusId", Response("<StatusMessage>x</StatusMessage>"), true, StampOutcome::NoAnswer},
        {"StatusId not a number", Response("<StatusId>tres</StatusId>"), true, StampOutcome::NoAnswer},
        {"refused", Response("<StatusId>4</StatusId><StatusMessage>302 - Sello mal formado</StatusMessage>"), false,
         StampOutcome::Refused},
        {"stamped", Response("<StatusId>3</StatusId><Uuid>U</Uuid>"), false, StampOutcome::Stamped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.raises) {
            EXPECT_THROW(ClassifyStampAnswer(ForeignBytes::Received(c.answer)), ComError);
            continue;
        }
        EXPECT_EQ(ClassifyStampAnswer(ForeignBytes::Received(c.answer)).outcome, c.outcome);
    }

    const StampAnswer refused = ClassifyStampAnswer(ForeignBytes::Received(
        Response("<StatusId>4</StatusId><StatusMessage>Confirme</StatusMessage><ResponseValue>https://c/1</ResponseValue>")));
    EXPECT_TRUE(refused.StatusMessage.Equals("Confirme"));
    EXPECT_TRUE(refused.ResponseValue.Equals("https://c/1"));
    // The answer is also kept whole beside the fields taken from it.
    EXPECT_TRUE(refused.AnswerXml.Contains("<StatusMessage>Confirme</StatusMessage>"));

    const std::string stampedXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante "
                                   "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Serie=\"\xC3\x91\"/>";
    const StampAnswer stamped = ClassifyStampAnswer(ForeignBytes::Received(Response(
        "<StatusId>3</StatusId><Uuid>AB</Uuid><CertificationDate>2025-02-19T08:40:01.1234567</CertificationDate>"
        "<CfdSeal>S1</CfdSeal><SatCertificate>N1</SatCertificate><SatSeal>S2</SatSeal>"
        "<ComplementOriginalString>||1.1|AB||</ComplementOriginalString><BidimentionalCode>QR</BidimentionalCode>"
        "<CCP_FolioFiscal/><DocumentXml>" + XmlTextToBase64(stampedXml) + "</DocumentXml>")));
    EXPECT_EQ(stamped.Uuid, "AB");
    EXPECT_EQ(stamped.CertificationDate, "2025-02-19 08:40:01");
    EXPECT_EQ(stamped.ComplementOriginalString, "||1.1|AB||");
    EXPECT_EQ(stamped.CCP_FolioFiscal, "");
    EXPECT_EQ(stamped.DocumentXml, stampedXml) << "a UTF-8 document keeps its Ñ";
}

// The returned form tells which route was taken: 1 for the empty element, 2 for the one with a
// space, 3 when there is none and the element is put before the closing Comprobante tag, 0 when
// the text is left alone. The flag matters only for an empty addenda: it then decides whether an
// existing element is opened up. It never creates one.
TEST(StampRecords, AddendaGoesIntoTheStampedText) {
    struct Case {
        std::string name, xml, addenda;
        bool emptyFills;
        int form;
        std::string expected;
    };
    const std::string tail = "</cfdi:Comprobante>";
    const std::vector<Case> cases = {
        {"empty element", "<c><cfdi:Addenda/>" + tail, "<x/>", true, 1, "<c><cfdi:Addenda><x/></cfdi:Addenda>" + tail},
        {"spaced element", "<c><cfdi:Addenda />" + tail, "<x/>", true, 2, "<c><cfdi:Addenda><x/></cfdi:Addenda>" + tail},
        {"no element", "<c>" + tail, "<x/>", true, 3, "<c><cfdi:Addenda><x/></cfdi:Addenda>" + tail},
        {"nothing to add", "<c>" + tail, "", true, 0, "<c>" + tail},
        {"empty text fills the element", "<c><cfdi:Addenda/>" + tail, "", true, 1,
         "<c><cfdi:Addenda></cfdi:Addenda>" + tail},
        {"empty text leaves the element (silent road)", "<c><cfdi:Addenda/>" + tail, "", false, 0,
         "<c><cfdi:Addenda/>" + tail},
    };
    // Each case is copied because the insertion changes the xml in place and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InsertAddendaText(c.xml, c.addenda, c.emptyFills), c.form);
        EXPECT_EQ(c.xml, c.expected);
    }
}

TEST(StampRecords, TokenHandOverWaitsABoundedNumberOfPasses) {
    V40bHost host;
    auto& engine = *host.Engine();
    int yields = 0;
    int arriveAt = 0;  // the pass on which the host writes the token (0: never)
    // Plays the host, which gets its turn only when the wait yields. It builds the token from the
    // issuer the engine names at that moment, so a token with the right RFC proves that the
    // request was written before the waiting began.
    CurrentUI().SetDoEventsHook([&] {
        ++yields;
        if (yields == arriveAt) engine.SetVentaroDLL_Token("tok-" + engine.VentaroDLL_TokenRFC());
    });
    struct Case {
        std::string name;
        std::string heldRfc, heldToken;
        int arriveAt;
        bool ok, renewed;
        long passes;
    };
    // In the renewal rows that start with "t0" or "t1", the old token must not be taken for the
    // new one, or the wait would end before the host answers. The last two rows mark the bound: a
    // token on the final pass still counts, and with none the wait ends after the same number of
    // passes.
    const std::vector<Case> cases = {
        {"token of this issuer held: no wait", "EKU9003173C9", "t0", 0, true, false, 0},
        {"same RFC in another case: renewal", "eku9003173c9", "t0", 3, true, true, 3},
        {"another issuer's token: renewal", "MCI7306249Y1", "t1", 1, true, true, 1},
        {"token arrives on the last pass", "", "", static_cast<int>(kTokenPassLimit), true, true, kTokenPassLimit},
        {"no token: time-out at the bound", "", "", 0, false, true, kTokenPassLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.SetVentaroDLL_TokenRFC(c.heldRfc);
        engine.SetVentaroDLL_Token(c.heldToken);
        // Both counters start again for each case, since the hook keeps references to them across
        // the whole loop.
        yields = 0;
        arriveAt = c.arriveAt;
        const TokenHandOver r = HandOverServiceToken(engine, "EKU9003173C9");
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.renewed, c.renewed);
        EXPECT_EQ(r.passes, c.passes);
        // The new issuer is left in the engine after any renewal, even one that timed out; without
        // a renewal the held one is untouched.
        EXPECT_EQ(engine.VentaroDLL_TokenRFC(), c.renewed ? "EKU9003173C9" : c.heldRfc);
        if (c.renewed && c.ok) {
            EXPECT_EQ(engine.VentaroDLL_Token(), "tok-EKU9003173C9");
        }
    }
    // The hook refers to local variables of this test, so it has to be removed before they go. The
    // checks in the loop are EXPECTs, so a failed one still reaches this line.
    CurrentUI().SetDoEventsHook(nullptr);
}

// ---- Stamping log -------------------------------------------------------------------------

class StampingLogTest : public ::testing::Test {
protected:
    void SetUp() override { SetDataRoot(dir_.path().string()); }
    void TearDown() override { ForgetDataRoot(); }
    fs::path Folder() const { return dir_.path() / "bin" / "Logs" / "Timbrado"; }
    fs::path Parent() const { return dir_.path() / "bin" / "Logs"; }
    // Builds the name a day file must have, such as AAA010101AAA_PC_20250219.txt: issuer, computer
    // and day, so the date is the last part.
    std::string Name(const std::string& rfc, DateValue day) const {
        return rfc + "_" + StampingLog::ComputerName() + "_" + FormatDate(day, "yyyyMMdd") + ".txt";
    }
    TempDir dir_;
};

TEST_F(StampingLogTest, DayFileHasItsHeaderAndTwoEntriesPerRequest) {
    const DateValue now = MakeDate({2025, 2, 19, 23, 59, 58});
    StampingLog log("EKU9003173C9");
    // Open makes the day's file with its header. It has to come before the first Write, which adds
    // to an existing file but does not create one.
    log.Open(now);
    log.Write(StampingLog::Entry("REQUEST", "<a>\r\n</a>", now), now);
    log.Write(StampingLog::Entry("RESPONSE", "ok", now), now);
    // Just after midnight the next day's file does not exist: the entry is lost.
    const DateValue after = MakeDate({2025, 2, 20, 0, 0, 1});
    // The time passed in picks the file, so this entry, three seconds later, belongs to 20250220.
    // It must not slip into the previous day's file either, which the exact comparison below
    // confirms.
    log.Write(StampingLog::Entry("RESPONSE", "late", after), after);
    StampingLog("MCI7306249Y1").Open(now);

    const std::string text = ReadFileBytes(Folder() / Name("EKU9003173C9", now));
    EXPECT_EQ(text,
              "LOG TIMBRADO: 19/02/2025\r\n========================\r\n\r\n"
              "REQUEST (23:59:58) ---> <a>\r\n</a>\r\n\r\nRESPONSE (23:59:58) ---> ok\r\n\r\n");
    EXPECT_FALSE(fs::exists(Folder() / Name("EKU9003173C9", after)));
    EXPECT_TRUE(fs::exists(Folder() / Name("MCI7306249Y1", now))) << "one file per issuer";
}

// An exchange's entry written in one piece gives the bytes of the entry
// built, masked and converted step by step: ASCII, Spanish text, a character
// Windows-1252 lacks, a token to hide, a lost next-day entry.
TEST_F(StampingLogTest, EntriesWrittenInOnePieceAreTheStepByStepBytes) {
    const DateValue now = MakeDate({2025, 2, 19, 9, 5, 7});
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"REQUEST", "<r><Token>secret</Token><Document>QUJD</Document></r>"},
        {"RESPONSE", "<StampDocumentResponse><StatusMessage>Se\xC3\xB1or \xE2\x82\xAC \xCE\xA9</StatusMessage>"},
        {"RESPONSE", ""},
        {"REQUEST", "<Token>unclosed"},
    };
    StampingLog stepwise("AAA010101AAA"), onePiece("BBB010101BBB");
    stepwise.Open(now);
    onePiece.Open(now);
    for (const auto& [label, text] : entries) {
        // The step-by-step side masks the text itself, while WriteEntry gets it with the token
        // still in it and must hide it on its own.
        stepwise.Write(StampingLog::Entry(label, MaskServiceToken(text), now), now);
        onePiece.WriteEntry(label, text, now);
    }
    const DateValue after = MakeDate({2025, 2, 20, 0, 0, 1});
    onePiece.WriteEntry("RESPONSE", "late", after);
    EXPECT_FALSE(fs::exists(Folder() / Name("BBB010101BBB", after)));
    const std::string expected = ReadFileBytes(Folder() / Name("AAA010101AAA", now));
    const std::string written = ReadFileBytes(Folder() / Name("BBB010101BBB", now));
    // The two logs differ only in issuer, which appears in the file name and not in the content,
    // so the files can be compared byte for byte.
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.find("secret"), std::string::npos);
    // In Windows-1252 the ñ is F1 and the euro sign 80, while the Greek letter has no place there
    // and becomes a question mark.
    EXPECT_NE(written.find("Se\xF1or \x80 ?"), std::string::npos) << "the entry is ANSI text";
}

TEST_F(StampingLogTest, FoldersAreMadeOnlyWhenTheParentIsMissing) {
    const DateValue now = MakeDate({2025, 2, 19, 10, 0, 0});
    fs::create_directories(Parent());
    StampingLog log("EKU9003173C9");
    log.Open(now);
    // With no folder to hold the file, the entry is dropped without an error, so logging cannot
    // break the work it records.
    log.Write("x", now);
    EXPECT_FALSE(fs::exists(Folder())) << "the parent exists: Timbrado is not created";
    fs::remove_all(Parent());
    // With the parent gone, the same call now builds the whole chain of folders and the day's
    // file.
    log.Open(now);
    EXPECT_TRUE(fs::exists(Folder() / Name("EKU9003173C9", now)));
}

TEST_F(StampingLogTest, PurgeDeletesFilesOlderThanThirtyDaysAndStopsAtAForeignName) {
    fs::create_directories(Folder());
    const DateValue today = MakeDate({2025, 3, 31, 12, 0, 0});
    // Every file is written now, so its time on disk says nothing about its age: the purge has to
    // go by the date in the name.
    auto touch = [&](const std::string& name) { WriteFileBytes(Folder() / name, "x"); };
    touch("A_PC_20250228.txt");  // 31 days before
    touch("A_PC_20250301.txt");  // 30 days before
    touch("B_PC_20250101.txt");
    // Counting back from 31 March, 1 March is exactly 30 days and stays, while 28 February is 31
    // and goes. The file of issuer B goes as well, although the log belongs to A, so a purge
    // covers the whole folder.
    StampingLog("A").Purge(today);
    EXPECT_FALSE(fs::exists(Folder() / "A_PC_20250228.txt"));
    EXPECT_TRUE(fs::exists(Folder() / "A_PC_20250301.txt"));
    EXPECT_FALSE(fs::exists(Folder() / "B_PC_20250101.txt"));

    // Names come sorted: "0notes.txt" stops the run before the old "Z" file.
    touch("0notes.txt");
    touch("Z_PC_20240101.txt");
    // The digit sorts before the letters, so the run meets the name without a date first and ends
    // there, leaving a file that is far past its 30 days.
    StampingLog("A").Purge(today);
    EXPECT_TRUE(fs::exists(Folder() / "Z_PC_20240101.txt"));
}

TEST_F(StampingLogTest, AnIssuerRfcCannotLeadOutOfTheFolder) {
    const DateValue now = MakeDate({2025, 2, 19, 10, 0, 0});
    StampingLog("..\\..\\evil").Open(now);
    StampingLog("../x").Open(now);
    // Walks the whole data root, not just the log folder. From bin/Logs/Timbrado, one step up is
    // Logs and two are bin, both still inside this tree, so a file that followed either name would
    // be found here with the wrong parent.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), Folder()) << e.path();
        }
}

} // namespace
} // namespace fiscora::test
