// The pieces of the shared gate before sealing that do not depend on the
// document class: the customs-quantity query, the retention document's schema
// check, the currency and account lookups of payment receipts, and the
// foreign-trade dollar rate, questions and reliable exporter.
#include "core/check/DocumentGate.h"

#include "core/common/BatchLookups.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"

#include <cstdio>

namespace fiscora {

namespace {

// Answers single questions for the rule templates in the header: some functions return a message,
// where empty text means the document passes, others a bool that a rule or the foreign-trade road
// acts on. They share no state of their own; each one that needs the host's data takes an engine
// argument or fetches the engine anew. On the foreign-trade road the dollar rate comes first, the
// questions about products follow and the exporter check closes. Storing the rate is the one
// database write here. Nothing is caught in these functions, so an error travels up to the
// GuardValidation call in GateValidData.
constexpr const char* kGateForeignTradeTitle = "Validación Comercio Exterior";

// Both spellings of the grouping are accepted, with and without the accent. The match is exact, so
// different case or extra spaces count as outside the union.
bool GateIsEuropeanUnion(const std::string& grouping) {
    return grouping == "Unión Europea" || grouping == "Union Europea";
}

} // namespace

// Not just for display: rule L1 compares this text with the line's quantity text, so a change of
// format here changes which quantities pass.
std::string GateNumberText(double value) { return CStr(Variant(value)); }

std::string GateAmountText(double value) {
    // snprintf never writes past the buffer; a longer text would be cut at 63 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string GateCustomsQuantities(int32_t documentId) {
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    // Grouping by DocumentItemID judges each invoice line alone, even when two lines carry the
    // same product. HAVING drops lines with no declared quantity at all, so those pass.
    const std::string sql =
        "SELECT vwCFDCustomDocumentItems.Quantity, Sum(vwCFDCustomDocumentItems.PedimentoCantidad) AS "
        "QuantityPedimento, vwCFDCustomDocumentItems.Description, vwCFDCustomDocumentItems.ProductKey"
        " FROM vwCFDCustomDocumentItems INNER JOIN docDocument ON vwCFDCustomDocumentItems.DocumentID = "
        "docDocument.DocumentID"
        " Where docDocument.DocRecipientID = 1 And docDocument.DocumentTypeID = 5 AND "
        "vwCFDCustomDocumentItems.DocumentID = " +
        std::to_string(documentId) +
        " GROUP BY vwCFDCustomDocumentItems.DocumentItemID, vwCFDCustomDocumentItems.Quantity, "
        "vwCFDCustomDocumentItems.Description, vwCFDCustomDocumentItems.ProductKey"
        " HAVING Sum(vwCFDCustomDocumentItems.PedimentoCantidad)>0";
    RecordsetRef rs = data->GetRecordset(sql);
    RecordsetRelease release{*data, rs};
    while (!rs->Eof()) {
        const double covered = engine->GetValue(rs->Value("QuantityPedimento"));
        const double quantity = engine->GetValue(rs->Value("Quantity"));
        // A line of 10 units with 6 declared stops here; one with 10 or more declared goes on to
        // the next row.
        if (covered > 0 && covered < quantity) {
            return "Falta asignar pedimento al producto '" + Str(rs->Value("Description")) +
                   "': Cantidad facturada: " + Str(rs->Value("Quantity")) +
                   ", Cantidad con pedimento: " + Str(rs->Value("QuantityPedimento"));
        }
        rs->MoveNext();
    }
    return {};
}

std::string GateRetentionDocument(const std::string& xml, const GateProfile& profile) {
    const std::string folder = ComponentFolder();
    std::string schemas;
    // Builds one list of full paths parted by "|", such as folder\a.xsd|folder\b.xsd, in the
    // profile's order.
    for (const std::string& file : profile.retentionSchemaFiles) {
        if (!schemas.empty()) schemas += "|";
        schemas += folder + "\\" + file;
    }
    std::string errorText;
    if (RequireQuindleLib()->IsValidXml(xml, schemas, errorText)) return {};
    // A refusal without a reason is still a refusal.
    if (errorText.empty()) return "El XML de la retención no cumple con el esquema del SAT";
    return errorText;
}

bool GateCurrencyUnknown(IHostEngine& engine, const std::string& code) {
    // The ID is read as a number, and a result of 0 is what marks the code as unknown.
    return engine.GetValue(engine.Dlookupvalue("ID", "vwcboAnexo20v33_Moneda", "Clave=" + SqlQuote(code))) == 0.0;
}

bool GateAccountRefused(IHostEngine& engine, std::string& account, bool ordering, const std::string& paymentForm,
                        std::string& error) {
    // The caller's string is changed before the empty test, so an account of spaces only becomes
    // empty and is accepted.
    account = Trim(account);
    if (account.empty()) return false;
    std::string errorText;
    if (engine.ValidateFinancialEntityNumber(account, ordering, paymentForm, errorText)) return false;
    // `error` is written only on a refusal; rules P5 and P6 then show it as their message.
    error = errorText.empty() ? std::string("La cuenta ") + (ordering ? "ordenante" : "beneficiaria") +
                                    " no es válida para la forma de pago " + paymentForm
                              : errorText;
    return true;
}

bool GateForeignTradeQuestion(const std::string& prompt) {
    // The silent No has consequences: a differing stored rate stays as it is, and a product
    // without tariff fraction ends the check with its message.
    if (Settings().gSDKMode) return false;
    return MsgBox(prompt, vbYesNo + vbQuestion, kGateForeignTradeTitle) == vbYes;
}

void GateDayDollarRate(int32_t documentId, const std::string& fecha) {
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    RecordsetRef rs =
        data->GetRecordset("SELECT TipoCambioUSD FROM docDocumentExt WHERE IDExtra=" + std::to_string(documentId),
                           Variant(false));
    RecordsetRelease release{*data, rs};
    // Without an extra row for the document there is nowhere to keep the rate, and none is
    // created.
    if (rs->Eof()) return;
    // The XML form of the date, 2024-01-05T10:00:00, becomes 2024-01-05 10:00:00 before the
    // conversion.
    const DateValue date = CDate(Variant(Replace(fecha, "T", " ")));
    const double rate = engine->GetValue(
        Variant(engine->getcurrencyRate(Variant(int32_t{2}), FormatDate(date, "yyyy-mm-dd"))), Variant(int16_t{4}));
    const double stored = engine->GetValue(rs->Value("TipoCambioUSD"));
    bool replace = false;
    // A stored 0 is replaced without a question, so this also happens in SDK mode. With 17.10
    // stored and a day's rate of 17.25 the user decides; with a day's rate of 0 the stored 17.10
    // stays and nothing is asked.
    if (stored == 0.0) {
        replace = true;
    } else if (rate != 0.0 && stored != rate) {
        replace = GateForeignTradeQuestion("El tipo de cambio válido para la fecha del " +
                                           Format(Variant(date), "Medium Date") + " es '" + CStr(Variant(rate)) +
                                           "'. ¿Desea cambiarla por este valor?");
    }
    if (replace) {
        rs->SetValue("TipoCambioUSD", Variant(rate));
        rs->Update();
    }
}

std::string GateReliableExporter(int32_t documentId, const GateProfile& profile) {
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    const std::string id = std::to_string(documentId);
    const std::string exporter = Trim(Str(data->DLookup("NumeroExportadorConfiable", "docDocumentExt", "IDExtra=" + id)));
    // No exporter number means nothing to judge, so the country lookups are skipped.
    if (exporter.empty()) return {};

    // Each party is judged by its own country: one without a country code, or
    // with a code the country table does not group, is outside the union.
    auto inUnion = [&data](int32_t entity) {
        const std::string country = Str(data->DLookup("AddressFiscalCountryCode", "orgBusinessEntityMainInfo",
                                                      "BusinessEntityID=" + std::to_string(entity)));
        if (country.empty()) return false;
        return GateIsEuropeanUnion(Str(data->DLookup("Agrupacion", "engRefCountry", "ISO3=" + SqlQuote(country))));
    };
    const int32_t receiver =
        static_cast<int32_t>(engine->GetValue(BatchLookups::Dlookupvalue(*engine, "BusinessEntityID", "docDocument",
                                                                         "DocumentID=" + id)));
    // A document without a receiver starts as false, and no addressee can turn it back to true.
    bool everyoneInUnion = receiver > 0 && inUnion(receiver);
    for (const char* column : {"DestinatarioID1", "DestinatarioID2", "DestinatarioID3"}) {
        const int32_t addressee =
            static_cast<int32_t>(engine->GetValue(engine->Dlookupvalue(column, "docDocumentExt", "IDExtra=" + id)));
        // Empty addressee columns are passed over and do not count against the union. Once one
        // party is outside, the remaining countries are no longer looked up.
        if (addressee > 0) everyoneInUnion = everyoneInUnion && inUnion(addressee);
    }
    if (everyoneInUnion) return {};
    return std::string(profile.foreignTradePrefix) +
           "No se tiene que llenar el número de exportador confiable ya que tanto el receptor como los "
           "destinatarios deben de ser de la unión europea";
}

} // namespace fiscora
