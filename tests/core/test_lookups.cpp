// Host lookups and parameters against the reference host's database.
#include "core/common/modMain.h"

#include "tests/core/CoreHostTest.h"

#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"

using namespace fiscora;
using fiscora::test::CoreHostTest;

// Checks what the core reads from the host's database, from single fields and parameters to unit
// conversions, currency decimals and the foreign trade complement. Each test fills a fresh
// database, calls free functions that find the engine and connection through the thread's
// settings, and compares the results. How a failure surfaces is part of what is checked: some
// functions show a box, some throw ComError and others quietly give an empty value, false or 0.
// Tests may clear the engine or connection setting because the base TearDown restores it.
class Lookups : public CoreHostTest {};

TEST_F(Lookups, LookupFieldShapes) {
    Exec("INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID) VALUES (7, 'Facturas', 2)");
    Exec("INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID) VALUES (8, 'Notas', 2)");

    EXPECT_EQ(Str(LookupField("ModuleName", "engModule", "ModuleID=7")), "Facturas");
    // No matching row gives Null, whereas a failed query gives Empty, so a caller can tell the two
    // apart.
    EXPECT_TRUE(LookupField("ModuleName", "engModule", "ModuleID=99").IsNull());
    // an expression with an alias reads the column of the alias
    EXPECT_EQ(CDbl(LookupField("Max(ModuleID) AS Highest", "engModule", "ModuleTypeID=2")), 8.0);
    // The alias is recognised with a lower-case "as" too; the count is 2 for modules 7 and 8.
    EXPECT_EQ(CDbl(LookupField("count(*) as n", "engModule", "1=1")), 2.0);
    // the caller may give the whole FROM clause
    EXPECT_EQ(Str(LookupField("ModuleName", "FROM engModule m", "m.ModuleID=8")), "Notas");
    // a connection of the caller's instead of the shared one
    auto other = SqliteConnection::Open(":memory:");
    // Table t exists only in this second database, so the value can come only from the connection
    // passed in.
    other->RunScript("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('other');");
    EXPECT_EQ(Str(LookupField("a", "t", "1=1", other)), "other");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Lookups, LookupFieldFailureIsShownAndGivesEmpty) {
    const Variant v = LookupField("NoSuchColumn", "engModule", "1=1");
    EXPECT_TRUE(v.IsEmpty());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "Fiscora");
    EXPECT_EQ(Boxes()[0].icon, vbInformation);

    // The engine is still set here, yet LookupField does not turn to its connection as
    // GetEngineParameter does: it shows a second box and gives Empty.
    Settings().gConn = nullptr;
    EXPECT_TRUE(LookupField("ModuleName", "engModule", "1=1").IsEmpty());
    EXPECT_EQ(Boxes().size(), 2u);
}

// Software type 10 reads engParameter, while 9 and 0 read engParameters. The same key is stored in
// both tables with different values, so the result tells which one was read.
TEST_F(Lookups, EngineParameterTableFollowsSoftwareType) {
    Exec("INSERT INTO engParameter ([Key], [Value]) VALUES ('CFDDocumentsPath', 'qd-path')");
    Exec("INSERT INTO engParameters ([Key], [Value]) VALUES ('CFDDocumentsPath', 'orvan-path')");
    Exec("INSERT INTO engParameters ([Key], [Value]) VALUES ('O''Brien', 'quoted')");

    Settings().gSoftwareType = 10;
    EXPECT_EQ(Str(GetEngineParameter("CFDDocumentsPath")), "qd-path");
    Settings().gSoftwareType = 9;
    EXPECT_EQ(Str(GetEngineParameter("CFDDocumentsPath")), "orvan-path");
    Settings().gSoftwareType = 0;
    EXPECT_EQ(Str(GetEngineParameter("CFDDocumentsPath")), "orvan-path");
    // a key holding a quote is a value, not SQL
    EXPECT_EQ(Str(GetEngineParameter("O'Brien")), "quoted");
    // Pasted into the statement, this key would make the condition true for every row and return
    // some value; Empty shows that it was compared as a whole.
    EXPECT_TRUE(GetEngineParameter("x' OR '1'='1").IsEmpty());
    EXPECT_TRUE(GetEngineParameter("Missing").IsEmpty());

    // without the shared connection the data layer's connection is used
    Settings().gConn = nullptr;
    EXPECT_EQ(Str(GetEngineParameter("CFDDocumentsPath")), "orvan-path");
    // without any engine or connection: empty, no error
    Settings().gQuindleLib = nullptr;
    EXPECT_TRUE(GetEngineParameter("CFDDocumentsPath").IsEmpty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Lookups, DecryptTextAsksTheHostEngine) {
    // The text is encrypted with the engine's own cipher, so DecryptText can restore it only by
    // going through that engine.
    const std::string stored = engine->Cipher().Encrypt("12345678a");
    EXPECT_EQ(DecryptText(stored), "12345678a");
    // Text that cannot be decrypted raises an error and is not handed back unchanged.
    EXPECT_THROW(DecryptText("fsc1:not-valid"), ComError);
    Settings().gQuindleLib = nullptr;
    try {
        DecryptText(stored);
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), vberr::ObjectVariableNotSet);
    }
}

