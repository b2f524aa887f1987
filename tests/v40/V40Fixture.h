/*
 * Builds filled 4.0 documents in memory and gives tests a small host to write them against. A
 * document starts in NewInvoice or HostInvoice, gets lines from AddItem or AddTaxedItem, which
 * also keeps the document's totals, and once written is checked by IsSchemaValid and left on disk
 * by SaveCase. V40HostTest opens an in-memory database, publishes its engine and a scripted user
 * interface in the thread's settings, and registers a scripted transport class; its TearDown takes
 * these back. Complements are plain texts that CustomerComplement stores as the customer's
 * definition.
 */
#pragma once
// Shared test fixture of the 4.0 document writers: filled documents with
// lines and taxes, the authority's schemas, and the output folder where
// every generated document is left as <case>.xml.
#include "cfdi_v40/clsDocument40.h"
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "platform/db/SqliteConnection.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ScriptedDispatch.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/support/AuthoritySchemas.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

// A schema of the local mirror, relative to sitio_internet/cfd/.
inline std::string SatSchema(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}
// Each of these gives a single schema. A document with a complement needs the base schema and the
// complement's own, joined with "|" before they go to IsSchemaValid.
inline std::string Cfdi40Schemas() { return SatSchema("4/cfdv40.xsd"); }
inline std::string Cfdi33Schemas() { return SatSchema("3/cfdv33.xsd"); }
inline std::string CartaPorte31Schema() { return SatSchema("CartaPorte/CartaPorte31.xsd"); }
inline std::string ComercioExterior20Schema() { return SatSchema("ComercioExterior20/ComercioExterior20.xsd"); }
inline std::string ImpLocalSchema() { return SatSchema("implocal/implocal.xsd"); }

// Nothing is computed from these values: base, rate and amount are stored as given, so the caller
// has to make them agree.
struct TaxSpec {
    std::string impuesto;    // "001", "002", "003"
    std::string tipoFactor;  // "Tasa", "Cuota", "Exento"
    double rate = 0.0;       // fraction
    double base = 0.0;
    double amount = 0.0;
};

// Serves a line's taxes and the document's alike. The key is the same text at every call, so
// callers use the returned entry or its position to get back to it.
inline std::shared_ptr<DocTax> AddTax(DocTaxes& taxes, const TaxSpec& s) {
    auto t = taxes.Add(std::string("IDNew"));
    t->SetImpuesto(s.impuesto);
    t->SetTipoFactor(s.tipoFactor);
    t->SetTasaOCuota(s.rate);
    t->SetBase(s.base);
    t->SetImporte(s.amount);
    return t;
}

// A local tax line as the host calculation files it: kind 1, no federal code,
// its amount both as the entry's amount and as its local amount.
inline std::shared_ptr<DocTax> AddLocalTax(DocTaxes& taxes, const std::string& name, double rate, double amount) {
    // The rate is a fraction here too: 0.03 with an amount of 30 is expected as "3.00" and "30.00"
    // in the sealed chain. The base is zero.
    auto t = taxes.Add(std::string("IDNew"));
    t->SetTaxName(name);
    t->SetLocalTax(1);
    t->SetLocalRate(rate);
    t->SetLocalAmount(amount);
    t->SetImporte(amount);
    t->SetBase(0);
    return t;
}

// The defaults make one piece at 100. Importe is not derived from quantity and price, so a test
// that changes one must change the others: 2 at 50.25 needs 100.5.
struct ItemSpec {
    std::string clave = "01010101";
    std::string noIdentificacion = "P-001";
    std::string cantidad = "1";
    std::string claveUnidad = "H87";
    std::string unidad = "Pieza";
    std::string descripcion = "Producto";
    double valorUnitario = 100.0;
    double importe = 100.0;
    double descuento = 0.0;
    // Suits a line with taxes; the transfer line of the sealing tests, which has none, sets "01".
    std::string objetoImp = "02";
};

// Adds the line alone, under the keys "ID1", "ID2" and so on. It touches neither taxes nor totals,
// which suits documents worth zero; AddTaxedItem builds on it for the rest.
inline std::shared_ptr<clsDocumentItem40> AddItem(clsDocument40& doc, const ItemSpec& s) {
    auto items = doc.DocumentItems();
    auto it = items->Add("ID" + std::to_string(items->Count() + 1));
    it->Concepto_ClaveProdServ = s.clave;
    it->Concepto_NoIdentificacion = s.noIdentificacion;
    it->Concepto_Cantidad = s.cantidad;
    it->Concepto_ClaveUnidad = s.claveUnidad;
    it->Concepto_Unidad = s.unidad;
    it->Concepto_Description = s.descripcion;
    it->Concepto_ValorUnitario = s.valorUnitario;
    it->Concepto_Importe = s.importe;
    it->Concepto_DescuentoMonto = s.descuento;
    it->Concepto_ObjetoImpuesto = s.objetoImp;
    return it;
}

