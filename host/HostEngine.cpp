#include "host/HostEngine.h"

#include "host/HostCancelMarkTable.h"
#include "host/HostPendingMarks.h"
#include "host/HostSchemaColumns.h"
#include "host/HostSchemaIndexes.h"
#include "host/HostSchemaUuidIndex.h"
#include "host/HostSettingsToken.h"
#include "host/HostStampingTable.h"
#include "platform/runtime/ClockZone.h"
#include "platform/runtime/ServiceDates.h"

#include "platform/db/Sql.h"
#include "platform/db/SqlTranslator.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace fiscora {

namespace {

std::string EngineTrim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The number a value stands for: Null, Empty, "" and texts that hold no
// number give 0; a field gives its value's number.
double NumberOf(const Variant& value) {
    Variant v = value;
    if (v.IsObject()) {
        auto f = v.As<Field>();
        if (!f) return 0.0;
        v = f->Value();
    }
    switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null: return 0.0;
    case VarType::String: {
        double d = 0;
        return TryParseNumber(EngineTrim(v.AsString()), d) ? d : 0.0;
    }
    case VarType::Date: return v.AsDate().days;
    default: return CDbl(v);
    }
}

// Rounds half away from zero on the value's 15-significant-digit decimal form,
// as formatting it with "0.00..." and reading the text back does.
double RoundAwayByText(double x, int decimals) {
    std::string mask = decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
    double r = 0;
    if (!TryParseNumber(FormatNumber(x, mask), r)) return x;
    return r;
}

// The same without the text: the amounts of every line and total are rounded
// here, several times per document. The 15 significant digits come from
// to_chars, correctly rounded as printf's are; the rounded digits make an
// integer count of 10^-decimals units, and one division by that exact power
// of ten is the correctly rounded reading of the text the formatting would
// write. Zero, infinities, NaN and counts past 2^53 (where the division would
// no longer be exact) take the text's way.
double RoundAway(double x, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 15) decimals = 15;
    if (!std::isfinite(x) || x == 0.0) return RoundAwayByText(x, decimals);
    char buf[32];
    const auto done = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 14);
    if (done.ec != std::errc() || done.ptr - buf < 18 || buf[16] != 'e') return RoundAwayByText(x, decimals);
    // buf: "d.dddddddddddddde[+-]x..."
    int exponent = 0;
    std::from_chars(buf[17] == '+' ? buf + 18 : buf + 17, done.ptr, exponent);
    int digits[15];
    digits[0] = buf[0] - '0';
    for (int i = 1; i < 15; ++i) digits[i] = buf[i + 1] - '0';
    // Digit i weighs 10^(exponent - i); those down to 10^-decimals are kept.
    const int kept = exponent + decimals + 1;
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    std::uint64_t units = 0;
    if (kept >= 15) {
        if (kept > 31) return RoundAwayByText(x, decimals);
        for (int i = 0; i < 15; ++i) units = units * 10 + static_cast<std::uint64_t>(digits[i]);
        for (int i = 15; i < kept; ++i) {
            units *= 10;
            if (units >= kExact) return RoundAwayByText(x, decimals);
        }
    } else {
        for (int i = 0; i < kept; ++i) units = units * 10 + static_cast<std::uint64_t>(digits[i]);
        if (kept >= 0 && digits[kept] >= 5) ++units;
    }
    if (units >= kExact) return RoundAwayByText(x, decimals);
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // A negative value that rounds to nothing is written "0.00", without a sign.
    if (units == 0) return 0.0;
    const double magnitude = static_cast<double>(units) / kPowers[decimals];
    return x < 0 ? -magnitude : magnitude;
}

// Cuts toward zero on the value's 15-significant-digit decimal form, so that
// 0.29 cut to 2 decimals stays 0.29.
double CutTo(double x, int decimals) {
    if (decimals < 0) decimals = 0;
    std::string t = DoubleToText(x);
    if (t.find_first_of("Ee") != std::string::npos) {
        double p = std::pow(10.0, decimals);
        return std::trunc(x * p) / p;
    }
    std::size_t dot = t.find('.');
    if (dot != std::string::npos && t.size() - dot - 1 > static_cast<std::size_t>(decimals))
        t = t.substr(0, dot + (decimals > 0 ? 1 + static_cast<std::size_t>(decimals) : 0));
    double r = 0;
    TryParseNumber(t, r);
    return r;
}

} // namespace

