#pragma once
// Documents and requests for the simulator's tests: documents of the shared
// test data re-dated to the server's clock and sealed with the public test
// CSD, the StampDocumentRequest the component sends, and an independent check
// of the stamp that comes back.
#include "sim/PostalCodeClock.h"
#include "tests/support/SimServer.h"

#include <functional>
#include <memory>
#include <string>

namespace fiscora {
class XmlDocument;
}

namespace fiscora::test {

struct TestDoc {
    const char* file;        // under testdata/cfdi
    const char* stylesheet;  // the chain's stylesheet under the mirror's www.sat.gob.mx
    const char* dateAttr;
    const char* placeAttr;
    const char* issuerPath;  // the element and attribute of the issuer's RFC ("Emisor", "Rfc")
    const char* issuerAttr;
    const char* sealAttr;
    const char* certAttr;
    const char* numberAttr;
};

extern const TestDoc kInvoice40;
extern const TestDoc kPayment40;
extern const TestDoc kRetention20;
extern const TestDoc kInvoice33;
extern const TestDoc kInvoice32;

// The document, its stamp removed, dated `ageSeconds` before the server's
// clock at its place of issue, edited by `edit` and then sealed with the
// public test CSD. Returns the sealed UTF-8 text.
std::string SealedDocument(sim::Simulator& sim, const TestDoc& d, long ageSeconds = 60,
                           const std::function<void(XmlDocument&)>& edit = {});

// The StampDocumentRequest text for `xml`.
std::string StampRequestXml(const std::string& xml, const std::string& token, const std::string& documentId,
                            const std::string& action = "TIMBRAR");

// The text of /StampDocumentResponse/<name> of an answer ("" when missing).
std::string AnswerField(const std::string& answer, const std::string& name);

// Checks a stamped answer as a receiver would: the stamped document holds a
// TimbreFiscalDigital whose chain (the authority's TFD stylesheet) equals
// ComplementOriginalString and whose SelloSAT verifies with the server's
// certificate file (OpenSSL); the stamped document is valid against the
// authority's schemas and its issuer seal still verifies. Empty when all holds,
// else what failed. `stampedXml` receives the stamped document.
std::string VerifyStampedAnswer(const std::string& answer, const std::string& certificatePath,
                                std::string& stampedXml);

// Posts a stamping request to the simulator; the answer's body ("" with
// status -1 when the exchange broke off).
// `path` is the 4.0 address by default; the 3.3/3.2 one is
// "/ElectronicInvoicingRestService.svc/Document/Process".
std::string PostStamp(SimServer& server, const std::string& body, int* status = nullptr, int timeoutMs = 20000,
                      const std::string& path = "/cfdi/Stamp");

} // namespace fiscora::test
