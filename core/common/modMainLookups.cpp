// Host lookups and parameters of the main module.
#include "core/common/modMain.h"

#include "core/common/ThreadSettings.h"
#include "model/UnitCoefficient.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

namespace {

// The one place where a missing engine turns into an error: what it returns is never null, so
// callers dereference it unchecked.
HostEngineRef LookupsEngine() {
    HostEngineRef engine = Settings().gQuindleLib;
    if (!engine) RaiseError(vberr::ObjectVariableNotSet);
    return engine;
}

DataLayerRef EngineDataLayer() {
    DataLayerRef dataLayer = LookupsEngine()->DataLayer();
    if (!dataLayer) RaiseError(vberr::ObjectVariableNotSet);
    return dataLayer;
}

// Closes a recordset when the procedure leaves, however it leaves.
class RecordsetCloser {
public:
    // Takes the caller's variable by reference, so it can be set up while the recordset is still
    // empty and will close whatever that variable holds at the end. The variable must be declared
    // before the closer, because locals are destroyed in reverse order.
    explicit RecordsetCloser(RecordsetRef& rs) : rs_(rs) {}
    ~RecordsetCloser() {
        // An error that escaped from here while another one is unwinding the stack would terminate
        // the program, so a failing close is dropped and the reference is released all the same.
        try {
            if (rs_ && rs_->IsOpen()) rs_->Close();
        } catch (...) {
        }
        rs_.reset();
    }
    RecordsetCloser(const RecordsetCloser&) = delete;
    RecordsetCloser& operator=(const RecordsetCloser&) = delete;

private:
    RecordsetRef& rs_;
};

// Hands a data-layer recordset back to the data layer when the procedure leaves.
class RecordsetDisposer {
public:
    // Keeps its own reference to the data layer, so the layer still exists when the recordset is
    // handed back to it.
    RecordsetDisposer(DataLayerRef dataLayer, RecordsetRef& rs) : dataLayer_(std::move(dataLayer)), rs_(rs) {}
    ~RecordsetDisposer() {
        try {
            if (rs_) dataLayer_->Dispose(rs_);
        } catch (...) {
        }
    }
    RecordsetDisposer(const RecordsetDisposer&) = delete;
    RecordsetDisposer& operator=(const RecordsetDisposer&) = delete;

private:
    DataLayerRef dataLayer_;
    RecordsetRef& rs_;
};

std::string OwnedEntityCriteria(const std::string& column) {
    return column + "=" + std::to_string(LookupsEngine()->OwnedBusinessEntityID());
}

} // namespace

// Reads one value and keeps two outcomes apart: Null when no row matches, an empty Variant when
// something failed and the user has been told. The criteria must not be blank, since WHERE is
// written in every form of the statement.
Variant LookupField(const std::string& Field, const std::string& Table, const std::string& criteria,
                    ConnectionRef connection) {
    RecordsetRef rs;
    try {
        RecordsetCloser closer(rs);
        if (!connection) connection = Settings().gConn;
        if (!connection) RaiseError(vberr::ObjectVariableNotSet);

        const std::string upperField = UCase(Field);
        std::string sql;
        // Three shapes of call: a Table that brings its own FROM clause, such as a join, is used
        // as written; a Field with an alias goes in without brackets, which would turn the whole
        // expression into one column name; plain names are bracketed.
        if (InStr(Table, "FROM") > 0)
            sql = "SELECT [" + Field + "] " + Table + " WHERE " + criteria;
        else if (InStr(upperField, "AS") > 0)
            sql = "SELECT " + Field + " FROM [" + Table + "] WHERE " + criteria;
        else
            sql = "SELECT [" + Field + "] FROM [" + Table + "] WHERE " + criteria;

        rs = connection->OpenRecordset(sql, CursorType::ForwardOnly, LockType::ReadOnly);
        if (!rs) RaiseError(vberr::ObjectVariableNotSet);
        if (rs->Eof()) return Variant::Null();

        // The value is fetched under its alias. For "SUM(Total) AS Suma" the position found is 12,
        // and the text from 15 on is "Suma".
        const long alias = InStr(upperField, "AS ");
        if (alias > 0) return rs->Value(Mid(Field, alias + 3));
        return rs->Value(Field);
    } catch (const ComError& e) {
        // The closer lives inside the try block, so the recordset is already closed while the
        // message waits for the user.
        MsgBox(e.Description(), vbInformation, "Fiscora");
        return Variant();
    }
}

