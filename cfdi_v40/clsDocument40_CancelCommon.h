#pragma once
// What the 4.0 cancellation exchanges share: the service-token hand-over, the
// common elements of the cancellation request record and its post.
#include "cfdi_v40/clsDocument40.h"
#include "core/CancellationExchange.h"
#include "core/ServiceExchange.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "core/modBase64.h"
#include "platform/runtime/Encoding.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <exception>
#include <functional>
#include <string>

namespace fiscora::cancel {

// How an exchange treats the engine's RFC in development mode.
enum class DevelopmentRfc {
    Untouched,  // the answers to cancellation requests: no hand-over at all
    Written,    // the cancellations, the status query and the pending list
};

// The hand-over before a cancellation exchange: outside development mode the
// engine must hold a token for `rfc`; its RFC is written only together with
// an emptied token, so a token the host holds for another RFC never passes
// for this one. In development mode nothing is awaited; with
// DevelopmentRfc::Written the engine is told the exchange's RFC all the same
// (a token it held for another RFC is emptied with it, and the development
// token file then stands in). False when the wait ran out.
inline bool HandOver(IHostEngine& engine, const std::string& rfc, long& passes, bool& waited,
                     DevelopmentRfc development = DevelopmentRfc::Untouched) {
    passes = 0;
    waited = false;
    if (IsDevelopmentMode()) {
        if (development == DevelopmentRfc::Written && engine.VentaroDLL_TokenRFC() != rfc) {
            engine.SetVentaroDLL_TokenRFC(rfc);
            engine.SetVentaroDLL_Token("");
        }
        return true;
    }
    const TokenHandOver h = HandOverServiceToken(engine, rfc);
    passes = h.passes;
    waited = h.renewed;
    return h.ok;
}

// Loads the request record template; false when it does not load.
inline bool LoadRequestTemplate(XmlDocument& record) {
    return record.load(ComponentFolder() + "\\" + kStampRequestTemplate);
}

// The elements every cancellation request carries.
inline void FillCommon(XmlDocument& record, IHostEngine& engine, const std::string& action,
                       const std::string& documentId, bool hasPayments, const std::string& uuid) {
    const int16_t testMode = Settings().gTestMode ? int16_t{-1} : int16_t{0};
    SetRequestElement(record, "Action", action);
    SetRequestElement(record, "BusinessEntityId", std::to_string(Settings().gCFDIBusinessEntityID));
    SetRequestElement(record, "DocumentId", documentId);
    SetRequestElement(record, "HasPayments", hasPayments ? "true" : "false");
    SetRequestElement(record, "PacId", "4");
    SetRequestElement(record, "SoftwareVersion", Settings().gSoftwareVersion);
    SetRequestElement(record, "TestMode", TestModeText(testMode));
    if (!uuid.empty()) SetRequestElement(record, "UUID", uuid);
    SetRequestElement(record, "SerialNumber", engine.VentaroDLL_SerialNumber());
    SetRequestElement(record, "Token", engine.VentaroDLL_Token());
    SetRequestElement(record, "DemoMode", DemoModeText(testMode, IsTestStamping()));
}

// The development token when the Token element is empty.
inline void DevelopmentToken(XmlDocument& record) {
    if (IsDevelopmentMode()) {
        XmlNodeRef token = record.selectSingleNode("/StampDocumentRequest/Token");
        if (token && token->text().empty()) token->setText(ReadSessionToken());
    }
}

// Posts the record to "cfdi/Stamp" (in memory: no request file is written).
// A failing post gives an empty answer.
inline std::string PostRequest(IHostEngine& engine, const std::string& baseUrl, XmlDocument& record) {
    return PostCancellationRequest(engine, baseUrl, kCancellationEndpoints40, StampRequestText(record));
}

inline std::string Base64OfAnsi(const std::string& text) {
    return EncodeBase64(ToBytes(Utf8ToWindows1252(text)));
}

} // namespace fiscora::cancel

namespace fiscora::cancel {

// The hand-over for the document's issuer. When the wait runs out the
// document takes status -1 and the timeout text as its error and false comes
// back; the passes a renewed token took reach `log`.
inline bool HandOverForIssuer(clsDocument40& d, IHostEngine& engine,
                              const std::function<void(const std::string&)>& log,
                              DevelopmentRfc development = DevelopmentRfc::Untouched) {
    long passes = 0;
    bool waited = false;
    if (!HandOver(engine, d.Emisor_RFC, passes, waited, development)) {
        d.CFDStatusCancelledID = -1;
        d.RespuestaError = kTokenTimeoutText;
        return false;
    }
    if (waited) log("0 NbrIteraciones=" + std::to_string(passes));
    return true;
}

// Fills an empty reason and an empty replacing UUID of the document from
// what the database stores for its UUID.
inline void ReasonFromDatabase(clsDocument40& d, IHostEngine& engine) {
    auto data = engine.DataLayer();
    const std::string criteria = "CFDIFolioFiscal = " + SqlQuote(d.RespuestaCFDIFolioFiscal);
    if (d.CFDIMotivoCancelacionID.empty())
        d.CFDIMotivoCancelacionID = Str(data->DLookup("CFDiCancellationReasonID", "docDocumentCFD", criteria));
    if (d.CFDIFolioFiscalSustitucion.empty())
        d.CFDIFolioFiscalSustitucion =
            Str(data->DLookup("CFDiCancellationReplacementFolio", "docDocumentCFD", criteria));
}

// The total of the printed expression of a cancellation: the authority's
// total of the CFDI. Payment receipts and transfers carry 0; any other
// document takes the host's current total when it has one.
inline void RefreshCancelTotal(clsDocument40& d, IHostEngine& engine) {
    if (CfdiTotalIsZero(d.DocumentType, d.FinancialOperationID)) {
        d.Total = 0;
        return;
    }
    const Variant v = engine.DataLayer()->DLookup("Total", "docDocument", "DocumentID = " + std::to_string(d.DocumentID));
    if (!v.IsNull() && !v.IsEmpty()) {
        const double total = CDbl(v);
        if (total != d.Total) d.Total = total;
    }
}

// The amount the status query sends: the same rule, from the document's own total.
inline double StatusTotal(const clsDocument40& d) {
    return CfdiTotalIsZero(d.DocumentType, d.FinancialOperationID) ? 0.0 : d.Total;
}

} // namespace fiscora::cancel

namespace fiscora::cancel {

// What a cancellation exchange has once its token is signed.
struct SignedToken {
    bool ok = false;                       // false: the exchange ends (the document says why)
    std::shared_ptr<IHostEngine> engine;
    std::string baseUrl;
    std::string signedText;                // the signed cancellation token
    std::shared_ptr<XmlDocument> record;   // the request record template, loaded
};

// What a document says when the tools service gave no key container.
inline constexpr const char* kNoKeyContainerText = "Hubo un problema al obtener el archivo PFX. Reintente más tarde.";

// How the key container answer is judged before it is used for signing. An
// empty or unreadable answer ends the exchange with "reintente" in both.
enum class ContainerCheck {
    ErrorText, // an answer holding "ERROR" ends the exchange with that text
    Missing,   // only an empty answer ends the exchange
};

// The steps a cancellation exchange shares up to the request record: token
// hand-over, the cancellation token (the retention template for retention
// documents when `retentionToken`), the key container, the signature and the
// loaded request template. `start`, when given, takes the moment the
// exchange began. The document's status and error are set on failure.
SignedToken SignCancelToken(clsDocument40& d, bool retentionToken, ContainerCheck check, DateValue* start = nullptr);

} // namespace fiscora::cancel
