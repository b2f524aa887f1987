// The mandatory items of an invoice's addenda or complement definition that
// have no value: captured values (per customer, issuing company, document,
// product or line) and existing fields (a stored field query or a column of
// the view vwCFDAddendas). Shared by the 4.0, 3.3 and 3.2 documents.
#include "core/check/AddendaMandatoryFields.h"

#include "core/check/ValidationRules.h"
#include "core/common/BatchLookups.h"
#include "core/common/ThreadSettings.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <memory>
#include <vector>

namespace fiscora {

namespace {

constexpr const char* kMandatoryCrLf = "\r\n";

void AddSeparatedField(std::string& list, const std::string& entry) {
    if (!list.empty()) list += ", ";
    list += entry;
}

std::string ReplaceAnyCaseField(const std::string& text, const std::string& placeholder, const std::string& value) {
    return Replace(text, placeholder, value, 1, -1, vbTextCompare);
}

} // namespace

// Collects the mandatory items without a value in two passes, first those whose value is captured
// in orgAddendaValor, then those that point to an existing field. A nonzero AddendaDefinicionID
// selects that definition; zero takes the one assigned to the document's customer. An empty result
// means nothing was found missing. businessEntityID is output only: whatever the caller put there
// is overwritten, also when the function returns early.
std::string MissingMandatoryAddendaFields(int32_t DocumentID, int32_t& businessEntityID, int32_t AddendaDefinicionID) {
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    const std::string id = std::to_string(DocumentID);

    businessEntityID = CLng(BatchLookups::Dlookupvalue(*engine, "BusinessEntityID", "docDocument", "DocumentID=" + id));
    if (businessEntityID == 0) return "No hay empresa asociada al documento";

    // The customer is matched by owning company as well as by business entity, so a row of the
    // same entity under another owning company does not bring in its definition.
    const std::string customerJoin =
        " FROM docDocument INNER JOIN ((engAddendaDefinicion INNER JOIN engAddendaDefinicionItem ON "
        "engAddendaDefinicion.AddendaDefinicionID = engAddendaDefinicionItem.AddendaDefinicionID) INNER JOIN "
        "orgCustomer ON engAddendaDefinicion.AddendaDefinicionID = orgCustomer.AddendaDefinicionID) ON "
        "(docDocument.OwnedBusinessEntityID = orgCustomer.OwnedBusinessEntityID) AND (docDocument.BusinessEntityID = "
        "orgCustomer.BusinessEntityID)";
    const std::string definition = std::to_string(AddendaDefinicionID);

    std::string missing;

    // ---- Captured items --------------------------------------------------------------
    std::string captured =
        "SELECT engAddendaDefinicionItem.NombreCampo, engAddendaDefinicionItem.AddendaDefinicionItemID, "
        "engAddendaDefinicionItem.ModuleTypeID";
    // With a given definition the query does not touch docDocument or orgCustomer, so the
    // customer's own assignment, or a deleted customer row, plays no part in it.
    if (AddendaDefinicionID != 0) {
        captured +=
            " FROM engAddendaDefinicion INNER JOIN engAddendaDefinicionItem ON engAddendaDefinicion.AddendaDefinicionID "
            "= engAddendaDefinicionItem.AddendaDefinicionID"
            " WHERE engAddendaDefinicion.Activado<>0 AND engAddendaDefinicion.DeletedOn Is Null AND "
            "engAddendaDefinicionItem.CampoExistente Is Null AND engAddendaDefinicionItem.CampoObligatorio<>0 AND "
            "engAddendaDefinicion.AddendaDefinicionID = " +
            definition;
    } else {
        captured += customerJoin +
                    " WHERE engAddendaDefinicion.Activado<>0 AND orgCustomer.DeletedOn is Null AND "
                    "engAddendaDefinicion.DeletedOn Is Null AND engAddendaDefinicionItem.CampoExistente Is Null AND "
                    "engAddendaDefinicionItem.CampoObligatorio<>0 AND docDocument.DocumentID=" +
                    id;
    }
    {
        RecordsetRef items = data->GetRecordset(captured);
        RecordsetRelease release{*data, items};
        while (!items->Eof()) {
            const std::string itemId = Str(items->Value("AddendaDefinicionItemID"));
            // Tells which kind of object the value belongs to, and so which id goes with the item
            // in orgAddendaValor: 1 the document's business entity, 2 the document, 3 its
            // products, 4 its lines, 5 the owning company the engine reports. Any other number
            // leaves absent false, and the item is not reported.
            const int scope = static_cast<int>(engine->GetValue(items->Value("ModuleTypeID")));
            auto valueOf = [&](const std::string& objectId) {
                return Str(data->DLookup("Valor", "orgAddendaValor",
                                         "AddendaDefinicionItemID=" + itemId + " AND ID=" + objectId));
            };
            // Every object of the query must have a value; the first without one decides.
            auto anyWithoutValue = [&](const std::string& sql) {
                RecordsetRef objects = data->GetRecordset(sql);
                RecordsetRelease releaseObjects{*data, objects};
                while (!objects->Eof()) {
                    // Read by position because the two queries passed in name their single column
                    // differently.
                    if (valueOf(Str(objects->Value(std::size_t{0}))).empty()) return true;
                    objects->MoveNext();
                }
                // No objects, no gap: a document without product lines passes an item of scope 3.
                return false;
            };
            bool absent = false;
            if (scope == 1) {
                absent = valueOf(std::to_string(businessEntityID)).empty();
            } else if (scope == 5) {
                absent = valueOf(std::to_string(engine->OwnedBusinessEntityID())).empty();
            } else if (scope == 2) {
                absent = valueOf(id).empty();
            } else if (scope == 3) {
                // Lines without a product have no product id to look a value up by and are left
                // out. A product on three lines is looked up three times, unless an earlier one
                // already decided.
                absent = anyWithoutValue(
                    "SELECT ProductID FROM docDocumentItem WHERE DeletedOn is Null AND ProductID>0 AND DocumentID=" + id);
            } else if (scope == 4) {
                absent = anyWithoutValue("SELECT DocumentItemID FROM docDocumentItem WHERE DeletedOn is Null AND "
                                         "DocumentID=" + id);
            }
            if (absent) AddSeparatedField(missing, Str(items->Value("NombreCampo")));
            items->MoveNext();
        }
    }

    // ---- Existing-field items --------------------------------------------------------
    std::string existing = "SELECT engAddendaDefinicionItem.CampoExistente";
    if (AddendaDefinicionID != 0) {
        existing +=
            " FROM (engAddendaDefinicion INNER JOIN engAddendaDefinicionItem ON engAddendaDefinicion.AddendaDefinicionID "
            "= engAddendaDefinicionItem.AddendaDefinicionID)"
            " WHERE engAddendaDefinicionItem.CampoExistente Is Not Null AND engAddendaDefinicion.Activado<>0 AND "
            "engAddendaDefinicion.DeletedOn Is Null AND engAddendaDefinicionItem.CampoObligatorio<>0 AND "
            "engAddendaDefinicion.AddendaDefinicionID = " +
            definition;
    } else {
        existing += customerJoin +
                    " WHERE engAddendaDefinicionItem.CampoExistente Is Not Null AND orgCustomer.DeletedOn is Null AND "
                    "engAddendaDefinicion.Activado<>0 AND engAddendaDefinicion.DeletedOn Is Null AND "
                    "engAddendaDefinicionItem.CampoObligatorio<>0 AND docDocument.DocumentID=" +
                    id;
    }
    // Gathered first, so the loop below runs its own queries after this recordset is done with,
    // and the view is not opened at all when there is no such item.
    std::vector<std::string> fields;
    {
        RecordsetRef rs = data->GetRecordset(existing);
        RecordsetRelease release{*data, rs};
        while (!rs->Eof()) {
            fields.push_back(Str(rs->Value("CampoExistente")));
            rs->MoveNext();
        }
    }
    if (!fields.empty()) {
        // Opened once and shared by all the fields, so each field that reads it has to rewind it
        // first.
        RecordsetRef view = data->GetRecordset("SELECT * FROM vwCFDAddendas WHERE DocumentID=" + id, Variant(),
                                               Variant(true));
        RecordsetRelease release{*data, view};
        for (const std::string& field : fields) {
            const std::string criteria = "FieldRefKey=" + SqlQuote(field);
            // A key registered in engAddendaFieldRef is answered by its stored query alone; the
            // view is consulted just for names that are not registered.
            if (engine->GetValue(engine->Dlookupvalue("AddendaFieldRefID", "engAddendaFieldRef", criteria)) > 0) {
                const std::string query = Str(data->DLookup("SQL", "engAddendaFieldRef", criteria));
                if (query.empty()) continue;
                if (query.find("{DocumentID}") != std::string::npos ||
                    query.find("{BusinessEntityID}") != std::string::npos) {
                    const bool byDocument = query.find("{DocumentID}") != std::string::npos;
                    const std::string sql = byDocument
                                                ? ReplaceAnyCaseField(query, "{DocumentID}", id)
                                                : ReplaceAnyCaseField(query, "{BusinessEntityID}",
                                                                 std::to_string(businessEntityID));
                    // One value for the whole document is enough here: for document 120, a query
                    // ending in DocumentID={DocumentID} runs as DocumentID=120, and an empty
                    // result lists the field.
                    if (Str(data->ExecuteScalar(sql)).empty()) missing += "  " + field + kMandatoryCrLf;
                } else if (query.find("{ProductID}") != std::string::npos ||
                           query.find("{DocumentItemID}") != std::string::npos) {
                    RecordsetRef lines = data->GetRecordset(
                        "SELECT DocumentItemID, ProductID FROM docDocumentItem WHERE DeletedOn is Null AND DocumentID=" +
                        id);
                    RecordsetRelease releaseLines{*data, lines};
                    while (!lines->Eof()) {
                        std::string sql = ReplaceAnyCaseField(query, "{DocumentItemID}", Str(lines->Value("DocumentItemID")));
                        sql = ReplaceAnyCaseField(sql, "{ProductID}",
                                             CStr(Variant(engine->GetValue(lines->Value("ProductID")))));
                        if (Str(data->ExecuteScalar(sql)).empty()) {
                            AddSeparatedField(missing, field + kMandatoryCrLf);
                            break;
                        }
                        lines->MoveNext();
                    }
                }
                // Ends the handling of registered fields, so their keys are not looked up as view
                // columns, where they could be reported as undefined.
                continue;
            }
            if (engine->FieldExists(field, view)) {
                bool absent = false;
                // MoveFirst is called only when the recordset has something to move to, and it is
                // needed because an earlier field may have left the view at its end. Without rows,
                // absent stays false.
                if (view->RecordCount() != 0 || !view->Eof()) {
                    view->MoveFirst();
                    for (; !view->Eof(); view->MoveNext())
                        if (Str(view->Value(field)).empty()) {
                            absent = true;
                            break;
                        }
                }
                if (absent) AddSeparatedField(missing, field + kMandatoryCrLf);
                continue;
            }
            // Neither registered nor a column of the view: the definition names a field that has
            // no source, so the message tells of the setup and not of an empty value.
            missing += field + " no ha sido definido en la consulta 'vwCFDAddendas'" + kMandatoryCrLf;
        }
    }

    if (missing.empty()) return {};
    return "Addenda y complemento, campos sin llenar: " + missing;
}

// Applies to document type 5 only; for others the result is empty and missing is not called. The
// receiver's RFC is tested next, and missing is handed over as a function so that its queries need
// not run when one of these tests already settles the answer.
std::string CheckMandatoryAddendaFields(int32_t documentType, const std::string& receptorRfc,
                                        const std::function<std::string()>& missing) {
    if (documentType != 5) return {};
    if (receptorRfc.empty()) return "El RFC no existe.";
    return GuardValidation("la revisión de los campos obligatorios de la addenda y complemento",
                           "WarnAddendaMandatoryFieldsNotOK", missing);
}

} // namespace fiscora
