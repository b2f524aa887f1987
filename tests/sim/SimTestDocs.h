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
    bool dateWithOffset = false;   // the date carries its UTC offset (Retenciones 1.0)
};

extern const TestDoc kInvoice40;
extern const TestDoc kPayment40;
extern const TestDoc kRetention20;
extern const TestDoc kInvoice33;
extern const TestDoc kInvoice32;
extern const TestDoc kRetention10;
// A CFDI 3.3 payment receipt with Pagos 1.0 (a small fixture: `kPayment10Xml`).
extern const TestDoc kPayment10;
extern const char* const kPayment10Xml;

// The document, its stamp removed, dated `ageSeconds` before the server's
// clock at its place of issue, edited by `edit` and then sealed with the
// public test CSD. Returns the sealed UTF-8 text.
std::string SealedDocument(sim::Simulator& sim, const TestDoc& d, long ageSeconds = 60,
                           const std::function<void(XmlDocument&)>& edit = {});
// The same for a document given as text (`d.file` is not read).
std::string SealedText(sim::Simulator& sim, const TestDoc& d, const std::string& xml, long ageSeconds = 60,
                       const std::function<void(XmlDocument&)>& edit = {});

// What a receiver checks of a stamped document beyond the stamp: valid against
// every schema of the authority it names (xsi:schemaLocation of any element),
// and its issuer seal verifies over the chain of `d.stylesheet` (SHA-1 for
// CFDI 3.2 and Retenciones 1.0, SHA-256 otherwise). Empty when all holds.
std::string VerifyStampedDocument(const std::string& stampedXml, const TestDoc& d);

// The remote query's address for a database and a statement.
std::string QueryPath(const std::string& db, const std::string& sql);

// Whether `png` shows the QR code of `text` (4 pixels a module, a quiet zone
// of 4 modules): "" when every pixel is right, else what differs.
std::string PngShowsQrOf(const std::string& png, const std::string& text);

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
