#pragma once
// The form of the gate's rule tables, shared by the 4.0 and 3.3 gate tests:
// each case breaks one rule of a valid document, expects exactly that rule's
// message, mends it and expects a pass.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

template <class Doc>
struct GateCaseOf {
    std::string rule;
    std::function<void(Doc&)> breakIt;
    std::string message;
    std::function<void(Doc&)> mendIt;
};

// Each case on a fresh valid document from `make`.
template <class Doc>
void RunGateCaseTable(const std::vector<GateCaseOf<Doc>>& cases, const std::function<std::shared_ptr<Doc>()>& make) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        auto d = make();
        ASSERT_EQ(d->ValidData(), "") << "the base document must pass";
        c.breakIt(*d);
        EXPECT_EQ(d->ValidData(), c.message);
        c.mendIt(*d);
        EXPECT_EQ(d->ValidData(), "") << "mended";
    }
}

} // namespace fiscora::test
