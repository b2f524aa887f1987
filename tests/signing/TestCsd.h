#pragma once
// Test certificates made on the spot with OpenSSL: an RSA key written as an
// encrypted DER PKCS#8 file and a self-signed DER certificate whose serial
// holds the ASCII codes of a 20-digit certificate number, as the authority's
// certificates do. The validity dates are chosen by the test.
#include <filesystem>
#include <string>

namespace fiscora::test {

struct GeneratedCsd {
    std::filesystem::path keyPath;
    std::filesystem::path cerPath;
    std::string password;
    std::string number;
};

// Writes <dir>/<name>.key and <dir>/<name>.cer. `notBeforeDays`/`notAfterDays`
// are offsets from now (negative for the past).
GeneratedCsd MakeCsd(const std::filesystem::path& dir, const std::string& name, const std::string& password,
                     const std::string& number, long notBeforeDays = -3650, long notAfterDays = -3000);

// The public test CSD of the shared test data.
struct SharedCsd {
    std::filesystem::path keyPath;
    std::filesystem::path cerPath;
    std::string password;
};
SharedCsd PublicTestCsd();

} // namespace fiscora::test
