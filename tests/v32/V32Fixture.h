/*
 * Sets up a host engine over an in-memory database for each test and offers free functions that
 * fill a document with parties, lines and taxes and check the resulting XML against local schemas.
 * Set-up creates the schema, opens the engine, makes it and a scripted user interface current for
 * the thread, then inserts the rows the documents refer to. The filled header uses the same
 * document id and folio as the inserted host document, so those values must change together.
 */
#pragma once
// Shared fixture of the 3.2 document tests: the reference host over an
// in-memory database, the scripted user interface, and helpers that fill
// documents, lines and taxes as the 3.2 loaders do.
#include "cfdi_v32/XMLDocument.h"
#include "cfdi_v32/clsDocument.h"
#include "core/common/ThreadSettings.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/clsBankAccounts.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/db/SqliteConnection.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fiscora::test {

// A schema of the local mirror, relative to sitio_internet/cfd/.
inline std::string SatSchema32(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}
// Every schema a generated 3.2 voucher may need: the voucher, its stamp, the
// local taxes, payroll 1.1, the school line complement and the demo addenda.
inline std::string Cfdi32Schemas() {
    // The validator takes the whole set as one text, with the paths separated by "|". A voucher
    // with a further complement needs its schema added here.
    return SatSchema32("3/cfdv32.xsd") + "|" + SatSchema32("TimbreFiscalDigital/TimbreFiscalDigital.xsd") + "|" +
           SatSchema32("implocal/implocal.xsd") + "|" + SatSchema32("nomina/nomina11.xsd") + "|" +
           SatSchema32("iedu/iedu.xsd") + "|" + (ResourcesDir() / "AddendaDemo.xsd").string();
}

inline ::testing::AssertionResult IsValid32(const std::string& xml) {
    // Empty XML is reported by itself, since it means that nothing was generated rather than that
    // something invalid was.
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, Cfdi32Schemas(), reason)) return ::testing::AssertionSuccess();
    // The failure carries the whole document after the reason, so a failed assertion can be read
    // without running the test again.
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

// A host tax entry as the 3.2 templates read it by name.
inline std::shared_ptr<DocTax> AddTax32(DocTaxes& taxes, const std::string& name, const std::string& rate,
                                        double amount, bool withheld = false) {
    // Name and amount are stored twice, through the typed setters and as named values. The names
    // differ for withheld and transferred taxes, so an entry carries one set or the other.
    auto t = taxes.Add(std::string("IDNew"));
    t->SetTaxName(name);
    t->SetImporte(amount);
    if (withheld) {
        // A withheld tax gets a name and an amount only; `rate` is not used on this path.
        t->SetValue("ImpuestoRetenidoNombre", Variant(name));
        t->SetValue("ImpuestoRetenidoMonto", Variant(amount));
    } else {
        t->SetValue("ImpuestoTrasladadoNombre", Variant(name));
        t->SetValue("ImpuestoTrasladadoTasa", Variant(rate));
        t->SetValue("ImpuestoTrasladadoMonto", Variant(amount));
    }
    return t;
}

inline std::shared_ptr<clsDocumentItem> AddLine32(clsDocument& d, double qty, const std::string& unit,
                                                  const std::string& code, const std::string& description,
                                                  double price) {
    auto line = d.DocumentItems()->Add("IDNew");
    line->ConceptoCantidad = qty;
    line->ConceptoUnidadDeMedida = unit;
    line->ConceptoCodigo = code;
    line->ConceptoDescription = description;
    line->ConceptoValorUnitario = price;
    // The amount is the plain product, not rounded: 3 units at 33.335 give 100.005. A test that
    // needs other amounts sets them on the returned line.
    line->ConceptoImporte = qty * price;
    return line;
}

// The certificate number of the shared test CSD.
inline const char* kTestCertificateNumber32 = "30001000000500003416";