// Tries the given connection, then the thread's, then the data layer's own. No error leaves this
// method and nothing is shown, so an empty result can mean a missing key as well as a failed
// query.
Variant GetEngineParameter(const std::string& Key, ConnectionRef connection) {
    Variant result;
    try {
        if (!connection) connection = Settings().gConn;
        if (!connection) connection = EngineDataLayer()->cn();
        if (!connection) return result;
        const std::string table = Settings().gSoftwareType == 10 ? "[engParameter]" : "[engParameters]";
        RecordsetRef rs = connection->OpenRecordset("SELECT [Value] FROM " + table + " WHERE [Key] = " + SqlQuote(Key),
                                                    CursorType::ForwardOnly, LockType::ReadOnly);
        RecordsetCloser closer(rs);
        if (rs && !rs->Eof()) result = rs->Value("Value");
    } catch (const ComError&) {
        // a missing table or connection leaves the parameter empty
    }
    return result;
}

// Traps nothing: a missing engine or a failing decryption reaches the caller.
std::string DecryptText(const std::string& text) {
    const std::string copy = text;
    return LookupsEngine()->DecryptString(copy);
}

// Asks the database by running a query that names the column; opening it is the whole test, so a
// table without rows still answers true. False also covers a missing connection or any other
// trapped error, not just an absent column.
bool ColumnExists(const std::string& column, const std::string& table) {
    try {
        // A name that could close the bracketed identifier is no column name.
        if (column.find(']') != std::string::npos || table.find(']') != std::string::npos) return false;
        ConnectionRef connection = Settings().gConn;
        if (!connection) return false;
        RecordsetRef rs = connection->OpenRecordset("SELECT TOP 1 [" + column + "] FROM [" + table + "]",
                                                    CursorType::ForwardOnly, LockType::ReadOnly);
        RecordsetCloser closer(rs);
        return true;
    } catch (const ComError&) {
        return false;
    }
}

bool RecordsetHasField(const std::string& fieldName, const RecordsetRef& rs) {
    try {
        if (!rs) return false;
        // Names are compared without regard to case.
        for (const auto& field : rs->GetFields()->All())
            if (StrEquals(field->Name(), fieldName, vbTextCompare)) return true;
    } catch (const ComError&) {
    }
    return false;
}

void SetActionsAfterProcess(const std::string& allIds) {
    // "12" counts as one document and "12,15" as several; an empty list has no comma and so counts
    // as one.
    const bool oneId = InStr(allIds, ",") == 0;
    DataLayerRef dataLayer = EngineDataLayer();
    const std::string criteria = OwnedEntityCriteria("BusinessEntityID");
    auto column = [&](const char* name) {
        Variant value = dataLayer->DLookup(name, "orgBusinessEntityCFD", criteria);
        // NormalizeNumber turns Null, blanks and non-numeric text into 0, which leaves that action
        // off. It may rewrite its argument, hence the named local.
        return CDbl(NormalizeNumber(value));
    };
    // All eight values are read before any setting is written, so a lookup that fails leaves the
    // previous settings whole.
    const double openFilesId = column("ActionAfterProcessOpenFilesID");
    const double openPdf = column("ActionAfterProcessOpenPDF");
    const double openHtml = column("ActionAfterProcessOpenHTML");
    const double openXml = column("ActionAfterProcessOpenXML");
    const double emailFilesId = column("ActionAfterProcessEmailFilesID");
    const double emailPdf = column("ActionAfterProcessEmailPDF");
    const double emailHtml = column("ActionAfterProcessEmailHTML");
    const double emailXml = column("ActionAfterProcessEmailXML");

    auto& s = Settings();
    // 1 acts only for a single document, 2 for any number, other values never. With 1 and "12,15"
    // the rule is false and all three formats stay closed, whatever their own switches say.
    const bool openRule = (openFilesId == 1 && oneId) || openFilesId == 2;
    s.gOpenPDF = openPdf != 0 && openRule;
    s.gOpenHTML = openHtml != 0 && openRule;
    s.gOpenXML = openXml != 0 && openRule;
    // The same rule for mail, but here its result is kept as a setting too.
    s.gEmailFiles = (emailFilesId == 1 && oneId) || emailFilesId == 2;
    s.gEmailPDF = emailPdf != 0 && s.gEmailFiles;
    s.gEmailHTML = emailHtml != 0 && s.gEmailFiles;
    s.gEmailXML = emailXml != 0 && s.gEmailFiles;
}

