// Every older-loader demo invoice through both older loaders: its XML as
// loaded under test-output/loaded32/old/ and, sealed with the test CSD, under
// sealed32/old/, valid against cfdv32.xsd with the authority's chain; the
// first loader's documents keep the 3.2 amount rules. The activity log holds
// the checkpoints of the first loader only.
#include "tests/loader32/OldLoaderFixture.h"

#include <filesystem>
#include <regex>

namespace fiscora::test {
namespace {

TEST_F(OldLoaderTest, EveryDemoInvoiceLoadsValidAndSealsThroughBothLoaders) {
    for (const bool second : {false, true}) {
        for (const auto& [name, id] : old) {
            const std::string label = std::string(second ? "old2-" : "old-") + name;
            SCOPED_TRACE(label);
            auto d = LoadOld(id, second);
            ASSERT_TRUE(d);
            EXPECT_TRUE(Boxes().empty()) << Boxes().front();
            ASSERT_FALSE(d->LoadFailed) << d->RespuestaError;
            ASSERT_FALSE(d->XML.empty());
            EXPECT_EQ(d->CFDFileXML, second ? std::string() : d->XML);
            WriteFileBytes(OutputDir("loaded32/old") / (label + ".xml"), d->XML);
            EXPECT_TRUE(IsValidCfdi32(d->XML));
            if (!second) {
                EXPECT_TRUE(Amounts32AreConsistent(d->XML));
            }
            const std::string sealed = Seal(*d);
            EXPECT_TRUE(IsValidCfdi32(sealed));
            WriteFileBytes(OutputDir("sealed32/old") / (label + ".xml"), sealed);
        }
    }
}

// The second loader takes the row's stored SubTotal and Total, which the
// host's calculation gives for the row's lines, and computes the listed taxes
// itself. Where both calculations see the same taxes the document adds up;
// where they part, the rules the document breaks are these, and only these.
TEST_F(OldLoaderTest, TheSecondLoadersDocumentsAddUpWhereTheHostsCalculationAgrees) {
    const struct {
        const char* name;
        std::vector<std::string> broken;  // the start of each rule broken, in the checker's order
    } cases[] = {
        // IEPS and the quota shown apart, IVA over both: adds up.
        {"V-2", {}},
        // Net unit values beside the stored gross subtotal and the discounts;
        // the host leaves the quota out of the discounts, the loader's prices
        // carry it discounted.
        {"V-1", {"subTotal 4511 is not the sum of the concepts", "total 4363.87 is not"}},
        // The regional tax (ISH) the host charges: the older loaders write no local taxes.
        {"V-3", {"total 4630 is not"}},
        // The fixed-amount IEPS the host charges: the second loader leaves fixed amounts out.
        {"V-4", {"subTotal 181 is not the sum of the concepts", "total 219.7 is not"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = LoadOld(old.at(c.name), true);
        ASSERT_TRUE(d);
        ASSERT_FALSE(d->LoadFailed) << d->RespuestaError;
        const auto problems = CheckCfdi32Amounts(d->XML);
        ASSERT_EQ(problems.size(), c.broken.size()) << (problems.empty() ? std::string() : problems.front());
        for (size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i].rfind(c.broken[i], 0), 0u) << problems[i];
    }
}

TEST_F(OldLoaderTest, OnlyTheFirstLoaderWritesItsCheckpoints) {
    // A component folder of its own (with the layout templates), so that the
    // log holds this test's lines only.
    TempDir component;
    const std::string previous = ComponentFolder();
    // (Not the logs: the commands other tests run at the same time over the
    // shared folder delete and write them while it is listed.)
    for (const auto& entry : std::filesystem::directory_iterator(previous))
        if (IsComponentResource(entry)) std::filesystem::copy_file(entry.path(), component.path() / entry.path().filename());
    SetComponentFolder(component.path().string());
    const auto log = component.path() / "LogCFDI2.txt";
    std::filesystem::remove(log);
    const std::string list = std::to_string(old.at("V-1")) + "," + std::to_string(old.at("V-3"));

    auto checkpoints = [&] {
        std::vector<int> out;
        if (!std::filesystem::exists(log)) return out;
        const std::string text = ReadFileBytes(log);
        const std::regex line("LoadDOcuments - ([0-9]+)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            out.push_back(std::stoi((*it)[1]));
        return out;
    };
    int16_t type = 5;
    std::string ids = list;
    clsDocuments first;
    first.LoadDocumentsOld(type, ids);
    ASSERT_EQ(first.Count(), 2) << (Boxes().empty() ? "" : Boxes().front());
    // 0 to 3 once, 4 to 19 per document (15 per line), 20 once.
    std::vector<int> expected = {0, 1, 2, 3};
    for (const int lines : {4, 2}) {
        for (int n = 4; n <= 14; ++n) expected.push_back(n);
        for (int i = 0; i < lines; ++i) expected.push_back(15);
        for (int n = 16; n <= 19; ++n) expected.push_back(n);
    }
    expected.push_back(20);
    EXPECT_EQ(checkpoints(), expected);

    std::filesystem::remove(log);
    ids = list;
    clsDocuments second;
    second.LoadDocumentsOld2(type, ids);
    EXPECT_EQ(second.Count(), 2);
    EXPECT_TRUE(checkpoints().empty());
    SetComponentFolder(previous);
}

} // namespace
} // namespace fiscora::test
