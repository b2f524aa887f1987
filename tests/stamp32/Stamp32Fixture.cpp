/*
 * Builds the world each 3.2 stamping test runs in, makes the documents the tests seal and stamp,
 * and reads back what was recorded. SetUp opens a host on a database in a temporary folder,
 * redirects the thread's settings there and connects a simulator; TearDown puts settings, data
 * root and component folder back. NewDocument and NewPayment first insert the host rows, then fill
 * a clsDocument and call GetXML, leaving sealing and stamping to the test. The SQL helpers go
 * through dl, so nothing here works before SetUp has opened the engine.
 */
#include "tests/stamp32/Stamp32Fixture.h"
#include "tests/support/DemoCsd.h"
#include "tests/support/DemoHostCopy.h"

namespace fiscora::test {

void Stamp32Test::SetUp() {
    // Copied before anything below changes the settings or the component folder, because TearDown
    // can only restore what was taken here.
    saved_ = Settings();
    previousFolder_ = ComponentFolder();
    fs::create_directories(dir_.path() / "host");
    DemoHostCopy::Create((dir_.path() / "host").string(), (TestDataDir() / "csd").string());
    HostOptions o;
    o.databasePath = (dir_.path() / "host" / HostDemo::kDatabaseName).string();
    engine = HostEngine::Open(o);
    dl = engine->DataLayer();

    component = dir_.path() / "component";
    // Tests rename and delete files in this folder (the stylesheet, the request template), so each
    // one needs a copy of its own.
    UseOwnComponentCopy(component);
    data = dir_.path() / "data";
    fs::create_directories(data);
    SetDataRoot(data.string());
    out = dir_.path() / "out";
    fs::create_directories(out);

    auto& s = Settings();
    s.gQuindleLib = engine;
    s.gSoftwareType = 10;
    s.gDestinationDirectory = out.string() + "/";
    s.gPrintFormatID = 0;
    s.gShowMsg = true;
    s.gSDKMode = false;
    UseDemoCsd();
    s.gCFDIBusinessEntityID = 1;
    s.gSoftwareVersion = "QD 1.0";
    s.gTestMode = true;
    ui = std::make_shared<ScriptedUserInterface>();
    SetThreadUserInterface(ui);
    sim = std::make_unique<SimServer>();
    PointHostAt(*engine, *sim);
    // Comes after SetThreadUserInterface because the hook sits on the current user interface: the
    // token time-out case takes it away through CurrentUI().
    engine->InstallYieldHook();
    SetSetting("CFDILogActivated", "2");

    // NewDocument writes its host rows with module 21 and NewPayment with module 22, so these ids
    // must stay in step with both.
    Sql("INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID, PrintQuery) VALUES "
        "(21, 'Facturas 3.2', 1, NULL), (22, 'Cobros 3.2', 2, NULL)");
    Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, PrintQuery, "
        "FormatIsDefault) VALUES (21, 21, 'Comprobante 3.2', 'Template_CFDI_32.html', NULL, 1), "
        "(22, 22, 'Recibo de pago 3.2', 'Template_CFDI_32.html', NULL, 1)");
    // The invoice that payments from NewPayment refer to; its total of 116 equals their amount, so
    // one payment covers it in full.
    Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
        "FolioPrefix, Folio, DateDocument, Total) VALUES (9001, 1, 2, 21, 5, 'A', '9001', '2025-02-19 08:32:29', 116)");
}

void Stamp32Test::TearDown() {
    // Done while the scripted interface is still the thread's; after
    // SetThreadUserInterface(nullptr) this call would no longer reach it.
    CurrentUI().SetDoEventsHook(nullptr);
    sim.reset();
    Settings() = saved_;
    SetThreadUserInterface(nullptr);
    ForgetDataRoot();
    SetComponentFolder(previousFolder_);
}

