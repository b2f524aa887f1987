// The sales loader's steps that need no document (see SalesLoader.h).
#include "core/load/SalesLoader.h"

#include "platform/db/Sql.h"
#include "platform/runtime/Format.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNode.h"

#include <cmath>
#include <string_view>

namespace fiscora::loader {

namespace {

// In these formats "mm" is the month and "nn" the minutes, so the two are not interchangeable.
std::string SalesDatePart(DateValue d) { return FormatDate(d, "yyyy-mm-dd"); }
std::string SalesTimePart(DateValue d) { return FormatDate(d, "hh:nn:ss"); }

// The date of issue without a service time: the document's own date and
// time, or the present time of day when the document is dated after now.
std::string SalesDateWithoutServiceTime(DateValue date) {
    const DateValue now = Now();
    // Both moments are compared as fixed-width digits, so text order is time order, to the second.
    // Only the time is replaced, never the day: with now at 10 May 14:30:00, a document dated 12
    // May 09:00:00 gives 12 May T14:30:00.
    if (FormatDate(date, "yyyymmddhhnnss") > FormatDate(now, "yyyymmddhhnnss"))
        return SalesDatePart(date) + "T" + SalesTimePart(now);
    return SalesDatePart(date) + "T" + SalesTimePart(date);
}

// The service's "T" between date and time becomes a space so that CDate can read the text.
DateValue SalesServiceTime(const std::string& text) { return CDate(Variant(Replace(text, "T", " "))); }

// A 15-digit customs number in its written form "NN  NN  NNNN  NNNNNNN".
std::string SalesCustomsNumber(const Variant& clave) {
    // Spaces go first, so a number stored already spaced is accepted too. "240112345678901" gives
    // "24  01  1234  5678901"; a length other than 15 gives an empty text, which the callers take
    // as no customs number.
    const std::string digits = Replace(Str(clave), " ", "");
    if (Len(digits) != 15) return {};
    return Mid(digits, 1, 2) + "  " + Mid(digits, 3, 2) + "  " + Mid(digits, 5, 4) + "  " + Mid(digits, 9, 7);
}

} // namespace

// Brings a stored RFC to capitals without hyphens or spaces: "abc-010203-xy1" becomes
// "ABC010203XY1".
std::string CleanStoredRfc(const Variant& column) { return UCase(Replace(Replace(Str(column), "-", ""), " ", "")); }

// The day always comes from the document; only the time varies. Whole days are compared, not
// elapsed hours: a document of 23:50 read at 00:10 the next day already counts as an earlier day.
std::string IssueDate(const Variant& dateDocument, const std::string& timeOfIssue) {
    const DateValue date = CDate(dateDocument);
    if (timeOfIssue.empty()) return SalesDateWithoutServiceTime(date);
    // A document of an earlier day is issued at the last second of its day.
    if (std::floor(Now().days) - std::floor(date.days) >= 1) return SalesDatePart(date) + "T23:59:59";
    return SalesDatePart(date) + "T" + SalesTimePart(SalesServiceTime(timeOfIssue));
}

// Unlike IssueDate, this has no rule for earlier days: a document of yesterday takes the time in
// `answer` on its own date, not 23:59:59.
std::string ReissueDate(const Variant& dateDocument, const std::string& answer) {
    const DateValue date = CDate(dateDocument);
    if (answer.empty()) return SalesDateWithoutServiceTime(date);
    return SalesDatePart(date) + "T" + SalesTimePart(SalesServiceTime(answer));
}

// An empty form becomes "99", a numeric one is padded ("3" gives "03"), and other text passes
// unchanged.
std::string TwoDigitPaymentForm(const std::string& form) {
    if (form.empty()) return "99";
    if (IsNumeric(Variant(form))) return Format(Variant(CDbl(Variant(form))), "00");
    return form;
}

std::string IssuerRegime(IHostEngine& engine, const LoaderProfile& profile, const std::string& companyType) {
    // The company type is data: it reaches the criteria quoted.
    const Variant regime = BatchLookups::DLookup(engine, "Clave", profile.regimeView, "Value=" + SqlQuote(companyType));
    // Only a profile that requires the regime fails here; for the others a company type absent
    // from the view returns whatever text the lookup gave, possibly empty.
    if (profile.regimeRequired && (regime.IsNull() || regime.IsEmpty() || Str(regime).empty()))
        RaiseError(kSalesRegimeError,
                   "El régimen fiscal de la empresa emisora no está en el catálogo: '" + companyType + "'");
    return Str(regime);
}

// Sets the numeric inputs of a line; quantity and texts come from SetLineQuantityAndTexts. Most
// columns pass through the engine's GetValue, while DocumentItemID and ApplyGlobalDiscount are
// converted straight from the row.
void SetCommonLineInputs(IHostEngine& engine, Recordset& row, DocItem& line) {
    auto number = [&](const char* column) { return Variant(engine.GetValue(row.Value(column))); };
    line.Set("DocumentItemID", Variant(CLng(row.Value("DocumentItemID"))));
    line.Set("UnitPrice", number("UnitPrice"));
    line.Set("ApplyGlobalDiscount", Variant(CBool(row.Value("ApplyGlobalDiscount"))));
    line.Set("ProductID", Variant(CLng(number("ProductID"))));
    line.Set("DiscountPerc", number("DiscountPerc"));
    line.Set("TaxTypeID", Variant(CLng(number("TaxTypeID"))));
    line.Set("CostPrice", number("CostPrice"));
    line.Set("IEPSAmount", number("IEPSAmount"));
    line.Set("IEPSPerc", number("IEPSPerc"));
    line.Set("CoefUnit", number("CoefUnit"));
    line.Set("IVABase", number("IVABase"));
}

double NormalizedQuantity(Variant quantity) {
    // A whole number well inside a double's exact digits comes through the
    // normalization as it is; it need not be written and read back thrice.
    double whole = 0;
    bool isWhole = false;
    if (quantity.Type() == VarType::Integer) {
        whole = quantity.AsInteger();
        isWhole = true;
    } else if (quantity.Type() == VarType::Long) {
        whole = quantity.AsLong();
        isWhole = true;
    } else if (quantity.Type() == VarType::Double) {
        whole = quantity.AsDouble();
        // A double takes the short way only if finite, whole and below 1e9 in size: 12.0 does,
        // 12.5 and 1e9 go through NormalizeNumber.
        isWhole = std::isfinite(whole) && std::fabs(whole) < 1e9 && whole == std::trunc(whole);
    }
    // A negative zero compares equal to 0 and so leaves as plain 0.0.
    if (isWhole) return whole == 0 ? 0.0 : whole;
    const Variant normalized = NormalizeNumber(quantity, Variant(int32_t{6}), "");
    return IsNumeric(normalized) ? CDbl(normalized) : 0;
}

LineQuantity ReadLineQuantity(IHostEngine& engine, Recordset& row) {
    LineQuantity out;
    // A positive customs quantity wins over the line's own Quantity, and only then is the customs
    // number read.
    if (engine.GetValue(row.Value("PedimentoCantidad")) > 0) {
        out.quantity = engine.GetValue(row.Value("PedimentoCantidad"), Variant(int32_t{6}));
        out.customsNumber = SalesCustomsNumber(row.Value("ClavePedimento"));
    } else {
        out.quantity = NormalizedQuantity(row.Value("Quantity"));
    }
    // Applies to both branches: a Quantity of 0, or one that NormalizedQuantity could not read as
    // a number, becomes 1. Negative quantities stay as they are.
    if (out.quantity == 0) out.quantity = 1;
    return out;
}

void SetLineQuantityAndTexts(IHostEngine& engine, Recordset& row, DocItem& line) {
    const LineQuantity q = ReadLineQuantity(engine, row);
    line.Set("Quantity", Variant(q.quantity));
    // Without a customs number the property is not touched, rather than set to an empty text.
    if (!q.customsNumber.empty()) line.Set("NumeroPedimento", Variant(q.customsNumber));
    line.Set("ProductKey", Variant(Str(row.Value("ProductKey"))));
    line.Set("Unit", Variant(Str(row.Value("Unit"))));
    line.Set("Description", Variant(Trim(Str(row.Value("Description")))));
    line.Set("Comments", Variant(Trim(Str(row.Value("Comments")))));
}

namespace {

// A document's live serial numbers, after the columns read.
const char* const kLiveSerialNumbersOf =
    " From docDocumentSerialNumber WHERE SerialNumber is not null AND DeletedOn Is Null "
    "AND CancelledOn Is Null AND DocumentID=";

} // namespace

// Runs one query per call; DocumentSerialNumbers::Of gives the same serials from one query for the
// whole document.
std::vector<std::string> LineSerialNumbers(IHostEngine& engine, int32_t documentId, int32_t documentItemId) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(std::string("SELECT SerialNumber") + kLiveSerialNumbersOf + std::to_string(documentId) +
                               " AND DocumentItemID=" + std::to_string(documentItemId));
    std::vector<std::string> serials;
    for (; !rs->Eof(); rs->MoveNext()) serials.push_back(Str(rs->Value("SerialNumber")));
    dl->Dispose(rs);
    return serials;
}

