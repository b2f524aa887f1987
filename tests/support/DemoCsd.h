#pragma once
// The public test CSD of the test data as the thread's sealing credentials.
#include "core/common/ThreadSettings.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>

namespace fiscora::test {

inline void UseDemoCsd() {
    const std::filesystem::path csd = TestDataDir() / "csd";
    auto& s = Settings();
    s.gFileKEY = (csd / "EKU9003173C9.key").string();
    s.gFileCER = (csd / "EKU9003173C9.cer").string();
    std::string password = ReadFileBytes(csd / "EKU9003173C9.password");
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r' || password.back() == ' '))
        password.pop_back();
    s.gCSDPassword = password;
}

} // namespace fiscora::test
