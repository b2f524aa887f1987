// The 3.2 sales loader, one fixture document changed per row: terms,
// currency, rate, legend, account and method fallbacks, RFC cleaning, depot
// cases, branch or main fiscal address, country codes, per-line complement,
// customs entries, units and codes, comments, the exempt IVA count, regional
// taxes, namespaces and target names; and the faults it no longer has.
#include "tests/loader32/Loader32Fixture.h"

#include "model/clsDocumentItems.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/Format.h"

#include <functional>
#include <map>

namespace fiscora::test {
namespace {

// Gives the tests a short way to load documents and reach one document or one line of it. A test
// changes the fixture database with SQL, loads through the collection, then compares the
// document's fields, its XML and the message boxes with fixed values. The order matters, since a
// change made after the load would not show in a document already built.
class Loader32SalesTest : public Loader32Test {
protected:
    // Id turns a fixture name into the host's document id as text, and the collection is keyed by
    // "ID" plus that id. The shared pointer keeps the document alive after the local collection is
    // gone. Callers test the result before they use it.
    std::shared_ptr<clsDocument> Sales(const std::string& name, int16_t type = 5) {
        auto docs = Load(type, Id(name));
        return docs->Item(Variant("ID" + Id(name)));
    }
    // Positions count from 1, so in a document of five lines the last is Line(d, 5). An integer
    // Variant picks by position, while a string Variant picks by key.
    std::shared_ptr<clsDocumentItem> Line(clsDocument& d, int32_t position) {
        return d.DocumentItems()->Item(Variant(position));
    }
};

// Runs a table of scenarios. Each row starts from a fresh fixture, makes its change, loads one
// document and checks it, so rows don't depend on one another or on their order.
TEST_F(Loader32SalesTest, EdgeCasesOfOneDocument) {
    // document is a fixture name, not an id. change may be left empty when the fixture data
    // already shows the case; check receives the document after it is loaded.
    struct Row {
        const char* what;
        const char* document;
        std::function<void()> change;
        std::function<void(clsDocument&)> check;
    };
    // Returns a function instead of running the SQL at once: the table is built before the loop
    // rebuilds the fixture, so a change made here would be lost. The text is captured by value
    // because it must outlive this call.
    auto sql = [this](std::string s) { return [this, s] { Sql(s); }; };
    // Like sql, but puts the document's id in place of {id}. The id is looked up when the change
    // runs, so it comes from the fixture just set up. The name is held as a plain pointer, which
    // suits the string literals passed here; a temporary string's buffer would be gone by then.
    auto sqlOn = [this](const char* name, std::string pattern) {
        return [this, name, pattern] {
            std::string s = pattern;
            // Replaces every {id} in the pattern. The search restarts at the beginning after each
            // replacement, which ends because an id does not contain the marker itself.
            for (auto p = s.find("{id}"); p != std::string::npos; p = s.find("{id}")) s.replace(p, 4, Id(name));
            Sql(s);
        };
    };
    const Row rows[] = {
        {"no payment term", "A-1001", sqlOn("A-1001", "UPDATE docDocument SET PaymentTermID = 0 WHERE DocumentID = {id}"),
         [](clsDocument& d) { EXPECT_EQ(d.ComprobanteExTerminosDePago, "CONTADO"); }},
        {"a named term", "A-1001", sqlOn("A-1001", "UPDATE docDocument SET PaymentTermID = 2 WHERE DocumentID = {id}"),
         [](clsDocument& d) { EXPECT_EQ(d.ComprobanteExTerminosDePago, "Crédito 30 días"); }},
        {"a term without a name", "A-1001",
         [this] {
             // Term 2 is the one the row before reads as "Crédito 30 días". With its name blank
             // the text becomes CONTADO, so the fallback hangs on the name found and not just on a
             // term id of 0.
             Sql("UPDATE engPaymentTerm SET PaymentTermName = '' WHERE PaymentTermID = 2");
             Sql("UPDATE docDocument SET PaymentTermID = 2 WHERE DocumentID = " + Id("A-1001"));
         },
         [](clsDocument& d) { EXPECT_EQ(d.ComprobanteExTerminosDePago, "CONTADO"); }},
        {"currency 0 is the peso", "A-1001", sqlOn("A-1001", "UPDATE docDocument SET CurrencyID = 0 WHERE DocumentID = {id}"),
         [](clsDocument& d) { EXPECT_EQ(d.TotalesMoneda, "MXN"); }},
        {"dollars", "usd", {}, [](clsDocument& d) {
             EXPECT_EQ(d.TotalesMoneda, "USD");
             // The stored rate keeps its four decimals; rounding it like an amount, to 17.02,
             // would fail here.
             EXPECT_DOUBLE_EQ(d.TotalesTipoDeCambioVenta, 17.0201);
         }},
        {"rate 0 is 1", "A-1001", sqlOn("A-1001", "UPDATE docDocument SET Rate = 0 WHERE DocumentID = {id}"),
         [](clsDocument& d) { EXPECT_DOUBLE_EQ(d.TotalesTipoDeCambioVenta, 1); }},
        {"no legend, no amount in words", "A-1001", {}, [](clsDocument& d) {
             // The payment text has a default when no legend is stored, but the amount in words
             // has none and stays empty.
             EXPECT_EQ(d.TotalesFormaDePago, "PAGO EN UNA SOLA EXHIBICIÓN");
             EXPECT_EQ(d.TotalesTotalEnLetra, "");
         }},
        {"legend and amount in words", "A-1001",
         sqlOn("A-1001", "UPDATE docDocument SET Legend = 'PAGO EN PARCIALIDADES', TotalLetter = 'MIL PESOS 00/100 M.N.' "
                         "WHERE DocumentID = {id}"),
         [](clsDocument& d) {
             EXPECT_EQ(d.TotalesFormaDePago, "PAGO EN PARCIALIDADES");
             EXPECT_EQ(d.TotalesTotalEnLetra, "MIL PESOS 00/100 M.N.");
         }},
        {"empty fallbacks", "A-1001",
         sql("UPDATE engDefaultValue SET DefaultValue = '' WHERE DefaultKey IN ('MetodoDePagoNoIdentificado', "
             "'MetodoDePagoNoIdentificadoMP')"),
         [](clsDocument& d) {
             // With both default values blank, a fixed text of the loader's own is used for the
             // account and for the method.
             EXPECT_EQ(d.NumCtaPago, "No Identificado");
             EXPECT_EQ(d.ComprobanteExMetodoDePago, "No Identificado");
         }},
        {"stored account and method", "A-1001",
         sqlOn("A-1001", "UPDATE docDocumentCFD SET CFDBankAccounts = '4321', CFDMetodoDePago = 'Transferencia' "
                         "WHERE DocumentID = {id}"),
         [](clsDocument& d) {
             EXPECT_EQ(d.NumCtaPago, "4321");
             EXPECT_EQ(d.ComprobanteExMetodoDePago, "Transferencia");
         }},
        {"no stored CFDI data", "A-1001",
         [this] {
             // Removing the row is a different case from a row with blank fields: the account then
             // stays empty and doesn't become "No Identificado", while the method still takes the
             // configured default.
             Sql("DELETE FROM docDocumentCFD WHERE DocumentID = " + Id("A-1001"));
             // INSERT OR REPLACE sets the default whether or not the fixture already has that key.
             Sql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES "
                 "('MetodoDePagoNoIdentificadoMP', 'Efectivo')");
         },
         [](clsDocument& d) {
             EXPECT_EQ(d.NumCtaPago, "");
             EXPECT_EQ(d.ComprobanteExMetodoDePago, "Efectivo");
             EXPECT_EQ(d.CFDStatusID, 0);
             EXPECT_EQ(d.NumeroInterno, "");
         }},
        {"stamped: status, stamp block, internal number", "stamped", {}, [](clsDocument& d) {
             EXPECT_EQ(d.CFDStatusID, 3);
             EXPECT_EQ(d.DocumentCFDID, 5001);
             // The internal number is the CFD record's id written as text, so 5001 becomes "5001";
             // without such a record it is empty.
             EXPECT_EQ(d.NumeroInterno, "5001");
             EXPECT_EQ(d.RespuestaCFDIFolioFiscal, "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");
             // Two separate dates: the one in the stamp block stays empty although the document's
             // own issue date is filled.
             EXPECT_EQ(d.RespuestaCFDIFechaExpedicion, "");
             EXPECT_EQ(d.FechaExpedicion, "2024-06-01T10:00:00");
         }},
        {"RFCs with dashes, blanks and small letters", "A-1001",
         [this] {
             // Entity 1 is the issuer. Dropping the dash and the blank and raising the letters
             // turns 'eku-900317 3c9' into EKU9003173C9; the receiver's number, reached through
             // the document, goes the same way.
             Sql("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'eku-900317 3c9' WHERE BusinessEntityID = 1");
             Sql("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'ure-180429 tm6' WHERE BusinessEntityID = "
                 "(SELECT BusinessEntityID FROM docDocument WHERE DocumentID = " + Id("A-1001") + ")");
         },
         [](clsDocument& d) {
             EXPECT_EQ(d.RFCEmisor(), "EKU9003173C9");
             EXPECT_EQ(d.RFCReceptor(), "URE180429TM6");
         }},
        {"credit note is egreso", "credit", {}, [](clsDocument& d) { EXPECT_EQ(d.TipoDeComprobanteSAT, "egreso"); }},
        {"no depot", "A-1001", sqlOn("A-1001", "UPDATE docDocument SET DepotID = 0 WHERE DocumentID = {id}"),
         [](clsDocument& d) {
             // Without a depot the place of issue gets a general text, but the branch name and the
             // issue address stay empty.
             EXPECT_EQ(d.LugarExpedicion, "Domicilio Fiscal");
             EXPECT_EQ(d.Sucursal, "");
             EXPECT_EQ(d.EmisorDomicilioEmisionCalle, "");
         }},
        {"a depot with its address", "multi", {}, [](clsDocument& d) {
             EXPECT_EQ(d.LugarExpedicion, "Sucursal Villahermosa");
             EXPECT_EQ(d.Sucursal, "Sucursal Villahermosa");
             EXPECT_EQ(d.EmisorDomicilioEmisionNumeroExterior, "200");
             EXPECT_EQ(d.EmisorDomicilioEmisionPais, "MEXICO");
             EXPECT_EQ(d.EmisorDomicilioEmisionCodigoPais, "MEX");  // no code of its own: the country's ISO3
             EXPECT_EQ(d.EmisorDomicilioEmisionCodigoPostal, "86000");
         }},
        {"a depot without a name", "multi", sql("UPDATE orgDepot SET DepotName = '' WHERE DepotID = 1"),
         [](clsDocument& d) {
             // The two names fall back differently when the depot's name is blank: the branch
             // still gets a text, the place of issue goes back to the general one. The address is
             // unaffected, since it doesn't depend on the name.
             EXPECT_EQ(d.Sucursal, "BODEGA");
             EXPECT_EQ(d.LugarExpedicion, "Domicilio Fiscal");
             EXPECT_EQ(d.EmisorDomicilioEmisionCalle, "Av. Gregorio Méndez 200");
         }},
        {"a depot without an address", "multi", sqlOn("multi", "UPDATE docDocument SET DepotID = 2 WHERE DocumentID = {id}"),
         [](clsDocument& d) {
             // The reverse case: a name is enough for the place of issue, even with no address to
             // go with it.
             EXPECT_EQ(d.LugarExpedicion, "Bodega sin domicilio");
             EXPECT_EQ(d.EmisorDomicilioEmisionCalle, "");
         }},
        {"issue address of the host's country", "multi",
         sql("UPDATE orgAddressDetail SET CountryID = 0, CountryCode = NULL WHERE AddressDetailID = 1"),
         [](clsDocument& d) {
             // With neither a country id nor a code on the address, name and code both come from
             // the host's country, and so match what the stored country gave above.
             EXPECT_EQ(d.EmisorDomicilioEmisionPais, "MEXICO");
             EXPECT_EQ(d.EmisorDomicilioEmisionCodigoPais, "MEX");
         }},
        {"the customer branch's fiscal address", "withholdings", {}, [](clsDocument& d) {
             EXPECT_EQ(d.ReceptorDomicilioFiscalColonia, "Obispado");
             EXPECT_EQ(d.ReceptorDomicilioFiscalCodigoPostal, "64060");
             EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "MEXICO");
             // The receiver's country code has two letters, MX, while the issue address uses
             // three, MEX. The two fields can't be swapped.
             EXPECT_EQ(d.CdgPaisReceptor, "MX");
             // The flag is a number whose set value here is -1, so a comparison with 1 would miss
             // it.
             EXPECT_EQ(d.MostrarDireccionEntrega, -1);
         }},
        {"a branch that is no fiscal address", "withholdings",
         sql("UPDATE orgAddressDetail SET IsFiscalAddress = 0 WHERE AddressDetailID = 32"),
         [](clsDocument& d) {
             // Once address 32 loses its fiscal mark, the customer's main address is used, and the
             // postal code moves from the branch's 64060 to 64000.
             EXPECT_EQ(d.ReceptorDomicilioFiscalCalle, "Blvd. Industrial 5");
             EXPECT_EQ(d.ReceptorDomicilioFiscalCodigoPostal, "64000");
         }},
        {"a branch abroad", "withholdings", sql("UPDATE orgAddressDetail SET CountryID = 840 WHERE AddressDetailID = 32"),
         [](clsDocument& d) {
             // Changing the country id alone is enough to change both the name and the code.
             EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "ESTADOS UNIDOS");
             EXPECT_EQ(d.CdgPaisReceptor, "US");
         }},
        {"a customer abroad", "foreigntrade", {}, [](clsDocument& d) {
             EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "ESTADOS UNIDOS");
             EXPECT_EQ(d.CdgPaisReceptor, "US");
         }},
        {"a country the host does not list", "A-1001",
         [this] {
             Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'ZZZ' WHERE BusinessEntityID = "
                 "(SELECT BusinessEntityID FROM docDocument WHERE DocumentID = " + Id("A-1001") + ")");
         },
         [](clsDocument& d) {
             // Name and code part ways for an unknown country: the name is left blank, but the
             // code falls back to MX.
             EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "");
             EXPECT_EQ(d.CdgPaisReceptor, "MX");
         }},
        {"a country name with a quote", "A-1001",
         [this] {
             // The doubled quote is SQL escaping, so the stored name is COTE D'IVOIRE. Pasted
             // unescaped into a later query, that name would end the string early and break the
             // load.
             Sql("INSERT INTO engRefCountry (CountryID, Name, CountryCode, ISO3, CountryName, ISO2) VALUES "
                 "(384, 'Costa de Marfil', 'CIV', 'CIV', 'COTE D''IVOIRE', 'CI')");
             Sql("UPDATE orgBusinessEntityMainInfo SET AddressFiscalCountryCode = 'CIV' WHERE BusinessEntityID = "
                 "(SELECT BusinessEntityID FROM docDocument WHERE DocumentID = " + Id("A-1001") + ")");
         },
         [](clsDocument& d) {
             EXPECT_FALSE(d.LoadFailed) << d.RespuestaError;
             EXPECT_EQ(d.ReceptorDomicilioFiscalPais, "COTE D'IVOIRE");
             // The address holds the three-letter CIV, and the document gets the two-letter CI
             // from the same country row.
             EXPECT_EQ(d.CdgPaisReceptor, "CI");
         }},
        {"two customs entries of one line", "thirdparty", {}, [this](clsDocument& d) {
             // A failed ASSERT in a check returns from that lambda alone. It keeps the accesses
             // below from reaching missing lines, and the table then goes on with its next row.
             ASSERT_EQ(d.DocumentItems()->Count(), 5);
             // One stored line with two customs entries becomes two document lines, at positions 4
             // and 5. The quantity of 10 is shared out as 3 and 7, while the product code and unit
             // price are repeated on both.
             auto first = Line(d, 4), second = Line(d, 5);
             EXPECT_DOUBLE_EQ(first->ConceptoCantidad, 3);
             EXPECT_DOUBLE_EQ(second->ConceptoCantidad, 7);
             EXPECT_EQ(first->ConceptoNumeroDePedimento, "IMP-2024-001");
             EXPECT_EQ(second->ConceptoNumeroDePedimento, "IMP-2024-002");
             EXPECT_EQ(first->ConceptoFechaDePedimento, "2024-04-10");
             EXPECT_EQ(first->ConceptoNombreDeAduana, "Nuevo Laredo");
             EXPECT_EQ(first->ConceptoCodigo, second->ConceptoCodigo);
             EXPECT_DOUBLE_EQ(first->ConceptoValorUnitario, second->ConceptoValorUnitario);
             // rfind from position 0 finds the text only at the very start, so this is a prefix
             // test.
             EXPECT_EQ(first->Key.rfind("ID", 0), 0u);
             EXPECT_EQ(Line(d, 1)->Key.back(), '-');  // no customs entry: "ID<line>-"
         }},
        {"a customs entry of quantity 0", "thirdparty", sql("UPDATE docProductImportDocumentDetail SET Quantity = 0 "
                                                             "WHERE ProductImportID = 2"),
         [this](clsDocument& d) {
             ASSERT_EQ(d.DocumentItems()->Count(), 5);
             // Keyed by customs number because the order of the two lines is not part of the rule.
             // Two lines with the same number would collapse into one entry and fail the
             // comparison.
             std::map<std::string, double> byCustoms;
             for (int32_t i : {4, 5}) byCustoms[Line(d, i)->ConceptoNumeroDePedimento] = Line(d, i)->ConceptoCantidad;
             EXPECT_EQ(byCustoms, (std::map<std::string, double>{{"", 10}, {"IMP-2024-001", 3}}));  // the line's own quantity
         }},
        {"no unit, no product key", "A-1001",
         sqlOn("A-1001", "UPDATE docDocumentItem SET Unit = '', ProductKey = NULL WHERE DocumentID = {id}"),
         [this](clsDocument& d) {
             // The placeholders EA and NA go into the fields written to the CFDI, which must
             // validate. Unit keeps the empty value the host stored, so it still tells that none
             // was given.
             EXPECT_EQ(Line(d, 1)->ConceptoUnidadDeMedida, "EA");
             EXPECT_EQ(Line(d, 1)->Unit, "");
             EXPECT_EQ(Line(d, 1)->ConceptoCodigo, "NA");
             EXPECT_TRUE(IsValidCfdi32(d.XML));
         }},
        {"comments joined, none written", "A-1001",
         sql("UPDATE engDefaultValue SET DefaultValue = '1' WHERE DefaultKey = 'CFDConcatDescriptionAndComments'"),
         [this](clsDocument& d) {
             const std::string text = Line(d, 1)->ConceptoDescription;
             // The blank that separates description from comment is added even when there is no
             // comment, so it ends the text.
             EXPECT_EQ(text.back(), ' ') << text;
         }},
        {"an exempt IVA alone is not counted", "A-1001",
         sqlOn("A-1001", "UPDATE docDocumentItem SET TaxTypeID = 1 WHERE DocumentID = {id}"),
         [](clsDocument& d) {
             // The list and the count differ on purpose here: the exempt tax is in the list, yet
             // the count is 0. Code that needs to know whether to write the taxes can't rely on
             // the list's size.
             EXPECT_EQ(d.ImpuestosTrasladados()->Count(), 1);
             EXPECT_EQ(d.CountImpuestosTrasladados, 0);
             EXPECT_TRUE(IsValidCfdi32(d.XML));
             EXPECT_TRUE(Amounts32AreConsistent(d.XML));
         }},
        {"an exempt IVA among others is counted", "multi", {}, [](clsDocument& d) {
             bool exempt = false;
             // Makes sure the document really has an exempt IVA; otherwise the equal counts below
             // would prove nothing about it.
             for (const auto& t : *d.ImpuestosTrasladados()) exempt = exempt || t->TaxName() == "IVA Exento";
             EXPECT_TRUE(exempt);
             EXPECT_EQ(d.CountImpuestosTrasladados, d.ImpuestosTrasladados()->Count());
         }},
        {"a regional tax leaves the document, not its lines", "A-1001",
         [this] {
             // Builds a tax type of two items, 1 and 8, and moves the document's lines to it, so
             // that every line carries an IVA and a regional tax together.
             Sql("INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES (32, 'IVA 16% e ISH 3%')");
             Sql("INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES (32, 1), (32, 8)");
             Sql("UPDATE docDocumentItem SET TaxTypeID = 32 WHERE DocumentID = " + Id("A-1001"));
         },
         [this](clsDocument& d) {
             for (const auto& t : *d.ImpuestosTrasladados()) EXPECT_EQ(t->RegionalTaxID(), 0) << t->TaxName();
             // Proves that the regional tax was loaded at all. Without this, the loop above would
             // also pass for a document that never had one.
             bool lineKeepsIt = false;
             for (const auto& t : *Line(d, 1)->ImpuestosTrasladados) lineKeepsIt = lineKeepsIt || t->RegionalTaxID() > 0;
             EXPECT_TRUE(lineKeepsIt);
             // The document's tax total is the sum of the taxes it writes.
             EXPECT_EQ(d.TotalImpuestosTrasladados, Format(d.ImpuestosTrasladados()->TotalAmount(), "0.00"));
         }},
        {"per-line complement and namespaces of the customer's definition", "stamped", {}, [this](clsDocument& d) {
             EXPECT_NE(Line(d, 1)->ComplementoConcepto.find("iedu:instEducativas"), std::string::npos);
             EXPECT_NE(d.xsi.find("iedu.xsd"), std::string::npos);
             EXPECT_NE(d.xmlns.find("xmlns:iedu"), std::string::npos);
             // Two checks, because the complement brings in a namespace beyond CFDI 3.2: one
             // against that standard, one against the schemas the document itself names.
             EXPECT_TRUE(IsValidCfdi32(d.XML));
             EXPECT_TRUE(IsValidByItsSchemaLocation(d.XML));
         }},
        {"no definition, no namespaces", "A-1001",
         sql("UPDATE orgCustomer SET AddendaDefinicionID = 0"),
         [](clsDocument& d) {
             // The update has no WHERE, so no customer keeps a definition, whichever one the
             // document belongs to.
             EXPECT_EQ(d.xsi, "");
             EXPECT_EQ(d.xmlns, "");
         }},
        {"series and folio in the target name", "A-1001", {}, [](clsDocument& d) {
             // The name is built from the issuer's RFC, the series and folio run together, and the
             // receiver's RFC. The cleaned RFCs are used, as returned by the document.
             EXPECT_EQ(d.NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-A1001_" + d.RFCReceptor());
         }},
        {"no series and folio: the host id", "A-1001",
         sqlOn("A-1001", "UPDATE docDocument SET FolioPrefix = '', Folio = '' WHERE DocumentID = {id}"),
         [this](clsDocument& d) {
             // The host id takes the place of the folio with the prefix "ID", so the name still
             // tells documents apart.
             EXPECT_EQ(d.NombreArchivoDestino, "EKU9003173C9_FACTURA_CFDi-ID" + Id("A-1001") + "_" + d.RFCReceptor());
         }},
    };
    for (const auto& row : rows) {
        // Adds the row's description to any failure below, since the checks share the same few
        // source lines.
        SCOPED_TRACE(row.what);
        // The framework has already called SetUp once for this test, so the fixture is torn down
        // before it is built again. After the last row it is left set up for the framework's own
        // TearDown.
        TearDown();
        SetUp();
        // Calling an empty std::function throws, and rows without a change leave it empty.
        if (row.change) row.change();
        auto d = Sales(row.document);
        // Unlike an ASSERT inside a check, this one leaves the test itself, so the rows after it
        // don't run.
        ASSERT_TRUE(d);
        // The message is built only on failure, that is, when there is at least one box, so
        // front() isn't called on an empty list.
        EXPECT_TRUE(Boxes().empty()) << Boxes().front();
        row.check(*d);
    }
}

