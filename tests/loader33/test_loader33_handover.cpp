// The 3.3 document on the shared road: the parsed tree handed from the writer
// to the complement step and on to the seal gives every demo document the
// same sealed bytes as each step parsing the text itself.
#include "Loader33Fixture.h"

#include "tests/support/HandOverCheck.h"

namespace fiscora::test {
namespace {

TEST_F(Loader33Test, HandedOnTreeSealsEveryDemoDocumentToTheSameBytes) {
    UseDemoCsd();
    // A component folder of its own: the interactive sealer logs its
    // checkpoints there, not where other tests purge their logs meanwhile.
    const std::string previousFolder = ComponentFolder();
    UseOwnComponentCopy(dir->path() / "component");
    ExpectHandOverKeepsEveryByteOfEach<clsDocument33>(ids, [&](const std::string& name) { return LoadOne(name); });
    SetComponentFolder(previousFolder);
}

} // namespace
} // namespace fiscora::test