TEST_F(Lookups, ColumnAndFieldExistence) {
    EXPECT_TRUE(ColumnExists("ModuleName", "engModule"));
    EXPECT_FALSE(ColumnExists("NoSuchColumn", "engModule"));
    // A missing table is answered with false, without an error or a box.
    EXPECT_FALSE(ColumnExists("ModuleName", "noSuchTable"));
    // The closing bracket would end a bracketed column name early; the whole text must be taken as
    // one name, which no column has.
    EXPECT_FALSE(ColumnExists("x] FROM engModule; --", "engModule"));

    RecordsetRef rs = cn->OpenRecordset("SELECT ModuleID, ModuleName FROM engModule");
    // Field names are compared ignoring case, and against the columns of the query, not of the
    // table: ModuleTypeID exists in engModule but was not selected, so the next check is false.
    EXPECT_TRUE(RecordsetHasField("modulename", rs));
    EXPECT_FALSE(RecordsetHasField("ModuleTypeID", rs));
    EXPECT_FALSE(RecordsetHasField("ModuleID", nullptr));
    EXPECT_TRUE(Boxes().empty());
}

// The open and email settings follow the same rule separately. Setting 1 applies the format flags
// only when there is a single id, so "5,6" turns everything off; 2 applies them to several ids as
// well; 0, and 3 for email, switch the group off whatever its flags say.
TEST_F(Lookups, ActionsAfterProcess) {
    struct Case {
        // These eight values go into the settings row; the seven booleans after the ids are the
        // flags expected in the thread's settings. Email has a flag for the group as a whole,
        // opening has none.
        int openFiles, openPdf, openHtml, openXml, emailFiles, emailPdf, emailHtml, emailXml;
        const char* ids;
        bool pdf, html, xml, email, mailPdf, mailHtml, mailXml;
    } cases[] = {
        {1, 1, 0, 1, 0, 1, 1, 1, "5", true, false, true, false, false, false, false},
        {1, 1, 1, 1, 1, 1, 0, 1, "5,6", false, false, false, false, false, false, false},
        {2, 1, 1, 0, 2, 0, 1, 1, "5,6", true, true, false, true, false, true, true},
        {1, 1, 1, 1, 1, 1, 1, 0, "5", true, true, true, true, true, true, false},
        {0, 1, 1, 1, 3, 1, 1, 1, "5", false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Leaves one row for the company in each round. The thread's settings are not reset
        // between rounds, so the last case, all off after a case with nearly all on, also shows
        // that old flags are cleared.
        Exec("DELETE FROM orgBusinessEntityCFD");
        Exec("INSERT INTO orgBusinessEntityCFD (BusinessEntityID, ActionAfterProcessOpenFilesID, "
             "ActionAfterProcessOpenPDF, ActionAfterProcessOpenHTML, ActionAfterProcessOpenXML, "
             "ActionAfterProcessEmailFilesID, ActionAfterProcessEmailPDF, ActionAfterProcessEmailHTML, "
             "ActionAfterProcessEmailXML) VALUES (1, " +
             std::to_string(c.openFiles) + ", " + std::to_string(c.openPdf) + ", " + std::to_string(c.openHtml) +
             ", " + std::to_string(c.openXml) + ", " + std::to_string(c.emailFiles) + ", " +
             std::to_string(c.emailPdf) + ", " + std::to_string(c.emailHtml) + ", " + std::to_string(c.emailXml) + ")");
        SetActionsAfterProcess(c.ids);
        const auto& s = Settings();
        SCOPED_TRACE(std::to_string(c.openFiles) + "/" + std::to_string(c.emailFiles) + " ids " + c.ids);
        EXPECT_EQ(s.gOpenPDF, c.pdf);
        EXPECT_EQ(s.gOpenHTML, c.html);
        EXPECT_EQ(s.gOpenXML, c.xml);
        EXPECT_EQ(s.gEmailFiles, c.email);
        EXPECT_EQ(s.gEmailPDF, c.mailPdf);
        EXPECT_EQ(s.gEmailHTML, c.mailHtml);
        EXPECT_EQ(s.gEmailXML, c.mailXml);
    }
    // a company without settings row: every flag off
    Exec("DELETE FROM orgBusinessEntityCFD");
    SetActionsAfterProcess("5");
    EXPECT_FALSE(Settings().gOpenPDF);
    EXPECT_FALSE(Settings().gEmailFiles);
}

// A condition without a row, a Null body and an unknown column all give an empty text and no box,
// whereas LookupField shows a box for an unknown column.
TEST_F(Lookups, MailParameters) {
    Exec("INSERT INTO engMailParameter (Condition, Subject, Body) VALUES ('CFDMailDocumentPaid', 'Pagada', 'Gracias')");
    Exec("INSERT INTO engMailParameter (Condition, Subject, Body) VALUES ('It''s', 'quoted', NULL)");
    EXPECT_EQ(GetMailParameter("CFDMailDocumentPaid", "Subject"), "Pagada");
    EXPECT_EQ(GetMailParameter("CFDMailDocumentPaid", "Body"), "Gracias");
    EXPECT_EQ(GetMailParameter("CFDMailDocumentCredit", "Subject"), "");
    EXPECT_EQ(GetMailParameter("It's", "Subject"), "quoted");
    EXPECT_EQ(GetMailParameter("It's", "Body"), "");
    EXPECT_EQ(GetMailParameter("CFDMailDocumentPaid", "NoSuchColumn"), "");
    EXPECT_TRUE(Boxes().empty());
}

// The factor is the quantity of the first unit divided by that of the second, whichever way round
// the row stores them. With 12 pieces to 1 box, piece to box gives 12 / 1 = 12 and box to piece
// gives 1 / 12. A result of 0 stands both for no conversion found and for a stored quantity of 0,
// so callers cannot tell these apart.
TEST_F(Lookups, UnitConversionFactor) {
    Exec("INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES (10, 'piece', 12, 'box', 1)");
    Exec("INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES (11, 'kg', 0, 'g', 1000)");
    // Rows with product 0 or Null are general conversions. Product 99 has no row of its own and
    // gets its factors from them: 1 / 100 for m to cm, 1000 / 1 for ml to l.
    Exec("INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES (0, 'm', 1, 'cm', 100)");
    Exec("INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES (NULL, 'l', 1, 'ml', 1000)");
    Exec("INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES (12, 'o''clock', 2, 'hour', 1)");

    EXPECT_DOUBLE_EQ(GetUnitConversionFactor(10, "box", "piece"), 1.0 / 12.0);
    EXPECT_DOUBLE_EQ(GetUnitConversionFactor(10, "piece", "box"), 12.0);
    EXPECT_DOUBLE_EQ(GetUnitConversionFactor(10, "PIECE", "box"), 12.0);  // the row's unit compared ignoring case
    EXPECT_EQ(GetUnitConversionFactor(11, "kg", "g"), 0.0);               // a quantity of 0
    EXPECT_DOUBLE_EQ(GetUnitConversionFactor(99, "m", "cm"), 1.0 / 100.0);  // general conversions
    EXPECT_DOUBLE_EQ(GetUnitConversionFactor(99, "ml", "l"), 1000.0);
    EXPECT_DOUBLE_EQ(GetUnitConversionFactor(12, "o'clock", "hour"), 2.0);
    // No row pairs box with itself, and the result is 0, not 1; a caller with equal units must not
    // multiply by it.
    EXPECT_EQ(GetUnitConversionFactor(10, "box", "box"), 0.0);
    // Product 10's row is not borrowed for product 0.
    EXPECT_EQ(GetUnitConversionFactor(0, "piece", "box"), 0.0);
    EXPECT_EQ(GetUnitConversionFactor(10, "", "box"), 0.0);
    EXPECT_EQ(GetUnitConversionFactor(10, "x') OR ('1'='1", "box"), 0.0);
}

TEST_F(Lookups, CurrencyDecimals) {
    Exec("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Decimales) VALUES (1, 'MXN', 2)");
    Exec("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Decimales) VALUES (2, 'CLF', 4)");
    EXPECT_EQ(GetCurrencyDecimals("MXN"), 2);
    EXPECT_EQ(GetCurrencyDecimals("CLF"), 4);
    // A code without a catalogue row, or whose row names no decimals, is an
    // error the caller sees, never 0 decimals; a quote in the code stays part
    // of the code.
    Exec("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Decimales) VALUES (3, 'BOV', '')");
    // The third code would select the CLF row and return 4 if its quote ended the text in the
    // statement. The last one has a row, but its Decimales is empty.
    for (const char* code : {"ZZZ", "", "X' OR Clave='CLF", "BOV"}) {
        try {
            GetCurrencyDecimals(code);
            // Records the failure without leaving the loop, so the remaining codes are still
            // tried.
            ADD_FAILURE() << "no error for '" << code << "'";
        } catch (const ComError& e) {
            // 94 is Visual Basic's "Invalid use of Null"; the description must also quote the
            // code, so that the user can see which currency is at fault.
            EXPECT_EQ(e.Number(), 94) << code;
            EXPECT_NE(e.Description().find(std::string("'") + code + "'"), std::string::npos) << e.Description();
        }
    }
}

namespace {
// Neither text contains a single quote, which lets the test place them straight between SQL
// quotes.
const char* kCce20 = R"(<cce20:ComercioExterior Version="2.0" xmlns:cce20="http://www.sat.gob.mx/ComercioExterior20"/>)";
const char* kCce11 = R"(<cce11:ComercioExterior Version="1.1"/>)";
} // namespace

// The customer's definition is looked at first, and the document's module only when the customer
// has none. Definitions 3 and 40000 are active with version 2.0, 4 holds version 1.1 and 5 is
// switched off; customers 20, 21, 22 and 24 point to 3, 4, 5 and 40000 in that order.
TEST_F(Lookups, ComercioExterior20FromTheCustomerOrTheDocumentModule) {
    Exec(std::string("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, TipoModeloID, XML, Activado) VALUES (3, 2, '") +
         kCce20 + "', 1)");
    Exec(std::string("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, TipoModeloID, XML, Activado) VALUES (4, 2, '") +
         kCce11 + "', 1)");
    Exec(std::string("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, TipoModeloID, XML, Activado) VALUES (5, 2, '") +
         kCce20 + "', 0)");
    // 40000 is above 32767, the largest 16-bit signed integer, so an id narrowed to that size
    // would overflow or miss this row.
    Exec(std::string("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, TipoModeloID, XML, Activado) VALUES (40000, 2, '") +
         kCce20 + "', 1)");
    Exec("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, AddendaDefinicionID) VALUES (20, 1, 3)");
    Exec("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, AddendaDefinicionID) VALUES (21, 1, 4)");
    Exec("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, AddendaDefinicionID) VALUES (22, 1, 5)");
    // Definition 0 means that the customer has none, which sends the check on to the document's
    // module.
    Exec("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, AddendaDefinicionID) VALUES (23, 1, 0)");
    Exec("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, AddendaDefinicionID) VALUES (24, 1, 40000)");
    // Only module 70 gets a default complement. Document 500 therefore leads through module 70 to
    // definition 3, while document 501, in module 71, leads nowhere.
    Exec("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID) VALUES (70, 3)");
    Exec("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DateDocument) "
         "VALUES (500, 1, 23, 70, '2024-01-01')");
    Exec("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DateDocument) "
         "VALUES (501, 1, 23, 71, '2024-01-01')");

    EXPECT_TRUE(HasComercioExterior20(20));
    EXPECT_FALSE(HasComercioExterior20(21));   // another version
    EXPECT_FALSE(HasComercioExterior20(22));   // not active
    EXPECT_TRUE(HasComercioExterior20(24));    // ids beyond the 16-bit range
    // no definition of the customer: the module of the document being written
    EXPECT_TRUE(HasComercioExterior20(23, 500));
    EXPECT_FALSE(HasComercioExterior20(23, 501));  // module without default complement
    // without a document id, the document selected in the progress window
    EXPECT_FALSE(HasComercioExterior20(23));
    // The selection is kept apart from the thread's settings, which is why the base fixture resets
    // it separately.
    SetSelectedDocumentID(500);
    EXPECT_TRUE(HasComercioExterior20(23));
    EXPECT_FALSE(HasComercioExterior20(23, 501));  // the caller's document wins
    EXPECT_TRUE(Boxes().empty());
}

// The caller gets false, the same answer as for a customer without the complement, so the box is
// the only sign of the failure. It has to appear even with gSDKMode on.
TEST_F(Lookups, ComercioExterior20FailureIsShownEvenWhenSilent) {
    Settings().gSDKMode = true;
    Exec("DROP TABLE orgCustomer");
    EXPECT_FALSE(HasComercioExterior20(20, 1));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Error al verificar existencia de complemento de comercio exterior en documento");
    EXPECT_EQ(Boxes()[0].title, "Aviso");
    EXPECT_EQ(Boxes()[0].icon, vbInformation);
}

TEST_F(Lookups, NormalizeNumberReadsARecordsetField) {
    Exec("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Decimales) VALUES (1, 'MXN', 2)");
    RecordsetRef rs = cn->OpenRecordset("SELECT Decimales, Clave FROM vwcboAnexo20v33_Moneda");
    // The Variant holds the field object itself, not its value, so NormalizeNumber has to read the
    // value through it: 2 for the decimals, and 0 for MXN, which is not a number.
    Variant field(ObjectRef(rs->GetFields()->Item(std::string_view("Decimales"))));
    EXPECT_EQ(NormalizeNumber(field).AsDouble(), 2.0);
    Variant text(ObjectRef(rs->GetFields()->Item(std::string_view("Clave"))));
    EXPECT_EQ(NormalizeNumber(text).AsDouble(), 0.0);
}
