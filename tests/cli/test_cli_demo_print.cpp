// The PDFs `fiscora demo` leaves, read as a person reads them (their text
// through pdftotext, and a picture of each page kept under
// test-output/demo-print/): each shows what its CFDI carries, in the version
// it was stamped in, and a document printed again later is the document
// that was stamped.
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/MimeParts.h"
#include "tests/support/Occurrences.h"
#include "tests/support/PrintedValues.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <utility>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

std::string CommandOutput(const std::string& cmd) { return RunShell(cmd).output; }

std::string PdfText(const fs::path& pdf) { return CommandOutput("pdftotext -layout '" + pdf.string() + "' - 2>/dev/null"); }

// The one file of `folder` whose name holds `part` and ends in `extension`.
fs::path FileWith(const fs::path& folder, const std::string& part, const std::string& extension) {
    fs::path found;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(part) != std::string::npos && e.path().extension() == extension) {
                EXPECT_TRUE(found.empty()) << "two files: " << found << " " << e.path();
                found = e.path();
            }
    EXPECT_FALSE(found.empty()) << part << extension << " in " << folder;
    return found;
}

// The demo is made once for the suite, for each version the host issues in
// ("4.0": with its 3.3 and 3.2 invoices; "3.3": a 3.3 issuer's demo).
class DemoPrint : public CliCommand {
protected:
    static void TearDownTestSuite() {
        demo40.reset();
        demo33.reset();
    }
    fs::path Demo(const std::string& version) {
        std::unique_ptr<TempDir>& made = version == "3.3" ? demo33 : demo40;
        if (!made) {
            made = std::make_unique<TempDir>();
            const std::string db = (made->path() / "fiscora-demo.db").string();
            const int code = Fiscora("demo --db " + db + " --csd " + (TestDataDir() / "csd").string() +
                                     (version == "3.3" ? " --cfdi 3.3" : ""));
            EXPECT_EQ(code, 0) << output;
            EXPECT_NE(output.find(" timbrados, 0 no timbrados"), std::string::npos) << output;
            told[version] = output;
        }
        return made->path();
    }
    static std::string DocumentId(const fs::path& demo, const std::string& series, const std::string& folio) {
        HostOptions options;
        options.databasePath = (demo / "fiscora-demo.db").string();
        auto host = HostEngine::Open(options);
        return Str(host->DLookup("DocumentID", "docDocument", "FolioPrefix='" + series + "' AND Folio='" + folio + "'"));
    }
    static std::unique_ptr<TempDir> demo40, demo33;
    // What each demo printed as it was made.
    static std::map<std::string, std::string> told;
};
std::unique_ptr<TempDir> DemoPrint::demo40, DemoPrint::demo33;
std::map<std::string, std::string> DemoPrint::told;