// A line of `importe` with IVA 16 % transferred, added to the document's
// totals and document-level IVA entry.
inline std::shared_ptr<clsDocumentItem40> AddTaxedItem(clsDocument40& doc, ItemSpec s) {
    // Each call adds to what earlier ones left. Lines of 100 and 100.5 bring IVA of 16 and 16.08,
    // so the document ends with a base of 200.5, IVA of 32.08 and a total of 232.58. No discount
    // is taken off, so the helper suits lines without one.
    auto it = AddItem(doc, s);
    const double iva = s.importe * 0.16;
    AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, s.importe, iva});
    auto docTras = doc.ImpuestosTrasladados();
    // The first line creates the document's IVA entry with zeros and later lines add to it through
    // position 1. IVA must therefore be the first document-level tax: a local tax added earlier
    // would take that position and receive the sums.
    if (docTras->Count() == 0) AddTax(*docTras, {"002", "Tasa", 0.16, 0.0, 0.0});
    auto entry = docTras->Item(Variant(int32_t{1}));
    entry->SetBase(entry->Base() + s.importe);
    entry->SetImporte(entry->Importe() + iva);
    doc.SubTotal += s.importe;
    doc.Total += s.importe + iva;
    return it;
}

// An invoice of the public test issuer with header and parties filled and no lines.
inline std::shared_ptr<clsDocument40> NewInvoice() {
    // SubTotal and Total are not set here; AddTaxedItem adds to them line by line.
    auto d = std::make_shared<clsDocument40>();
    d->DocumentType = 5;
    d->DocumentID = 1001;
    d->TipoDeComprobante = "I";
    d->Serie = "A";
    d->Folio = "1001";
    d->Fecha = "2025-02-19T08:32:29";
    d->FormaPago = "01";
    // The number of the public test certificate. The sealing tests compare it with the serial in
    // the certificate embedded in the text.
    d->NoCertificado = "30001000000500003416";
    d->Moneda = "MXN";
    d->TipoCambio = 1.0;
    d->MetodoPago = "PUE";
    d->LugarExpedicion = "86000";
    d->CFDIExportacion = "01";
    d->NumDecimalesPUnitario = 2;
    d->NumDecimalesMoneda = 2;
    d->NumDecimalesConceptos = 2;
    d->Emisor_RFC = "EKU9003173C9";
    d->Emisor_Nombre = "ESCUELA KEMPER URGATE";
    d->Emisor_RegimenFiscal = "601";
    d->Receptor_RFC = "MCI7306249Y1";
    d->Receptor_Nombre = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    d->DomicilioFiscalReceptor = "54800";
    d->RegimenFiscalReceptor = "603";
    d->Receptor_UsoCFDI = "G03";
    return d;
}

// Leaves the document under build/test-output/cfdi40/<name>.xml; a payment
// receipt left there is one the authority's schemas accept.
inline void SaveCase(const std::string& name, const std::string& xml) {
    // The colon matches whatever prefix the payments complement uses, and the trailing space
    // limits the match to a start tag with attributes. An EXPECT lets the file be written even
    // when the check fails, so it can be inspected.
    if (xml.find(":Pagos ") != std::string::npos) {
        EXPECT_TRUE(IsValidForTheAuthority(xml)) << name;
    }
    WriteFileBytes(OutputDir("cfdi40") / (name + ".xml"), xml);
}