const std::vector<std::string>& DocumentSerialNumbers::Of(IHostEngine& engine, int32_t documentId,
                                                          int32_t documentItemId) {
    // The flag, not an empty map, tells that the query was made, so a document without serials is
    // not queried again. The map is keyed by line only: one object must serve a single document,
    // since later calls ignore `documentId`.
    if (!read_) {
        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset(std::string("SELECT DocumentItemID, SerialNumber") + kLiveSerialNumbersOf +
                                   std::to_string(documentId));
        for (; !rs->Eof(); rs->MoveNext())
            byLine_[CLng(rs->Value("DocumentItemID"))].push_back(Str(rs->Value("SerialNumber")));
        dl->Dispose(rs);
        read_ = true;
    }
    const auto it = byLine_.find(documentItemId);
    // Returns a reference into this object, so it must not outlive it. Using find keeps lines
    // without serials from adding entries.
    return it == byLine_.end() ? none_ : it->second;
}

std::string LineUnitKey(IHostEngine& engine, int32_t documentItemId) {
    return Str(engine.DataLayer()->DLookup("ClaveUnidad", "docDocumentItem",
                                           "DocumentItemID=" + std::to_string(documentItemId)));
}

// Reads the keys of all the document's lines on the first call and answers later ones from memory;
// as with the serials, one object serves one document.
std::string DocumentLineUnitKeys::Of(IHostEngine& engine, int32_t documentId, int32_t documentItemId) {
    if (!read_) {
        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT DocumentItemID, ClaveUnidad FROM docDocumentItem WHERE DocumentID=" +
                                   std::to_string(documentId));
        for (; !rs->Eof(); rs->MoveNext())
            byLine_.emplace(CLng(rs->Value("DocumentItemID")), Str(rs->Value("ClaveUnidad")));
        dl->Dispose(rs);
        read_ = true;
    }
    const auto it = byLine_.find(documentItemId);
    // A line not among the document's rows is looked up on its own, and that answer is not kept.
    return it == byLine_.end() ? LineUnitKey(engine, documentItemId) : it->second;
}