TEST_F(DemoPrint, EachPdfShowsWhatItsCfdiCarries) {
    struct Case {
        const char* label;    // of the kept files: the CFDI's version and the document
        const char* version;  // the demo's
        const char* folder;   // where the stamping left the files
        const char* name;     // part of the files' name
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    // The route, the goods with their weights, the vehicle and the operator
    // of a transfer's Carta Porte; its IdCCP (3.1) is checked against its XML.
    const std::vector<std::string> waybill = {
        "Origen", "OR000001", "Av. Gregorio Méndez 200, TAB, MEX, C.P.", "Destino", "DE000002",
        "Av. Juárez 100, HGO, MEX, C.P. 42501", "Distancia total recorrida: 768 km", "Peso bruto total: 28.5 KGM",
        "Marcadores (caja con 12)", "22.5", "placa HGO1234", "permiso TPAF01 SCT-HGO-2019-0457",
        "Seguros del Centro", "01 Operador", "RUPP850412KT3", "Pedro Ruiz Pérez", "HGO0457812"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"4.0-T-1", "4.0", "documents", "CARTA_PORTE_CFDi-T1_", with(waybill, {"COMPLEMENTO CARTA PORTE 3.1"}), {"Forma de pago"}},
        {"3.3-T-1", "3.3", "documents", "CARTA_PORTE_CFDi-T1_", with(waybill, {"COMPLEMENTO CARTA PORTE 2.0"}), {"IdCCP"}},
        // A kit's parts, a third party's line, a property account, customs entries.
        {"4.0-C-3001", "4.0", "documents", "CFDi-C3001_",
         {"A cuenta de terceros: PEPJ800101AB1 JUAN PEREZ PEREZ, régimen fiscal 612, domicilio fiscal (C.P.) 42501",
          "Cuenta predial: 1234567890", "LIB-001", "Libro de texto", "273.17", "546.34", "SN-0001", "SN-0002",
          "Información aduanera: pedimento 24"},
         {"CARTA PORTE"}},
        {"3.3-C-3001", "3.3", "documents", "CFDi-C3001_",
         {"Cuenta predial: 1234567890", "273.17", "SN-0002", "Información aduanera: pedimento 24"},
         {"A cuenta de terceros"}},
        // An exempt line and total: neither rate nor amount, said so.
        {"4.0-B-2001", "4.0", "documents", "CFDi-B2001_", {"Traslado IVA Exento base 3,040.00.", "Exento\n"}, {"importe ."}},
        // A street the host keeps with its number is not followed by the number again.
        {"3.2-V32-1", "4.0", "documents", "CFDi-V321_", {"COMPROBANTE", "848.80", "Av. Juarez 100, Pachuca", "Blvd. Industrial 5, Monterrey"}, {"100 100", "5 5,"}},
        // The hotel's local taxes: the page adds up (4,500.00 + 720.00 + 135.00 - 22.50 = 5,332.50).
        {"4.0-H-1", "4.0", "documents", "CFDi-H1_", {"Traslado local ISH 3.00%", "135.00", "Retención local Retencion", "22.50", "5,332.50"}, {}},
        {"3.3-H-1", "3.3", "documents", "CFDi-H1_", {"Traslado local ISH 3.00%", "135.00", "Retención local Retencion", "22.50", "5,332.50"}, {}},
        // A payment receipt: the issuer's address, Exportacion, each paid document's taxes.
        {"4.0-P-6801", "4.0", "documents", "CFDi-P6801_", {"Av. Juárez 100, Pachuca, Hidalgo", "Exportación", "Traslado IVA Tasa 0.160000 base"}, {}},
        // A zero-rate tax line of a payment and of a paid document: its amount of 0.00 is printed too.
        {"4.0-P-6803", "4.0", "documents", "CFDi-P6803_",
         {"Traslado IVA Tasa 0.000000: base 120.00, importe 0.00", "Traslado IVA Tasa 0.000000 base 120.00 importe 0.00."},
         {}},
        {"3.3-V33-1", "4.0", "documents", "CFDi-V331_", {"FACTURA", "Serie y folio"}, {}},
    };
    const fs::path kept = OutputDir("demo-print");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = Demo(c.version) / c.folder;
        const fs::path pdf = FileWith(folder, c.name, ".pdf");
        if (pdf.empty()) continue;
        const std::string text = PdfText(pdf);
        for (const auto& piece : c.shown) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        for (const auto& piece : c.absent) EXPECT_EQ(text.find(piece), std::string::npos) << piece << "\n" << text;
        // The page's foot says once that it is a printed CFDI.
        EXPECT_EQ(Occurrences(text, "representación impresa"), 1u) << text;
        if (std::string(c.label) == "4.0-T-1") {
            std::smatch id;
            const std::string xml = ReadFileBytes(FileWith(folder, c.name, ".xml"));
            ASSERT_TRUE(std::regex_search(xml, id, std::regex("IdCCP=\"([^\"]+)\"")));
            EXPECT_NE(text.find("IdCCP: " + id[1].str()), std::string::npos) << text;
        }
        // Kept with a picture of each page, to look at.
        const std::string base = c.label;
        fs::copy_file(pdf, kept / (base + ".pdf"), fs::copy_options::overwrite_existing);
        CommandOutput("pdftoppm -png -r 80 '" + pdf.string() + "' '" + (kept / base).string() + "' 2>/dev/null");
        EXPECT_TRUE(fs::exists(kept / (base + "-1.png")));
    }
}

