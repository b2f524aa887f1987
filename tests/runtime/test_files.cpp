/*
 * Checks the file layer that takes Windows paths and works on a native file system: path mapping,
 * names matched without regard to case, single-byte text files, error numbers, Dir walks and
 * cleaned file names. The fixture points the component folder and the data root into a scratch
 * folder, and the runtime calls resolve their paths against those two places. Results are often
 * checked by a second route, such as the test helpers that read raw bytes under the exact name on
 * disk, so a fault in name matching can't hide itself.
 */
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "tests/support/ErrOf.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fiscora;
namespace fs = std::filesystem;

namespace {
using fiscora::test::ErrOf;

// A component folder and a data root inside a scratch folder.
class FilesTest : public ::testing::Test {
protected:
    // Only the component folder is created on disk. The data root is merely named, which lets a
    // later test see it come into being on first use.
    void SetUp() override {
        comp = (tmp.path() / "bin" / "resources").string();
        root = (tmp.path() / "VentaroSP").string();
        fs::create_directories(comp);
        SetComponentFolder(comp);
        SetDataRoot(root);
    }
    // The two locations are set through free functions and outlive the fixture, so they are reset
    // before another test can inherit paths into this scratch folder.
    void TearDown() override { ResetFileLocations(); }
    test::TempDir tmp;
    std::string comp, root;
};
} // namespace