// A document to stamp whose customer the host no longer lists fails its
// load naming the field, never a CFDI to nobody; a stamped one (its receiver
// is in its stamped XML) still loads.
TEST_F(Loader32SalesTest, ACustomerTheHostNoLongerListsFailsTheLoadOfADocumentToStamp) {
    // Read from the host so that the expected message can name the same id.
    const std::string customer = Str(engine->DataLayer()->ExecuteScalar(
        "SELECT BusinessEntityID FROM docDocument WHERE DocumentID = " + Id("A-1001")));
    // The customer's row stays in the table and is merely marked as deleted; the loader has to
    // treat it as missing all the same.
    Sql("UPDATE orgBusinessEntity SET DeletedOn = '2024-01-01' WHERE BusinessEntityID = " + customer);
    auto d = Load(5, Id("A-1001"))->Item(Variant("ID" + Id("A-1001")));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->LoadFailed);
    // The accented letters are written as UTF-8 bytes. A hex escape takes in every hex digit that
    // follows, so a change to this text must not put one directly after an escape.
    EXPECT_EQ(d->RespuestaError, "El campo BusinessEntityID del documento nombra al receptor " + customer +
                                     ", que no existe en el anfitri\xC3\xB3n: no se puede saber a qui\xC3\xA9n se emite");
    // Turns the same document into a stamped one, with status 3 and a fiscal folio, while its
    // customer stays deleted. The different outcome then comes from the stamp alone.
    Sql("DELETE FROM docDocumentCFD WHERE DocumentID = " + Id("A-1001"));
    Sql("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID, CFDIFolioFiscal) VALUES (" + Id("A-1001") +
        ", 3, '0b6c1e2d-7a3f-4e51-9c8d-2f4a6b8c0d1e')");
    auto stamped = Load(5, Id("A-1001"))->Item(Variant("ID" + Id("A-1001")));
    ASSERT_TRUE(stamped);
    EXPECT_FALSE(stamped->LoadFailed) << stamped->RespuestaError;
}