// Every amount and every complement value a CFDI of the demo carries is on
// its PDF: the table names, per complement, the nodes (by local name, as
// every version writes them under its own prefix) and the attributes shown.
TEST_F(DemoPrint, EveryPdfHoldsEachAmountAndComplementValueOfItsXml) {
    // The demos of both versions, with the further roads the demo names:
    // the 3.2 payroll receipts and one receipt for two payments.
    const fs::path demo40 = Demo("4.0"), demo33 = Demo("3.3");
    const std::string db = " --db " + (demo40 / "fiscora-demo.db").string();
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --all-pending --sim" + db), 0) << output;
    EXPECT_EQ(Fiscora("stamp --type 31 --ids 6891,6892 --one-receipt --sim" + db), 0) << output;

    std::map<std::string, int> met;
    int pdfs = 0;
    for (const fs::path& demo : {demo40, demo33})
        for (const char* folder : {"documents", "CFD"}) {
            if (!fs::is_directory(demo / folder)) continue;
            for (const auto& e : fs::directory_iterator(demo / folder)) {
                if (e.path().extension() != ".xml") continue;
                fs::path pdf = e.path();
                pdf.replace_extension(".pdf");
                if (!fs::exists(pdf)) continue;
                SCOPED_TRACE(pdf.filename().string());
                ++pdfs;
                auto xml = XmlDocument::Create();
                ASSERT_TRUE(xml->loadXML(ReadFileBytes(e.path())));
                ExpectPdfHoldsItsCfdi(pdf, *xml, met);
                // The Carta Porte's QR, given by the service, is printed beside the stamp's.
                if (xml->selectSingleNode("//*[local-name()='CartaPorte'][@IdCCP]")) {
                    const std::string images = CommandOutput("pdfimages -list '" + pdf.string() + "' 2>/dev/null");
                    size_t qrs = 0;
                    const std::regex image(R"(image\s+(\d+)\s+\d+)");
                    for (std::sregex_iterator it(images.begin(), images.end(), image), last;
                         it != last; ++it)
                        if (std::stoi((*it)[1].str()) >= 100) ++qrs;
                    EXPECT_EQ(qrs, 2u) << images;
                }
            }
        }
    EXPECT_GE(pdfs, 50);
    // Pictures of a 3.2 payroll receipt and of the one receipt for two payments, to look at.
    for (const auto& [name, part] : {std::pair<std::string, std::string>{"3.2-N-1", "CFDi-N1_"}, {"4.0-P-6891-one-receipt", "CFDi-P6891_"}}) {
        fs::path pdf;
        for (const char* folder : {"documents", "CFD"})
            if (fs::is_directory(demo40 / folder))
                for (const auto& e : fs::directory_iterator(demo40 / folder))
                    if (e.path().filename().string().find(part) != std::string::npos && e.path().extension() == ".pdf")
                        pdf = e.path();
        ASSERT_FALSE(pdf.empty()) << part;
        const fs::path kept = OutputDir("demo-print");
        fs::copy_file(pdf, kept / (name + ".pdf"), fs::copy_options::overwrite_existing);
        CommandOutput("pdftoppm -png -r 80 '" + pdf.string() + "' '" + (kept / name).string() + "' 2>/dev/null");
    }
    // Each complement of the table is met in some document the demos stamp.
    for (const auto& row : PrintedValues()) {
        if (!row.inDemo) continue;
        EXPECT_GT(met[row.complement], 0) << row.complement;
    }
}

