#include "platform/runtime/Files.h"
#include "platform/runtime/FolderNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace fiscora;
namespace fs = std::filesystem;

namespace {

// The name ResolvePath gives for `name` in `folder`, without the folder.
std::string ResolvedName(const fs::path& folder, const std::string& name) {
    return fs::path(ResolvePath((folder / name).string())).filename().string();
}

class FolderNamesTest : public ::testing::Test {
protected:
    void TearDown() override { FolderNames::Forget(); }
    test::TempDir tmp;
};

} // namespace

// A kept folder follows what other processes do to it between two questions:
// each step changes the folder behind the runtime's back (as another process
// would), then asks for names in another case.
TEST_F(FolderNamesTest, KeptNamesFollowChangesMadeByOthers) {
    const fs::path out = tmp.path() / "Salida";
    const fs::path outside = tmp.path() / "Fuera";
    fs::create_directories(out);
    fs::create_directories(outside);
    test::WriteFileBytes((out / "Factura-A1.xml").string(), "x");
    test::WriteFileBytes((outside / "Movida.XML").string(), "x");
    ASSERT_EQ(ResolvedName(out, "factura-a1.XML"), "Factura-A1.xml");  // the folder is kept from here

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<std::string, std::string>> asked;  // name asked, name given
    };
    const std::vector<Step> steps = {
        {"a file created", [&] { test::WriteFileBytes((out / "NUEVA.xml").string(), "x"); },
         {{"nueva.xml", "NUEVA.xml"}, {"factura-a1.xml", "Factura-A1.xml"}}},
        {"a file removed", [&] { fs::remove(out / "NUEVA.xml"); }, {{"nueva.xml", "nueva.xml"}}},
        {"a file renamed within", [&] { fs::rename(out / "Factura-A1.xml", out / "Otra.XML"); },
         {{"factura-a1.xml", "factura-a1.xml"}, {"otra.xml", "Otra.XML"}}},
        {"a file moved in", [&] { fs::rename(outside / "Movida.XML", out / "Movida.XML"); },
         {{"movida.xml", "Movida.XML"}}},
        {"a file moved out", [&] { fs::rename(out / "Movida.XML", outside / "Movida.XML"); },
         {{"movida.xml", "movida.xml"}}},
        {"letters of Windows-1252 in another case",
         [&] { test::WriteFileBytes((out / "A\xC3\xB1o-\xC3\x91.xml").string(), "x"); },
         {{"A\xC3\x91O-\xC3\xB1.XML", "A\xC3\xB1o-\xC3\x91.xml"}}},
        {"two names differing only in case: one of them, never a third",
         [&] { test::WriteFileBytes((out / "otra.xml").string(), "x"); },
         {{"OTRA.XML", "Otra.XML"}, {"otra.xml", "otra.xml"}}},
        {"a folder created inside", [&] { fs::create_directories(out / "Sub" / "Mas"); },
         {{"sub", "Sub"}, {"SUB/mas", "Mas"}, {"sub/mas/nuevo.xml", "nuevo.xml"}}},
        {"the folder replaced by another under the same path",
         [&] {
             fs::rename(out, tmp.path() / "Salida-vieja");
             fs::create_directories(out);
             test::WriteFileBytes((out / "Reemplazo.xml").string(), "x");
         },
         {{"reemplazo.xml", "Reemplazo.xml"}, {"otra.xml", "otra.xml"}}},
        {"the folder removed and made again empty",
         [&] {
             fs::remove_all(out);
             fs::create_directories(out);
         },
         {{"reemplazo.xml", "reemplazo.xml"}}},
    };
    for (const auto& s : steps) {
        s.change();
        for (const auto& [asked, given] : s.asked) EXPECT_EQ(ResolvedName(out, asked), given) << s.what << ": " << asked;
    }
}

// A batch writes one new file after another into one folder that already
// holds many: the folder is read once, not once per new file, and each file
// written is found again under any case (never written a second time).
TEST_F(FolderNamesTest, NewFilesDoNotReadTheirFolderAgain) {
    const fs::path out = tmp.path() / "XML";
    fs::create_directories(out);
    for (int i = 0; i < 200; ++i) test::WriteFileBytes((out / ("Viejo-" + std::to_string(i) + ".xml")).string(), "x");
    const std::size_t before = FolderNames::FolderReads();
    constexpr int kNew = 60;
    for (int i = 0; i < kNew; ++i) {
        const std::string name = "Factura-" + std::to_string(i) + ".xml";
        ASSERT_FALSE(FileExists((out / name).string()));
        WriteFileBytes((out / name).string(), "<x/>");
        WriteFileBytes((out / (name + ".pending")).string(), "p");
        fs::remove(out / (name + ".pending"));
        EXPECT_EQ(ResolvedName(out, "FACTURA-" + std::to_string(i) + ".XML"), name);
        WriteFileBytes((out / ("FACTURA-" + std::to_string(i) + ".XML")).string(), "<y/>");
    }
    EXPECT_LE(FolderNames::FolderReads() - before, 1u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
    EXPECT_EQ(files, 200u + kNew);
    EXPECT_EQ(ReadFileBytes((out / "Factura-7.xml").string()), "<y/>");
}

// Folders past the kept number are let go and read again when asked: the
// answers stay right.
TEST_F(FolderNamesTest, ManyFoldersStayRight) {
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            const fs::path f = tmp.path() / ("Carpeta" + std::to_string(i));
            fs::create_directories(f);
            if (round == 0) test::WriteFileBytes((f / ("Doc" + std::to_string(i) + ".xml")).string(), "x");
            EXPECT_EQ(ResolvedName(f, "DOC" + std::to_string(i) + ".XML"), "Doc" + std::to_string(i) + ".xml");
        }
}

// A forked child shares the parent's inotify descriptor: what it asks must
// not take the events the parent needs.
TEST_F(FolderNamesTest, AForkedChildDoesNotTakeTheParentsEvents) {
    const fs::path out = tmp.path() / "Salida";
    fs::create_directories(out);
    ASSERT_EQ(ResolvedName(out, "hija.xml"), "hija.xml");  // kept from here
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        test::WriteFileBytes((out / "Hija.xml").string(), "x");
        const bool seen = ResolvedName(out, "HIJA.XML") == "Hija.xml";
        ::_exit(seen ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ResolvedName(out, "hija.XML"), "Hija.xml");
}

// Threads writing into one folder at once each see the others' files under
// any case as soon as they are written.
TEST_F(FolderNamesTest, ThreadsSeeEachOthersNewFiles) {
    const fs::path out = tmp.path() / "Compartida";
    fs::create_directories(out);
    constexpr int kThreads = 6, kFiles = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = "Hilo" + std::to_string(t) + "-" + std::to_string(i) + ".xml";
                WriteFileBytes((out / name).string(), "x");
                if (ResolvedName(out, "HILO" + std::to_string(t) + "-" + std::to_string(i) + ".XML") != name) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kFiles; ++i)
            EXPECT_TRUE(FileExists((out / ("hilo" + std::to_string(t) + "-" + std::to_string(i) + ".XML")).string()));
}