// The column text enters the statement as written and its value is read by position, so the
// result's column name doesn't matter. No connection, no row and a trapped error all give an empty
// string.
std::string GetMailParameter(const std::string& condition, const std::string& column) {
    std::string result;
    try {
        ConnectionRef connection = Settings().gConn;
        if (!connection) return result;
        RecordsetRef rs = connection->OpenRecordset(
            "SELECT " + column + " FROM engMailParameter WHERE Condition=" + SqlQuote(condition),
            CursorType::ForwardOnly, LockType::ReadOnly);
        RecordsetCloser closer(rs);
        if (rs && !rs->Eof()) result = Str(rs->Value(static_cast<std::size_t>(0)));
    } catch (const ComError&) {
    }
    return result;
}

double GetUnitConversionFactor(int32_t productId, const std::string& unitA, const std::string& unitB) {
    return UnitConversionFactor(*LookupsEngine(), productId, unitA, unitB);
}

int16_t GetCurrencyDecimals(const std::string& currencyCode) {
    return GetCurrencyDecimals(*LookupsEngine(), currencyCode);
}

int16_t GetCurrencyDecimals(IHostEngine& engine, const std::string& currencyCode) {
    const Variant decimals =
        engine.DataLayer()->DLookup("Decimales", "vwcboAnexo20v33_Moneda", "Clave=" + SqlQuote(currencyCode));
    // An unknown currency is an error and not 0 decimals, because 0 is a valid answer that would
    // pass unnoticed into the rounding of amounts.
    if (decimals.IsNull() || decimals.IsEmpty() || Str(decimals).empty())
        RaiseError(vberr::InvalidUseOfNull,
                   "La moneda '" + currencyCode + "' no está en el catálogo de monedas (vwcboAnexo20v33_Moneda).");
    return CInt(decimals);
}

// Looks for the definition assigned to the customer and, failing that, for the default of the
// document's module, then searches that definition's XML for the complement.
bool HasComercioExterior20(int32_t customerId, int32_t documentId) {
    try {
        HostEngineRef engine = LookupsEngine();
        int32_t definition = CLng(engine->Dlookupvalue(
            "AddendaDefinicionID", "orgCustomer",
            "DeletedOn is Null AND BusinessEntityID=" + std::to_string(customerId) +
                " AND OwnedBusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID())));
        if (definition == 0) {
            // A documentId of 0 stands for the currently selected document.
            const int32_t document = documentId != 0 ? documentId : SelectedDocumentID();
            const int32_t module =
                CLng(engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(document)));
            definition = CLng(engine->Dlookupvalue("DefaultComplementoID", "engDRLGridProperties",
                                                   "ModuleID=" + std::to_string(module)));
            if (definition == 0) return false;
        }

        DataLayerRef dataLayer = EngineDataLayer();
        RecordsetRef rs = dataLayer->GetRecordset(
            "SELECT [XML] FROM engAddendaDefinicion WHERE DeletedOn IS NULL AND Activado <> 0 AND TipoModeloID = 2 "
            "AND AddendaDefinicionID = " +
            std::to_string(definition));
        // This recordset came from the data layer, so it is handed back there instead of just
        // being closed.
        RecordsetDisposer disposer(dataLayer, rs);
        bool result = false;
        // A literal text search: the prefix, the single space and Version as the first attribute
        // must all match, so the same element written with another attribute first gives false.
        if (rs && !rs->Eof())
            result = Str(rs->Value("XML")).find("<cce20:ComercioExterior Version=\"2.0\"") != std::string::npos;
        return result;
    } catch (const ComError&) {
        // After the message the caller gets the same false as for a document without the
        // complement.
        MsgBox("Error al verificar existencia de complemento de comercio exterior en documento", vbInformation,
               "Aviso");
        return false;
    }
}

} // namespace fiscora
