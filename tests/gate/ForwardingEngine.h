/*
 * Puts a thin layer over a host engine so that a test can make two of its checks answer as it
 * likes while the rest behaves as before. The XML check and the account check first look for a
 * function set by the test; if there is one, its answer stands and the held engine is not asked.
 * Web calls take their own path: they go to the held engine's AskService or FetchPage, and the
 * answer is unwrapped into a plain string. Other calls pass their arguments on and hand the result
 * straight back. PeekingEngine derives from this layer to alter stamped answers.
 */
#pragma once
// A host engine that hands every call to the reference host, except the
// checks a test replaces: a host whose schema or account check refuses
// without saying why. A member added to IHostEngine needs its forwarding
// line here.
#include "platform/engine/IHostEngine.h"

#include <functional>
#include <memory>
#include <string>

namespace fiscora::test {

// The replacements act only on calls made through this object. If the held engine calls one of its
// own checks, it reaches its own version, so the code under test must be given the wrapper and not
// the inner engine.
class ForwardingEngine : public IHostEngine {
public:
    // The forwarding members use the reference without testing it, so it must hold an engine
    // before the first call.
    explicit ForwardingEngine(HostEngineRef innerEngine) : inner(std::move(innerEngine)) {}

    // Replacements; unset ones forward.
    std::function<bool(std::string& errorText)> isValidXml;
    // A replacement that returns false and leaves errorText alone plays a refusal without a
    // reason. It is given only errorText, so a function that must tell one account from another
    // cannot do so from its arguments.
    std::function<bool(std::string& errorText)> validateAccount;

    // An unset std::function converts to false, which selects the inner check; calling it unset
    // would throw std::bad_function_call. The test is made on each call, so a replacement can be
    // set or cleared halfway through a test.
    bool IsValidXml(const std::string& xml, const std::string& schemaPaths, std::string& errorText) override {
        return isValidXml ? isValidXml(errorText) : inner->IsValidXml(xml, schemaPaths, errorText);
    }
    // Chooses in the same way as IsValidXml. The two replacements are independent: setting one
    // leaves the other check with the inner engine.
    bool ValidateFinancialEntityNumber(const std::string& account, bool ordering, const std::string& paymentForm,
                                       std::string& errorText) override {
        return validateAccount ? validateAccount(errorText)
                               : inner->ValidateFinancialEntityNumber(account, ordering, paymentForm, errorText);
    }

