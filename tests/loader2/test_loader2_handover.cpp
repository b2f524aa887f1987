// Global invoices and retention documents on the shared road: the parsed tree
// handed from step to step gives the same sealed bytes as each step parsing
// the text itself. A retention's tree starts at the complement step (which
// leaves its text alone) and goes on to its own stylesheet's seal.
#include "Loader2Fixture.h"

#include "tests/support/HandOverCheck.h"

#include <map>

namespace fiscora::test {
namespace {

TEST_F(Loader2Test, HandedOnTreeSealsGlobalInvoicesAndRetentionsToTheSameBytes) {
    UseDemoCsd();

    const struct {
        int16_t type;
        std::map<std::string, int> names;
        bool writerKeeps;
    } kinds[] = {
        {82, {{"global-daily", 0}, {"global-weekly", 0}, {"global-monthly", 0}}, true},
        {83,
         {{"ret-dividends", 0}, {"ret-interest", 0}, {"ret-abroad", 0}, {"ret-shares", 0}, {"ret-platforms", 0},
          {"ret-services", 0}},
         false},
    };
    for (const auto& kind : kinds)
        ExpectHandOverKeepsEveryByteOfEach<clsDocument40>(
            kind.names, [&](const std::string& name) { return LoadNamed(kind.type, name); }, kind.writerKeeps);
}

} // namespace
} // namespace fiscora::test
