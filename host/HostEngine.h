#pragma once
// The reference host engine over a SQLite database: what the component's
// `QuindleLib` answers when it runs on the embedded host (the `fiscora`
// command and the tests).
//
// Settings (GetDefaultValue/SaveDefaultValue) live in the table
// engDefaultValue. The host's own configuration keys there:
//   "UrlStampingService", "UrlBlobsService"  base addresses of the maker's services
//   "UrlTokenService"                         where a service token is asked for:
//                                             GET <url>?rfc=<RFC> answers the token
//   "ServiceTimeout"                          seconds a service request may take (180)
//   "SerialNumber"                            the installation's serial number
// The host folder (default: the database's folder) holds the key file of the
// cipher (host.key) and the outbox of mails (outbox/*.eml).
//
// A per-thread object, as the host's engine is: it answers only on the thread
// that opened it, each host thread opening its own. A call from another
// thread raises kWrongThreadError (its own state, its data layer and its
// SQLite connection all refuse it) instead of racing on the connection.
#include "host/HostCipher.h"
#include "host/HostDataLayer.h"
#include "host/HostPdfRenderer.h"
#include "platform/db/SqliteConnection.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/SecretScrubber.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fiscora {

struct HostOptions {
    std::string databasePath;        // the SQLite file (":memory:" for tests)
    std::string hostFolder;          // default: the database's folder
    int32_t ownedBusinessEntityId = 1;
    int32_t userId = 1;
    int32_t countryId = 412;         // Mexico
    std::string softwareVersion = "1.0";
    bool createKey = false;          // create host.key when missing
    // The zone of the host's clock: the documents' dates are the time there.
    // Empty: the FISCORA_TZ environment variable, else America/Mexico_City.
    std::string timeZone;
};

// What the host's progress windows show (the reference host has no windows of
// its own; tests and the command line read this).
struct HostProgress {
    bool visible = false;
    std::string title;
    std::string caption;
    long max = 0;
    long position = 0;
    std::string text;
    long updates = 0;
};

class HostEngine : public IHostEngine, public std::enable_shared_from_this<HostEngine> {
public:
    // Opens the database and the host key. Raises when either fails.
    static std::shared_ptr<HostEngine> Open(const HostOptions& options);
    // Over an open connection (tests); the cipher is given.
    static std::shared_ptr<HostEngine> Open(std::shared_ptr<SqliteConnection> connection, const HostOptions& options,
                                            HostCipher cipher);
    ~HostEngine() override;

