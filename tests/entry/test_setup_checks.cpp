// The set-up checks, certificates, expiry warning and destination folder.
#include "tests/entry/EntryFixture.h"

#include "platform/runtime/Format.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// Checks what must be in place before stamping: required settings, the company logo, mixed
// selections, certificate files, expiry date and output folder. The tests arrange state in three
// places, the fields of a clsMain object, the global Settings() and the company's row in
// orgBusinessEntityCFD, then call one check and read back its result, ErrorDescription, the
// settings and the recorded message boxes. Database changes stay in force until the end of a test,
// so later steps build on earlier ones and their order matters.
class SetupChecks : public EntryFixture {
protected:
    // Everything "Timbrar" needs, as the certificate load and the folder leave it.
    void Ready() {
        // The two file names are placeholders: the "all present" case passes with them, so
        // CheckVariables is expected to test that a path is set, not that the file exists.
        Settings().gFileCER = "a.cer";
        Settings().gFileKEY = "a.key";
        Settings().gCSDPassword = "secret";
        Settings().gDestinationDirectory = temp->path().string() + "/";
        main->AllIDs = "1";
    }
};

TEST_F(SetupChecks, FirstMissingItemByOperation) {
    struct Case {
        const char* name;
        std::function<void(clsMain&)> arrange;
        const char* function;
        bool ok;
        const char* message;
    };
    // Each row breaks at most one item of a complete set-up. The first row pairs a missing entity
    // with an unlisted name, which shows that the entity is required whatever the operation. The
    // lower-case row clears the certificate and still passes, so operation names are matched by
    // case.
    const std::vector<Case> cases = {
        {"no entity, any name", [](clsMain& m) { m.CFDIBusinessEntityID(0); }, "Whatever", false,
         "Tiene que especificar el CFDIBusinessEntityID"},
        {"unlisted name passes", [](clsMain&) {}, "Whatever", true, ""},
        {"lower-case timbrar is unlisted", [](clsMain&) { Settings().gFileCER.clear(); }, "timbrar", true, ""},
        {"all present", [](clsMain&) {}, "Timbrar", true, ""},
        {"no software type", [](clsMain& m) { m.SoftwareType(0); }, "Timbrar", false,
         "Tiene que especificar el tipo de estructura de datos (Orvan9, QD)"},
        {"no document type", [](clsMain& m) { m.DocumentType = 0; }, "Timbrar", false,
         "Tiene que especificar el tipo de documento"},
        {"no version", [](clsMain& m) { m.SoftwareVersion(""); }, "Timbrar", false,
         "Tiene que especificar versión del programa que solicita el timbrado"},
        {"no certificate", [](clsMain&) { Settings().gFileCER.clear(); }, "Timbrar", false,
         "Tiene que asignar la ruta donde esta ubicado el certificado CSD con extensión '.cer'"},
        {"no key", [](clsMain&) { Settings().gFileKEY.clear(); }, "Timbrar", false,
         "Tiene que asignar la ruta donde esta ubicado el certificado CSD con extensión '.key'"},
        {"no password", [](clsMain&) { Settings().gCSDPassword.clear(); }, "Timbrar", false,
         "Tiene que especificar la contraseña del certificado CSD"},
        {"no folder", [](clsMain&) { Settings().gDestinationDirectory.clear(); }, "Timbrar", false,
         "No se especifico una ruta dónde guardar los archivos timbrados"},
        {"show error: two ids", [](clsMain& m) { m.AllIDs = "12,15"; }, "MostrarError", false,
         "Solo puede seleccionar un documento a la vez"},
        {"send mail: two ids pass", [](clsMain& m) { m.AllIDs = "12,15"; }, "SendMail", true, ""},
        {"send mail: no selection", [](clsMain& m) { m.AllIDs.clear(); }, "SendMail", false,
         "Tiene que seleccionar un documento"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the settings and the selection before the row's own change, because the cases
        // share one main object and the global settings. Without it, "no key" would still lack the
        // certificate cleared by the case before it.
        Ready();
        main->CFDIBusinessEntityID(1);
        main->SoftwareType(10);
        main->SoftwareVersion("QD1.0");
        main->DocumentType = 5;
        // A marker text: a check that passes must leave ErrorDescription as it found it, while one
        // that fails must replace it.
        main->ErrorDescription = "earlier";
        c.arrange(*main);
        EXPECT_EQ(main->CheckVariables(c.function), c.ok);
        EXPECT_EQ(main->ErrorDescription, c.ok ? std::string("earlier") : std::string(c.message));
    }
}

TEST_F(SetupChecks, LogoIsRefreshedFromTheCompanyBeforeTheOtherItems) {
    Ready();
    main->LogoEmpresa("/host/set/logo.png");
    // Makes the check fail on the password, so the emptied logo below proves that the refresh ran
    // before that failure ended the call.
    Settings().gCSDPassword.clear();
    EXPECT_FALSE(main->CheckVariables("Timbrar"));
    EXPECT_EQ(main->LogoEmpresa(), "");  // the company has none

    Sql("UPDATE orgBusinessEntityCFD SET LogoEmpresa = '/nowhere/logo.png' WHERE BusinessEntityID = 1");
    // The password is still empty here, yet the expected message is about the logo: a missing logo
    // file is reported first.
    EXPECT_FALSE(main->CheckVariables("Timbrar"));
    EXPECT_EQ(main->ErrorDescription,
              "No se encontro el archivo del logotipo de la empresa indicado en opciones: '/nowhere/logo.png'");
}

TEST_F(SetupChecks, Orvan9SelectionsOfDonationsAndSalesNotes) {
    Ready();
    main->SoftwareType(9);
    Sql("CREATE TABLE IF NOT EXISTS baInvoices (InvoiceID INTEGER PRIMARY KEY, Ticket INTEGER, Donation BIT)");
    // Invoices 1 and 2 are donations, 3 is a plain invoice and 4 a sales note (Ticket = 1). The
    // selections below combine them: 1,2 is uniform, 1,3 mixes donation with invoice, and 3,4
    // mixes invoice with sales note.
    Sql("INSERT INTO baInvoices VALUES (1, 0, 1), (2, 0, 1), (3, 0, 0), (4, 1, 0)");
    main->AllIDs = "1,2";
    EXPECT_TRUE(main->CheckVariables("Timbrar")) << main->ErrorDescription;
    EXPECT_EQ(main->DocumentType, 10);
    // The accepted donation selection switched DocumentType to 10; putting 5 back lets the last
    // assertion show that refused selections leave it alone.
    main->DocumentType = 5;
    main->AllIDs = "1,3";
    EXPECT_FALSE(main->CheckVariables("Timbrar"));
    EXPECT_NE(main->ErrorDescription.find("facturas y recibos de donación"), std::string::npos);
    main->AllIDs = "3,4";
    EXPECT_FALSE(main->CheckVariables("Timbrar"));
    EXPECT_NE(main->ErrorDescription.find("notas de venta"), std::string::npos);
    // The selection is SQL only when it is a list of ids.
    main->AllIDs = "1) OR (1=1";
    // Placed inside an IN (...) list, this text would close the parenthesis and match all rows, so
    // it has to be refused before it becomes part of a query.
    EXPECT_FALSE(main->CheckVariables("Timbrar"));
    EXPECT_EQ(main->DocumentType, 5);
}

TEST_F(SetupChecks, CertificatesFromTheCompanyOrTheHostsFields) {
    // The demo company holds all three: the host's fields are ignored.
    main->RutaCSDFileCER = "/host/x.cer";
    main->CSDPassword = "host-password";
    ASSERT_TRUE(main->CargarDatosCertificados());
    EXPECT_EQ(Settings().gFileCER, demo.certificatePath);
    EXPECT_NE(Settings().gCSDPassword, "host-password");
    EXPECT_FALSE(Settings().gCSDPassword.empty());

    // No password stored: the host's plain password is taken as it is.
    Sql("UPDATE orgBusinessEntityCFD SET CSDPassword = NULL");
    ASSERT_TRUE(main->CargarDatosCertificados());
    EXPECT_EQ(Settings().gCSDPassword, "host-password");

    // The key file missing: the message names the key.
    Sql("UPDATE orgBusinessEntityCFD SET CSDFileKEY = '/nowhere/k.key'");
    EXPECT_FALSE(main->CargarDatosCertificados());
    EXPECT_EQ(main->ErrorDescription, "No se encuentra la llave privada '/nowhere/k.key'");
    // The recorder was not cleared earlier in this test, so a count of one also shows that the two
    // successful loads opened no box.
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Cargar Datos Certificados");
    // The silent load does not look for the files.
    ui->ClearCalls();
    // The stored key path still points to a missing file, and this variant succeeds all the same.
    EXPECT_TRUE(main->SDKCargarDatosCertificados());
    EXPECT_EQ(main->Trace, "Fin gFileCER,gFileKey,gCSDPassword");
    EXPECT_TRUE(ui->Calls().empty());

    // Nothing anywhere.
    Sql("UPDATE orgBusinessEntityCFD SET CSDFileCER = NULL, CSDFileKEY = NULL");
    // The host's path has to go too, since host fields stand in for empty company ones. The host
    // password remains set, so it is the missing paths that cause the failure, although the
    // message mentions the password as well.
    main->RutaCSDFileCER.clear();
    EXPECT_FALSE(main->SDKCargarDatosCertificados());
    EXPECT_EQ(main->ErrorDescription, "Falta definir la ubicación de los certificados CSD y la contraseña");
    EXPECT_FALSE(main->CargarDatosCertificados());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "No se ha definido la ruta de los certificados CSD para poder timbrar");
}

