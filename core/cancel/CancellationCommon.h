#pragma once
// What every step of a cancellation exchange builds on: the profile of what
// a version's exchanges differ in, the token hand-over, the request record
// and its post, and the acknowledgement files.
#include "core/cancel/CancellationExchange.h"
#include "core/common/RunSecrets.h"
#include "core/common/DocumentName.h"
#include "core/common/DocumentParties.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modBase64.h"
#include "core/common/modMain.h"
#include "core/service/ServiceExchange.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace fiscora::cancel {

// ---- What a version's cancellation exchanges differ in ----------------------------------------------

struct CancellationProfile {
    // The checkpoint prefix of the cancellations ("WSCancelar 4.0: ").
    const char* cancelPrefix;
    // Base of the cancellation with acceptance, of the one without, and of
    // the signing, status query and answers to requests.
    CancellationBase withAcceptanceBase;
    CancellationBase withoutAcceptanceBase;
    CancellationBase queryBase;
    CancellationEndpoints endpoints;
    // The token of every document, and of a retention document (83) in the
    // cancellation with acceptance; the one without takes `token` for every type.
    const CancelTokenKind* token;
    const CancelTokenKind* retentionToken;
    // Passes of the token wait; a token still missing after them is a time-out.
    long tokenPassLimit;
    // The status query's DocumentId: the payment's id for a receipt (4.0) or
    // always the document's id (3.3).
    bool statusSendsPaymentId;
    // The status query of 3.3: an answer that does not say where the CFDI
    // stands (empty, "ERROR", not XML, StatusId 0) is a failure that changes
    // no cancellation field; a -1 answer leaves the cancellation status; a
    // token time-out is told in RespuestaError alone.
    bool statusKeepsStoredState;
    // The cancellation without acceptance of 3.2: "in process" (4) is kept
    // as 4 but is no cancellation the driver may count (false); a key
    // container answer holding "ERROR" is not used.
    bool inProcessIsSuccess = true;
    bool withoutAcceptanceRefusesErrorContainer = false;
};

// How an exchange treats the engine's RFC in development mode.
enum class DevelopmentRfc {
    Untouched,  // the answers to cancellation requests: no hand-over at all
    Written,    // the cancellations, the status query and the pending list
};

// ---- Hand-over, request record and post ---------------------------------------------------------------

// The hand-over before a cancellation exchange: outside development mode the
// engine must hold a token for `rfc`; its RFC is written only together with
// an emptied token, so a token the host holds for another RFC never passes
// for this one. In development mode nothing is awaited; with
// DevelopmentRfc::Written the engine is told the exchange's RFC all the same
// (a token it held for another RFC is emptied with it, and the development
// token file then stands in). False when the wait ran out.
bool HandOver(IHostEngine& engine, const std::string& rfc, long& passes, bool& waited,
              DevelopmentRfc development = DevelopmentRfc::Untouched, long passLimit = kTokenPassLimit);

// Loads the request record template; false when it does not load.
bool LoadRequestTemplate(XmlDocument& record);

// The elements every cancellation request carries.
void FillCommon(XmlDocument& record, IHostEngine& engine, const std::string& action,
                const std::string& documentId, bool hasPayments, const std::string& uuid);

// The development token when the Token element is empty.
void DevelopmentToken(XmlDocument& record);

// Posts the record under the profile's endpoints (in memory: no request file
// is written). A failing post gives an empty answer.
ForeignBytes PostRequest(IHostEngine& engine, const std::string& baseUrl, const CancellationEndpoints& endpoints,
                         XmlDocument& record, std::string* failure = nullptr);

std::string Base64OfAnsi(const std::string& text);

// Writes an acknowledgement; one that cannot be written (a name that would
// leave the folder, Base64 that is not valid, a write failure) is left out
// and the reason logged under `prefix`: the outcome the service gave stands.
void KeepAcknowledgement(const std::string& prefix, const std::string& name, const ForeignBytes& responseValue);

// The request record as the activity log takes it: the service token and
// the signed text it carries (the signer's bytes, sent on) masked.
std::string RequestRecordToLog(XmlDocument& record);

// The secrets of a run of the cancellation roads, as a cancel run holds
// them, registered with the scrubber whatever the run sends: the company's
// key password (the one the host keeps, else `publicPassword`, the entry
// class's field) and the key container's. A service that quotes either in
// its answers to a status query or a request list has them masked wherever
// its words are shown.
void RegisterRunSecrets(IHostEngine& engine, const std::string& publicPassword);

// The request's DocumentId: the payment's id for a payment receipt.
template <class Doc>
std::string CancelDocumentId(const Doc& d) {
    return std::to_string(d.FinancialOperationID < 1 ? d.DocumentID : d.FinancialOperationID);
}

} // namespace fiscora::cancel
