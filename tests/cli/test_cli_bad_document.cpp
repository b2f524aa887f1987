// One document of a batch whose data cannot be written as XML, on each
// version's road: it is refused with its field and the character named, and
// the others of the batch go on.
#include "tests/cli/CliFixture.h"

#include "platform/runtime/Files.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

struct BadSeries {
    const char* version;
    const char* stamp;
    const char* field;  // as the version's writer names it
    const char* sql;    // the series as SQLite writes it
    const char* character;
};

std::ostream& operator<<(std::ostream& out, const BadSeries& c) { return out << c.version << " " << c.character; }

class BadDocument : public CliCommand, public ::testing::WithParamInterface<BadSeries> {};

// Three invoices, the first with a series XML cannot carry (a NUL, a byte that
// is no UTF-8): the two others are stamped, the first is refused naming the
// series and the character, and the counts say so.
TEST_P(BadDocument, StopsOnlyItself) {
    const BadSeries& c = GetParam();
    const int32_t bad = Id("A", "1001"), second = Id("A", "1002"), third = Id("B", "2001");
    const std::string ids = std::to_string(bad) + "," + std::to_string(second) + "," + std::to_string(third);
    engine->SaveDefaultValue("CFDIAnexo20", Variant(c.version));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant(c.version));
    Sql(std::string("UPDATE docDocument SET FolioPrefix = ") + c.sql + " WHERE DocumentID = " + std::to_string(bad));
    EXPECT_EQ(Fiscora(std::string(c.stamp) + " --ids " + ids + Service() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("2 timbrados, 1 no timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("El campo ") + c.field + " tiene un car\xC3\xA1" "cter que no puede ir en el XML (" +
                          c.character + ")"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("no procesado"), std::string::npos) << output;
    EXPECT_EQ(Cfd(bad, "CFDIFolioFiscal"), "");
    for (int32_t id : {second, third}) EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << id;
}

INSTANTIATE_TEST_SUITE_P(
    EachRoad, BadDocument,
    ::testing::Values(BadSeries{"4.0", "stamp", "Serie de cfdi:Comprobante", "'A' || char(0)", "U+0000"},
                      BadSeries{"4.0", "stamp", "Serie de cfdi:Comprobante", "'A' || CAST(x'FF' AS TEXT)", "byte 0xFF"},
                      BadSeries{"3.3", "stamp", "Serie de cfdi:Comprobante", "'A' || char(0)", "U+0000"},
                      BadSeries{"3.2", "stamp --cfdi 3.2", "serie", "'A' || CAST(x'FF' AS TEXT)", "byte 0xFF"},
                      BadSeries{"3.2", "stamp --cfdi 3.2", "serie", "'A' || char(1)", "U+0001"}));

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

class RefusedBeforeSent : public CliCommand {
protected:
    // Stamps invoice `id` on `version`'s road once `sql` changed its data:
    // nothing reaches the service, and the run says why, naming `says`.
    void ExpectRefused(const char* version, const std::string& stamp, int32_t id, const std::string& sql,
                       const std::string& says) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
        Sql("CREATE TABLE IF NOT EXISTS documentBefore AS SELECT * FROM docDocument WHERE DocumentID = " +
            std::to_string(id));
        Sql("CREATE TABLE IF NOT EXISTS linesBefore AS SELECT * FROM docDocumentItem WHERE DocumentID = " +
            std::to_string(id));
        Sql(sql);
        const long sent = sim->Sim().Counters()["requests.TIMBRAR"];
        EXPECT_EQ(Fiscora(stamp + " --ids " + std::to_string(id) + Service() + " --out " + out.string()), 1) << output;
        EXPECT_NE(output.find("0 timbrados, 1 no timbrado"), std::string::npos) << output;
        EXPECT_NE(output.find(says), std::string::npos) << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], sent) << output;
        // The row holds the failure's status and words, and nothing that
        // claims a CFDI that was not made.
        if (refusedAtTheSeal_) {
            EXPECT_EQ(Cfd(id, "CFDStatusID"), "-1");
            EXPECT_NE(Cfd(id, "CFDStatusError").find(says), std::string::npos) << Cfd(id, "CFDStatusError");
        }
        for (const char* column : {"CFDIFolioFiscal", "CFDFileXML", "Anexo20Ver", "CFDSello", "CFDCadenaOriginal"})
            EXPECT_EQ(Cfd(id, column), "") << column;
        // The document as it was, for the next case.
        Sql("DELETE FROM docDocument WHERE DocumentID = " + std::to_string(id));
        Sql("INSERT INTO docDocument SELECT * FROM documentBefore");
        Sql("DELETE FROM docDocumentItem WHERE DocumentID = " + std::to_string(id));
        Sql("INSERT INTO docDocumentItem SELECT * FROM linesBefore");
    }
    struct Case {
        const char* version;
        std::string stamp;
        std::string sql;
        std::string says;
    };
    // The refusals come from the seal's schema check (a row is written).
    bool refusedAtTheSeal_ = false;
    void ExpectEachRefused(const std::vector<Case>& cases, int32_t id) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.version) + ": " + c.sql);
            ExpectRefused(c.version, c.stamp, id, c.sql, c.says);
        }
    }
};

