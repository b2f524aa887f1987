#pragma once
// The host engine object (`QuindleLib`, set by the host through the entry
// class): lookups, settings, rounding, the issuing company, web requests, the
// service-token hand-over, progress windows, PDF, mail and the other host
// services the component calls. Every member the component uses is here;
// arguments are in the order the component passes them, by-reference
// arguments as references.
//
// Errors of the engine reach the caller as ComError. A member that a host
// does not provide raises an error naming the member.
#include "platform/engine/IDataLayer.h"
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

// The words in a mail's error when the host cannot tell whether the server
// took the message (the connection dropped, or the server went silent, once
// the message was out): the mail stays owed and may go twice, which SMTP
// allows. The component's texts for such a mail say "no se sabe si se
// envió", never that it was not sent.
inline constexpr const char* kMailDeliveryUnknown = "no se sabe si el servidor lo recibió";

// The error number of a web request that the run's stop (Ctrl-C, SIGTERM)
// abandoned while it was out: the service may have taken it, and its answer
// never arrives.
inline constexpr long kWebRequestAbandoned = -2147221504L + 0x1202;
// The error number of a web request the service answered with a failure or
// a redirect, or that did not complete: its text is the web client's own
// words (the service's address, its HTTP status, where it pointed).
inline constexpr long kWebRequestFailed = -2147221504L + 0x1201;

class IDocContext;

// The mail template that GetEmailTemplateParams answers.
class EmailTemplate : public Object {
public:
    std::string TypeName() const override { return "EmailTemplate"; }
    std::string MailSubject;
    std::string MailBody;
    std::string MailCC;
    std::string MailBCC;
    bool MailBodyPreview = false;
};

class IHostEngine : public Object {
public:
    std::string TypeName() const override { return "HostEngine"; }