void RemoveExemptEntries(DocTaxes& taxes) {
    // Walks from the last entry to the first because a removal shifts the later ones down. With
    // entries 2 and 3 exempt, going upwards would remove 2, move 3 into its place and step past
    // it.
    for (int32_t i = taxes.Count(); i >= 1; --i) {
        auto entry = taxes.Item(Variant(i));
        if (entry->TipoFactor() == "Exento") taxes.Remove(Variant(entry->Key()));
    }
}

// Text that does not load as XML returns false and leaves `storedXml` as it was; XML without the
// expected root raises `notACfdi`. Only success replaces the text.
bool WriteConfirmationKey(std::string& storedXml, const std::string& key, long errorNumber,
                          const std::string& notACfdi) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(storedXml)) return false;
    auto root = dom->selectSingleNode("/cfdi:Comprobante");
    if (!root) RaiseError(errorNumber, notACfdi);
    bool found = false;
    auto attributes = root->attributes();
    for (long i = 0; i < attributes->length(); ++i) {
        auto attribute = attributes->item(i);
        // Comparing the lowercased base name finds the attribute however its capitals are written,
        // so its value is replaced instead of a second, differently spelled attribute being added.
        if (LCase(attribute->baseName()) == "confirmacion") {
            attribute->setText(key);
            found = true;
        }
    }
    if (!found) root->setAttribute("Confirmacion", Variant(key));
    // The whole document is written out again from the tree, not patched in place.
    storedXml = dom->xml();
    return true;
}

} // namespace fiscora::loader