// A document the authority's schema refuses (a series of 26 characters, a
// date of issue in the year 9999) is refused before it is sent, on every
// version's road, naming the attribute and what to fix in Spanish.
TEST_F(RefusedBeforeSent, WhatTheAuthoritysSchemaRefuses) {
    const int32_t id = Id("A", "1002");
    const std::string where = " WHERE DocumentID = " + std::to_string(id);
    const std::string longSeries = "UPDATE docDocument SET FolioPrefix = 'AAAAAAAAAAAAAAAAAAAAAAAAAA'" + where;
    refusedAtTheSeal_ = true;
    ExpectEachRefused({
        {"4.0", "stamp", longSeries,
         "esquema del SAT: el atributo Serie de cfdi:Comprobante tiene 26 caracteres y el esquema admite a lo m\xC3\xA1s 25"},
        {"3.3", "stamp", longSeries,
         "esquema del SAT: el atributo Serie de cfdi:Comprobante tiene 26 caracteres y el esquema admite a lo m\xC3\xA1s 25"},
        {"3.2", "stamp --cfdi 3.2", longSeries, "esquema del SAT: el atributo serie de cfdi:Comprobante tiene 26 caracteres"},
        {"4.0", "stamp", "UPDATE docDocument SET DateDocument = '9999-05-03 12:40:00'" + where,
         "' del atributo Fecha de cfdi:Comprobante no tiene la forma que pide el esquema"},
    }, id);
    // A payment receipt refused before its seal (here the document it pays
    // is not stamped): its row holds the refusal alone too.
    const int32_t payment = CLng(engine->DataLayer()->ExecuteScalar(
        "SELECT MIN(o.FinancialOperationID) FROM docFinancialOperation o WHERE NOT EXISTS (SELECT 1 FROM docDocumentCFD "
        "c WHERE c.FinancialOperationID = o.FinancialOperationID AND c.CFDStatusID = 3)"));
    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant("4.0"));
    const long sent = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora("stamp --type 31 --ids " + std::to_string(payment) + Service() + " --out " + out.string()), 1)
        << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], sent) << output;
    const auto receipt = [&](const char* column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "FinancialOperationID=" + std::to_string(payment)));
    };
    EXPECT_EQ(receipt("CFDStatusID"), "-1") << output;
    EXPECT_NE(receipt("CFDStatusError"), "") << output;
    for (const char* column : {"CFDIFolioFiscal", "CFDFileXML", "Anexo20Ver", "CFDSello", "CFDCadenaOriginal"})
        EXPECT_EQ(receipt(column), "") << column;
}