    // ---- everything else forwards ----
    DataLayerRef DataLayer() override { return inner->DataLayer(); }
    Variant Dlookupvalue(const std::string& field, const std::string& table, const std::string& criteria) override { return inner->Dlookupvalue(field, table, criteria); }
    Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) override { return inner->DLookup(field, table, criteria); }
    double GetValue(const Variant& value, const Variant& decimals) override { return inner->GetValue(value, decimals); }
    bool FieldExistsInTable(const std::string& column, const std::string& table) override { return inner->FieldExistsInTable(column, table); }
    // The recordset reference is not const and is passed on as it is, so a change the inner engine
    // makes to it reaches the caller.
    bool FieldExists(const std::string& column, RecordsetRef& rs) override { return inner->FieldExists(column, rs); }
    bool TableExists(const std::string& name) override { return inner->TableExists(name); }
    std::string GetSQLForThisDBEngine(const std::string& sql) override { return inner->GetSQLForThisDBEngine(sql); }
    Variant GetDefaultValue(const std::string& key) override { return inner->GetDefaultValue(key); }
    void SaveDefaultValue(const std::string& key, const Variant& value) override { inner->SaveDefaultValue(key, value); }
    void HoldSettings(bool hold) override { inner->HoldSettings(hold); }
    int32_t OwnedBusinessEntityID() override { return inner->OwnedBusinessEntityID(); }
    int32_t UserId() override { return inner->UserId(); }
    int32_t CountryID() override { return inner->CountryID(); }
    std::string SoftwareVersion() override { return inner->SoftwareVersion(); }
    std::string DecryptString(const std::string& text) override { return inner->DecryptString(text); }
    // The transport: the inner engine's answer as it came (the system's
    // calls above it hold it as another side's bytes again).
    std::string GetWSResponse(const std::string& url) override { return std::string(inner->AskService(url).BytesToParse()); }
    // Goes through AskService, not the inner GetWSResponse. A derived class that overrides one of
    // the two overloads hides the other, which is why PeekingEngine brings both back with a using
    // declaration before it overrides this one.
    std::string GetWSResponse(const std::string& url, std::string& body, const std::string& contentType, const std::string& soapAction) override { return std::string(inner->AskService(url, body, contentType, soapAction).BytesToParse()); }
    std::string GetWebContent(const std::string& url) override { return std::string(inner->FetchPage(url).BytesToParse()); }
    // The wrapper keeps no record of exchanges, so questions about past answers, here and in
    // LastAnswerDate, go to the engine that made them.
    std::string UnansweredService(const std::string& url) override { return inner->UnansweredService(url); }
    int64_t LastAnswerDate() override { return inner->LastAnswerDate(); }
    std::string GetUrlAzureStampingService() override { return inner->GetUrlAzureStampingService(); }
    std::string GetUrlAzureBlobsService() override { return inner->GetUrlAzureBlobsService(); }
    std::string VentaroDLL_TokenRFC() override { return inner->VentaroDLL_TokenRFC(); }
    // The token is not copied here: setter and getter both go to the inner engine, so the two
    // cannot drift apart.
    void SetVentaroDLL_TokenRFC(const std::string& rfc) override { inner->SetVentaroDLL_TokenRFC(rfc); }
    std::string VentaroDLL_Token() override { return inner->VentaroDLL_Token(); }
    void SetVentaroDLL_Token(const std::string& token) override { inner->SetVentaroDLL_Token(token); }
    std::string VentaroDLL_SerialNumber() override { return inner->VentaroDLL_SerialNumber(); }
    void YieldToHost() override { inner->YieldToHost(); }
    void ShowFrmStatusActivity(const std::string& title, const std::string& caption, long max, bool flag) override { inner->ShowFrmStatusActivity(title, caption, max, flag); }
    // cancel is the caller's own variable, so a cancellation set by the inner engine is seen by
    // the loop that reports progress.
    void UpdateStatusActivity(const std::string& text, long value, bool& cancel) override { inner->UpdateStatusActivity(text, value, cancel); }
    void CloseFrmStatusActivity() override { inner->CloseFrmStatusActivity(); }
    void ShowFrmStatusActivity2(const std::string& title, bool flag, const std::string& caption, long max, bool flag2) override { inner->ShowFrmStatusActivity2(title, flag, caption, max, flag2); }
    void UpdateStatusActivity2(std::string& text, bool flag, Variant& position, bool& cancel) override { inner->UpdateStatusActivity2(text, flag, position, cancel); }
    void CloseFrmStatusActivity2() override { inner->CloseFrmStatusActivity2(); }
    bool CreatePDF(const std::string& htmlPath, const std::string& pdfPath) override { return inner->CreatePDF(htmlPath, pdfPath); }
    bool SDKCreatePDF(const std::string& htmlPath, const std::string& pdfPath, const std::string& extra) override { return inner->SDKCreatePDF(htmlPath, pdfPath, extra); }
    Variant GetEmailTemplateID(Variant& moduleId, Variant& customerId) override { return inner->GetEmailTemplateID(moduleId, customerId); }
    std::shared_ptr<EmailTemplate> GetEmailTemplateParams(Variant& templateId) override { return inner->GetEmailTemplateParams(templateId); }
    std::string ReplaceReferenceDictionaryKeysWithValues(std::string& text, Variant& recordId) override { return inner->ReplaceReferenceDictionaryKeysWithValues(text, recordId); }
    Variant SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant& cc, Variant& bcc, Variant& preview, Variant& documentId, Variant& moduleId, Variant& businessEntityId, Variant& contactId) override { return inner->SendMailQD(to, subject, body, attachments, cc, bcc, preview, documentId, moduleId, businessEntityId, contactId); }
    double getcurrencyRate(const Variant& currencyId, const std::string& date) override { return inner->getcurrencyRate(currencyId, date); }
    double Truncate(const Variant& value) override { return inner->Truncate(value); }
    double TruncateDouble(const Variant& value, int decimals) override { return inner->TruncateDouble(value, decimals); }
    Variant ConvertDateTimeToUTC(const Variant& localDate) override { return inner->ConvertDateTimeToUTC(localDate); }
    std::string GetTotalLetter(const Variant& amount, int16_t style, int16_t currency) override { return inner->GetTotalLetter(amount, style, currency); }
    void UpdateDocumentPaidInfo(int32_t documentId) override { inner->UpdateDocumentPaidInfo(documentId); }
    void TriggerAnalytics(const std::string& page, const Variant& arg2, const Variant& name) override { inner->TriggerAnalytics(page, arg2, name); }
    // The inner engine makes the context and is not told of this wrapper, so the replacements
    // above are not handed on to it.
    std::shared_ptr<IDocContext> CreateDocContext() override { return inner->CreateDocContext(); }

private:
    // Private, so a derived engine reaches the inner one only through the members above, as
    // PeekingEngine does with ForwardingEngine::GetWSResponse.
    HostEngineRef inner;
};

} // namespace fiscora::test
