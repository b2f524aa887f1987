/*
 * Builds, completes and posts the request record that the cancellation exchanges share, and keeps
 * secrets out of what is logged. The token has to be in the engine before the record is filled,
 * because filling copies it from there; the development token then goes in only where that copy
 * left the element empty. Test mode, business entity and passwords come from the thread's
 * settings.
 */
#include "core/cancel/CancellationCommon.h"

#include "platform/runtime/SecretScrubber.h"

namespace fiscora::cancel {

bool HandOver(IHostEngine& engine, const std::string& rfc, long& passes, bool& waited,
              DevelopmentRfc development, long passLimit) {
    passes = 0;
    waited = false;
    if (IsDevelopmentMode()) {
        // An engine already holding this RFC keeps its token.
        if (development == DevelopmentRfc::Written && engine.VentaroDLL_TokenRFC() != rfc) {
            engine.SetVentaroDLL_TokenRFC(rfc);
            engine.SetVentaroDLL_Token("");
        }
        return true;
    }
    const TokenHandOver h = HandOverServiceToken(engine, rfc, passLimit);
    passes = h.passes;
    waited = h.renewed;
    return h.ok;
}

bool LoadRequestTemplate(XmlDocument& record) {
    return record.load(ComponentFolder() + "\\" + kStampRequestTemplate);
}

void FillCommon(XmlDocument& record, IHostEngine& engine, const std::string& action,
                const std::string& documentId, bool hasPayments, const std::string& uuid) {
    // One flag, -1 for true and 0 for false, feeds both TestMode and DemoMode, so the two elements
    // cannot disagree about it.
    const int16_t testMode = Settings().gTestMode ? int16_t{-1} : int16_t{0};
    SetRequestElement(record, "Action", action);
    SetRequestElement(record, "BusinessEntityId", std::to_string(Settings().gCFDIBusinessEntityID));
    SetRequestElement(record, "DocumentId", documentId);
    SetRequestElement(record, "HasPayments", hasPayments ? "true" : "false");
    SetRequestElement(record, "PacId", "4");
    SetRequestElement(record, "SoftwareVersion", Settings().gSoftwareVersion);
    SetRequestElement(record, "TestMode", TestModeText(testMode));
    // With an empty uuid the template's own UUID element stays untouched.
    if (!uuid.empty()) SetRequestElement(record, "UUID", uuid);
    SetRequestElement(record, "SerialNumber", engine.VentaroDLL_SerialNumber());
    const std::string token = engine.VentaroDLL_Token();
    RegisterSecret(token);
    SetRequestElement(record, "Token", token);
    SetRequestElement(record, "DemoMode", DemoModeText(testMode, IsTestStamping()));
}

void DevelopmentToken(XmlDocument& record) {
    if (IsDevelopmentMode()) {
        // Call this after FillCommon, which overwrites Token; a token already there wins.
        XmlNodeRef token = record.selectSingleNode("/StampDocumentRequest/Token");
        if (token && token->text().empty()) token->setText(ReadSessionToken());
    }
}

ForeignBytes PostRequest(IHostEngine& engine, const std::string& baseUrl, const CancellationEndpoints& endpoints,
                         XmlDocument& record, std::string* failure) {
    return PostCancellationRequest(engine, baseUrl, endpoints, StampRequestText(record), failure);
}

std::string Base64OfAnsi(const std::string& text) {
    // Windows-1252 gives "ñ" the single byte F1, hence "8Q=="; its UTF-8 bytes would give "w7E=".
    return EncodeBase64(ToBytes(Utf8ToWindows1252(text)));
}

void KeepAcknowledgement(const std::string& prefix, const std::string& name, const ForeignBytes& responseValue) {
    try {
        WriteAcknowledgement(name, responseValue);
    } catch (const std::exception& e) {
        LogActivity(prefix + "acuse no guardado: " + e.what());
    }
}

void RegisterRunSecrets(IHostEngine& engine, const std::string& publicPassword) {
    ThreadSettings& s = Settings();
    // A password already in the thread's settings skips the lookup, and the fallback is stored
    // there too, so a later call with another publicPassword does not replace it.
    if (s.gCSDPassword.empty()) {
        try {
            s.gCSDPassword = DecryptText(Str(engine.DataLayer()->DLookup(
                "CSDPassword", "orgBusinessEntityCFD", "BusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID()))));
        } catch (const std::exception&) {
            // a host without the company's key: the public field's, if any
        }
        if (s.gCSDPassword.empty()) s.gCSDPassword = publicPassword;
    }
    RegisterSecret(s.gCSDPassword);
    RegisterSecret(kKeyContainerPassword);
}

std::string RequestRecordToLog(XmlDocument& record) {
    std::string text = MaskServiceToken(StampRequestText(record));
    const std::string open = "<Document>", close = "</Document>";
    const size_t start = text.find(open);
    // A missing opening tag carries npos into `end`, which skips the masking below.
    const size_t end = start == std::string::npos ? start : text.find(close, start);
    // In "<Document>abc</Document>" start is 0 and end 13, so the 3 characters from 10 become
    // "***"; an empty element stays empty.
    if (end != std::string::npos && end > start + open.size())
        text.replace(start + open.size(), end - start - open.size(), "***");
    return text;
}

} // namespace fiscora::cancel
