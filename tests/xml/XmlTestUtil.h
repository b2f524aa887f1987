#pragma once
// Shared helpers of the XML platform tests.
#include "platform/xml/XmlResourceResolver.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>

namespace fiscora::test {

inline std::filesystem::path SampleFile(const std::string& name) { return TestDataDir() / "cfdi" / name; }
inline std::string SampleText(const std::string& name) { return ReadFileBytes(SampleFile(name)); }

// The built copy of the tax authority's files, as the component finds it.
inline std::filesystem::path SatMirror() { return ResourcesDir() / "sat"; }
inline std::string SatFile(const std::string& relative) {
    return (SatMirror() / "www.sat.gob.mx" / relative).string();
}
inline void UseBuiltMirror() { XmlResourceResolver::SetMirrorFolder(SatMirror()); }

} // namespace fiscora::test
