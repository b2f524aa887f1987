// The print-template preparation: the company logo embedded as a data URI.
#include "core/common/modMain.h"

#include "tests/core/CoreHostTest.h"

#include "core/common/modBase64.h"
#include "platform/runtime/Files.h"

#include <filesystem>

using namespace fiscora;
using fiscora::test::CoreHostTest;
using fiscora::test::ReadFileBytes;
using fiscora::test::WriteFileBytes;
namespace fs = std::filesystem;

// Checks how a print template is prepared: each logo marker becomes a data URI of the company's
// logo, and the result is saved in the component folder under a name holding the company's RFC. A
// test writes a template, changes the company's rows or logo where needed, and compares both the
// returned path and the file on disk. PrepareHtmlTemplate and IncorporarLogoEnHTML are held to the
// same fallback paths, but only the second shows a message box when the name is invalid or the
// database fails.
class HtmlTemplate : public CoreHostTest {
protected:
    void SetUp() override {
        CoreHostTest::SetUp();
        Exec("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber) VALUES (1, 'EKU9003173C9')");
        logo = dir.path() / "logo.png";
        // The length is given because the text holds two zero bytes: 8 bytes of signature, 2 zeros
        // and 4 letters make 14. Without it the string would end after the first 8.
        WriteFileBytes(logo, std::string("\x89PNG\r\n\x1a\n\0\0logo", 14));
        Exec("INSERT INTO orgBusinessEntityCFD (BusinessEntityID, LogoEmpresa) VALUES (1, " + SqlText(logo.string()) + ")");
        templ = dir.path() / "formato.html";
    }
    // Adds the surrounding quotes only, so the text passed in must not contain a single quote.
    static std::string SqlText(const std::string& s) { return "'" + s + "'"; }
    std::string DataUri(const std::string& subtype) {
        return "data:image/" + subtype + ";base64," + FileToBase64(logo.string());
    }
    // Builds the path with the platform's own separator, while the functions return one joined
    // with a backslash; the tests therefore compare the returned text and read the file
    // separately.
    fs::path Output(const std::string& rfc = "EKU9003173C9") { return component / ("Template_CFDI_" + rfc + ".html"); }

    fs::path logo;
    fs::path templ;
};

// The marker is matched with its exact case, so [logoempresa] stays as it is, and no line break is
// added after the last line.
TEST_F(HtmlTemplate, LogoReplacesEveryMarkerAndLinesKeepTheirBreaks) {
    WriteFileBytes(templ, "<html>\r\n<img src=\"[LogoEmpresa]\"/><img src=\"[LogoEmpresa]\"/>\r\n<p>[logoempresa]</p>\r\n</html>");
    const std::string result = IncorporarLogoEnHTML(templ.string());
    EXPECT_EQ(result, ComponentFolder() + "\\Template_CFDI_EKU9003173C9.html");
    ASSERT_TRUE(FileExists(result));
    const std::string uri = DataUri("png");
    EXPECT_EQ(ReadFileBytes(Output()), "<html>\r\n<img src=\"" + uri + "\"/><img src=\"" + uri +
                                           "\"/>\r\n<p>[logoempresa]</p>\r\n</html>");
    EXPECT_TRUE(Boxes().empty());
}

// A lone line feed must stay one: neither a carriage return nor a final break is added.
TEST_F(HtmlTemplate, TemplateWithoutMarkerIsStillCopied) {
    WriteFileBytes(templ, "a\nb");
    EXPECT_EQ(PrepareHtmlTemplate(templ.string()), ComponentFolder() + "\\Template_CFDI_EKU9003173C9.html");
    EXPECT_EQ(ReadFileBytes(Output()), "a\nb");
}