// The id serves as DocumentID, folio and part of most line texts. A repeated id leaves the
// existing host row alone but yields a new clsDocument, which is how tests play a second run of
// the same document; a different secondsBack then gives it another issue time. The host row's
// total is 116 for every type, while the document's own total is 953.33 for type 8 and 4500.00 for
// type 11.
std::shared_ptr<clsDocument> Stamp32Test::NewDocument(int32_t id, int32_t type, long secondsBack) {
    Sql("INSERT OR IGNORE INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
        "DocumentTypeID, FolioPrefix, Folio, DateDocument, Total) VALUES (" +
        std::to_string(id) + ", 1, 2, 21, " + std::to_string(type) + ", 'A', '" + std::to_string(id) +
        "', '2025-02-19 08:32:29', 116)");
    auto d = std::make_shared<clsDocument>();
    FillParties32(*d);
    d->DocumentID = id;
    d->DocumentType = type;
    d->Folio = std::to_string(id);
    d->FechaExpedicion = Stamp32Now(secondsBack);
    d->SetRFCReceptor("URE180429TM6");
    d->NombreReceptor = "UNIVERSIDAD ROBOTICA ESPAÑOLA";
    d->TipoDeComprobante = type == 6 ? "NOTA_DE_CREDITO" : "FACTURA";
    if (type == 6) d->TipoDeComprobanteSAT = "egreso";
    if (type == 11) {
        d->TipoDeComprobanteSAT = "egreso";
        d->EmployeeID = 5;
        d->EmisorRegistroPatronal = "B5510768108";
        d->MetodoDePago = "Transferencia";
        d->TipoDeCambio = "1";
        d->Moneda = "MXN";
        // The payroll amounts depend on each other: 5000.00 earned less 500.00 deducted gives
        // 4500.00. The 5000 returns in the P1 item and the perception totals, the 500 in the D1
        // item, the deduction totals and TotalRetencionesFederales, so change them together.
        d->SubTotal = "5000.00";
        d->Descuento = "500.00";
        d->Total = "4500.00";
        d->TotalRetencionesFederales = 500;
        d->ConceptoCantidad = "1";
        d->ConceptoUnidadDeMedida = "Servicio";
        d->ConceptoDescription = "Pago de nómina " + std::to_string(id);
        d->ReceptorNumEmpleado = "120";
        d->ReceptorCURP = "GOMA800101HDFRRN09";
        d->ReceptorTipoRegimen = "2";
        d->ReceptorNumSeguridadSocial = "12345678901";
        d->FechaPago = "2016-05-15";
        d->FechaInicial = "2016-05-01";
        d->FechaFinal = "2016-05-15";
        // Both ends count: 1 to 15 May is 15 days.
        d->NumDiasPagados = "15";
        d->Departamento = "Ventas";
        d->Puesto = "Vendedor";
        d->PeriodicidadPago = "Quincenal";
        d->TotalPercepciones = "5000.00";
        d->TotalPercepcionesGravado = "5000.00";
        d->TotalPercepcionesExento = "0.00";
        d->TotalDeduccionesGravado = "0.00";
        d->TotalDeduccionesExento = "500.00";
        auto p1 = d->PercepcionesDocumentItems()->Add("P1", "");
        p1->TipoPercepcion = "001";
        p1->Clave = "001";
        p1->Concepto = "Sueldo";
        p1->Gravado = 5000;
        auto d1 = d->DeduccionesDocumentItems()->Add("D1");
        d1->TipoDeduccion = "002";
        d1->Clave = "002";
        d1->Concepto = "ISR";
        d1->Exento = 500;
    } else if (type == 8) {
        AddLine32(*d, 1, "SERVICIO", "H-1", "Honorarios profesionales " + std::to_string(id), 1000);
        AddTax32(*d->ImpuestosTrasladados(), "IVA", "16", 160);
        d->CountImpuestosTrasladados = 1;
        AddTax32(*d->ImpuestosRetenidos(), "ISR", "", 100, true);
        AddTax32(*d->ImpuestosRetenidos(), "IVA", "", 106.67, true);
        // 1000.00 plus 160.00 transferred (16 % of 1000) less 206.67 withheld (100 + 106.67) gives
        // 953.33.
        d->TotalesSubTotalBruto = "1000.00";
        d->TotalImpuestosTrasladados = "160.00";
        d->TotalImpuestosRetenidos = "206.67";
        d->TotalesTotal = "953.33";
    } else {
        // The 3.2 chain leaves out series and folio: the id in the text keeps
        // two documents of one second apart.
        AddLine32(*d, 1, "SERVICIO", "S-" + std::to_string(id),
                  type == 6 ? "Devolución de servicio" : "Consultoría <fiscal> & contable", 100);
        AddTax32(*d->ImpuestosTrasladados(), "IVA", "16", 16);
        // Set by hand, so it must match the number of transferred taxes added above.
        d->CountImpuestosTrasladados = 1;
        d->TotalesSubTotalBruto = "100.00";
        d->TotalImpuestosTrasladados = "16.00";
        d->TotalImpuestosRetenidos = "0.00";
        d->TotalesTotal = "116.00";
    }
    d->Action = "TIMBRAR";
    // Has to follow the field assignments, since the text is written from them. A test that
    // changes a field afterwards must change d->XML as well, as the twin tests do.
    d->GetXML();
    // GetXML takes the host's customer of the document for every type but payroll.
    d->businessEntityID = 2;
    d->NombreArchivoDestino = "EKU9003173C9_" + d->GetTipoDeComprobante() + "_CFDi-A" + d->Folio + "_URE180429TM6";
    return d;
}