    // ---- IHostEngine ----
    DataLayerRef DataLayer() override;
    Variant Dlookupvalue(const std::string& field, const std::string& table, const std::string& criteria) override;
    Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) override;
    double GetValue(const Variant& value, const Variant& decimals = Variant()) override;
    bool FieldExistsInTable(const std::string& column, const std::string& table) override;
    bool FieldExists(const std::string& column, RecordsetRef& rs) override;
    bool TableExists(const std::string& name) override;
    std::string GetSQLForThisDBEngine(const std::string& sql) override;
    Variant GetDefaultValue(const std::string& key) override;
    void SaveDefaultValue(const std::string& key, const Variant& value) override;
    void HoldSettings(bool hold) override;
    // A setting for this engine's run only: read in place of the stored one
    // (a saved value does not replace it) and never written to the database,
    // so a run pointed at its own simulator leaves the host's addresses as
    // they were.
    void SetRunSetting(const std::string& key, const Variant& value);
    int32_t OwnedBusinessEntityID() override { return options_.ownedBusinessEntityId; }
    int32_t UserId() override { return options_.userId; }
    int32_t CountryID() override { return options_.countryId; }
    std::string SoftwareVersion() override { return options_.softwareVersion; }
    std::string DecryptString(const std::string& text) override;
    std::string GetWSResponse(const std::string& url) override;
    std::string GetWSResponse(const std::string& url, std::string& body, const std::string& contentType,
                              const std::string& soapAction = {}) override;
    std::string GetWebContent(const std::string& url) override;
    // A service that let a request's time run out ("ServiceTimeout", seconds,
    // default 180) is sent nothing more by this engine: each request would
    // cost the whole wait again.
    std::string UnansweredService(const std::string& url) override;
    int64_t LastAnswerDate() override;
    std::string GetUrlAzureStampingService() override;
    std::string GetUrlAzureBlobsService() override;
    std::string VentaroDLL_TokenRFC() override {
        CheckThread();
        return tokenRfc_;
    }
    void SetVentaroDLL_TokenRFC(const std::string& rfc) override {
        CheckThread();
        tokenRfc_ = rfc;
    }
    std::string VentaroDLL_Token() override {
        CheckThread();
        return token_;
    }
    void SetVentaroDLL_Token(const std::string& token) override {
        CheckThread();
        RegisterSecret(token);
        token_ = token;
    }
    std::string VentaroDLL_SerialNumber() override;
    void YieldToHost() override;
    void ShowFrmStatusActivity(const std::string& title, const std::string& caption, long max, bool flag) override;
    void UpdateStatusActivity(const std::string& text, long value, bool& cancel) override;
    void CloseFrmStatusActivity() override;
    void ShowFrmStatusActivity2(const std::string& title, bool flag, const std::string& caption, long max,
                                bool flag2) override;
    void UpdateStatusActivity2(std::string& text, bool flag, Variant& position, bool& cancel) override;
    void CloseFrmStatusActivity2() override;
    bool CreatePDF(const std::string& htmlPath, const std::string& pdfPath) override;
    bool SDKCreatePDF(const std::string& htmlPath, const std::string& pdfPath, const std::string& extra) override;
    Variant GetEmailTemplateID(Variant& moduleId, Variant& customerId) override;
    std::shared_ptr<EmailTemplate> GetEmailTemplateParams(Variant& templateId) override;
    std::string ReplaceReferenceDictionaryKeysWithValues(std::string& text, Variant& recordId) override;
    Variant SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant& cc, Variant& bcc,
                       Variant& preview, Variant& documentId, Variant& moduleId, Variant& businessEntityId,
                       Variant& contactId) override;
    bool IsValidXml(const std::string& xml, const std::string& schemaPaths, std::string& errorText) override;
    double getcurrencyRate(const Variant& currencyId, const std::string& date) override;
    bool ValidateFinancialEntityNumber(const std::string& account, bool ordering, const std::string& paymentForm,
                                       std::string& errorText) override;
    double Truncate(const Variant& value) override;
    double TruncateDouble(const Variant& value, int decimals) override;
    Variant ConvertDateTimeToUTC(const Variant& localDate) override;
    std::string GetTotalLetter(const Variant& amount, int16_t style, int16_t currency) override;
    void UpdateDocumentPaidInfo(int32_t documentId) override;
    void TriggerAnalytics(const std::string& page, const Variant& arg2 = Variant(),
                          const Variant& name = Variant()) override;
    std::shared_ptr<IDocContext> CreateDocContext() override;

    // ---- Reference host extras ----
    const HostOptions& Options() const { return options_; }
    const HostCipher& Cipher() const { return cipher_; }
    std::shared_ptr<HostDataLayer> Data() const { return data_; }
    std::string HostFolder() const;
    std::string OutboxFolder() const;
    // What the open could not make of the schema on an older database, one
    // message a line (Spanish), for the opener to tell: none on a database
    // that has it all.
    const std::vector<std::string>& SchemaNotes() const { return schemaNotes_; }
    const HostProgress& Progress() const { return progress_; }
    const HostProgress& Progress2() const { return progress2_; }
    // Makes the next progress update report a cancel request (the stop button).
    void RequestProgressCancel() { cancelRequested_ = true; }
    long AnalyticsCount() const { return analytics_; }
    // Installs YieldToHost as the DoEvents hook of the thread's user interface.
    void InstallYieldHook();
    // Closes the connections this thread's HTTP client keeps open between
    // requests (the next request opens a new one).
    static void CloseThreadConnections();
    // The PDF renderers tried in turn when the host setting "PdfRenderer" is
    // empty: Debian's headless shell ("/usr/lib/chromium/chromium-headless-shell")
    // when installed, "chromium" when it is on PATH, and "weasyprint"; the
    // first of them is the default renderer.
    static std::vector<std::string> DefaultPdfRenderers();
    static std::string DefaultPdfRenderer();
    // Ends the kept PDF renderer and its processes now (it ends with the host
    // anyway; the next PDF starts a new one).
    void EndPdfRenderer();
    // The kept PDF renderer, while one runs (tests).
    HostPdfRenderer* PdfRenderer() const { return pdfRenderer_.get(); }

    // The amount in Spanish words, e.g. "MIL DOSCIENTOS PESOS 50/100 M.N.".
    static std::string AmountInWords(double amount, const std::string& currencyWord = "PESOS",
                                     const std::string& suffix = "M.N.");