// The demo's export invoice is an export to a foreign receiver, as the
// foreign-trade complement it carries requires: "02", the receiver's
// residence and tax id, and the authority's schemas take it.
TEST_F(DemoPrint, TheExportInvoiceGoesToAForeignReceiverAsAnExport) {
    const fs::path xmlFile = FileWith(Demo("4.0") / "documents", "CFDi-A1003_", ".xml");
    ASSERT_FALSE(xmlFile.empty());
    const std::string text = ReadFileBytes(xmlFile);
    auto xml = XmlDocument::Create();
    ASSERT_TRUE(xml->loadXML(text));
    auto root = xml->documentElement();
    EXPECT_EQ(Str(root->getAttribute("Exportacion")), "02");
    auto receiver = xml->selectSingleNode("/*/*[local-name()='Receptor']");
    ASSERT_TRUE(receiver);
    EXPECT_EQ(Str(receiver->getAttribute("Rfc")), "XEXX010101000");
    EXPECT_FALSE(Str(receiver->getAttribute("ResidenciaFiscal")).empty());
    EXPECT_FALSE(Str(receiver->getAttribute("NumRegIdTrib")).empty());
    EXPECT_TRUE(xml->selectSingleNode("//*[local-name()='ComercioExterior'][@Version='2.0']"));
    const fs::path sat = ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    std::string reason;
    EXPECT_TRUE(XmlSchemaValidator::Validate(text,
                                             (sat / "4" / "cfdv40.xsd").string() + "|" +
                                                 (sat / "ComercioExterior20" / "ComercioExterior20.xsd").string() + "|" +
                                                 (sat / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string(),
                                             reason))
        << reason;
}

// The 3.3 demo names commands to try on its own database, as the 4.0 demo
// does, and each runs there (on a copy of the demo's folder, so the other
// tests read the demo as it was made).
TEST_F(DemoPrint, The33DemoNamesCommandsThatRunOnItsDatabase) {
    const fs::path demo = Demo("3.3");
    const std::string shown = told["3.3"], db = fs::weakly_canonical(demo / "fiscora-demo.db").string();
    std::vector<std::string> commands;
    const std::regex line("\\n  fiscora ([^\\n]+)");
    for (std::sregex_iterator it(shown.begin(), shown.end(), line), end; it != end; ++it) commands.push_back((*it)[1]);
    ASSERT_EQ(commands.size(), 3u) << shown;
    const fs::path copy = temp->path() / "demo33-copy";
    fs::copy(demo, copy, fs::copy_options::recursive);
    const std::string copied = (copy / "fiscora-demo.db").string();
    for (std::string command : commands) {
        SCOPED_TRACE(command);
        const size_t at = command.find(" --db " + db);
        ASSERT_NE(at, std::string::npos);
        command.replace(at, 6 + db.size(), " --db " + copied);
        const size_t choice = command.find(" [--kind xml|pdf|html]");
        if (choice != std::string::npos) command.erase(choice, 22);
        EXPECT_EQ(Fiscora(command), 0) << output;
    }
    EXPECT_EQ(Opened(2).size(), 2u);
}

// A-1001 printed again after the demo's later steps (the 3.2 road's data, the
// earlier versions' invoices) reads as the PDF made when it was stamped:
// made by `call CreateCFDPDF`, by `open --kind pdf`, and by `stamp`
// completing the files of a document stamped before; each time beside its
// XML in the company's folder, whatever folder the command was given.
TEST_F(DemoPrint, AReprintIsTheDocumentThatWasStamped) {
    const fs::path demo = Demo("4.0");
    const std::string id = DocumentId(demo, "A", "1001");
    ASSERT_FALSE(id.empty());
    const fs::path stampedPdf = FileWith(demo / "documents", "CFDi-A1001_", ".pdf");
    ASSERT_FALSE(stampedPdf.empty());
    const std::string stamped = PdfText(stampedPdf);
    ASSERT_NE(stamped.find("Av. Juárez 100, Pachuca, Hidalgo"), std::string::npos) << stamped;
    const std::string db = " --db " + (demo / "fiscora-demo.db").string();
    const fs::path html = FileWith(demo / "documents", "CFDi-A1001_", ".html");
    ASSERT_FALSE(html.empty());

    fs::remove(stampedPdf);
    ASSERT_EQ(Fiscora("call CreateCFDPDF --ids " + id + db), 0) << output;
    ASSERT_TRUE(fs::exists(stampedPdf)) << output;
    EXPECT_EQ(PdfText(stampedPdf), stamped);

    const fs::path out = temp->path() / "reprint";
    fs::create_directories(out);
    fs::remove(stampedPdf);
    ASSERT_EQ(Fiscora("open --ids " + id + " --kind pdf --out " + out.string() + db), 0) << output;
    ASSERT_TRUE(fs::exists(stampedPdf)) << output;
    EXPECT_EQ(PdfText(stampedPdf), stamped);
    EXPECT_TRUE(fs::is_empty(out)) << "no stray copy";

    fs::remove(stampedPdf);
    fs::remove(html);
    Fiscora("stamp --ids " + id + " --sim" + db);
    EXPECT_NE(output.find("archivos completados"), std::string::npos) << output;
    // Its files completed, it was stamped before: not counted as stamped by this run.
    EXPECT_NE(output.find("\n0 timbrados, 1 ya estaba timbrado, 0 no timbrados\n"), std::string::npos) << output;
    ASSERT_TRUE(fs::exists(stampedPdf)) << output;
    EXPECT_EQ(PdfText(stampedPdf), stamped);
    EXPECT_FALSE(fs::exists(demo / "CFD")) << "one folder for the company's files";
}

// One name for a document wherever a person meets it: the terminal's line,
// the outbox file, the mail's subject and the printed page's "Serie y folio"
// (a payment receipt by its own series-folio, never by the invoice it pays).
TEST_F(DemoPrint, OneNameInEveryLineMailFileAndPage) {
    const fs::path demo = Demo("4.0");
    const std::string db = " --db " + (demo / "fiscora-demo.db").string();
    const struct {
        std::string name;       // the document's one name
        std::string command;    // a command whose line names it
        std::string fileStem;   // how its own files are named ("CFDi-A1001_")
        std::string seriesFolio;
    } cases[] = {
        {"Factura A-1001", "stamp --silent --ids " + DocumentId(demo, "A", "1001") + " --sim", "CFDi-A1001_", "A-1001"},
        {"Cobro Cliente P-6811", "stamp --silent --type 31 --ids 6811 --sim", "CFDi-P6811_", "P-6811"},
        {"Factura V32-1", "stamp --cfdi 3.2 --ids " + DocumentId(demo, "V32", "1") + " --sim", "CFDi-V321_", "V32-1"},
        {"Factura V33-1", "stamp --ids " + DocumentId(demo, "V33", "1") + " --sim", "CFDi-V331_", "V33-1"},
    };
    const auto mails = ReadOutbox(demo / "outbox", temp->path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fiscora(c.command + db);
        EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)(\\[1/1\\] )?" + c.name + "[: ]"))) << output;
        std::string underscored = c.name;
        std::replace(underscored.begin(), underscored.end(), ' ', '_');
        int named = 0;
        for (const auto& m : mails)
            if (m.file.rfind("mail-" + underscored + "_de_", 0) == 0) {
                ++named;
                EXPECT_EQ(m.subject.rfind(c.name + " de ", 0), 0u) << m.subject;
            }
        EXPECT_EQ(named, 1) << "outbox files named after " << c.name;
        const fs::path pdf = FileWith(demo / "documents", c.fileStem, ".pdf");
        ASSERT_FALSE(pdf.empty());
        EXPECT_TRUE(std::regex_search(PdfText(pdf), std::regex("Serie y folio +" + c.seriesFolio + "\\b")))
            << PdfText(pdf);
        // The payment receipt's printed page is titled with its name too.
        if (c.name.rfind("Cobro Cliente ", 0) == 0) {
            const fs::path html = FileWith(demo / "documents", c.fileStem, ".html");
            ASSERT_FALSE(html.empty());
            EXPECT_NE(ReadFileBytes(html.string()).find("<title>" + c.name + "</title>"), std::string::npos);
        }
    }
}

