// The 3.3 document on the shared road: the parsed tree handed from the writer
// to the complement step and on to the seal gives every demo document the
// same sealed bytes as each step parsing the text itself.
#include "Loader33Fixture.h"

#include "tests/support/HandOverCheck.h"

namespace fiscora::test {
namespace {

TEST_F(Loader33Test, HandedOnTreeSealsEveryDemoDocumentToTheSameBytes) {
    UseDemoCsd();
    const struct {
        const char* name;
        bool (*seal)(clsDocument33&);
    } sealers[] = {
        {"Sellar", [](clsDocument33& d) { return d.Sellar(); }},
        {"SDKSellar", [](clsDocument33& d) { return d.SDKSellar(); }},
    };
    for (const auto& [name, id] : ids) {
        auto doc = LoadOne(name);
        ASSERT_TRUE(doc) << name;
        for (const auto& sealer : sealers) {
            SCOPED_TRACE(name + std::string(" ") + sealer.name);
            ExpectHandOverKeepsEveryByte(*doc, sealer.seal);
        }
    }
}

} // namespace
} // namespace fiscora::test
