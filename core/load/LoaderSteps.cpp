// The loaders' shared steps (see LoaderSteps.h).
#include "core/load/LoaderSteps.h"

#include "core/common/BatchLookups.h"
#include "core/common/ThreadSettings.h"
#include "platform/db/Sql.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"

#include <cmath>
#include <set>

namespace fiscora::loader {

namespace {
constexpr long kIdListError = vberr::ObjectErrorBase + 0x1601;

std::string LoaderStepsId(int32_t n) { return std::to_string(n); }

} // namespace

// IDs is tidied in place, so the caller goes on with the cleaned list and not with the text it
// passed in.
std::string CheckIdList(std::string& IDs, const std::string& table, const std::string& keyColumn) {
    IDs = Trim(IDs);
    if (!IDs.empty() && IDs.back() == ',') IDs.pop_back();
    // This has to come before the query below, which pastes the list into its SQL text as it
    // stands.
    if (!IsIdList(IDs)) RaiseError(kIdListError, "La lista de documentos no es válida: '" + IDs + "'");

    // The ids that name no host row: the selection loads without them.
    std::set<std::string> wanted;
    // Each id goes through a number and back to text, so "007" and "7" become one entry and
    // repeated ids collapse. The set sorts as text, which puts "10" before "9" in the result.
    for (const auto& id : Split(IDs, ",")) wanted.insert(std::to_string(CLng(Variant(Trim(id)))));
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset("SELECT " + keyColumn + " FROM " + table + " WHERE " + keyColumn + " in(" + IDs + ")");
    // Each row found strikes its id off, and what remains was not matched: from 12, 15 and 20 with
    // rows for 12 and 20, "15" is returned. The key goes through the same conversion as above, or
    // the texts might not compare equal.
    for (; !rs->Eof(); rs->MoveNext()) wanted.erase(std::to_string(CLng(rs->Value(keyColumn))));
    dl->Dispose(rs);
    std::string missing;
    for (const auto& id : wanted) missing += (missing.empty() ? "" : ", ") + id;
    return missing;
}

std::shared_ptr<IDocContext> NewCalcContext(const std::shared_ptr<IHostEngine>& engine) {
    auto context = engine->CreateDocContext();
    context->SetEngine(engine);
    context->SetSwitch(true);
    return context;
}

// The row has to carry BusinessEntityID, DiscountGlobalPerc, CurrencyID and DocumentID. The
// customer, discount and currency are set on the calculator before Load is called.
std::shared_ptr<IDocCalculator> LoadCalculator(IHostEngine& engine, IDocContext& context, Recordset& row,
                                               const std::string& calcVersion) {
    auto calc = context.NewCalculator();
    calc->SetBusinessEntityID(CLng(row.Value("BusinessEntityID")));
    calc->SetDiscountGlobalPerc(engine.GetValue(row.Value("DiscountGlobalPerc")));
    calc->SetCurrencyID(CLng(Variant(engine.GetValue(row.Value("CurrencyID")))));
    calc->Load(calcVersion, 1, CLng(row.Value("DocumentID")));
    return calc;
}

void DropCustomsDetailsWithoutImport(IHostEngine& engine, int32_t documentId) {
    // A delete is prepared anew and takes the write lock each time; a
    // document without such details, nearly every one, is only read (the
    // same rows: a delete that finds none changes nothing).
    const std::string where = " FROM docProductImportDocumentDetail WHERE ProductImportID=0 AND DocumentItemID IN (SELECT "
                              "DocumentItemID FROM docDocumentItem WHERE DocumentID=" +
                              LoaderStepsId(documentId) + ")";
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT DocumentItemID" + where);
    // The answer is taken before the recordset is disposed of, and the delete runs only after
    // that. Both statements share one condition, so a change to it reaches the test and the delete
    // together.
    const bool any = !rs->Eof();
    dl->Dispose(rs);
    if (any) dl->ExecuteNonQuery("DELETE" + where);
}

// consignmentFlag is pasted into the SQL unquoted, so it must already be a valid SQL value.
std::string LineRowsSql(IHostEngine& engine, int32_t documentId, const LineRowsFilter& filter) {
    const std::string id = LoaderStepsId(documentId);
    const std::string& flag = filter.consignmentFlag;
    // In this branch keepZeroTotals and productsOnly have no effect; only the consignment flag and
    // the document id narrow the view's rows.
    if (filter.hostView && BatchLookups::TableExists(engine, "vwCFDCustomDocumentItems")) {
        return flag.empty() ? "SELECT * FROM vwCFDCustomDocumentItems WHERE DocumentID=" + id + " ORDER BY LineNumber"
                            : "SELECT * FROM vwCFDCustomDocumentItems WHERE IsConsignmentNote = " + flag +
                                  " AND DocumentID=" + id + " ORDER BY LineNumber";
    }
    // The left joins keep lines that have no customs detail or no product, with Null in those
    // columns. A line with two customs details comes back as two rows with the same
    // DocumentItemID, which is why UniqueLineKey exists.
    std::string sql =
        "SELECT docDocumentItem.*, docProductImportDocumentDetail.Quantity AS PedimentoCantidad, "
        "docProductImport.ProductImportNumber AS PedimentoNumero, docProductImport.ClavePedimento, "
        "docProductImport.DateImport AS PedimentoFecha, docProductImport.Customs AS PedimentoAduana, "
        "orgProduct.Cuota, orgProduct.CuotaIVAsIEPS"
        " FROM (docDocumentItem LEFT JOIN (docProductImportDocumentDetail LEFT JOIN docProductImport ON "
        "docProductImportDocumentDetail.ProductImportID = docProductImport.ProductImportID) ON "
        "docDocumentItem.DocumentItemID = docProductImportDocumentDetail.DocumentItemID) LEFT JOIN orgProduct ON "
        "docDocumentItem.ProductID = orgProduct.ProductID"
        " WHERE docDocumentItem.DeletedOn Is Null AND ";
    // In SQL a Null total fails this comparison too, so such lines are dropped along with the zero
    // ones unless keepZeroTotals is set. The ProductID test below treats Null the same way.
    if (!filter.keepZeroTotals) sql += "docDocumentItem.Total <> 0 AND ";
    if (filter.productsOnly) sql += "docDocumentItem.ProductID <> 0 AND ";
    sql += "(docDocumentItem.Quantity <> 0 And docDocumentItem.Quantity Is Not Null) AND docDocumentItem.DocumentID=" + id;
    if (!flag.empty()) sql += " AND docDocumentItem.IsConsignmentNote = " + flag;
    return sql + " ORDER BY docDocumentItem.LineNumber";
}

std::string UniqueLineKey(Recordset& row, const std::function<bool(const std::string&)>& taken) {
    const std::string first = "ID" + Str(row.Value("DocumentItemID")) + "-" + Str(row.Value("PedimentoNumero"));
    std::string key = first;
    // The suffix is put on the first key each time, not on the last one tried: "ID45-A1",
    // "ID45-A1-1", "ID45-A1-2". The loop ends only when `taken` answers false, so `taken` must not
    // answer true for every key.
    for (long n = 1; taken(key); ++n) key = first + "-" + std::to_string(n);
    return key;
}

std::shared_ptr<DocItem> AddCalculationLine(DocItems& items, Recordset& row) {
    // Relies on Item giving null for a key the collection does not hold. Each line is added before
    // the next row is looked at, so a repeated row finds the earlier key taken and moves on to the
    // next suffix.
    return items.Add(UniqueLineKey(row, [&items](const std::string& key) { return items.Item(key) != nullptr; }));
}

LineComplementDefinition LoadLineComplementDefinition(IHostEngine& engine, int32_t documentId) {
    LineComplementDefinition out;
    auto dl = engine.DataLayer();
    // The customer is matched on both the company and the customer id of the document, and the
    // inner joins give no row when the customer has no definition. A definition that is deleted or
    // not active is filtered out as well.
    auto rs = dl->GetRecordset(
        "SELECT engAddendaDefinicion.AddendaDefinicionID, engAddendaDefinicion.XML"
        " FROM docDocument INNER JOIN (engAddendaDefinicion INNER JOIN orgCustomer ON "
        "engAddendaDefinicion.AddendaDefinicionID = orgCustomer.AddendaDefinicionID) ON "
        "(docDocument.OwnedBusinessEntityID = orgCustomer.OwnedBusinessEntityID) AND (docDocument.BusinessEntityID = "
        "orgCustomer.BusinessEntityID)"
        " WHERE docDocument.DocumentID=" +
            LoaderStepsId(documentId) +
            " AND engAddendaDefinicion.TipoModeloID=4 AND engAddendaDefinicion.Activado<>0 AND "
            "engAddendaDefinicion.DeletedOn Is Null",
        Variant(true));
    // Only the first row is read; without one, the result keeps its defaults of id 0 and an empty
    // template.
    if (!rs->Eof()) {
        out.xml = Str(rs->Value("XML"));
        out.id = CLng(Variant(engine.GetValue(rs->Value("AddendaDefinicionID"))));
    }
    dl->Dispose(rs);
    return out;
}

void RemoveLocalTaxEntries(DocTaxes& taxes) {
    // Positions run from 1 to Count. Going down, a removal can shift only entries already visited;
    // going up, the entry after a removed one could slip into its place and be skipped.
    for (int32_t i = taxes.Count(); i >= 1; --i) {
        auto entry = taxes.Item(Variant(i));
        if (entry->RegionalTaxID() > 0) taxes.Remove(Variant(entry->Key()));
    }
}

// The lookup is tied to the engine's own company as well as the customer. Any value other than 0
// means yes, so a flag stored as -1 counts the same as 1.
bool CustomerBreaksOutIeps(IHostEngine& engine, int32_t customerId) {
    return engine.GetValue(engine.Dlookupvalue("DesglosarIEPS", "orgCustomer",
                                               "BusinessEntityID=" + LoaderStepsId(customerId) +
                                                   " AND OwnedBusinessEntityID=" +
                                                   LoaderStepsId(engine.OwnedBusinessEntityID()))) != 0;
}

// Stops at the first bad column in field order, so a row with several names only that one.
void RequireFiniteAmounts(Recordset& row, const std::string& where) {
    for (const auto& field : row.GetFields()->All()) {
        const Variant value = field->Value();
        // Only a Double is tested for being finite; Nulls, texts and numbers of other types pass
        // without a look.
        if (!value.IsNumber() || value.Type() != VarType::Double || std::isfinite(value.AsDouble())) continue;
        const double d = value.AsDouble();
        // NaN is tested first because NaN < 0 is false, so it would otherwise be reported as
        // "Infinity".
        const std::string shown = std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
        RaiseError(kHostAmountError, "El campo " + field->Name() + " " + where + " no es un importe (" + shown + ")");
    }
}

// Raises only for a nonzero receiver that was not found, on a document whose status is neither 2
// nor 3; a document already marked failed (-1) is still refused.
void RequireReceiverFound(bool found, int status, const std::string& column, int32_t businessEntityId,
                          const std::string& where) {
    // A row naming no receiver at all (0) is left to the checks before the
    // seal, which say the receiver has no RFC.
    if (found || businessEntityId == 0 || status == 3 || status == 2) return;
    // The accented letters are written as UTF-8 bytes. A hex escape swallows every hex digit that
    // follows it, so when rewording, split the literal if a digit or a letter from a to f comes
    // right after one.
    RaiseError(kHostReceiverError, "El campo " + column + " " + where + " nombra al receptor " +
                                       std::to_string(businessEntityId) +
                                       ", que no existe en el anfitri\xC3\xB3n: no se puede saber a qui\xC3\xA9n "
                                       "se emite");
}

} // namespace fiscora::loader
