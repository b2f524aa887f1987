// Original chains through the authority's stylesheets.
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/xml/XmlTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace fiscora {
namespace {

// Removes every trailing CR and LF but leaves spaces and inner line breaks, so a final newline in
// a sample file or in the output cannot decide a comparison. "a||\r\n" becomes "a||", and an empty
// string comes back empty because the loop tests empty() before back().
std::string TrimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class XmlXslt : public ::testing::Test {
protected:
    void SetUp() override { test::UseBuiltMirror(); }
    // Anything other than "4.0" or "3.3" falls through to the 3.2 stylesheet, so a mistyped
    // version is not reported here; it shows up later as a chain that differs.
    static std::string Stylesheet(const std::string& version) {
        if (version == "4.0") return test::SatFile("sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt");
        if (version == "3.3") return test::SatFile("sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt");
        return test::SatFile("sitio_internet/cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt");
    }
};

TEST_F(XmlXslt, OriginalChainsEqualThePublishedOnes) {
    struct Case {
        const char* file;
        const char* version;
    } cases[] = {{"cfdi33-real", "3.3"}, {"cfdi33-valid", "3.3"}, {"cfdi32-real", "3.2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string xml = test::SampleText(std::string(c.file) + ".xml");
        if (std::string(c.file) == "cfdi33-valid") {
            // The published chain beside this sample was taken after its
            // certificate number was changed to the current test certificate;
            // the sample itself still names the older one.
            const std::string from = "NoCertificado=\"30001000000400002434\"";
            size_t pos = xml.find(from);
            // Must stop the test here: replace() with npos as its position would throw
            // std::out_of_range.
            ASSERT_NE(pos, std::string::npos);
            xml.replace(pos, from.size(), "NoCertificado=\"30001000000500003416\"");
        }
        std::string expected = TrimEnd(test::SampleText(std::string(c.file) + "-cadenaorigen.txt"));
        // The same expected text is checked through both overloads, first from the XML string and
        // then from a parsed document, so the two input routes cannot drift apart.
        EXPECT_EQ(TrimEnd(XsltTransformer::Transform(Stylesheet(c.version), xml)), expected);
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->loadXML(xml));
        EXPECT_EQ(TrimEnd(XsltTransformer::Transform(Stylesheet(c.version), *doc)), expected);
    }
}

TEST_F(XmlXslt, FourPointZeroChainAndCompileOnce) {
    // The cache is static state that outlives a single test, so the counts below only mean
    // something when starting from empty.
    XsltTransformer::ClearCache();
    std::string chain;
    for (const char* file : {"cfdi40-valid.xml", "cfdi40-real.xml", "created-cfdi40-pago20-valid.xml"}) {
        SCOPED_TRACE(file);
        // After the loop, chain holds the output of the last file, which is why the thread below
        // transforms that same file.
        chain = XsltTransformer::Transform(Stylesheet("4.0"), test::SampleText(file));
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
        // match, npos otherwise.
        EXPECT_EQ(chain.rfind("||4.0|", 0), 0u) << chain.substr(0, 40);
        EXPECT_EQ(TrimEnd(chain).substr(TrimEnd(chain).size() - 2), "||");
    }
    // Three transforms through one stylesheet path leave one entry.
    EXPECT_EQ(XsltTransformer::CachedCount(), 1u);
    // Another thread is lent the same compiled stylesheet and gives the same text.
    std::string fromThread;
    std::thread t([&] { fromThread = XsltTransformer::Transform(Stylesheet("4.0"), test::SampleText("created-cfdi40-pago20-valid.xml")); });
    // Joining first makes the thread's write to fromThread visible and finished before it is read.
    t.join();
    EXPECT_EQ(fromThread, chain);
    EXPECT_EQ(XsltTransformer::CachedCount(), 1u);
}

TEST_F(XmlXslt, ThreadsTransformingAtOnceGetCopiesOfTheirOwn) {
    XsltTransformer::ClearCache();
    const std::string xml = test::SampleText("cfdi40-valid.xml");
    const std::string expected = XsltTransformer::Transform(Stylesheet("4.0"), xml);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Atomic because all the threads may increment it. They only count mismatches, 8 * 40 = 320
    // comparisons in total, and the assertion is made on the main thread after the joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                if (XsltTransformer::Transform(Stylesheet("4.0"), xml) != expected) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The exact count depends on scheduling: 1 if no two transforms ever overlap, up to 8 if every
    // thread needs a copy at the same moment.
    EXPECT_GE(XsltTransformer::CachedCount(), 1u);
    EXPECT_LE(XsltTransformer::CachedCount(), static_cast<size_t>(kThreads));
}

TEST_F(XmlXslt, ClearedCacheReadsAChangedStylesheetAgain) {
    test::TempDir dir;
    const auto path = dir.path() / "text.xslt";
    // The text becomes the whole body of the root template, and the text output method adds no XML
    // declaration, so the result equals the text exactly.
    auto write = [&](const std::string& text) {
        test::WriteFileBytes(path, "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                   "<xsl:output method=\"text\"/><xsl:template match=\"/\">" + text +
                                   "</xsl:template></xsl:stylesheet>");
    };
    write("one");
    EXPECT_EQ(XsltTransformer::Transform(path.string(), "<a/>"), "one");
    write("two");
    // The file already says "two", but the stylesheet compiled earlier for this path still answers
    // until the cache is cleared.
    EXPECT_EQ(XsltTransformer::Transform(path.string(), "<a/>"), "one");
    XsltTransformer::ClearCache();
    // Checked before the next transform, which would fill the cache again.
    EXPECT_EQ(XsltTransformer::CachedCount(), 0u);
    EXPECT_EQ(XsltTransformer::Transform(path.string(), "<a/>"), "two");
}

TEST_F(XmlXslt, RetentionAndStampChains) {
    std::string ret = XsltTransformer::Transform(test::SatFile("esquemas/retencionpago/2/retenciones.xslt"),
                                                 test::SampleText("retenciones20.xml"));
    EXPECT_EQ(ret.rfind("||2.0|", 0), 0u) << ret.substr(0, 40);
    // The stamp's chain from the TimbreFiscalDigital element alone.
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML(test::SampleText("cfdi40-valid.xml")));
    auto tfd = doc->selectSingleNode("//tfd:TimbreFiscalDigital");
    ASSERT_TRUE(tfd);
    // Passing the element's own XML makes the stamp the root of the input, without the surrounding
    // document.
    std::string chain = XsltTransformer::Transform(
        test::SatFile("sitio_internet/cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"), tfd->xml());
    EXPECT_EQ(chain.rfind("||1.1|" + CStr(tfd->getAttribute("UUID")) + "|", 0), 0u) << chain.substr(0, 60);
}

TEST_F(XmlXslt, FailuresAreReported) {
    std::string result, error;
    EXPECT_FALSE(XsltTransformer::TryTransform("/no/such.xslt", "<a/>", result, error));
    EXPECT_NE(error.find("/no/such.xslt"), std::string::npos) << error;
    EXPECT_FALSE(XsltTransformer::TryTransform(Stylesheet("4.0"), "<a>", result, error));
    EXPECT_FALSE(error.empty());
    // Transform raises ComError where TryTransform returns false and fills in the error text.
    EXPECT_THROW(XsltTransformer::Transform(Stylesheet("4.0"), "not xml"), ComError);

    test::TempDir dir;
    auto bad = dir.path() / "bad.xslt";
    test::WriteFileBytes(bad, "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                              "<xsl:include href=\"http://example.com/x.xslt\"/></xsl:stylesheet>");
    // A stylesheet that includes a remote address must fail, and the error has to name that
    // address.
    EXPECT_FALSE(XsltTransformer::TryTransform(bad.string(), "<a/>", result, error));
    EXPECT_NE(error.find("http://example.com/x.xslt"), std::string::npos) << error;

    // Stylesheets may not write files.
    auto writer = dir.path() / "writer.xslt";
    auto target = dir.path() / "written.txt";
    // Listing exsl in extension-element-prefixes makes exsl:document an instruction; otherwise it
    // would be copied to the output as a plain element and the test would prove nothing.
    test::WriteFileBytes(writer, "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                                 "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                                 "<xsl:template match=\"/\"><exsl:document href=\"" + target.string() +
                                 "\" method=\"text\">x</exsl:document></xsl:template></xsl:stylesheet>");
    // The return value is left unchecked because either outcome is acceptable, as long as the
    // target file does not appear.
    XsltTransformer::TryTransform(writer.string(), "<a/>", result, error);
    EXPECT_FALSE(std::filesystem::exists(target));
}

} // namespace
} // namespace fiscora
