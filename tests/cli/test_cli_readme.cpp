// The README as a newcomer reads it beside the Makefile: "Start here" names
// the set-up commands the Makefile's header says it has, no more, no fewer.
#include "platform/runtime/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fiscora::test {
namespace {

TEST(Readme, StartHereListsTheMakefilesSetUpCommands) {
    const std::string readme = ReadFileBytes((SourceDir() / "README.md").string());
    const std::string makefile = ReadFileBytes((SourceDir() / "Makefile").string());

    // The Makefile's header: "# The three set-up commands of the README:", then "#   make X ...".
    std::set<std::string> header;
    {
        std::istringstream in(makefile);
        std::string line;
        bool inHeader = false;
        const std::regex command(R"(^#\s+make (\w+))");
        while (std::getline(in, line)) {
            if (line.find("set-up commands of the README") != std::string::npos) inHeader = true;
            else if (inHeader && line.rfind("#", 0) != 0) break;
            std::smatch m;
            if (inHeader && std::regex_search(line, m, command)) header.insert(m[1]);
        }
    }
    // "Start here": the indented lines of its block.
    std::set<std::string> startHere;
    {
        const auto at = readme.find("## Start here");
        ASSERT_NE(at, std::string::npos);
        std::istringstream in(readme.substr(at));
        std::string line;
        std::getline(in, line);
        const std::regex command(R"(^    make (\w+))");
        bool seen = false;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, command)) {
                startHere.insert(m[1]);
                seen = true;
            } else if (seen && !line.empty()) {
                break;
            }
        }
    }
    EXPECT_FALSE(header.empty());
    EXPECT_EQ(startHere, header);
    // The header says how many there are; the README's block holds that many.
    static const char* const kNumbers[] = {"zero", "one", "two", "three", "four", "five", "six"};
    ASSERT_LT(header.size(), std::size(kNumbers));
    EXPECT_NE(makefile.find(std::string("The ") + kNumbers[header.size()] + " set-up commands"), std::string::npos);
}

} // namespace
} // namespace fiscora::test
