/*
 * Builds 3.3 documents by hand, gives them a host to run against and checks what was written. A
 * test takes V33Invoice, adds lines with V33AddLine or V33AddTaxedLine, lets a writer fill XML,
 * and can pass the result to V33SchemaValid and SaveAndSeal. The engine, the component folder and
 * the user interface are set outside the fixture object, so SetUp notes the former engine and
 * folder and TearDown puts them back. Derived fixtures have to call both base methods, SetUp first
 * and TearDown last.
 */
#pragma once
// Shared fixture of the 3.3 writer tests: the reference host over SQLite with
// its schema, the component folder of the build (templates, stylesheets,
// schemas), the public test CSD, scripted message boxes, and filled 3.3
// documents. Every written document is left under test-output/cfdi33/ and a
// sealed copy under test-output/sealed33/.
#include "cfdi_v33/clsDocument33.h"
#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems33.h"
#include "platform/db/SqliteConnection.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/support/DemoCsd.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

inline constexpr const char* kV33NoCertificado = "30001000000500003416";

// The argument must be a relative path: joined with the filesystem slash operator, an absolute one
// would replace the folders in front of it.
inline std::filesystem::path V33Authority(const std::string& rel) {
    return ResourcesDir() / "sat" / "www.sat.gob.mx" / rel;
}
inline std::string V33CfdSchema(const std::string& rel) {
    return V33Authority("sitio_internet/cfd/" + rel).string();
}
inline std::string V33RetentionSchema(const std::string& rel) {
    return V33Authority("esquemas/retencionpago/1/" + rel).string();
}

inline ::testing::AssertionResult V33SchemaValid(const std::string& xml, const std::string& schemas) {
    // Tested first, so that a writer that gave nothing is reported as such and not as a schema
    // error.
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

// Counts matches that do not overlap, since the search goes on behind each match: "aa" is found
// twice in "aaaa". The text looked for must not be empty, or the search would not move forward.
inline size_t V33CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Filled by position in brace lists, as in {"002", "Tasa", 0.16, base, iva}. Changing the order of
// the three numbers would still compile and would swap their values.
struct V33Tax {
    std::string impuesto;
    std::string tipoFactor;
    double rate = 0.0;
    double base = 0.0;
    double amount = 0.0;
};

// Serves the taxes of a line and those of the document alike. Nothing is worked out here, so the
// caller must give a base, rate and amount that agree.
inline std::shared_ptr<DocTax> V33AddTax(DocTaxes& taxes, const V33Tax& s) {
    auto t = taxes.Add(std::string("IDNew"));
    t->SetImpuesto(s.impuesto);
    t->SetTipoFactor(s.tipoFactor);
    t->SetTasaOCuota(s.rate);
    t->SetBase(s.base);
    t->SetImporte(s.amount);
    return t;
}

// The defaults agree with each other: 1 piece at 100 gives an importe of 100 without discount. The
// importe is not derived, so a test that changes the quantity or price must set it too.
struct V33Line {
    std::string clave = "01010101";
    std::string noIdentificacion = "P-001";
    std::string cantidad = "1";
    std::string claveUnidad = "H87";
    std::string unidad = "Pieza";
    std::string descripcion = "Producto";
    double valorUnitario = 100.0;
    double importe = 100.0;
    double descuento = 0.0;
};

// Leaves the document's totals alone; a caller that needs them consistent adds the amounts itself,
// as V33AddTaxedLine does. The key comes from the count, so the first line is ID1 and the second
// ID2.
inline std::shared_ptr<clsDocumentItem33> V33AddLine(clsDocument33& doc, const V33Line& s) {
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
    return it;
}

// A line with IVA 16 % transferred, added to the totals and the document's
// IVA entry.
inline std::shared_ptr<clsDocumentItem33> V33AddTaxedLine(clsDocument33& doc, const V33Line& s) {
    auto it = V33AddLine(doc, s);
    // With an importe of 100 and a discount of 10, the base is 90 and the IVA 14.40. SubTotal then
    // grows by the full 100, Descuento by 10 and Total by 104.40.
    const double base = s.importe - s.descuento;
    const double iva = base * 0.16;
    V33AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, base, iva});
    auto docTras = doc.ImpuestosTrasladados();
    // The document keeps one IVA entry that starts at zero and gathers the base and tax of each
    // taxed line. It is fetched by position 1, so no other tax may be put in the document's
    // collection before the first taxed line.
    if (docTras->Count() == 0) V33AddTax(*docTras, {"002", "Tasa", 0.16, 0.0, 0.0});
    auto entry = docTras->Item(Variant(int32_t{1}));
    entry->SetBase(entry->Base() + base);
    entry->SetImporte(entry->Importe() + iva);
    doc.SubTotal += s.importe;
    doc.Descuento += s.descuento;
    doc.Total += base + iva;
    return it;
}