// Validation against a "|"-joined list of schemas, as a gtest assertion.
inline ::testing::AssertionResult IsSchemaValid(const std::string& xml, const std::string& schemas) {
    // Writers return an empty text when they fail, so that case is told apart from a document that
    // breaks a schema.
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

// Counts occurrences that do not overlap: each search starts after the previous hit, so "aa" is
// found twice in "aaaa". `what` must not be empty, since the search would then stay in one place.
inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Namespace declarations and schema locations the loaders put on a document
// that carries these complements.
inline const char* kCartaPorte31Xmlns = "xmlns:cartaporte31=\"http://www.sat.gob.mx/CartaPorte31\"";
// A namespace and its schema's location separated by a space, which is how xsi:schemaLocation
// pairs them. This is only the value, while the xmlns constants are whole attributes.
inline const char* kCartaPorte31Xsi =
    "http://www.sat.gob.mx/CartaPorte31 http://www.sat.gob.mx/sitio_internet/cfd/CartaPorte/CartaPorte31.xsd";
inline const char* kCce20Xmlns = "xmlns:cce20=\"http://www.sat.gob.mx/ComercioExterior20\"";
inline const char* kCce20Xsi =
    "http://www.sat.gob.mx/ComercioExterior20 "
    "http://www.sat.gob.mx/sitio_internet/cfd/ComercioExterior20/ComercioExterior20.xsd";

// A Carta Porte 3.1 complement of a road transfer; `idCcp` is written as
// given (empty asks for a new identifier) and one goods line carries an
// identification guide.
inline std::string CartaPorte31Text(const std::string& idCcp = "") {
    // The figures depend on each other: the gross weight of 20.000 is the two lines of 10, the
    // count of 2 is the number of lines, and the total distance of 100 is that of the destination.
    // The permit number is also what the sealing tests look for in the chain.
    return "<cartaporte31:CartaPorte Version=\"3.1\" IdCCP=\"" + idCcp +
           "\" TranspInternac=\"No\" TotalDistRec=\"100\"><cartaporte31:Ubicaciones>"
           "<cartaporte31:Ubicacion TipoUbicacion=\"Origen\" IDUbicacion=\"OR000001\" "
           "RFCRemitenteDestinatario=\"EKU9003173C9\" FechaHoraSalidaLlegada=\"2025-02-19T08:00:00\">"
           "<cartaporte31:Domicilio Estado=\"SON\" Pais=\"MEX\" CodigoPostal=\"86000\"/></cartaporte31:Ubicacion>"
           "<cartaporte31:Ubicacion TipoUbicacion=\"Destino\" IDUbicacion=\"DE000002\" "
           "RFCRemitenteDestinatario=\"EKU9003173C9\" FechaHoraSalidaLlegada=\"2025-02-19T18:00:00\" "
           "DistanciaRecorrida=\"100\"><cartaporte31:Domicilio Estado=\"SON\" Pais=\"MEX\" "
           "CodigoPostal=\"86000\"/></cartaporte31:Ubicacion></cartaporte31:Ubicaciones>"
           "<cartaporte31:Mercancias PesoBrutoTotal=\"20.000\" UnidadPeso=\"KGM\" NumTotalMercancias=\"2\">"
           "<cartaporte31:Mercancia BienesTransp=\"24112700\" Descripcion=\"Cajas\" Cantidad=\"1\" "
           "ClaveUnidad=\"H87\" PesoEnKg=\"10\"><cartaporte31:GuiasIdentificacion "
           "NumeroGuiaIdentificacion=\"1234567890\" DescripGuiaIdentificacion=\"Guia de caja\" "
           "PesoGuiaIdentificacion=\"10\"/></cartaporte31:Mercancia>"
           "<cartaporte31:Mercancia BienesTransp=\"24112700\" Descripcion=\"Tarimas\" Cantidad=\"1\" "
           "ClaveUnidad=\"H87\" PesoEnKg=\"10\"><cartaporte31:GuiasIdentificacion "
           "NumeroGuiaIdentificacion=\"9876543210\" DescripGuiaIdentificacion=\"Guia de tarima\" "
           "PesoGuiaIdentificacion=\"10\"/></cartaporte31:Mercancia>"
           "<cartaporte31:Autotransporte PermSCT=\"TPAF01\" NumPermisoSCT=\"0X2XTXZ0X5X0X3X2X1X0\">"
           "<cartaporte31:IdentificacionVehicular ConfigVehicular=\"VL\" PesoBrutoVehicular=\"1\" "
           "PlacaVM=\"ABC1234\" AnioModeloVM=\"2020\"/><cartaporte31:Seguros AseguraRespCivil=\"ASEG\" "
           "PolizaRespCivil=\"123456\"/></cartaporte31:Autotransporte></cartaporte31:Mercancias>"
           "<cartaporte31:FiguraTransporte><cartaporte31:TiposFigura TipoFigura=\"01\" RFCFigura=\"EKU9003173C9\" "
           "NumLicencia=\"A1234567\" NombreFigura=\"Juan\"/></cartaporte31:FiguraTransporte>"
           "</cartaporte31:CartaPorte>";
}

// A Comercio Exterior 2.0 complement for the two lines of TwoTaxedLines-like
// invoices (P-001, P-002).
inline std::string ComercioExterior20Text() {
    // TotalUSD is the sum of the lines, 100.00 + 100.50 = 200.50, and their NoIdentificacion must
    // match the invoice's own. The text goes in as markup, so the ampersand in the street is
    // already escaped here.
    return "<cce20:ComercioExterior Version=\"2.0\" ClaveDePedimento=\"A1\" CertificadoOrigen=\"0\" "
           "Incoterm=\"FCA\" TipoCambioUSD=\"17.25\" TotalUSD=\"200.50\"><cce20:Emisor><cce20:Domicilio "
           "Calle=\"Av. Siempre Viva\" Estado=\"SON\" Pais=\"MEX\" CodigoPostal=\"86000\"/></cce20:Emisor>"
           "<cce20:Receptor NumRegIdTrib=\"123456789\"><cce20:Domicilio Calle=\"Main St &amp; 5th\" "
           "Estado=\"TX\" Pais=\"USA\" CodigoPostal=\"75001\"/></cce20:Receptor><cce20:Mercancias>"
           "<cce20:Mercancia NoIdentificacion=\"P-001\" ValorDolares=\"100.00\"/><cce20:Mercancia "
           "NoIdentificacion=\"P-002\" ValorDolares=\"100.50\"/></cce20:Mercancias></cce20:ComercioExterior>";
}

// The reference host over an in-memory database: issuing company 1 (of
// business-entity type 1), customer 10 with no complement definition, and
// the host document 100 of that customer in module 7. The host's transport
// library ("TransportV3.clsMain") answers the Carta Porte complement text.
class V40HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the engine opens over a connection that already has its tables, and
        // Sql works only once the engine exists.
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        options.ownedBusinessEntityId = 1;
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'v')));
        // The component finds its host through this thread setting, not through an argument.
        Settings().gQuindleLib = engine;
        // Message boxes are recorded instead of shown, and Messages reads them back.
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
        // Columns the writers and the template engine read beyond the base schema.
        if (!engine->FieldExistsInTable("BusinessEntityTypeID", "orgBusinessEntity"))
            Sql("ALTER TABLE orgBusinessEntity ADD COLUMN BusinessEntityTypeID INTEGER NOT NULL DEFAULT 0");
        // Like the changes around it, made only when the base schema lacks the column: adding a
        // column twice is an SQL error.
        if (!engine->FieldExistsInTable("DefaultAddendaID", "engDRLGridProperties"))
            Sql("ALTER TABLE engDRLGridProperties ADD COLUMN DefaultAddendaID INTEGER NOT NULL DEFAULT 0");
        if (!engine->TableExists("engAddendaFormatoValores"))
            Sql("CREATE TABLE engAddendaFormatoValores (FormatoPelmora TEXT COLLATE NOCASE, FormatoBA TEXT)");
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName, BusinessEntityTypeID) VALUES "
            "(1, 'Escuela Kemper Urgate', 1), (10, 'Transportes del Norte', 0)");
        Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName) VALUES "
            "(1, 'EKU9003173C9', 'ESCUELA KEMPER URGATE'), (10, 'MCI7306249Y1', 'TRANSPORTES DEL NORTE')");
        Sql("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey) VALUES (10, 1, 'C-10')");
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, Folio, "
            "DateDocument) VALUES (100, 1, 10, 7, '1001', '2025-02-19 08:00:00')");
        transport = std::make_shared<ScriptedDispatch>("TransportV3.clsMain");
        transport->Answer("QuindleLib");
        transport->Answer("GetFunction", Variant(CartaPorte31Text()));
        // The factory holds its own reference and not the fixture's `this`. Every creation of the
        // class gives the same scripted object, which lives as long as it is registered.
        auto t = transport;
        RegisterClass("TransportV3.clsMain", [t]() -> ObjectRef { return t; });
    }

    // The registered class and the thread's settings outlive the fixture object. Left in place,
    // they would hand this test's host to the next one.
    void TearDown() override {
        UnregisterClass("TransportV3.clsMain");
        Settings().gQuindleLib.reset();
        SetThreadUserInterface(nullptr);
    }

    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    // Doubles the apostrophes for an SQL literal, so L'Or becomes L''Or. The surrounding quotes
    // are left to the caller.
    static std::string Quote(const std::string& s) {
        std::string out;
        for (char c : s) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out;
    }

    // A live complement definition made the customer's own.
    void CustomerComplement(int id, const std::string& name, const std::string& xml) {
        // The customer points at a single definition, so a second call replaces the first as the
        // one in use. `id` must be new to the table. The XML may be the complement itself or an
        // expression that obtains it, as the Carta Porte test gives.
        Sql("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, XML, Activado) "
            "VALUES (" + std::to_string(id) + ", '" + Quote(name) + "', 2, '" + Quote(xml) + "', 1)");
        Sql("UPDATE orgCustomer SET AddendaDefinicionID = " + std::to_string(id) + " WHERE BusinessEntityID = 10");
    }

    // A document of host document 100 and customer 10.
    std::shared_ptr<clsDocument40> HostInvoice() {
        // NewInvoice's own id, 1001, has no row in the host; 100 does. The customer's id is what
        // leads to the complement defined for it.
        auto d = NewInvoice();
        d->DocumentID = 100;
        d->businessEntityID = 10;
        return d;
    }

    // Gives each box as "title: text" in the order shown. Tests expect the list to be empty and
    // print it when it is not.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
        return out;
    }

    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
    std::shared_ptr<ScriptedDispatch> transport;
};

} // namespace fiscora::test