TEST_F(Loader32SalesTest, TheLineComplementIsOnlyForItsCustomer) {
    // Both are loaded in one call, the one with a complement first, so that anything carried over
    // from one document to the next would show up in the second.
    auto docs = Load(5, Id("stamped") + "," + Id("withholdings"));
    auto withDefinition = docs->Item(Variant("ID" + Id("stamped")));
    auto without = docs->Item(Variant("ID" + Id("withholdings")));
    ASSERT_TRUE(withDefinition && without);
    EXPECT_NE(Line(*withDefinition, 1)->ComplementoConcepto, "");
    for (const auto& l : *without->DocumentItems()) EXPECT_EQ(l->ComplementoConcepto, "");
}

TEST_F(Loader32SalesTest, TotalsAreFixedTexts) {
    // A global discount of 10%, so that gross and net subtotal differ.
    Sql("UPDATE docDocument SET DiscountGlobalPerc = 0.1 WHERE DocumentID = " + Id("A-1001"));
    auto d = Sales("A-1001");
    ASSERT_TRUE(d);
    const double sub = CDbl(Variant(d->TotalesSubTotalBruto)), off = CDbl(Variant(d->TotalesDescuentoMonto));
    // Without a real discount the next comparison would hold even if nothing were subtracted.
    EXPECT_GT(off, 0);
    // The gross subtotal less the discount must give the net one as text. For example, 1000.00
    // less 100.00 must read "900.00".
    EXPECT_EQ(d->TotalesSubTotal, Format(sub - off, "0.00"));
    // The length from the point to the end must be 3, the point and two decimals: "900.00" has 6
    // characters and its point at index 3.
    for (const std::string& text : {d->TotalesSubTotalBruto, d->TotalesSubTotal, d->TotalesDescuentoMonto, d->TotalesTotal})
        EXPECT_EQ(text.size() - text.find('.'), 3u) << text;
    EXPECT_TRUE(Amounts32AreConsistent(d->XML));
}

