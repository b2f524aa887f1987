#pragma once
// Shared pieces of the sealing tests: the sample documents with their
// stylesheets, and an independent check of a seal with the OpenSSL API and,
// where installed, the openssl command-line tool.
#include <filesystem>
#include <string>

#include "platform/signing/OpenSsl.h"

namespace fiscora::test {

// The authority's stylesheet for a document kind, in the built resource folder.
std::filesystem::path Stylesheet(const std::string& kind);  // "4.0", "3.3", "3.2", "ret1", "ret2"

// Verifies with the OpenSSL API alone (not the component's own code).
bool OpenSslVerifies(const std::string& certificateBase64, const std::string& chain, const std::string& sealBase64,
                     signing::SealDigest digest);

// Verifies with the openssl command-line tool; Skipped when there is no tool.
enum class ToolVerdict { Verified, Failed, Skipped };
ToolVerdict OpenSslToolVerifies(const std::string& certificateBase64, const std::string& chain,
                                const std::string& sealBase64, signing::SealDigest digest);

} // namespace fiscora::test
