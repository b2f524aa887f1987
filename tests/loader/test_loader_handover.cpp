// The parsed tree handed from step to step (writer -> complement -> seal)
// changes no byte: every demo document goes through the complement and the
// seal once with each step parsing the text itself and once with the tree
// handed on, and both give the same sealed text, chain, seal and
// certificate (RSA PKCS#1 v1.5 seals are deterministic).
#include "LoaderFixture.h"

#include "core/write/ComprobanteWriter.h"
#include "core/write/KeptParse.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Uuid.h"
#include "tests/support/HandOverCheck.h"

namespace fiscora::test {
namespace {

class HandOverTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        previousFolder_ = ComponentFolder();
        UseOwnComponentCopy(dir.path() / "component");
        UseDemoCsd();
        // The transfer's waybill gets its identifier at each insertion: the
        // same one each time, so that both ways seal the same text.
        auto guids = std::make_shared<ScriptedUuidGenerator>();
        guids->answers.assign(8, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
        SetUuidGenerator(guids);
    }
    void TearDown() override {
        SetUuidGenerator(nullptr);
        SetComponentFolder(previousFolder_);
        LoaderTest::TearDown();
    }

    std::string previousFolder_;
};

TEST_F(HandOverTest, EveryDemoDocumentSealsToTheSameBytes) {
    ExpectHandOverKeepsEveryByteOfEach<clsDocument40>(ids, [&](const std::string& name) { return LoadOne(name); });
}

// A kept tree is handed out only for the very text it was parsed from, once,
// and a copied document does not share it.
TEST(KeptParse, HandsOutTheTreeOnlyForItsOwnTextOnce) {
    KeptParse kept;
    const std::string text = "<a x=\"1\"><b/></a>";
    auto tree = KeptParse::TakeOrParse(nullptr, text);
    ASSERT_TRUE(tree);
    kept.Keep(tree, text);

    KeptParse copy = kept;
    EXPECT_FALSE(copy.Holds(text));
    EXPECT_NE(KeptParse::TakeOrParse(&copy, text), tree);

    auto other = KeptParse::TakeOrParse(&kept, "<a x=\"1\"><b/></a> ");
    ASSERT_TRUE(other);
    EXPECT_NE(other, tree);
    EXPECT_FALSE(kept.Holds(text)) << "a miss leaves the old tree kept";

    kept.Keep(tree, text);
    EXPECT_EQ(KeptParse::TakeOrParse(&kept, text), tree);
    EXPECT_NE(KeptParse::TakeOrParse(&kept, text), tree);
    EXPECT_EQ(KeptParse::TakeOrParse(&kept, "<a>"), nullptr);
}

// The writer's parse check handed its own field as the text keys the tree by
// the text it parsed, not by the serialisation written into the field.
TEST(KeptParse, WriterCheckOnItsOwnFieldKeepsTheTreeOfTheTextItParsed) {
    KeptParse kept;
    std::string field = "<a  x=\"1\" >  <b></b></a>";
    const std::string parsed = field;
    FinishCfdiText(field, field, &kept);
    EXPECT_NE(field, parsed);
    EXPECT_TRUE(kept.Holds(parsed));
    EXPECT_FALSE(kept.Holds(field));
}

} // namespace
} // namespace fiscora::test
