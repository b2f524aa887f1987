/*
 * Builds a fresh database for each test and hands its connection to a host engine that the
 * thread's settings then point to. The helpers write rows through that engine: a definition holds
 * the template, its items name the references in it, and values give an item its text for one
 * document, product or line. A test adds those rows first and then expands them with an object
 * from NewEngine(). Teardown takes the engine and the user interface off the thread again.
 */
#pragma once
// A reference host over an in-memory database with the schema and a small,
// fixed data set for the template engine: one issuing company (1), one
// customer (10), one invoice (100) with three lines (two of the same product)
// and an empty invoice (101). Tests add their definitions with Sql().
#include "addenda/clsAddenda.h"
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fiscora::test {

class AddendaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An in-memory database belongs to its connection, so the schema is created on the same
        // connection that the engine receives; opening ":memory:" again would give an empty
        // database.
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        options.ownedBusinessEntityId = 1;
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'k')));
        Settings().gQuindleLib = engine;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
        Sql("INSERT INTO engCurrency (CurrencyID, Code, Name) VALUES (3, 'MXN', 'Peso mexicano')");
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES (1, 'Escuela Kemper Urgate'), "
            "(10, 'Tiendas del Norte & Hijos')");
        Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName) VALUES "
            "(1, 'EKU9003173C9', 'ESCUELA KEMPER URGATE'), (10, 'TNO010101AB1', 'TIENDAS DEL NORTE & HIJOS')");
        Sql("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey) VALUES (10, 1, 'C-10')");
        Sql("INSERT INTO orgProduct (ProductID, ProductKey, Description, UnitPrice) VALUES "
            "(501, 'P-501', 'Tornillo', 2.5), (502, 'P-502', 'Tuerca', 1.25)");
        // The total of 1160 is stored on its own and is not the sum of the lines, which come to 25
        // + 5 + 18 = 48. Module 7 is the one a test must use to give these invoices module
        // defaults.
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, Folio, "
            "DateDocument, CurrencyID, Total) VALUES (100, 1, 10, 7, '1001', '2024-03-05 10:00:00', 3, 1160), "
            "(101, 1, 10, 7, '1002', '2024-03-06 10:00:00', 3, 0)");
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, LineNumber, ProductID, Description, Quantity, "
            "UnitPrice) VALUES (1001, 100, 1, 501, 'Tornillo', 10, 2.5), (1002, 100, 2, 502, 'Tuerca', 4, 1.25), "
            "(1003, 100, 3, 501, 'Tornillo largo', 6, 3)");
        // A fourth line that is marked as deleted: expansions must leave it out, so counts over
        // invoice 100 stay at three lines.
        Sql("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, LineNumber, ProductID, Quantity, DeletedOn) "
            "VALUES (1004, 100, 4, 502, 1, '2024-03-05 11:00:00')");
    }

    // The thread's settings outlive the fixture, so what SetUp() placed there is taken out again.
    void TearDown() override {
        Settings().gQuindleLib.reset();
        SetThreadUserInterface(nullptr);
    }

    // Runs the text as it stands, so quotes inside a value must already be doubled with Quote().
    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    // A live definition; returns its id.
    int Define(int id, int kind, const std::string& name, const std::string& xml) {
        // Only the template passes through Quote(); `name` goes in as given and must hold no
        // single quote.
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
            "VALUES (" + std::to_string(id) + ", '" + name + "', " + std::to_string(kind) + ", '" + Quote(xml) + "', 1)");
        return id;
    }
    // A definition item with its scope, optional existing field and format.
    void Item(int itemId, int definitionId, const std::string& reference, int scope,
              const std::string& existing = {}, const std::string& format = {}) {
        // An empty `existing` or `format` is stored as NULL, not as an empty text. Neither is
        // passed through Quote(), so they must hold no single quote.
        Sql("INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, "
            "ModuleTypeID, CampoExistente, FormatoCampo) VALUES (" + std::to_string(itemId) + ", " +
            std::to_string(definitionId) + ", '" + Quote(reference) + "', " + std::to_string(scope) + ", " +
            (existing.empty() ? "NULL" : "'" + existing + "'") + ", " +
            (format.empty() ? "NULL" : "'" + format + "'") + ")");
    }
    // `scopeId` is the key of the row that the value belongs to, according to the item's scope: a
    // document such as 100 for scope 2, a product such as 501 for scope 3, a line such as 1001 for
    // scope 4.
    void Value(int itemId, int scopeId, const std::string& value) {
        Sql("INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (" + std::to_string(scopeId) +
            ", " + std::to_string(itemId) + ", '" + Quote(value) + "')");
    }
    // Stores the query as text under its key; nothing runs it here.
    void FieldRef(const std::string& key, const std::string& sql) {
        Sql("INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES ('" + key + "', '" + Quote(sql) + "')");
    }
    // Doubles each single quote for use inside an SQL literal: O'Neil becomes O''Neil.
    static std::string Quote(const std::string& s) {
        std::string out;
        for (char c : s) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out;
    }

    // An engine set up for document 100 of customer 10.
    std::shared_ptr<clsAddenda> NewEngine(int16_t kind, int32_t document = 100) {
        // The customer is fixed, while the document may be changed: 101 has no lines, and 0
        // matches no invoice of the data set.
        auto a = std::make_shared<clsAddenda>();
        a->DocumentID = document;
        a->businessEntityID = 10;
        a->TipoModeloID = kind;
        return a;
    }
    // Makes an Empty result visible as "<Empty>", so a test can tell it from a result that is an
    // empty string.
    static std::string Text(const Variant& v) { return v.IsEmpty() ? "<Empty>" : Str(v); }

    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

} // namespace fiscora::test