// An amount the host keeps as an infinity is refused naming its column and
// value, on the document and on a line, before anything is sent.
TEST_F(RefusedBeforeSent, AnAmountThatIsNoNumber) {
    const int32_t id = Id("A", "1002");
    const std::string where = " WHERE DocumentID = " + std::to_string(id);
    ExpectEachRefused({
        {"4.0", "stamp", "UPDATE docDocument SET Rate = 9e999" + where, "El campo Rate del documento no es un importe (Infinity)"},
        {"4.0", "stamp", "UPDATE docDocumentItem SET UnitPrice = -9e999" + where,
         "El campo UnitPrice de la l\xC3\xADnea '"},
        {"3.3", "stamp", "UPDATE docDocumentItem SET DiscountPerc = 9e999" + where, "El campo DiscountPerc de la l\xC3\xADnea '"},
        {"3.2", "stamp --cfdi 3.2", "UPDATE docDocument SET Rate = 9e999" + where,
         "El campo Rate del documento no es un importe (Infinity)"},
        {"3.2", "stamp --cfdi 3.2", "UPDATE docDocumentItem SET UnitPrice = 9e999" + where,
         "' no es un importe (Infinity)"},
    }, id);
}

// Each loader refuses a row it cannot read, naming the field and its record,
// before anything is sent: an amount the host keeps as an infinity on a
// payment, on a document a payment pays or on a payroll line, and a
// receiver the host no longer holds on a document still to be stamped. No
// line says only that a number overflowed.
TEST_F(RefusedBeforeSent, EachLoaderNamesTheFieldOfItsRecord) {
    const int32_t payment = CLng(engine->DataLayer()->ExecuteScalar(
        "SELECT MIN(o.FinancialOperationID) FROM docFinancialOperation o WHERE NOT EXISTS (SELECT 1 FROM docDocumentCFD "
        "c WHERE c.FinancialOperationID = o.FinancialOperationID AND c.CFDStatusID = 3)"));
    const std::string op = std::to_string(payment), invoice = std::to_string(Id("A", "1002")),
                      receipt = std::to_string(payroll.at("N-1"));
    const std::string operation = " WHERE FinancialOperationID = " + op;
    Sql("CREATE TABLE operationBefore AS SELECT * FROM docFinancialOperation" + operation);
    Sql("CREATE TABLE paymentsBefore AS SELECT * FROM docDocumentPayment" + operation);
    Sql("CREATE TABLE payrollBefore AS SELECT * FROM docPayrollItem WHERE DocumentID = " + receipt);
    Sql("CREATE TABLE invoiceBefore AS SELECT * FROM docDocument WHERE DocumentID = " + invoice);
    Sql("CREATE TABLE invoiceLinesBefore AS SELECT * FROM docDocumentItem WHERE DocumentID = " + invoice);
    const std::string putBack =
        "DELETE FROM docFinancialOperation" + operation + "; INSERT INTO docFinancialOperation SELECT * FROM "
        "operationBefore; DELETE FROM docDocumentPayment" + operation + "; INSERT INTO docDocumentPayment SELECT * "
        "FROM paymentsBefore; DELETE FROM docPayrollItem WHERE DocumentID = " + receipt + "; INSERT INTO "
        "docPayrollItem SELECT * FROM payrollBefore; DELETE FROM docDocument WHERE DocumentID = " + invoice +
        "; INSERT INTO docDocument SELECT * FROM invoiceBefore; DELETE FROM docDocumentItem WHERE DocumentID = " +
        invoice + "; INSERT INTO docDocumentItem SELECT * FROM invoiceLinesBefore";
    struct Case {
        const char* version;
        std::string stamp, sql, says;
    };
    const Case cases[] = {
        {"4.0", "stamp --type 31 --ids " + op, "UPDATE docFinancialOperation SET Amount = 9e999" + operation,
         "El campo Amount del cobro no es un importe (Infinity)"},
        {"3.3", "stamp --type 31 --ids " + op, "UPDATE docFinancialOperation SET Amount = -9e999" + operation,
         "El campo Amount del cobro no es un importe (-Infinity)"},
        {"4.0", "stamp --type 31 --ids " + op, "UPDATE docDocumentPayment SET Amount = 9e999" + operation,
         "El campo Amount del pago al documento "},
        {"4.0", "stamp --cfdi 3.2 --type 11 --ids " + receipt,
         "UPDATE docPayrollItem SET Taxed = 9e999 WHERE Kind = 'P' AND DocumentID = " + receipt,
         "El campo Gravado de la percepci\xC3\xB3n '"},
        {"4.0", "stamp --ids " + invoice, "UPDATE docDocument SET BusinessEntityID = 987654 WHERE DocumentID = " + invoice,
         "El campo BusinessEntityID del documento nombra al receptor 987654, que no existe en el anfitri\xC3\xB3n"},
        {"3.3", "stamp --ids " + invoice, "UPDATE docDocument SET BusinessEntityID = 987654 WHERE DocumentID = " + invoice,
         "El campo BusinessEntityID del documento nombra al receptor 987654, que no existe en el anfitri\xC3\xB3n"},
        {"4.0", "stamp --cfdi 3.2 --ids " + invoice,
         "UPDATE docDocument SET BusinessEntityID = 987654 WHERE DocumentID = " + invoice,
         "El campo BusinessEntityID del documento nombra al receptor 987654, que no existe en el anfitri\xC3\xB3n"},
        {"4.0", "stamp --type 31 --ids " + op, "UPDATE docFinancialOperation SET BusinessEntityID = 987654" + operation,
         "El campo BusinessEntityID del cobro nombra al receptor 987654, que no existe en el anfitri\xC3\xB3n"},
        // A tax type the catalogue does not hold, in the calculator's own words.
        {"4.0", "stamp --ids " + invoice, "UPDATE docDocumentItem SET TaxTypeID = 9999 WHERE DocumentID = " + invoice,
         "El tipo de impuesto 9999 no tiene impuestos en el cat\xC3\xA1logo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.stamp + ": " + c.sql);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(c.version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(c.version));
        Sql(c.sql);
        const long sent = sim->Sim().Counters()["requests.TIMBRAR"];
        EXPECT_EQ(Fiscora(c.stamp + Service() + " --out " + out.string()), 1) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find("Desbordamiento"), std::string::npos) << output;
        EXPECT_EQ(output.find("Overflow"), std::string::npos) << output;
        EXPECT_EQ(output.find("The tax type"), std::string::npos) << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], sent) << output;
        for (const std::string& statement : Split(putBack, "; ")) Sql(statement);
    }
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