TEST_F(FilesTest, WindowsPathsMapOntoTheRoots) {
    struct Case { std::string in, out; };
    // A root matches only as whole folder names: VentaroSPX begins with the same letters as
    // VentaroSP, yet goes under drives/c. Dot segments are resolved too, so D:\Docs\..\Out\.\f.xml
    // becomes drives/d/Out/f.xml. A relative path stays relative.
    const Case cases[] = {
        {"C:\\Dravel\\VentaroSP\\Acuses\\AAA010101AAA\\", root + "/Acuses/AAA010101AAA"},
        {std::string(kStampingLogFolder), root + "/bin/Logs/Timbrado"},
        {"c:\\DRAVEL\\ventarosp\\x.txt", root + "/x.txt"},
        {"C:\\Dravel\\VentaroSPX\\y", root + "/drives/c/Dravel/VentaroSPX/y"},
        {"D:\\Docs\\..\\Out\\.\\f.xml", root + "/drives/d/Out/f.xml"},
        {"\\\\server\\share\\f", root + "/unc/server/share/f"},
        {comp + "\\LogCFDI2.txt", comp + "/LogCFDI2.txt"},
        {DevelopmentTokenPath(), (tmp.path() / "bin" / "Quindle" / "Token.txt").string()},
        {"rel\\a\\..\\b", "rel/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativePath(c.in), c.out) << c.in;
    EXPECT_EQ(ComponentFolder(), comp);
    // the component folder itself may be given as a Windows path
    SetComponentFolder("C:\\Dravel\\VentaroSP\\bin");
    // The expected value comes from the data root given in SetUp, as the new component folder lies
    // under its Windows name.
    EXPECT_EQ(ComponentFolder(), root + "/bin");
}

TEST_F(FilesTest, NamesMatchWithoutRegardToCase) {
    fs::create_directories(comp + "/Plantillas");
    test::WriteFileBytes(comp + "/Plantillas/XMLCV.Timbrar.xml", "x");
    EXPECT_TRUE(FileExists(comp + "\\plantillas\\xmlcv.timbrar.XML"));
    EXPECT_TRUE(FolderExists(comp + "\\PLANTILLAS"));
    EXPECT_FALSE(FileExists(comp + "\\plantillas"));        // a folder is not a file
    EXPECT_FALSE(FileExists(comp + "\\plantillas\\otro.xml"));
    EXPECT_EQ(ReadFileBytes(comp + "\\PLANTILLAS\\XMLCV.TIMBRAR.XML"), "x");
    // writing through another spelling replaces the existing file
    WriteFileBytes(comp + "\\plantillas\\XMLCV.TIMBRAR.XML", "y");
    EXPECT_EQ(test::ReadFileBytes(comp + "/Plantillas/XMLCV.Timbrar.xml"), "y");
    // A write that missed the existing spelling would have left two entries here.
    EXPECT_EQ(DirList(comp + "\\Plantillas\\").size(), 1u);
    // Letters beyond ASCII fold too, and only to their own capitals.
    fs::create_directories(comp + "/A\xC3\xB1o");
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, the "a" of "and" would become part of \x91.
    test::WriteFileBytes(comp + "/A\xC3\xB1o/\xC3\x91" "and\xC3\xBA.txt", "n");
    test::WriteFileBytes(comp + "/A\xC3\xB1o/Nandu.txt", "a");
    EXPECT_EQ(ReadFileBytes(comp + "\\a\xC3\x91o\\\xC3\xB1" "AND\xC3\x9A.TXT"), "n");
    EXPECT_EQ(ReadFileBytes(comp + "\\A\xC3\x91O\\NANDU.TXT"), "a");
    // This name mixes a plain N with an accented u, so it matches neither file: an accent is never
    // dropped to find a match.
    EXPECT_FALSE(FileExists(comp + "\\A\xC3\xB1o\\Nand\xC3\xBA.TXT"));
}

TEST_F(FilesTest, AnsiTextFiles) {
    std::string f = comp + "\\LogCFDI2.txt";
    AppendAnsiLine(f, "2024-01-01: Peña €");
    AppendAnsiLine(f, "dos");
    // The UTF-8 text is stored with one byte per character, F1 for ñ and 80 for €, and each
    // appended line ends in CR LF.
    EXPECT_EQ(test::ReadFileBytes(comp + "/LogCFDI2.txt"), "2024-01-01: Pe\xF1" "a \x80\r\ndos\r\n");
    EXPECT_EQ(ReadAnsiTextFile(f), "2024-01-01: Peña €\r\ndos\r\n");
    // Writing replaces the whole file and adds no line end, unlike appending.
    WriteAnsiTextFile(f, "ñ");
    EXPECT_EQ(test::ReadFileBytes(comp + "/LogCFDI2.txt"), "\xF1");
    // The bytes 0 and 255 would show up any text conversion or early stop at a zero.
    Bytes bin{0, 1, 255};
    WriteBinaryFile(comp + "\\b.bin", bin);
    EXPECT_EQ(ReadBinaryFile(comp + "\\B.BIN"), bin);
    EXPECT_EQ(FileLen(comp + "\\b.bin"), 3);
    // no temporary files are left beside the written ones
    EXPECT_EQ(DirList(comp + "\\*.part").size(), 0u);
}

TEST_F(FilesTest, ErrorNumbers) {
    struct Case { const char* what; std::function<void()> fn; long err; };
    // The number tells what was missing: 53 when the folder exists but the file doesn't, 76 when
    // the folder itself is absent. Error 75 stands for a path that exists but can't be used that
    // way, such as reading a folder.
    const Case cases[] = {
        {"read missing file", [&] { ReadFileBytes(comp + "\\nada.txt"); }, 53},
        {"read in missing folder", [&] { ReadFileBytes(comp + "\\no\\nada.txt"); }, 76},
        {"write in missing folder", [&] { WriteFileBytes(comp + "\\no\\f.txt", "x"); }, 76},
        {"append in missing folder", [&] { AppendAnsiLine(comp + "\\no\\f.txt", "x"); }, 76},
        {"MkDir existing", [&] { MkDir(comp); }, 75},
        {"MkDir missing parent", [&] { MkDir(comp + "\\a\\b"); }, 76},
        {"Kill nothing", [&] { Kill(comp + "\\*.xml"); }, 53},
        {"Kill missing file", [&] { Kill(comp + "\\x.xml"); }, 53},
        {"Kill in missing folder", [&] { Kill(comp + "\\no\\*.xml"); }, 76},
        {"FileLen missing", [&] { FileLen(comp + "\\x"); }, 53},
        {"rename missing", [&] { RenameFile(comp + "\\x", comp + "\\y"); }, 53},
        {"read a folder", [&] { ReadFileBytes(comp); }, 75},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrOf(c.fn), c.err) << c.what;
}

TEST_F(FilesTest, DirMkDirKill) {
    // The acknowledgement folder: its parent is created on first use of the root.
    MkDir(std::string(kAcusesRoot));
    MkDir(std::string(kAcusesRoot) + "AAA010101AAA");
    EXPECT_TRUE(FolderExists("C:\\Dravel\\VentaroSP\\Acuses\\aaa010101aaa\\"));
    // Unlike MkDir, which fails with 76 on a missing parent, this creates the levels in between:
    // neither bin nor Logs exists under the data root yet.
    EnsureFolder(std::string(kStampingLogFolder));
    EnsureFolder(std::string(kStampingLogFolder));  // no error the second time
    std::string logs = std::string(kStampingLogFolder) + "\\";
    for (const char* n : {"B_PC_20240102.txt", "a_PC_20240101.txt", "nota.xml"}) WriteFileBytes(logs + n, "x");
    // B precedes a because names sort by byte value (0x42 before 0x61), although the pattern
    // itself ignores case.
    EXPECT_EQ(Dir(logs + "*.TXT"), "B_PC_20240102.txt");  // sorted, any case
    // Dir without arguments continues the last pattern given, so another Dir call with a pattern
    // in between would end this walk.
    EXPECT_EQ(Dir(), "a_PC_20240101.txt");
    EXPECT_EQ(Dir(), "");
    EXPECT_EQ(Dir(logs + "nota.xml"), "nota.xml");
    EXPECT_EQ(Dir(logs + "falta.xml"), "");
    // A missing folder yields an empty result here, where Kill raises 76.
    EXPECT_EQ(Dir(root + "\\no\\*.*"), "");
    EXPECT_EQ(DirList(std::string(kAcusesRoot), vbDirectory), std::vector<std::string>{"AAA010101AAA"});
    Kill(logs + "*_PC_*.txt");
    EXPECT_EQ(DirList(logs + "*.*"), std::vector<std::string>{"nota.xml"});
    FileCopy(logs + "nota.xml", logs + "copia.xml");
    RenameFile(logs + "copia.xml", logs + "otra.xml");
    // NOTA.xml counts as the existing nota.xml, so the rename is refused and the source must
    // remain.
    EXPECT_EQ(ErrOf([&] { RenameFile(logs + "otra.xml", logs + "NOTA.xml"); }), 58);
    EXPECT_TRUE(FileExists(logs + "otra.xml"));
    // Dates count in days, so 1.0 / 24 is one hour; clocks several hours apart would fail.
    double age = Now().days - FileDateTime(logs + "otra.xml").days;
    EXPECT_LT(std::abs(age), 1.0 / 24);
    // Both files go first so that RmDir meets an empty folder.
    Kill(logs + "otra.xml");
    Kill(logs + "nota.xml");
    RmDir(logs);
    EXPECT_FALSE(FolderExists(logs));
}

// A name built from a series, folio, RFC or UUID stays in its folder: it
// holds no separator, no character Windows refuses, no control character, and
// is never "." or "..". Written under a folder, it lands there.
TEST_F(FilesTest, SafeFileNameNeverLeavesItsFolder) {
    // Each refused character becomes one "-", so "../../PWNED" turns into "..-..-PWNED". Dots
    // inside a longer name may stay, since without separators they can't climb; only a name that
    // is wholly "." or ".." loses them.
    const struct {
        std::string name, safe;
    } cases[] = {
        {"EKU_FACTURA_CFDi-A1_URE", "EKU_FACTURA_CFDi-A1_URE"},
        {"EKU_FACTURA_CFDi-\\..\\..\\PWNED_URE", "EKU_FACTURA_CFDi--..-..-PWNED_URE"},
        {"../../PWNED", "..-..-PWNED"},
        {"..", "--"},
        {".", "-"},
        {"A:B*C?D\"E<F>G|H", "A-B-C-D-E-F-G-H"},
        {std::string("A\nB\tC\x7f") + '\0' + "D", "A-B-C--D"},
        {"NIÑO_Ñ-1.xml", "NIÑO_Ñ-1.xml"},
        {"", ""},
    };
    const fs::path folder = tmp.path() / "out";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeFileName(c.name), c.safe);
        if (c.safe.empty()) continue;
        const std::string path = folder.string() + "\\" + SafeFileName(c.name) + ".xml";
        WriteFileBytes(path, "x");
        // NativePath resolves dot segments, so a name that climbed out would show another parent
        // here.
        EXPECT_EQ(fs::path(NativePath(path)).parent_path(), folder);
    }
}