HostEngine::HostEngine(std::shared_ptr<SqliteConnection> connection, HostOptions options, HostCipher cipher)
    : options_(std::move(options)), cipher_(std::move(cipher)), connection_(std::move(connection)),
      data_(std::make_shared<HostDataLayer>(connection_)) {
    // The host runs at the issuer's place: its clock, and with it the
    // component's, tells the time there whatever zone the machine keeps.
    std::string zone = options_.timeZone;
    if (zone.empty())
        if (const char* env = std::getenv("FISCORA_TZ"); env && *env) zone = env;
    if (zone.empty()) zone = "America/Mexico_City";
    SetClockZone(zone);
    options_.timeZone = zone;
}

HostEngine::~HostEngine() = default;

std::shared_ptr<HostEngine> HostEngine::Open(const HostOptions& options) {
    HostOptions o = options;
    if (o.hostFolder.empty()) {
        std::filesystem::path p(o.databasePath);
        o.hostFolder = (o.databasePath == ":memory:" || !p.has_parent_path()) ? std::string(".")
                                                                              : p.parent_path().string();
    }
    auto cn = SqliteConnection::Open(o.databasePath);
    // A database made before a column or an index of the schema was added
    // gets it now (the columns first: an index may name one of them).
    HostSchemaColumns::AddMissing(*cn);
    HostSchemaIndexes::CreateMissing(*cn);
    // What can be pending, kept by the database itself: a run reads only
    // that (without it, the selection reads the tables whole).
    HostPendingMarks::Ensure(*cn);
    // Settings read stay read while the database's token says they are
    // unchanged (without it, until the connection sees any commit).
    HostSettingsToken::CreateMissing(*cn);
    // Without it nothing is stamped (the exchange says why), but the
    // database still opens for what else it serves.
    try {
        HostStampingTable::CreateMissing(*cn);
    } catch (const std::exception&) {
    }
    // Without it no cancellation request leaves (its mark cannot be kept).
    try {
        HostCancelMarkTable::CreateMissing(*cn);
    } catch (const std::exception&) {
    }
    ForgetServiceDates();
    // A database made before the UUID's unique index gets it; one that holds
    // a UUID on two documents already stays usable without it (the stamping
    // exchange still asks before it records a UUID), and its opener is told
    // which documents keep the index from being made.
    std::vector<std::string> notes = HostSchemaUuidIndex::Ensure(*cn);
    HostCipher cipher = HostCipher::ForFolder(o.hostFolder, o.createKey);
    auto engine = std::shared_ptr<HostEngine>(new HostEngine(cn, o, cipher));
    engine->schemaNotes_ = std::move(notes);
    return engine;
}

std::shared_ptr<HostEngine> HostEngine::Open(std::shared_ptr<SqliteConnection> connection, const HostOptions& options,
                                             HostCipher cipher) {
    HostOptions o = options;
    if (o.hostFolder.empty()) o.hostFolder = ".";
    if (connection) {
        try {
            HostStampingTable::CreateMissing(*connection);
        } catch (const std::exception&) {
        }
        try {
            HostCancelMarkTable::CreateMissing(*connection);
        } catch (const std::exception&) {
        }
        HostSettingsToken::CreateMissing(*connection);
    }
    return std::shared_ptr<HostEngine>(new HostEngine(std::move(connection), o, std::move(cipher)));
}

std::string HostEngine::HostFolder() const { return options_.hostFolder; }
std::string HostEngine::OutboxFolder() const { return (std::filesystem::path(options_.hostFolder) / "outbox").string(); }

// ---- Data access and lookups -------------------------------------------------------

DataLayerRef HostEngine::DataLayer() { return data_; }