class ComplementSchemas : public CliCommand {
protected:
    // An outside check of a written CFDI (xmllint, no network): against the
    // schemas its own xsi:schemaLocation attributes name, read from the
    // local copy of the authority's files, as a validator that follows the
    // document's locations does. "" when it passes; else xmllint's words.
    std::string OutsideSchemaCheck(const fs::path& cfdi) {
        const std::string xml = ReadFileBytes(cfdi.string());
        std::string imports;
        for (std::size_t at = xml.find("schemaLocation=\""); at != std::string::npos;
             at = xml.find("schemaLocation=\"", at + 1)) {
            const std::size_t from = at + 16, to = xml.find('"', from);
            std::vector<std::string> words;
            for (const std::string& word : Split(xml.substr(from, to - from), " "))
                if (!word.empty()) words.push_back(word);
            for (std::size_t i = 0; i + 1 < words.size(); i += 2)
                imports += "<xs:import namespace=\"" + words[i] + "\" schemaLocation=\"" + words[i + 1] + "\"/>";
        }
        const fs::path folder = temp->path() / "outside-check";
        fs::create_directories(folder);
        WriteFileBytes(folder / "all.xsd",
                       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">" + imports + "</xs:schema>");
        const std::string mirror = "file://" + (ResourcesDir() / "sat" / "www.sat.gob.mx").string() + "/";
        WriteFileBytes(folder / "catalog.xml",
                       "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">"
                       "<rewriteSystem systemIdStartString=\"http://www.sat.gob.mx/\" rewritePrefix=\"" + mirror + "\"/>"
                       "<rewriteURI uriStartString=\"http://www.sat.gob.mx/\" rewritePrefix=\"" + mirror + "\"/>"
                       "</catalog>");
        const ShellRun run = RunShell("XML_CATALOG_FILES='" + (folder / "catalog.xml").string() +
                                      "' xmllint --nonet --noout --schema '" + (folder / "all.xsd").string() + "' '" +
                                      cfdi.string() + "' 2>&1");
        return run.exitCode == 0 ? std::string() : "exit " + std::to_string(run.exitCode) + ": " + run.output;
    }
};