// An invoice of the public test issuer (host document 100 of customer 10).
inline std::shared_ptr<clsDocument33> V33Invoice() {
    auto d = std::make_shared<clsDocument33>();
    d->DocumentType = 5;
    // This number and the customer below must match the rows that V33HostTest inserts. The invoice
    // has no lines or totals yet.
    d->DocumentID = 100;
    d->businessEntityID = 10;
    d->TipoDeComprobante = "I";
    d->Serie = "A";
    d->Folio = "1001";
    d->Fecha = "2021-06-15T08:32:29";
    d->FormaPago = "01";
    d->NoCertificado = kV33NoCertificado;
    d->Moneda = "MXN";
    d->TipoCambio = 1.0;
    d->MetodoPago = "PUE";
    d->LugarExpedicion = "86000";
    d->NumDecimalesPUnitario = 2;
    d->NumDecimalesMoneda = 2;
    d->NumDecimalesConceptos = 2;
    d->Emisor_RFC = "EKU9003173C9";
    d->Emisor_Nombre = "ESCUELA KEMPER URGATE";
    d->Emisor_RegimenFiscal = "601";
    d->Receptor_RFC = "MCI7306249Y1";
    d->Receptor_Nombre = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    d->Receptor_UsoCFDI = "G03";
    return d;
}

// The reference host over an in-memory database: issuing company 1, customer
// 10 without a complement definition and its host document 100; the build's
// component folder; the public test CSD in the thread's settings.
class V33HostTest : public ::testing::Test {
protected:
    // The schema comes before the engine, and the engine before the inserts, because Sql works
    // through the engine's data layer. The former engine and folder are read before they are
    // replaced, or TearDown would have nothing to restore.
    void SetUp() override {
        cn = SqliteConnection::Open(":memory:");
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        options.ownedBusinessEntityId = 1;
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'v')));
        previousEngine_ = Settings().gQuindleLib;
        Settings().gQuindleLib = engine;
        SetThreadUserInterface(ui);
        previousFolder_ = ComponentFolder();
        SetComponentFolder(ResourcesDir().string());
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES "
            "(1, 'Escuela Kemper Urgate'), (10, 'Transportes del Norte')");
        Sql("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey) VALUES (10, 1, 'C-10')");
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, Folio, "
            "DateDocument) VALUES (100, 1, 10, 7, '1001', '2021-06-15 08:00:00')");
        UseDemoCsd();
    }

    // The engine and folder return to their former values, while the three CSD settings are simply
    // emptied.
    void TearDown() override {
        Settings().gQuindleLib = previousEngine_;
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        SetComponentFolder(previousFolder_);
        SetThreadUserInterface(nullptr);
    }

    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
        return out;
    }

    // Leaves the text under cfdi33/<name>.xml, checks that the authority's
    // stylesheet gives its original chain, and leaves a copy sealed with the
    // public test CSD through the shared sealing steps under sealed33/, whose
    // kept chain is the stylesheet's chain of the sealed text.
    void SaveAndSeal(const clsDocument33& written, const std::string& name) {
        SCOPED_TRACE(name);
        const bool retention = written.DocumentType == 83;
        WriteFileBytes(OutputDir("cfdi33") / (name + ".xml"), written.XML);
        const std::string chainSheet =
            retention ? V33Authority("esquemas/retencionpago/1/retenciones.xslt").string()
                      : V33Authority("sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt").string();
        const std::string chain = XsltTransformer::Transform(chainSheet, written.XML);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(chain.rfind("||", 0), 0u) << chain;

        // Sealing changes its document, so it works on a second one that takes over only the XML.
        clsDocument33 copy;
        copy.XML = written.XML;
        SealStepsOptions o;
        o.logCheckpoints = false;
        o.showUnexpectedError = false;
        o.documentType = written.DocumentType;
        o.version = "3.3";
        o.stylesheetFile = retention ? "retenciones.xslt" : "cadenaoriginal_3_3.xslt";
        o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 3.3";
        if (retention) {
            o.rootPath = "/retenciones:Retenciones";
            o.certificateAttribute = "Cert";
        }
        // On failure this leaves SaveAndSeal alone, not the calling test, and no sealed file is
        // written.
        ASSERT_TRUE(SealDocument(copy, o)) << copy.RespuestaError;
        WriteFileBytes(OutputDir("sealed33") / (name + ".xml"), copy.XML);
        EXPECT_EQ(XsltTransformer::Transform(chainSheet, copy.XML), copy.RespuestaCFDICadenaOriginal);
        EXPECT_NE(copy.XML.find(copy.RespuestaCFDSello), std::string::npos);
    }

    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    // GoogleTest builds a new fixture object for each test, so the recorded calls start empty.
    std::shared_ptr<ScriptedUserInterface> ui = std::make_shared<ScriptedUserInterface>();

private:
    HostEngineRef previousEngine_;
    std::string previousFolder_;
};

} // namespace fiscora::test