TEST_F(HtmlTemplate, ImageSubtypeComesFromTheExtension) {
    // The extension is in capitals while the expected subtype is lower case, so the case has to be
    // folded on the way.
    const fs::path jpeg = dir.path() / "Logo.JPEG";
    WriteFileBytes(jpeg, "jpegbytes");
    Exec("UPDATE orgBusinessEntityCFD SET LogoEmpresa = " + SqlText(jpeg.string()));
    WriteFileBytes(templ, "[LogoEmpresa]");
    PrepareHtmlTemplate(templ.string());
    EXPECT_EQ(ReadFileBytes(Output()), "data:image/jpeg;base64," + FileToBase64(jpeg.string()));
}

// With no logo path, no logo file or no template file, the caller gets its own argument back and
// can still print from it. None of these counts as an error, hence no output file and no box.
TEST_F(HtmlTemplate, NothingToEmbedGivesTheTemplatePath) {
    WriteFileBytes(templ, "[LogoEmpresa]");
    Exec("UPDATE orgBusinessEntityCFD SET LogoEmpresa = NULL");
    EXPECT_EQ(IncorporarLogoEnHTML(templ.string()), templ.string());
    Exec("UPDATE orgBusinessEntityCFD SET LogoEmpresa = " + SqlText((dir.path() / "missing.png").string()));
    EXPECT_EQ(IncorporarLogoEnHTML(templ.string()), templ.string());
    // no template at all
    EXPECT_EQ(IncorporarLogoEnHTML(""), "");
    // a template that does not exist
    EXPECT_EQ(IncorporarLogoEnHTML((dir.path() / "none.html").string()), (dir.path() / "none.html").string());
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_TRUE(Boxes().empty());
}

// A missing company row leaves the RFC part of the name empty and the copy is still made, unlike
// the missing table in FailuresGiveTheTemplatePath.
TEST_F(HtmlTemplate, CompanyWithoutRfc) {
    Exec("DELETE FROM orgBusinessEntityMainInfo");
    WriteFileBytes(templ, "x");
    EXPECT_EQ(PrepareHtmlTemplate(templ.string()), ComponentFolder() + "\\Template_CFDI_.html");
    EXPECT_TRUE(fs::exists(Output("")));
}

// A name with a character Windows forbids gives an empty text, which a caller can tell from the
// unchanged path returned for a template that merely does not exist.
TEST_F(HtmlTemplate, InvalidTemplateNameGivesEmpty) {
    const std::string bad = (dir.path() / "a|b.html").string();
    EXPECT_EQ(PrepareHtmlTemplate(bad), "");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(IncorporarLogoEnHTML(bad), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Hubo un problema al abrir el archivo: '" + bad + "'");
    EXPECT_EQ(Boxes()[0].buttons, vbOKOnly);
    EXPECT_EQ(Boxes()[0].icon, 0);
}

TEST_F(HtmlTemplate, FailuresGiveTheTemplatePath) {
    WriteFileBytes(templ, "[LogoEmpresa]");
    // Without the table the RFC cannot be read at all, which is a database error and not just an
    // empty RFC.
    Exec("DROP TABLE orgBusinessEntityMainInfo");
    EXPECT_EQ(PrepareHtmlTemplate(templ.string()), templ.string());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(IncorporarLogoEnHTML(templ.string()), templ.string());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "IncorporarLogoEnHTML");
    EXPECT_EQ(Boxes()[0].icon, vbInformation);
    EXPECT_FALSE(fs::exists(Output()));

    // an RFC that would leave the component folder is refused
    Exec("CREATE TABLE orgBusinessEntityMainInfo (BusinessEntityID INTEGER PRIMARY KEY, OfficialNumber TEXT)");
    Exec("INSERT INTO orgBusinessEntityMainInfo VALUES (1, '../../evil')");
    EXPECT_EQ(PrepareHtmlTemplate(templ.string()), templ.string());
    EXPECT_FALSE(fs::exists(dir.path() / "evil.html"));
    // Appended to the file name prefix, the RFC gives Template_CFDI_../../evil.html. Its first
    // part is an ordinary folder name that the next .. cancels, so the path would end up here, in
    // the component folder itself.
    EXPECT_FALSE(fs::exists(component / "evil.html"));
}