// ---- Faults the loader no longer has ---------------------------------------------

TEST_F(Loader32SalesTest, AListThatIsNoIdListNeverReachesTheDatabase) {
    // The text would close a bracket and add a DELETE if it were pasted into a query. It is
    // refused as a whole, with one message and no documents.
    auto docs = Load(5, "1) OR 1=1; DELETE FROM docDocument WHERE (1");
    EXPECT_EQ(docs->Count(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes().front().rfind("Carga de documentos: La lista de documentos no es válida", 0), 0u) << Boxes().front();
    // Rows are still there, so the DELETE in the list did not run.
    EXPECT_GT(CLng(engine->DataLayer()->ExecuteScalar("SELECT Count(*) FROM docDocument")), 0);

    // An empty list, or one of blanks, loads nothing and asks nothing.
    for (const char* empty : {"", "   "}) {
        // Forgets the boxes of the load before, so the check below sees this load's alone.
        ui->ClearCalls();
        EXPECT_EQ(Load(5, empty)->Count(), 0);
        EXPECT_TRUE(Boxes().empty());
    }
    // A trailing comma is dropped; ids the host lacks are named after the others load.
    ui->ClearCalls();
    // The list is a variable because Load rewrites its argument: the blanks at both ends and the
    // trailing comma are gone afterwards, but the unknown id stays in it.
    std::string list = " " + Id("A-1001") + ",999999, ";
    clsDocuments docs2;
    int16_t type = 5;
    docs2.Load(type, list);
    EXPECT_EQ(list, Id("A-1001") + ",999999");
    EXPECT_EQ(docs2.Count(), 1);
    // Compares the whole list, so a second box or a different order would fail too.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Carga de documentos: No existe el documento 999999"}));
}

TEST_F(Loader32SalesTest, OtherDocumentsCustomsRowsSurvive) {
    // A customs detail without its import on another document's line, and one on this document's.
    const std::string otherLine =
        Str(engine->DataLayer()->ExecuteScalar("SELECT MIN(DocumentItemID) FROM docDocumentItem WHERE DocumentID = " + Id("multi")));
    const std::string ownLine =
        Str(engine->DataLayer()->ExecuteScalar("SELECT MIN(DocumentItemID) FROM docDocumentItem WHERE DocumentID = " + Id("A-1001")));
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (0, " + otherLine +
        ", 1), (0, " + ownLine + ", 1)");
    // Loading is not a pure read: it also clears customs details that have no import. The two rows
    // inserted above differ in whose line they belong to.
    auto d = Sales("A-1001");
    ASSERT_TRUE(d);
    auto count = [&](const std::string& line) {
        return CLng(engine->DataLayer()->ExecuteScalar(
            "SELECT Count(*) FROM docProductImportDocumentDetail WHERE ProductImportID = 0 AND DocumentItemID = " + line));
    };
    // The cleanup reaches the lines of the document being loaded and leaves the other document's
    // row in place.
    EXPECT_EQ(count(ownLine), 0);
    EXPECT_EQ(count(otherLine), 1);
}

TEST_F(Loader32SalesTest, ARepeatedCustomsNumberLoads) {
    // The highest line id is the line with two customs entries, the one that loads as positions 4
    // and 5.
    const std::string line = Str(engine->DataLayer()->ExecuteScalar(
        "SELECT MAX(DocumentItemID) FROM docDocumentItem WHERE DocumentID = " + Id("thirdparty")));
    // Both entries now point to import 1, so the customs number alone no longer tells the two
    // lines apart.
    Sql("UPDATE docProductImportDocumentDetail SET ProductImportID = 1 WHERE DocumentItemID = " + line);
    auto d = Sales("thirdparty");
    ASSERT_TRUE(d);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_FALSE(d->LoadFailed);
    ASSERT_EQ(d->DocumentItems()->Count(), 5);
    // The keys must still differ, or the second line could not be told from the first in the
    // collection.
    EXPECT_NE(Line(*d, 4)->Key, Line(*d, 5)->Key);
    EXPECT_EQ(Line(*d, 5)->ConceptoNumeroDePedimento, "IMP-2024-001");
    EXPECT_TRUE(IsValidCfdi32(d->XML));
}

TEST_F(Loader32SalesTest, AFailedLoadLeavesAMarkedDocumentAndGoesOn) {
    // A line whose product the host does not have: its IEPS flag cannot be read.
    Sql("UPDATE docDocumentItem SET ProductID = 9999 WHERE DocumentID = " + Id("A-1002"));
    // Starts from status 2, so the -1 expected later must have been set by the failed load.
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 2 WHERE DocumentID = " + Id("A-1002"));
    // The bad document stands in the middle, so the third one shows that loading went on after the
    // failure.
    auto docs = Load(5, Id("A-1001") + "," + Id("A-1002") + "," + Id("A-1003"));
    ASSERT_EQ(docs->Count(), 3);  // one bad document stops only itself
    EXPECT_FALSE(docs->Item(Variant("ID" + Id("A-1003")))->LoadFailed);
    auto good = docs->Item(Variant(int32_t{1}));
    auto failed = docs->Item(Variant("ID" + Id("A-1002")));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(good->LoadFailed);
    EXPECT_TRUE(failed->LoadFailed);
    // A document that is not stamped gets status -1 on failure, and the reason goes into its error
    // text, which the box repeats after a fixed prefix.
    EXPECT_EQ(failed->CFDStatusID, -1);
    EXPECT_NE(failed->RespuestaError, "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes().front(), "Carga de documentos: " + failed->RespuestaError);

    // A stamped document keeps its status; only its message tells.
    TearDown();
    // A fresh fixture, so the changes made for the first half don't reach the stamped case.
    SetUp();
    Sql("UPDATE docDocumentItem SET ProductID = 9999 WHERE DocumentID = " + Id("stamped"));
    auto stamped = Load(5, Id("stamped"))->Item(Variant("ID" + Id("stamped")));
    ASSERT_TRUE(stamped);
    EXPECT_TRUE(stamped->LoadFailed);
    // Same fault as above, but status 3 is kept instead of -1: overwriting it would lose the fact
    // that the document is stamped.
    EXPECT_EQ(stamped->CFDStatusID, 3);
}

TEST_F(Loader32SalesTest, AnUnreadableDateIsToldThenEndsTheLoad) {
    Sql("UPDATE docDocument SET DateDocument = '' WHERE DocumentID = " + Id("A-1001"));
    auto d = Load(5, Id("A-1001"))->Item(Variant("ID" + Id("A-1001")));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->LoadFailed);
    const auto boxes = Boxes();
    // An ASSERT, because the lines below index both boxes. The unreadable date is reported first
    // with its own title, then the load's general message follows.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Error de formato de fecha: No se pudo leer la fecha del documento: ''");
    EXPECT_EQ(boxes[1].rfind("Carga de documentos: ", 0), 0u);
}

TEST_F(Loader32SalesTest, ASecondLoadOfTheSameIdsStopsAtTheFirst) {
    clsDocuments docs;
    int16_t type = 5;
    std::string list = Id("A-1001") + "," + Id("A-1002");
    docs.Load(type, list);
    ASSERT_EQ(docs.Count(), 2);
    // The collection is not emptied between loads, so the same ids meet documents it already
    // holds.
    docs.Load(type, list);
    EXPECT_EQ(docs.Count(), 2);
    // One box for two repeated ids: the load gives up at the first and doesn't try the second.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes().front().rfind("Carga de documentos: ", 0), 0u);
    EXPECT_FALSE(docs.Item(Variant(int32_t{1}))->LoadFailed);  // a document of the first load is not marked
}

} // namespace
} // namespace fiscora::test