TEST_F(SetupChecks, ExpiryWarning) {
    struct Case {
        const char* name;
        int daysFromToday;  // 9999: no date stored
        bool result;
        const char* reminder;  // "" none
    };
    // The rows fix a reminder at 0 and 1 days and none at 31; they do not pin down the limit in
    // between.
    const std::vector<Case> cases = {
        {"today", 0, true, "Su certificado está por vencer en 0 días"},
        {"tomorrow", 1, true, "Su certificado está por vencer en 1 días"},
        {"yesterday", -1, false, ""},
        {"in 31 days", 31, true, ""},
        // A certificate without a recorded expiry date is not refused.
        {"no date", 9999, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui->ClearCalls();
        auto fresh = std::make_shared<clsMain>();
        fresh->SoftwareType(10);
        if (c.daysFromToday == 9999) {
            Sql("UPDATE orgBusinessEntityCFD SET CSDFechaVigencia = NULL, CSDAvisarVigencia = 1");
        } else {
            // Now().days carries the time of day as a fraction, which the cast below cuts off:
            // 45000.75 plus 1 becomes 45001. The stored time is noon, so the expected 0 and 1 hold
            // at whatever hour the test runs, provided the check counts calendar days.
            DateValue d{Now().days + c.daysFromToday};
            Sql("UPDATE orgBusinessEntityCFD SET CSDAvisarVigencia = 1, CSDFechaVigencia = '" +
                FormatDateDefault(DateValue{static_cast<double>(static_cast<long>(d.days))}) + " 12:00:00'");
        }
        EXPECT_EQ(fresh->OrvanVerificarVigenciaCertificado(), c.result);
        auto boxes = ui->CallsOf("MsgBox");
        if (*c.reminder) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.reminder);
            EXPECT_EQ(boxes[0].title, "Recordatorio");
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // An expired certificate is reported through ErrorDescription alone; its row expects no
        // message box.
        if (!c.result) {
            EXPECT_NE(fresh->ErrorDescription.find("ya se alcanzó"), std::string::npos);
        }
    }
    // The warning off: nothing, whatever the date.
    Sql("UPDATE orgBusinessEntityCFD SET CSDAvisarVigencia = 0, CSDFechaVigencia = '2001-01-01'");
    // With the flag at 0 even a date in 2001 passes, so the flag turns off the refusal as well as
    // the reminder.
    EXPECT_TRUE(main->OrvanVerificarVigenciaCertificado());
}