    // ---- Data access and lookups ----
    virtual DataLayerRef DataLayer() = 0;
    // The field of the first row of `table` meeting `criteria`; 0 when no row.
    virtual Variant Dlookupvalue(const std::string& field, const std::string& table, const std::string& criteria) = 0;
    // The same; Null when no row.
    virtual Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) = 0;
    // The value as a number: Null, Empty, "" and texts that hold no number give
    // 0; a Field object gives its value's number. With `decimals` (Empty for
    // none) the number is rounded half away from zero to that many decimals.
    virtual double GetValue(const Variant& value, const Variant& decimals = Variant()) = 0;
    // Whether the table `table` has the column `column`.
    virtual bool FieldExistsInTable(const std::string& column, const std::string& table) = 0;
    // Whether the recordset has a field named `column` (ignoring case).
    virtual bool FieldExists(const std::string& column, RecordsetRef& rs) = 0;
    // Whether the database has a table or view of that name.
    virtual bool TableExists(const std::string& name) = 0;
    // The statement rewritten for the host's database engine.
    virtual std::string GetSQLForThisDBEngine(const std::string& sql) = 0;

    // ---- Settings ----
    // A host setting's value; Empty when the setting does not exist.
    virtual Variant GetDefaultValue(const std::string& key) = 0;
    virtual void SaveDefaultValue(const std::string& key, const Variant& value) = 0;
    // One step of a document's run (its checks and seal; its send, answer
    // and save) reads the same settings many times. From HoldSettings(true)
    // to the matching HoldSettings(false) the host may answer a setting it
    // read earlier in that step without looking at its database again: a
    // setting keeps the value the step first read, and a change made
    // meanwhile reaches the next step. A setting saved through SaveDefaultValue is
    // seen at once. Holds nest. A host that always reads is right too.
    virtual void HoldSettings(bool hold) { (void)hold; }

    // ---- Host identity ----
    virtual int32_t OwnedBusinessEntityID() = 0;
    virtual int32_t UserId() = 0;
    virtual int32_t CountryID() = 0;
    virtual std::string SoftwareVersion() = 0;

    // ---- Security ----
    // Deciphers a text the host enciphered (the stored key password).
    virtual std::string DecryptString(const std::string& text) = 0;

    // ---- Web ----
    // The calls the system makes: the answer's body as another side's bytes
    // (platform/runtime/ForeignBytes.h), text only through the seam.
    ForeignBytes AskService(const std::string& url) { return ForeignBytes::Received(GetWSResponse(url)); }
    ForeignBytes AskService(const std::string& url, std::string& body, const std::string& contentType,
                            const std::string& soapAction = {}) {
        return ForeignBytes::Received(GetWSResponse(url, body, contentType, soapAction));
    }
    ForeignBytes FetchPage(const std::string& url) { return ForeignBytes::Received(GetWebContent(url)); }

    // Why a request to `url` would not leave in this run (its service did not
    // answer an earlier one in time, and the run sends it nothing more), as a
    // line naming that service; "" when it would leave.
    virtual std::string UnansweredService(const std::string& url) {
        (void)url;
        return {};
    }
    // The service's own moment that the latest answer on this thread carried
    // (its HTTP "Date"), in seconds since the Unix epoch; zero when that
    // answer carried none or no answer came. What tells how much time passed
    // by the service's clock, whatever this machine's clock says.
    virtual int64_t LastAnswerDate() { return 0; }
    // Base addresses of the maker's stamping and file services, ending in "/".
    virtual std::string GetUrlAzureStampingService() = 0;
    virtual std::string GetUrlAzureBlobsService() = 0;

    // ---- Service-token hand-over ----
    // The component writes the RFC it wants a token for and empties the token;
    // while it yields (YieldToHost), the host obtains a token and writes it.
    virtual std::string VentaroDLL_TokenRFC() = 0;
    virtual void SetVentaroDLL_TokenRFC(const std::string& rfc) = 0;
    virtual std::string VentaroDLL_Token() = 0;
    virtual void SetVentaroDLL_Token(const std::string& token) = 0;
    virtual std::string VentaroDLL_SerialNumber() = 0;
    // Called each time the component yields to the host's message loop
    // (DoEvents): the host does its pending work, such as obtaining a
    // requested service token.
    virtual void YieldToHost() = 0;

    // ---- Progress windows ----
    virtual void ShowFrmStatusActivity(const std::string& title, const std::string& caption, long max, bool flag) = 0;
    virtual void UpdateStatusActivity(const std::string& text, long value, bool& cancel) = 0;
    virtual void CloseFrmStatusActivity() = 0;
    virtual void ShowFrmStatusActivity2(const std::string& title, bool flag, const std::string& caption, long max,
                                        bool flag2) = 0;
    virtual void UpdateStatusActivity2(std::string& text, bool flag, Variant& position, bool& cancel) = 0;
    virtual void CloseFrmStatusActivity2() = 0;

    // ---- Output ----
    // Turns an HTML file into a PDF file; true on success.
    virtual bool CreatePDF(const std::string& htmlPath, const std::string& pdfPath) = 0;
    virtual bool SDKCreatePDF(const std::string& htmlPath, const std::string& pdfPath, const std::string& extra) = 0;

    // ---- Mail ----
    virtual Variant GetEmailTemplateID(Variant& moduleId, Variant& customerId) = 0;
    // The template object, or null when none.
    virtual std::shared_ptr<EmailTemplate> GetEmailTemplateParams(Variant& templateId) = 0;
    virtual std::string ReplaceReferenceDictionaryKeysWithValues(std::string& text, Variant& recordId) = 0;
    // Shows or sends a mail; `attachments` are full paths joined by ";".
    virtual Variant SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant& cc,
                               Variant& bcc, Variant& preview, Variant& documentId, Variant& moduleId,
                               Variant& businessEntityId, Variant& contactId) = 0;

    // ---- Checks and conversions ----
    // Validates the XML against the schemas (paths joined by "|"); on false
    // `errorText` holds the reason.
    virtual bool IsValidXml(const std::string& xml, const std::string& schemaPaths, std::string& errorText) = 0;
    // The exchange rate of the currency on the day ("YYYY-MM-DD"); 0 for none.
    virtual double getcurrencyRate(const Variant& currencyId, const std::string& date) = 0;
    // Checks a bank account number for the payment form; on false `errorText`
    // holds the message.
    virtual bool ValidateFinancialEntityNumber(const std::string& account, bool ordering,
                                               const std::string& paymentForm, std::string& errorText) = 0;
    // The number cut (not rounded) to two decimals.
    virtual double Truncate(const Variant& value) = 0;
    // The number cut (not rounded) to `decimals` decimals.
    virtual double TruncateDouble(const Variant& value, int decimals) = 0;
    // A local date-time as the UTC text "yyyy-mm-ddThh:nn:ss".
    virtual Variant ConvertDateTimeToUTC(const Variant& localDate) = 0;
    // The amount in words (Spanish, with the currency and cents "/100 M.N.").
    virtual std::string GetTotalLetter(const Variant& amount, int16_t style, int16_t currency) = 0;

    // ---- Host actions ----
    virtual void UpdateDocumentPaidInfo(int32_t documentId) = 0;
    virtual void TriggerAnalytics(const std::string& page, const Variant& arg2 = Variant(),
                                  const Variant& name = Variant()) = 0;

    // ---- The host's document-calculation library ----
    // A new calculation context (the library's initialisation object).
    virtual std::shared_ptr<IDocContext> CreateDocContext() = 0;

protected:
    // ---- Web transport ----
    // The system calls AskService and FetchPage, which hold the answer as
    // another side's bytes; a host provides the transport below them.
    // HTTP GET; the answer body ("" for none). Failures raise an error.
    virtual std::string GetWSResponse(const std::string& url) = 0;
    // HTTP POST of `body` with the content type (and a SOAP action header when
    // `soapAction` is not empty); the answer body.
    virtual std::string GetWSResponse(const std::string& url, std::string& body, const std::string& contentType,
                                      const std::string& soapAction = {}) = 0;
    // The content of the page at the address.
    virtual std::string GetWebContent(const std::string& url) = 0;
};

using HostEngineRef = std::shared_ptr<IHostEngine>;

} // namespace fiscora