// A refusal the record keeps bare is said with its reason: the service's
// "No Cancelable" names the standing receipt that keeps the invoice; a ready
// 3.2 XML of another issuer says so, not only "Error al sellar XML".
TEST_F(DemoPrint, ARefusalSaysWhy) {
    const fs::path demo = Demo("4.0");
    const std::string db = " --db " + (demo / "fiscora-demo.db").string();
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + DocumentId(demo, "A", "1002") + " --sim" + db), 1) << output;
    // P-1, and the receipt of 6891 and 6892 when the suite stamped it before.
    EXPECT_TRUE(std::regex_search(output, std::regex("fiscora: Factura A-1002: No Cancelable: tiene (un recibo de pago "
                                                     "vigente|recibos de pago vigentes) \\(Cobro Cliente P-1[,)].*; "
                                                     "se cancela(n esos recibos| ese recibo) primero")))
        << output;

    // V32-1's XML as another issuer would hand it over: its RFC and certificate number, no seal.
    std::string other = ReadFileBytes(FileWith(demo / "documents", "CFDi-V321_", ".xml").string());
    other = std::regex_replace(other, std::regex("<cfdi:Complemento>.*</cfdi:Complemento>"), "");
    other = std::regex_replace(other, std::regex("<cfdi:Addenda>.*</cfdi:Addenda>"), "");
    other = std::regex_replace(other, std::regex(" (sello|certificado)=\"[^\"]*\""), "");
    other = std::regex_replace(other, std::regex(" noCertificado=\"[^\"]*\""), " noCertificado=\"00001000000000000001\"");
    other = std::regex_replace(other, std::regex("(<cfdi:Emisor[^>]* rfc=\")[^\"]*"), "$1AAA010101AAA");
    const fs::path ready = temp->path() / "other-issuer.xml";
    WriteFileBytes(ready, other);
    // A payroll receipt not stamped (the suite may have stamped them all: one is made pending again).
    HostOptions options;
    options.databasePath = (demo / "fiscora-demo.db").string();
    auto host = HostEngine::Open(options);
    const std::string payroll = Str(host->DLookup("Max(DocumentID)", "docDocument", "DocumentTypeID = 11"));
    host->DataLayer()->ExecuteNonQuery("DELETE FROM docDocumentCFD WHERE DocumentID = " + payroll);
    host.reset();
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --xml " + ready.string() + " --id " + payroll + " --sim" + db), 1)
        << output;
    EXPECT_NE(output.find(": Error al sellar XML: el XML es de otro emisor (AAA010101AAA; la empresa es EKU9003173C9); "
                          "el XML indica el certificado 00001000000000000001"),
              std::string::npos)
        << output;
}

} // namespace
} // namespace fiscora::test
