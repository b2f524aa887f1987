// The gate of a document that carries the foreign-trade complement
// (Comercio Exterior 2.0): product keys, the day's dollar rate kept in the
// host, tariff fractions, customs quantities, samples, transfers without
// discounts, brands, and the reliable exporter's European addressees.
//
// Questions go through the user-interface seam; the silent road asks nothing
// and takes the cautious answer (keep the stored rate; a product without a
// tariff fraction stops the document). A product is asked about once.
#include "cfdi_v40/clsDocument40.h"

#include "core/ThreadSettings.h"
#include "core/ValidationRules.h"
#include "core/modMain.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <memory>
#include <optional>
#include <set>

namespace fiscora {

namespace {

constexpr const char* kQuestionTitle = "Validación Comercio Exterior";

// Yes/No through the user interface; the silent road answers No.
bool AskYesNo(const std::string& prompt) {
    // The test comes before MsgBox, so no dialog opens in silent mode. Both callers treat false as
    // the cautious answer, so a new question must be worded so that No is the choice that risks
    // nothing.
    if (Settings().gSDKMode) return false;
    return MsgBox(prompt, vbYesNo + vbQuestion, kQuestionTitle) == vbYes;
}

// Both spellings, with and without the accent, count; the comparison is otherwise exact, so any
// other text, an empty one included, is outside the Union.
bool IsEuropeanUnion(const std::string& grouping) {
    return grouping == "Unión Europea" || grouping == "Union Europea";
}

} // namespace

// Returns the message of the first rule that fails, or an empty string when all pass. It is more
// than a check: it may store a new dollar rate in docDocumentExt, set units on the lines in memory
// and replace XML, and changes made before a failing rule are not undone here. A text that cannot
// be regenerated raises ComError instead of returning a message.
std::string clsDocument40::ValidateComercioExterior20() {
    auto engine = HostEngine();
    auto data = engine->DataLayer();
    const std::string id = std::to_string(DocumentID);
    auto lines = DocumentItems();

    const bool transfer =
        engine->GetValue(engine->Dlookupvalue("DocumentTypeID", "docDocument", "DocumentID=" + id)) == 44.0;

    // Runs before anything is written, and the product loop below relies on it: that loop finds
    // the lines of a row's product by comparing this key.
    for (const auto& line : *lines)
        if (line->Concepto_NoIdentificacion.empty()) return "CCE 2.0: Algunos productos no tienen clave producto ";

    // The day's dollar rate kept with the document.
    {
        RecordsetRef rs = data->GetRecordset("SELECT TipoCambioUSD FROM docDocumentExt WHERE IDExtra=" + id, Variant(false));
        RecordsetRelease release{*data, rs};
        if (!rs->Eof()) {
            const std::string day = Replace(Fecha, "T", " ");
            const DateValue date = CDate(Variant(day));
            const double rate = engine->GetValue(
                Variant(engine->getcurrencyRate(Variant(int32_t{2}), FormatDate(date, "yyyy-mm-dd"))),
                Variant(int16_t{4}));
            const double stored = engine->GetValue(rs->Value("TipoCambioUSD"));
            bool replace = false;
            // A stored rate of 0 is filled without asking, in silent mode too. Otherwise the
            // question comes only when the host has a rate and it differs: stored 17.05 against
            // 17.10 asks, and No keeps 17.05; a host rate of 0 never replaces a stored one.
            if (stored == 0.0) {
                replace = true;
            } else if (rate != 0.0 && stored != rate) {
                replace = AskYesNo("El tipo de cambio válido para la fecha del " + Format(Variant(date), "Medium Date") +
                                   " es '" + CStr(Variant(rate)) + "'. ¿Desea cambiarla por este valor?");
            }
            if (replace) {
                rs->SetValue("TipoCambioUSD", Variant(rate));
                rs->Update();
            }
        }
    }

    // The document's products.
    {
        // The LEFT JOIN keeps lines whose product has no orgProductExt row, so they reach the
        // missing-fraction branch. The INNER JOIN drops lines without an orgProduct row, and those
        // skip every check in this loop.
        const std::string sql =
            "SELECT docDocumentItem.DocumentItemID, docDocumentItem.CantidadAduana, orgProductExt.FraccionArancelaria, "
            "docDocumentItem.Description, docDocumentItem.Unit, orgProduct.ProductTypeID, docDocumentItem.ProductKey, "
            "orgProductExt.Submodelo, orgProductExt.Marca, orgProductExt.Modelo"
            " FROM (docDocumentItem LEFT JOIN orgProductExt ON docDocumentItem.ProductID = orgProductExt.IDExtra) "
            "INNER JOIN orgProduct ON docDocumentItem.ProductID = orgProduct.ProductID"
            " WHERE docDocumentItem.DeletedOn is Null AND docDocumentItem.DocumentID=" +
            id;
        RecordsetRef rs = data->GetRecordset(sql);
        RecordsetRelease release{*data, rs};
        std::set<std::string> acceptedWithoutFraction;
        while (!rs->Eof()) {
            const std::string desc = Str(rs->Value("Description"));
            const std::string productKey = Str(rs->Value("ProductKey"));
            const std::string fractionText = Str(rs->Value("FraccionArancelaria"));
            // A fraction that is not a number cannot be checked: CDbl raises.
            double fraction = 0.0;
            // Only the first eight characters count, so "9801000100" is compared as 98010001.
            // Empty text and a numeric zero both leave the fraction at 0, which means the product
            // has none.
            if (!fractionText.empty() && CDbl(Variant(fractionText)) != 0.0)
                fraction = engine->GetValue(Variant(Left(fractionText, 8)));

            if (fraction == 0.0) {
                // Product type 4 may lack a fraction, so it goes straight to the unit change
                // without a question.
                bool mark = engine->GetValue(rs->Value("ProductTypeID")) == 4.0;
                if (!mark) {
                    // Key and description together identify the question: the same key in another
                    // letter case is not asked again, but another description is. The line break
                    // keeps the two parts from running into each other.
                    const std::string askedKey = CaseFoldKey(productKey) + "\n" + desc;
                    mark = acceptedWithoutFraction.count(askedKey) > 0;
                    if (!mark) {
                        if (!AskYesNo("El producto '" + desc + "' no tiene fracción arancelaria. ¿Desea continuar?"))
                            return "CCE 2.0: Algunos productos no tienen fracción arancelaria ";
                        acceptedWithoutFraction.insert(askedKey);
                        mark = true;
                    }
                }
                // The line of the row gets unit "99" and the text is written again.
                const int32_t itemId = CLng(rs->Value("DocumentItemID"));
                // Matched by DocumentItemID and not by product key, because one product can stand
                // on several lines and each row must change its own.
                for (const auto& line : *lines) {
                    if (line->DocumentItemID != itemId) continue;
                    // A line that already has "99" is left alone, which saves regenerating the
                    // whole document. The unit is set before GetXML so that the new text contains
                    // it, and XML is replaced only once that text is known not to be empty.
                    if (line->Concepto_Unidad != "99") {
                        line->Concepto_Unidad = "99";
                        const std::string rewritten = GetXML();
                        if (rewritten.empty())
                            throw ComError(5, "No se pudo volver a generar el XML del documento", "ValidData");
                        XML = rewritten;
                    }
                    break;
                }
            } else {
                if (engine->GetValue(rs->Value("CantidadAduana")) == 0.0)
                    return "CCE 2.0: La 'cantidad aduana' no puede ser 0 para el producto '" + desc + "'";
                if (fraction == 98010001.0) {
                    // Looks at every line with this product key, not just the row's own, and the
                    // discount must be exactly 100: 99.5 stops the document.
                    for (const auto& line : *lines)
                        if (line->Concepto_NoIdentificacion == productKey && line->Concepto_DescuentoTasa != 100.0)
                            return "CCE 2.0: Cuando se usa la fracción arancelaria 98010001 para muestrarios, se tiene "
                                   "que aplicar un descuento de 100% al producto";
                }
            }

            // Stands outside the fraction branches, so in a transfer it applies to products with
            // and without a tariff fraction.
            if (transfer) {
                for (const auto& line : *lines)
                    if (line->Concepto_NoIdentificacion == productKey && line->Concepto_DescuentoTasa != 0.0)
                        return "CCE 2.0: El Producto '" + line->Concepto_Description +
                               "' tiene descuento. No puede haber descuento en Traslados";
            }

            // Trimmed first, so a brand of blanks counts as missing: brand " " with model "X1"
            // stops the document, while three empty fields pass.
            const std::string brand = Trim(Str(rs->Value("Marca")));
            const std::string model = Trim(Str(rs->Value("Modelo")));
            const std::string submodel = Trim(Str(rs->Value("Submodelo")));
            if (brand.empty() && (!model.empty() || !submodel.empty()))
                return "CCE 2.0: No se puede tener un modelo o un submodelo sin asignar una marca para el producto '" +
                       desc + "'";
            // The only step to the next row. A continue added to the outer loop above this point
            // would repeat the same row forever.
            rs->MoveNext();
        }
    }

    // A reliable exporter number only for a receiver and addressees of the European Union.
    const std::string exporter = Trim(Str(data->DLookup("NumeroExportadorConfiable", "docDocumentExt", "IDExtra=" + id)));
    // Without an exporter number there is nothing left to check, and the receiver's and
    // addressees' countries are not looked up.
    if (exporter.empty()) return {};

    // Three states: unset while no party has been looked at, then true only as long as every party
    // so far belongs to the Union.
    std::optional<bool> union_;
    std::string grouping;
    auto groupingOf = [&](int32_t entity) {
        const std::string country = Str(data->DLookup("AddressFiscalCountryCode", "orgBusinessEntityMainInfo",
                                                      "BusinessEntityID=" + std::to_string(entity)));
        if (!country.empty()) grouping = Str(data->DLookup("Agrupacion", "engRefCountry", "ISO3=" + SqlQuote(country)));
    };
    const int32_t receiver =
        static_cast<int32_t>(engine->GetValue(engine->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + id)));
    if (receiver > 0) {
        groupingOf(receiver);
        union_ = IsEuropeanUnion(grouping);
    }
    for (const char* column : {"DestinatarioID1", "DestinatarioID2", "DestinatarioID3"}) {
        const int32_t addressee =
            static_cast<int32_t>(engine->GetValue(engine->Dlookupvalue(column, "docDocumentExt", "IDExtra=" + id)));
        if (addressee > 0) {
            groupingOf(addressee);
            // Once false, the result stays false. Without a receiver, value_or(false) makes the
            // first addressee fail even if it is European; an addressee column of 0 is skipped and
            // changes nothing.
            union_ = union_.value_or(false) && IsEuropeanUnion(grouping);
        }
    }
    // Comparing with true also catches the unset state, so an exporter number with neither
    // receiver nor addressee is refused. Testing !union_ instead would only tell whether a value
    // is present and let a false one through.
    if (union_ != true)
        return "CCE 2.0: No se tiene que llenar el número de exportador confiable ya que tanto el receptor como los "
               "destinatarios deben de ser de la unión europea";
    return {};
}

} // namespace fiscora