// A payment is known by its FinancialOperationID, with DocumentID left at 0. Use a new id for each
// call: the operation row tolerates a repeat, but the link to invoice 9001 is a plain INSERT.
std::shared_ptr<clsDocument> Stamp32Test::NewPayment(int32_t id, long secondsBack) {
    Sql("INSERT OR IGNORE INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, BusinessEntityID, "
        "ModuleID, DateOperation, Amount, FolioPrefix, DocumentNumber) VALUES (" +
        std::to_string(id) + ", 1, 2, 22, '2025-02-20 10:00:00', 116, 'P', '" + std::to_string(id) + "')");
    Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount) VALUES (" + std::to_string(id) +
        ", 9001, 116)");
    auto d = std::make_shared<clsDocument>();
    FillParties32(*d);
    d->DocumentID = 0;
    d->FinancialOperationID = id;
    d->DocumentType = 31;
    d->Serial = "P";
    d->Folio = std::to_string(id);
    d->FechaExpedicion = Stamp32Now(secondsBack);
    d->SetRFCReceptor("URE180429TM6");
    d->NombreReceptor = "UNIVERSIDAD ROBOTICA ESPAÑOLA";
    d->TipoDeComprobante = "FACTURA";
    AddLine32(*d, 1, "PARCIALIDAD", "", "Pago " + std::to_string(id) + " de la factura A-9001", 100);
    AddTax32(*d->ImpuestosTrasladados(), "IVA", "16", 16);
    d->CountImpuestosTrasladados = 1;
    d->TotalesSubTotalBruto = "100.00";
    d->TotalImpuestosTrasladados = "16.00";
    d->TotalImpuestosRetenidos = "0";
    d->TotalesTotal = "116.00";
    d->Action = "TIMBRAR";
    d->GetXML();
    d->businessEntityID = 2;
    d->NombreArchivoDestino = "EKU9003173C9_COBRO_CFDi-P" + d->Folio + "_URE180429TM6";
    return d;
}

// Both ids go into the query because payment receipts share DocumentID 0 and differ only in
// FinancialOperationID.
std::map<std::string, std::string> Stamp32Test::CfdRow(const clsDocument& d) {
    return HostRow(StampRowQuery(d.DocumentID, d.FinancialOperationID, "*"));
}

// Reads the first row only. With no row the map is empty, so indexing it gives "", which stays
// distinct from the "<null>" of a column that holds Null.
std::map<std::string, std::string> Stamp32Test::HostRow(const std::string& sql) {
    std::map<std::string, std::string> row;
    auto rs = dl->GetRecordset(sql);
    if (rs->Eof()) return row;
    for (const auto& f : rs->GetFields()->All()) row[f->Name()] = f->Value().IsNull() ? "<null>" : Str(f->Value());
    return row;
}

std::string Stamp32Test::TextUnder(const fs::path& folder) {
    std::string all;
    // The directory iterator throws on a folder that does not exist, so a missing one counts as
    // empty text.
    if (!fs::exists(folder)) return all;
    // is_regular_file follows links, hence the separate symlink test that keeps linked files out.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink()) all += ReadFileBytes(e.path());
    return all;
}

} // namespace fiscora::test