// An issuer, a receiver and the header every fixture document shares.
inline void FillParties32(clsDocument& d) {
    // The id of the host document that the fixture inserts in its set-up.
    d.DocumentID = 100;
    d.Serial = "A";
    d.Folio = "1001";
    d.FechaExpedicion = "2016-05-06T10:11:12";
    // The document only names the certificate here; no certificate or key is loaded.
    d.NoCertificado = kTestCertificateNumber32;
    d.TotalesFormaDePago = "PAGO EN UNA SOLA EXHIBICION";
    d.ComprobanteExMetodoDePago = "Transferencia";
    d.TotalesMoneda = "MXN";
    // One to one, as the document's currency is the peso.
    d.TotalesTipoDeCambioVenta = 1.0;
    d.LugarExpedicion = "Hermosillo, Sonora";
    d.TipoDeComprobanteSAT = "ingreso";
    d.SetRFCEmisor("EKU9003173C9");
    d.RazonSocialEmisor = "ESCUELA KEMPER URGATE";
    d.EmisorDomicilioFiscal = 1;
    d.EmisorDomicilioFiscalCalle = "Av. Reforma";
    d.EmisorDomicilioFiscalNumeroExterior = "100";
    d.EmisorDomicilioFiscalColonia = "Centro";
    d.EmisorDomicilioFiscalMunicipio = "Hermosillo";
    d.EmisorDomicilioFiscalEstado = "Sonora";
    d.EmisorDomicilioFiscalPais = "México";
    d.EmisorDomicilioFiscalCodigoPostal = "83000";
    d.EmisorRegimenFiscal = "Régimen General de Ley Personas Morales";
    d.SetRFCReceptor("MCI7306249Y1");
    d.NombreReceptor = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    d.ReceptorDomicilioFiscalCalle = "Palacio Municipal";
    d.ReceptorDomicilioFiscalNumeroExterior = "1";
    d.ReceptorDomicilioFiscalColonia = "Centro";
    d.ReceptorDomicilioFiscalMunicipio = "Cuautitlán Izcalli";
    d.ReceptorDomicilioFiscalEstado = "México";
    d.ReceptorDomicilioFiscalPais = "MEX";
    d.ReceptorDomicilioFiscalCodigoPostal = "54800";
}

// The reference host (issuing company 1, customer 10 with host document 100)
// and a scripted user interface on this thread.
class V32HostTest : public ::testing::Test {
public:
    void SetUp() override {
        // An in-memory database lives as long as its connection and starts empty, so no test sees
        // the rows of another.
        cn = SqliteConnection::Open(":memory:");
        // The tables are created before the engine is opened over the same connection, and the
        // inserts below need them.
        HostDemo::CreateSchema(*cn);
        HostOptions options;
        options.databasePath = ":memory:";
        options.ownedBusinessEntityId = 1;
        // The engine shares the connection opened above, so `cn` and `engine` see the same data.
        // The cipher is given a fixed text of 32 characters, the same in every run.
        engine = HostEngine::Open(cn, options, HostCipher(std::string(32, 'v')));
        // Code under test that reads the thread's settings finds this engine there without being
        // handed it.
        Settings().gQuindleLib = engine;
        ui = std::make_shared<ScriptedUserInterface>();
        // The fixture keeps a pointer of its own, so a test can reach the same scripted interface
        // through `ui`.
        SetThreadUserInterface(ui);
        // Companies and customers go in first, because the customer and document rows below refer
        // to them by id.
        Sql("INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName) VALUES "
            "(1, 'Escuela Kemper Urgate'), (10, 'Transportes del Norte')");
        Sql("INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey) VALUES (10, 1, 'C-10')");
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, Folio, "
            "DateDocument) VALUES (100, 1, 10, 7, '1001', '2025-02-19 08:00:00')");
    }

    void TearDown() override {
        // The settings outlive the test, so their share of the engine is given up here; otherwise
        // the next test on this thread could find the old host.
        Settings().gQuindleLib.reset();
        SetThreadUserInterface(nullptr);
    }

    // Runs through the engine's data layer, so it works only once `engine` is set.
    void Sql(const std::string& sql) { engine->DataLayer()->ExecuteNonQuery(sql); }

    // Members are destroyed in reverse order, so the fixture lets go of the engine before the
    // connection it was opened on.
    std::shared_ptr<SqliteConnection> cn;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

} // namespace fiscora::test