private:
    HostEngine(std::shared_ptr<SqliteConnection> connection, HostOptions options, HostCipher cipher);
    // One request over this thread's client; the run's stop abandons it
    // (kWebRequestAbandoned). A time that ran out sets `waitedSeconds`.
    static std::string Http(const std::string& url, const std::string* body, const std::string& contentType,
                            const std::string& soapAction, long timeoutSeconds, long* waitedSeconds = nullptr);
    // A request of the component: refused at once to a service that did not
    // answer before, that service remembered when its time runs out.
    std::string Request(const std::string& url, const std::string* body, const std::string& contentType,
                        const std::string& soapAction);
    std::string SettingText(const std::string& key);
    // Raises kWrongThreadError on a thread other than the opening one.
    void CheckThread() const {
        if (std::this_thread::get_id() != owner_)
            RaiseError(kWrongThreadError, "El motor del anfitri\xC3\xB3n se abri\xC3\xB3 en otro hilo: cada hilo abre el suyo.",
                       "HostEngine");
    }

    std::thread::id owner_ = std::this_thread::get_id();
    HostOptions options_;
    HostCipher cipher_;
    std::shared_ptr<SqliteConnection> connection_;
    std::shared_ptr<HostDataLayer> data_;
    std::vector<std::string> schemaNotes_;
    // Settings read since the database's content last changed (GetDefaultValue).
    std::unordered_map<std::string, Variant> settings_;
    // The settings of this run only (SetRunSetting).
    std::unordered_map<std::string, Variant> runSettings_;
    // What the settings read stand on: the database's token and schema
    // version (HostSettingsToken), or, where the database keeps no token,
    // this connection's view of the table's content.
    bool SettingsKept();
    bool SettingsKeptNow();
    enum class SettingsTokenState { Unknown, Kept, Absent };
    SettingsTokenState settingsTokenState_ = SettingsTokenState::Unknown;
    std::optional<std::array<int64_t, 2>> settingsToken_;
    std::optional<SqliteConnection::ContentVersion> settingsVersion_;
    // Open holds (HoldSettings), and whether the settings were looked at
    // since the first of them opened, with what SettingsKept answered.
    int settingsHolds_ = 0;
    std::optional<bool> settingsKeptInHold_;
    std::string tokenRfc_;
    std::string token_;
    std::string lastTokenRequestRfc_;
    std::string lastTokenRequestUrl_;
    std::chrono::steady_clock::time_point lastTokenRequest_{};
    HostProgress progress_;
    HostProgress progress2_;
    bool cancelRequested_ = false;
    long analytics_ = 0;
    // The module of the mail being prepared (its template was asked for), 0
    // when none: tells whether a record id of the reference dictionary is a
    // payment or a document. Cleared when the mail is sent.
    int32_t mailModule_ = 0;
    // The mail server that did not answer in this run, and why: the run's
    // later mails are not tried on it.
    std::string smtpUnansweredServer_;
    std::string smtpUnanswered_;
    // The services (scheme, host and port) whose request's time ran out in
    // this run, and how long it was.
    std::unordered_map<std::string, std::string> unansweredServices_;
    // One render of `html` into `tmp` by `program`; false with `error` told,
    // and `cannotStart` set when the program itself would not run (not found,
    // not executable, ended before it answered), not for this document's error.
    bool RenderPdfWith(const std::string& program, const std::string& html, const std::string& tmp,
                       std::chrono::milliseconds limit, std::string& error, bool& cannotStart);

    // The browser kept running for this host's PDFs, and the program it runs.
    std::unique_ptr<HostPdfRenderer> pdfRenderer_;
    std::string pdfRendererProgram_;
    // The renderers of the setting (or the defaults) in order, the one in use,
    // and whether it printed a document yet.
    std::string pdfRendererSetting_;
    std::vector<std::string> pdfRenderers_;
    std::size_t pdfRendererIndex_ = 0;
    bool pdfRendererProven_ = false;
};

} // namespace fiscora
