/*
 * Spells money amounts in Spanish words and checks account numbers against the pattern their
 * payment form calls for. The wording builds up from three-digit groups, which are joined with
 * thousands and millions and then wrapped with currency, cents and sign. The account check picks a
 * regular expression by form and side, and reports a refusal through both its return value and a
 * Spanish message. The two jobs share no state; the one thing kept between calls is a per-thread
 * cache of compiled expressions.
 */
#include "host/HostEngine.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <unordered_map>

namespace fiscora {

namespace {

// Indexed by the number itself, 0 to 29, since Spanish writes these as single words. Entry 0 is
// empty so that Join drops it.
const char* kUnits[] = {"", "UN", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE", "DIEZ",
                        "ONCE", "DOCE", "TRECE", "CATORCE", "QUINCE", "DIECISEIS", "DIECISIETE", "DIECIOCHO",
                        "DIECINUEVE", "VEINTE", "VEINTIUN", "VEINTIDOS", "VEINTITRES", "VEINTICUATRO",
                        "VEINTICINCO", "VEINTISEIS", "VEINTISIETE", "VEINTIOCHO", "VEINTINUEVE"};
// The first three entries stay empty because Below1000 takes remainders under 30 from kUnits.
const char* kTens[] = {"", "", "", "TREINTA", "CUARENTA", "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
const char* kHundreds[] = {"", "CIENTO", "DOSCIENTOS", "TRESCIENTOS", "CUATROCIENTOS", "QUINIENTOS",
                           "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};

std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

// 0..999 in words.
std::string Below1000(int n) {
    // Zero gives no text, so an empty group vanishes from a larger number; Words supplies "CERO"
    // when the whole number is zero.
    if (n == 0) return {};
    // Exactly 100 is "CIEN", while 101 to 199 start with "CIENTO" from the table.
    if (n == 100) return "CIEN";
    std::string out = kHundreds[n / 100];
    int r = n % 100;
    if (r < 30) return Join(out, kUnits[r]);
    std::string t = kTens[r / 10];
    if (r % 10) t += std::string(" Y ") + kUnits[r % 10];
    return Join(out, t);
}

// Expects n >= 0, as the remainders index the tables. The millions count goes through Words again,
// so it may exceed 999: 1234000000 gives "MIL DOSCIENTOS TREINTA Y CUATRO MILLONES".
std::string Words(long long n) {
    if (n == 0) return "CERO";
    std::string out;
    long long millions = n / 1000000;
    long long thousands = (n / 1000) % 1000;
    int rest = static_cast<int>(n % 1000);
    if (millions > 0) out = millions == 1 ? "UN MILLON" : Join(Words(millions), "MILLONES");
    // One thousand is plain "MIL", without "UN" before it.
    if (thousands > 0) out = Join(out, thousands == 1 ? "MIL" : Join(Below1000(static_cast<int>(thousands)), "MIL"));
    return Join(out, Below1000(rest));
}

// The catalogue's few patterns, compiled once per thread.
bool Matches(const std::string& s, const char* pattern) {
    // Keyed by the pointer, not the text, so patterns must outlive the thread's cache; string
    // literals do.
    thread_local std::unordered_map<const char*, std::regex> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) it = compiled.emplace(pattern, std::regex(pattern)).first;
    // The whole string must match, which is why the patterns carry no anchors.
    return std::regex_match(s, it->second);
}

} // namespace

std::string HostEngine::AmountInWords(double amount, const std::string& currencyWord, const std::string& suffix) {
    double r = std::fabs(amount);
    // Pesos and cents are cut from the same formatted text, so a carry from rounding reaches both.
    // The split relies on a '.' and on no grouping commas, where stoll would stop reading.
    std::string fixed = FormatNumber(r, "0.00");
    std::size_t dot = fixed.find('.');
    long long whole = std::stoll(fixed.substr(0, dot));
    std::string cents = fixed.substr(dot + 1, 2);
    std::string words = Words(whole);
    // "UN MILLON DE PESOS": a whole number of millions takes "DE".
    if (whole >= 1000000 && whole % 1000000 == 0) words += " DE";
    std::string out = words + " " + currencyWord + " " + cents + "/100";
    if (!suffix.empty()) out += " " + suffix;
    if (amount < 0) out = "MENOS " + out;
    return out;
}

// For 1234.5 the result is "MIL DOSCIENTOS TREINTA Y CUATRO PESOS 50/100 M.N.".
std::string HostEngine::GetTotalLetter(const Variant& amount, int16_t, int16_t) {
    return AmountInWords(GetValue(amount), "PESOS", "M.N.");
}

// Leaves errorText untouched on success. An empty account fails, since each pattern needs at least
// ten characters.
bool HostEngine::ValidateFinancialEntityNumber(const std::string& account, bool ordering,
                                               const std::string& paymentForm, std::string& errorText) {
    // Account patterns of the payment-form catalogue.
    const char* digitsOrCode = R"(\d{10,11}|\d{15,16}|\d{18}|[A-Z0-9_]{10,50})";
    const char* pattern = nullptr;
    std::string form = paymentForm;
    if (form == "02") pattern = ordering ? R"(\d{11}|\d{18})" : digitsOrCode;
    else if (form == "03") pattern = ordering ? R"(\d{10}|\d{16}|\d{18})" : R"(\d{10}|\d{18})";
    else if (form == "04" || form == "28") pattern = ordering ? R"(\d{16})" : digitsOrCode;
    else if (form == "29") pattern = ordering ? R"(\d{15,16})" : digitsOrCode;
    else if (form == "05") pattern = digitsOrCode;
    else if (form == "06") pattern = ordering ? R"(\d{10})" : nullptr;
    const char* which = ordering ? "ordenante" : "beneficiaria";
    // No pattern means the form is not listed, or takes no account on this side, as with "06" for
    // the beneficiary.
    if (!pattern) {
        errorText = std::string("La forma de pago ") + form + " no admite cuenta " + which + ".";
        return false;
    }
    if (!Matches(account, pattern)) {
        errorText = std::string("La cuenta ") + which + " no tiene el formato que pide la forma de pago " + form + ".";
        return false;
    }
    return true;
}

} // namespace fiscora