// A complement whose host definition names no schema location (INE 1.1) is
// judged by its namespace against the local schemas, on the 4.0 and the 3.3
// road, and stamped; its CFDI is written with the location it was judged by,
// so an outside validator that follows the document's locations passes it.
// One whose namespace no local schema declares is not refused here but goes
// to the service, which judges it: its line says it was not checked here.
TEST_F(ComplementSchemas, JudgedByNamespaceOrLeftToTheService) {
    const int32_t v40 = Id("A", "1002"), v33 = Id("A", "1001"), other = Id("B", "2001");
    Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, XML) VALUES "
        "(77, 'INE 1.1', 2, 1, '<ine:INE xmlns:ine=\"http://www.sat.gob.mx/ine\" Version=\"1.1\" "
        "TipoProceso=\"Ordinario\" TipoComite=\"Ejecutivo Nacional\"/>'), "
        "(78, 'Otro', 2, 1, '<otro:Otro xmlns:otro=\"http://www.example.com/otro\" Version=\"1.0\"/>')");
    const auto customerOf = [&](int32_t id) {
        return Str(engine->DLookup("BusinessEntityID", "docDocument", "DocumentID=" + std::to_string(id)));
    };
    for (const auto& [version, id] : {std::pair<const char*, int32_t>{"4.0", v40}, {"3.3", v33}}) {
        SCOPED_TRACE(version);
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = 77 WHERE BusinessEntityID = " + customerOf(id));
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
        EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
        EXPECT_NE(output.find("1 timbrado, 0 no timbrados"), std::string::npos) << output;
        ASSERT_EQ(Cfd(id, "CFDStatusID"), "3") << output;
        const fs::path cfdi = Cfd(id, "CFDFileXML");
        EXPECT_NE(ReadFileBytes(cfdi.string()).find("http://www.sat.gob.mx/ine "
                                                    "http://www.sat.gob.mx/sitio_internet/cfd/ine/ine11.xsd"),
                  std::string::npos)
            << ReadFileBytes(cfdi.string()).substr(0, 600);
        EXPECT_EQ(OutsideSchemaCheck(cfdi), "");
    }
    Sql("UPDATE orgCustomer SET AddendaDefinicionID = 78 WHERE BusinessEntityID = " + customerOf(other));
    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant("4.0"));
    const long sent = sim->Sim().Counters()["requests.TIMBRAR"];
    Fiscora("stamp --ids " + std::to_string(other) + Service() + " --out " + out.string());
    EXPECT_GT(sim->Sim().Counters()["requests.TIMBRAR"], sent) << output;
    EXPECT_EQ(output.find("no cumple con el esquema del SAT"), std::string::npos) << output;
    // The service refuses it (its strict wildcard): the line says it was not checked here.
    EXPECT_NE(Cfd(other, "CFDStatusID"), "3") << output;
    EXPECT_NE(output.find("el complemento otro:Otro (http://www.example.com/otro) no se revis\xC3\xB3 aqu\xC3\xAD"),
              std::string::npos)
        << output;
}

} // namespace
} // namespace fiscora::test
