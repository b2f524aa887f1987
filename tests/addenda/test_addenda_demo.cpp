// The definitions of the demo database expanded against its invoices.
#include "addenda/clsAddenda.h"
#include "core/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "model/LineComplement.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace fiscora::test {

class AddendaDemo : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        HostDemo::Create(dir.path().string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        Settings().gQuindleLib = engine;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
    }
    void TearDown() override {
        Settings().gQuindleLib.reset();
        SetThreadUserInterface(nullptr);
    }
    TempDir dir;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

TEST_F(AddendaDemo, RetailAddendaWithRepeatedLines) {
    clsAddenda a;
    a.DocumentID = 2;  // invoice A-1002 of INDUSTRIAS DEL NORTE
    a.businessEntityID = 4;
    a.TipoModeloID = 1;
    std::string err;
    const std::string total = Format(Variant(engine->Dlookupvalue("Total", "docDocument", "DocumentID=2")), "0.00");
    EXPECT_EQ(Str(a.GetAddenda(err)),
              "<in:Pedido xmlns:in=\"http://www.example.com/addenda/industriasnorte\" numero=\"PO-88231\" "
              "proveedor=\"PRV-0457\" fecha=\"2024-05-03\">\r\n"
              "<in:Partida linea=\"1\" articulo=\"IN-CUR-01\" cantidad=\"2.00\"/>\r\n"
              "<in:Partida linea=\"2\" articulo=\"IN-LIB-01\" cantidad=\"10.00\"/>\r\n"
              "<in:Total importe=\"" + total + "\"/>\r\n"
              "</in:Pedido>\r\n");
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(AddendaDemo, ComercioExteriorThroughTheReservedPair) {
    clsAddenda a;
    a.DocumentID = 3;  // invoice A-1003 in dollars
    a.businessEntityID = 3;
    a.TipoModeloID = 2;
    std::string err;
    const std::string out = Str(a.GetAddenda(err));
    EXPECT_EQ(out.rfind("<cce20:ComercioExterior ", 0), 0u) << out;
    EXPECT_NE(out.find("Incoterm=\"FOB\" TipoCambioUSD=\"16.979\""), std::string::npos) << out;
    EXPECT_NE(out.find("<cce20:Mercancia NoIdentificacion=\"LIB-001\" FraccionArancelaria=\"4901990100\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("</cce20:ComercioExterior>\r\n"), std::string::npos);
}

TEST_F(AddendaDemo, PerLineComplementThroughTheLineClasses) {
    const int32_t firstLine = CLng(engine->Dlookupvalue("Min(DocumentItemID)", "docDocumentItem", "DocumentID=1"));
    engine->DataLayer()->ExecuteNonQuery(
        "INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (" + std::to_string(firstLine) +
        ", 9, 'María Pérez & Hijos'), (" + std::to_string(firstLine) + ", 10, 'PEMM000101MDFRRRA1'), (" +
        std::to_string(firstLine) + ", 11, 'Primaria')");
    const std::string tpl = Str(engine->DLookup("XML", "engAddendaDefinicion", "AddendaDefinicionID=3"));
    EXPECT_EQ(ExpandLineComplement(3, tpl, firstLine, 1),
              "<iedu:instEducativas xmlns:iedu=\"http://www.sat.gob.mx/iedu\" version=\"1.0\" "
              "nombreAlumno=\"María Pérez &amp; Hijos\" CURP=\"PEMM000101MDFRRRA1\" nivelEducativo=\"Primaria\" "
              "autRVOE=\"20231234\"/>\r\n");
}

} // namespace fiscora::test
