#pragma once
// What every stamped 3.2 document passes, wherever a test stamped it: the
// issuer's seal over the authority's 3.2 chain and the stamp (TFD 1.0) over
// its own chain, both SHA-1.
#include <gtest/gtest.h>

#include <string>

namespace fiscora::test {

// The issuer's seal (SHA-1 over the authority's 3.2 chain) verifies with the
// public test certificate.
::testing::AssertionResult Seal32Verifies(const std::string& xml);
// The stamp (TFD 1.0, SHA-1 over its chain) verifies with the simulator's
// certificate.
::testing::AssertionResult Stamp10Verifies(const std::string& xml, const std::string& simCertificateDer);

} // namespace fiscora::test