TEST_F(SetupChecks, DestinationFolder) {
    // The host's folder without a trailing separator gets one (and is made).
    const std::string out = (temp->path() / "Out").string();
    main->DestinationDirectory = out;
    main->SetDestinationDirectory();
    EXPECT_EQ(Settings().gDestinationDirectory, out + "/");
    EXPECT_TRUE(fs::is_directory(out));

    // Software type 10: the company's folder when it exists.
    auto company = std::make_shared<clsMain>();
    company->SoftwareType(10);
    company->CFDIBusinessEntityID(1);
    const std::string cfdi = (temp->path() / "CFDI").string();
    // The folder must exist before the call, because a company path that is not there is passed
    // over, as the loop below shows.
    fs::create_directories(cfdi);
    Sql("UPDATE orgBusinessEntityCFD SET CFDDocumentsPath = '" + cfdi + "'");
    company->SetDestinationDirectory();
    EXPECT_EQ(company->DestinationDirectory, cfdi + "/");
    EXPECT_EQ(Settings().gDestinationDirectory, cfdi + "/");
    // A second call reuses the folder written back.
    Sql("UPDATE orgBusinessEntityCFD SET CFDDocumentsPath = '/nowhere'");
    // The first call filled DestinationDirectory, and that value now wins over the changed company
    // path.
    company->SetDestinationDirectory();
    EXPECT_EQ(company->DestinationDirectory, cfdi + "/");

    // A company folder that does not exist, and software type 1: CFD beside the component.
    TempDir component;
    SetComponentFolder(component.path().string());
    // CFDDocumentsPath is still '/nowhere', so type 10 falls back to the same folder that type 1
    // uses. Each pass needs a new object, as a folder written back by an earlier call would be
    // reused.
    for (int16_t type : {int16_t{10}, int16_t{1}}) {
        auto m = std::make_shared<clsMain>();
        m->SoftwareType(type);
        m->CFDIBusinessEntityID(1);
        m->SetDestinationDirectory();
        EXPECT_EQ(m->DestinationDirectory, component.path().string() + "/CFD/");
        EXPECT_TRUE(fs::is_directory(component.path() / "CFD"));
    }
}

} // namespace
} // namespace fiscora::test