Variant HostEngine::Dlookupvalue(const std::string& field, const std::string& table, const std::string& criteria) {
    Variant v = data_->DLookup(field, table, criteria);
    if (v.IsNull()) return Variant(int32_t{0});
    return v;
}

Variant HostEngine::DLookup(const std::string& field, const std::string& table, const std::string& criteria) {
    return data_->DLookup(field, table, criteria);
}

double HostEngine::GetValue(const Variant& value, const Variant& decimals) {
    double x = NumberOf(value);
    if (decimals.IsEmpty() || decimals.IsNull()) return x;
    return RoundAway(x, static_cast<int>(NumberOf(decimals)));
}

bool HostEngine::FieldExistsInTable(const std::string& column, const std::string& table) {
    auto upper = [](std::string t) {
        for (auto& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return t;
    };
    for (auto& c : connection_->TableColumns(table))
        if (upper(c) == upper(column)) return true;
    return false;
}

bool HostEngine::FieldExists(const std::string& column, RecordsetRef& rs) { return rs && rs->HasField(column); }

bool HostEngine::TableExists(const std::string& name) { return connection_->TableExists(name); }

std::string HostEngine::GetSQLForThisDBEngine(const std::string& sql) { return SqlTranslator::Translate(sql); }

// ---- Settings ------------------------------------------------------------------------------

// The component reads the same settings many times per document: a value
// read is kept while the settings table stays as it was. Where the database
// keeps the settings' token (HostSettingsToken), that is while the token and
// the schema's version read now are those it was read under, inside a
// transaction or not: other tables' writes, by this run or by the runs
// beside it, keep what was read. Elsewhere it is while this connection can
// tell the table is untouched (none of its rows written through this
// connection, no write whose rows cannot be followed, no commit by another
// connection, not inside a transaction). A document's own writes keep what
// was read. Inside a hold (HoldSettings) the settings are looked at once.
bool HostEngine::SettingsKept() {
    if (settingsHolds_ > 0) {
        if (!settingsKeptInHold_) settingsKeptInHold_ = SettingsKeptNow();
        return *settingsKeptInHold_;
    }
    return SettingsKeptNow();
}

bool HostEngine::SettingsKeptNow() {
    if (settingsTokenState_ != SettingsTokenState::Absent) {
        std::array<int64_t, 2> token{};
        bool read = false;
        try {
            read = HostSettingsToken::Read(*connection_, token);
        } catch (const ComError&) {
        }
        if (read) {
            settingsTokenState_ = SettingsTokenState::Kept;
            if (settingsToken_ != token) settings_.clear();
            settingsToken_ = token;
            return true;
        }
        // No token (an older database that could not take it, or one whose
        // token was taken away): the connection's own view from now on.
        settingsTokenState_ = SettingsTokenState::Absent;
        settingsToken_.reset();
        settings_.clear();
    }
    const auto version = connection_->CurrentContentVersion("engDefaultValue");
    if (!version || !settingsVersion_ || !(*version == *settingsVersion_)) settings_.clear();
    settingsVersion_ = version;
    return version.has_value();
}

Variant HostEngine::GetDefaultValue(const std::string& key) {
    if (auto run = runSettings_.find(key); run != runSettings_.end()) return run->second;
    const bool kept = SettingsKept();
    if (kept) {
        auto it = settings_.find(key);
        if (it != settings_.end()) return it->second;
    }
    auto rs = data_->GetRecordset("SELECT DefaultValue FROM engDefaultValue WHERE DefaultKey = " + SqlQuote(key));
    Variant v;
    if (!rs->Eof()) {
        v = rs->Value(std::size_t{0});
        if (v.IsNull()) v = Variant("");
    }
    if (kept) settings_[key] = v;
    return v;
}

void HostEngine::HoldSettings(bool hold) {
    if (hold) {
        ++settingsHolds_;
    } else if (settingsHolds_ > 0 && --settingsHolds_ == 0) {
        settingsKeptInHold_.reset();
    }
}

void HostEngine::SaveDefaultValue(const std::string& key, const Variant& value) {
    settings_.clear();
    settingsKeptInHold_.reset();
    std::string text = value.IsNull() ? std::string() : Str(value);
    data_->ExecuteNonQuery("INSERT INTO engDefaultValue (DefaultKey, DefaultValue) VALUES (" + SqlQuote(key) + ", " +
                           SqlQuote(text) + ") ON CONFLICT(DefaultKey) DO UPDATE SET DefaultValue = excluded.DefaultValue");
}

void HostEngine::SetRunSetting(const std::string& key, const Variant& value) { runSettings_[key] = value; }

std::string HostEngine::SettingText(const std::string& key) { return Str(GetDefaultValue(key)); }

// ---- Security ---------------------------------------------------------------------------------

std::string HostEngine::DecryptString(const std::string& text) { return cipher_.Decrypt(text); }

// ---- Services --------------------------------------------------------------------------------

std::string HostEngine::GetUrlAzureStampingService() {
    std::string u = SettingText("UrlStampingService");
    if (!u.empty() && u.back() != '/') u += '/';
    return u;
}

std::string HostEngine::GetUrlAzureBlobsService() {
    std::string u = SettingText("UrlBlobsService");
    if (!u.empty() && u.back() != '/') u += '/';
    return u;
}

std::string HostEngine::VentaroDLL_SerialNumber() { return SettingText("SerialNumber"); }

void HostEngine::InstallYieldHook() {
    std::weak_ptr<HostEngine> weak = shared_from_this();
    CurrentUI().SetDoEventsHook([weak] {
        if (auto e = weak.lock()) e->YieldToHost();
    });
}

namespace {
// The longest answer of the token service taken for a token.
constexpr std::size_t kLongestServiceToken = 4096;
} // namespace

void HostEngine::YieldToHost() {
    if (!token_.empty() || tokenRfc_.empty()) return;
    std::string url = SettingText("UrlTokenService");
    if (url.empty()) return;
    // A failed request is retried at most once a second, however often the
    // component yields; a new service address is asked at once.
    auto now = std::chrono::steady_clock::now();
    if (lastTokenRequestRfc_ == tokenRfc_ && lastTokenRequestUrl_ == url &&
        now - lastTokenRequest_ < std::chrono::seconds(1))
        return;
    lastTokenRequestRfc_ = tokenRfc_;
    lastTokenRequestUrl_ = url;
    lastTokenRequest_ = now;
    // The RFC percent-encoded (it may hold "&" and "Ñ").
    std::string rfc;
    for (unsigned char c : tokenRfc_) {
        if (std::isalnum(c) && c < 0x80) {
            rfc += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            rfc += hex;
        }
    }
    try {
        std::string answer = EngineTrim(GetWSResponse(url + (url.find('?') == std::string::npos ? "?" : "&") + "rfc=" + rfc));
        // Only a token is taken (and registered as the run's secret): one
        // word of printable characters, as long as a token can be. A page,
        // a refusal or a megabyte of anything is another side's answer: no
        // token this time, and the component's wait reports it.
        const bool aToken = answer.size() <= kLongestServiceToken &&
                            std::none_of(answer.begin(), answer.end(), [](char c) {
                                const auto u = static_cast<unsigned char>(c);
                                return u <= 0x20 || u == 0x7F;
                            });
        if (!answer.empty() && aToken) {
            RegisterSecret(answer);
            token_ = answer;
            // Only a failed request holds back the next one: a renewal asked
            // later (the host's token was replaced meanwhile) goes out at once.
            lastTokenRequestRfc_.clear();
            lastTokenRequestUrl_.clear();
        }
    } catch (const ComError&) {
        // No token this time; the component's wait runs out and reports it.
    }
}

// ---- Checks and conversions -------------------------------------------------------------------

namespace {

// The authority's schemas that the component names beside itself ("<folder>\retencionpagov2.xsd"):
// where this host has no file of that name, the authority's address stands for it (the
// XML platform reads it from the local mirror).
std::string HostSchemaLocation(const std::string& path) {
    static const std::pair<const char*, const char*> kAuthoritySchemas[] = {
        {"retencionpagov2.xsd", "http://www.sat.gob.mx/esquemas/retencionpago/2/retencionpagov2.xsd"},
        {"retencionpagov1.xsd", "http://www.sat.gob.mx/esquemas/retencionpago/1/retencionpagov1.xsd"},
        {"dividendos.xsd", "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos/dividendos.xsd"},
        {"intereses.xsd", "http://www.sat.gob.mx/esquemas/retencionpago/1/intereses/intereses.xsd"},
        {"pagosaextranjeros.xsd",
         "http://www.sat.gob.mx/esquemas/retencionpago/1/pagosaextranjeros/pagosaextranjeros.xsd"},
        {"enajenaciondeacciones.xsd",
         "http://www.sat.gob.mx/esquemas/retencionpago/1/enajenaciondeacciones/enajenaciondeacciones.xsd"},
        {"ServiciosPlataformasTecnologicas10.xsd",
         "http://www.sat.gob.mx/esquemas/retencionpago/1/PlataformasTecnologicas10/"
         "ServiciosPlataformasTecnologicas10.xsd"},
    };
    std::string trimmed = EngineTrim(path);
    if (trimmed.rfind("http://", 0) == 0 || trimmed.rfind("https://", 0) == 0) return trimmed;
    std::string local = ResolvePath(trimmed);
    if (FileExists(local)) return local;
    const std::size_t slash = trimmed.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    for (const auto& [file, address] : kAuthoritySchemas)
        if (StrEquals(name, file, vbTextCompare)) return address;
    return local;
}

} // namespace

bool HostEngine::IsValidXml(const std::string& xml, const std::string& schemaPaths, std::string& errorText) {
    std::string list;
    for (const std::string& path : Split(schemaPaths, "|")) {
        if (EngineTrim(path).empty()) continue;
        if (!list.empty()) list += "|";
        list += HostSchemaLocation(path);
    }
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, list, reason)) return true;
    errorText = reason.empty() ? std::string("El XML no es válido") : reason;
    return false;
}

double HostEngine::getcurrencyRate(const Variant& currencyId, const std::string& date) {
    int32_t id = static_cast<int32_t>(NumberOf(currencyId));
    auto rs = data_->GetRecordset("SELECT Rate FROM engCurrencyRate WHERE CurrencyID = " + std::to_string(id) +
                                  " AND date(RateDate) = date(" + SqlQuote(EngineTrim(date).substr(0, 10)) + ")");
    if (rs->Eof()) return 0.0;
    return NumberOf(rs->Value(std::size_t{0}));
}

double HostEngine::Truncate(const Variant& value) { return CutTo(NumberOf(value), 2); }

double HostEngine::TruncateDouble(const Variant& value, int decimals) { return CutTo(NumberOf(value), decimals); }

Variant HostEngine::ConvertDateTimeToUTC(const Variant& localDate) {
    DateValue d = localDate.IsDate() ? localDate.AsDate() : CDate(localDate);
    DateParts p = SplitDate(d);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) RaiseError(vberr::InvalidProcedureCall, "La fecha no se puede convertir a UTC");
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return Variant(std::string(buf));
}

// ---- Host actions ---------------------------------------------------------------------------------

void HostEngine::UpdateDocumentPaidInfo(int32_t documentId) {
    std::string id = std::to_string(documentId);
    data_->ExecuteNonQuery(
        "UPDATE docDocument SET AmountPaid = (SELECT IFNULL(SUM(dp.Amount), 0) FROM docDocumentPayment dp "
        "LEFT JOIN docFinancialOperation f ON f.FinancialOperationID = dp.FinancialOperationID "
        "WHERE dp.DocumentID = " + id + " AND dp.DeletedOn IS NULL AND f.CancelledOn IS NULL) WHERE DocumentID = " + id);
    data_->ExecuteNonQuery("UPDATE docDocument SET Paid = (AmountPaid >= Total - 0.005 AND Total > 0) WHERE DocumentID = " + id);
}

void HostEngine::TriggerAnalytics(const std::string&, const Variant&, const Variant&) { ++analytics_; }

} // namespace fiscora
