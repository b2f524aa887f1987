// The CFDI 4.0 text of invoices, notes and global invoices, and the same
// document in the 3.3 layout: every case is validated against the
// authority's schemas and left under test-output/cfdi40/.
#include "tests/v40/V40Fixture.h"

#include "model/clsPartes33.h"
#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocument.h"

#include <functional>

namespace fiscora::test {
namespace {

// One row of a document table. The test creates a fresh invoice, lets fill change it, writes it
// and then searches the text. Validity against the schema is checked for each row, so the two
// lists only need what the schema cannot tell.
struct WriterCase {
    const char* name;
    // Receives a new invoice with the fixture's defaults and sets only what the case is about.
    std::function<void(clsDocument40&)> fill;
    // Texts the written document must contain / must not contain.
    std::vector<std::string> contains;
    // Plain text searches, so a short entry also rules out longer names that contain it.
    std::vector<std::string> absent;
};

// The amounts are 100 and 2 x 50.25 = 100.50, a subtotal of 200.50. Tax of 16.00 and 16.08 makes
// 32.08 and the total 232.58, the figures that invoice_basic looks for.
void TwoTaxedLines(clsDocument40& d) {
    ItemSpec a;
    a.importe = 100;
    a.valorUnitario = 100;
    AddTaxedItem(d, a);
    ItemSpec b;
    b.noIdentificacion = "P-002";
    // The quantity is loaded as text. The 4.0 writer pads it to 2.0000, while the 3.3 layout keeps
    // it as 2.
    b.cantidad = "2";
    b.valorUnitario = 50.25;
    b.importe = 100.5;
    b.descripcion = "Servicio";
    b.clave = "80101500";
    b.claveUnidad = "E48";
    b.unidad = "Servicio";
    AddTaxedItem(d, b);
}

const std::vector<WriterCase>& Cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for the loop that uses it.
    static const std::vector<WriterCase> cases = {
        {"invoice_basic",
         [](clsDocument40& d) {
             d.CondicionesDePago = "Contado";
             TwoTaxedLines(d);
         },
         {"Version=\"4.0\"", "Sello=\"Sello\"", "Certificado=\"Certificado\"", "CondicionesDePago=\"Contado\"",
          "SubTotal=\"200.50\"", "Total=\"232.58\"", "TipoCambio=\"1\"", "Exportacion=\"01\"", "Cantidad=\"2.0000\"",
          "ObjetoImp=\"02\"", "TotalImpuestosTrasladados=\"32.08\"", "<cfdi:Complemento/>"},
         {"Descuento=", "Confirmacion=", "InformacionGlobal"}},
        {"invoice_escaped_data",
         [](clsDocument40& d) {
             // Each field gets characters that would break an attribute if written raw. Those
             // missing from the expected texts, such as the payment conditions, are covered by the
             // schema check, which needs text that parses.
             d.Serie = "A&B";
             d.Folio = "10<2>";
             d.CondicionesDePago = "30 días \"neto\" & 'sin' <cargos>";
             d.Emisor_Nombre = "KEMPER & HIJOS <SUR>";
             d.Receptor_Nombre = "O'NEIL \"MEXICANA\" & CIA";
             ItemSpec s;
             s.noIdentificacion = "A<1>&2";
             s.unidad = "Caja & bolsa <gde>";
             // An existing numeric reference such as &#209; is left as it is, but &nbsp; is not
             // defined in XML, so its ampersand is escaped to &amp;nbsp;. The ampersand in AT&T;
             // is escaped too, despite the semicolon.
             s.descripcion = "Tornillo 1/2\" & tuerca <acero> AT&T; &#209; &nbsp;";
             auto it = AddTaxedItem(d, s);
             auto third = it->InformacionTerceros();
             third->RfcACuentaTerceros = "JUFA7608212V6";
             third->NombreACuentaTerceros = "ADRIANA JUAREZ & ASOCIADOS";
             third->RegimenFiscalACuentaTerceros = "612";
             third->DomicilioFiscalACuentaTerceros = "29133";
             auto part = it->Partes()->Add("1");
             part->ClaveProdServ = "01010101";
             part->NoIdentificacion = "PT<1>";
             part->Cantidad = "1";
             part->Unidad = "Pza & media";
             part->Description = "Pieza \"A\"";
             part->ValorUnitario = 10;
             part->Importe = 10;
         },
         {"Serie=\"A&amp;B\"", "Folio=\"10&lt;2&gt;\"", "Nombre=\"KEMPER &amp; HIJOS &lt;SUR&gt;\"",
          "NoIdentificacion=\"A&lt;1&gt;&amp;2\"", "Unidad=\"Caja &amp; bolsa &lt;gde&gt;\"",
          "NombreACuentaTerceros=\"ADRIANA JUAREZ &amp; ASOCIADOS\"", "AT&amp;T; &#209; &amp;nbsp;", "Unidad=\"Pza &amp; media\""},
         {}},
        {"credit_note",
         [](clsDocument40& d) {
             // The document type and the voucher letter are separate fields and both are set here.
             d.DocumentType = 6;
             d.TipoDeComprobante = "E";
             d.FormaPago = "15";
             auto rel = d.CfdiRelacionados()->Add("5FB2822E-396D-4725-8521-CDC4BDD20CCF");
             rel->TipoRelacion = "01";
             rel->UUID = "5FB2822E-396D-4725-8521-CDC4BDD20CCF";
             ItemSpec s;
             s.clave = "84111506";
             s.claveUnidad = "ACT";
             s.descripcion = "Devolución";
             AddTaxedItem(d, s);
         },
         {"TipoDeComprobante=\"E\"", "<cfdi:CfdiRelacionados  TipoRelacion=\"01\">"},
         {}},
        {"global_invoice",
         [](clsDocument40& d) {
             d.DocumentType = 82;
             d.CFDIExportacion = "02";  // ignored for a global invoice
             d.CondicionesDePago = "Contado";
             d.Receptor_RFC = "XAXX010101000";
             // Replaced in the text by PUBLICO EN GENERAL, whatever name was loaded.
             d.Receptor_Nombre = "Cliente mostrador";
             d.DomicilioFiscalReceptor = "86000";
             d.RegimenFiscalReceptor = "616";
             d.Receptor_UsoCFDI = "S01";
             // Residence, payment conditions and property account are filled on purpose: their
             // absence from the text then shows that the global layout leaves them out, not that
             // they were empty.
             d.Receptor_ResidenciaFiscal = "USA";
             d.Periodicidad_InfoGlobal = "01";
             d.Meses_InfoGlobal = "02";
             d.Anio_InfoGlobal = 2025;
             ItemSpec s;
             s.clave = "01010101";
             // The list of absent texts searches for Unidad= with a blank in front, so this
             // attribute, ClaveUnidad, does not count as a match.
             s.claveUnidad = "ACT";
             s.noIdentificacion = "T-1";
             s.descripcion = "Venta";
             AddTaxedItem(d, s);
             d.DocumentItems()->Item(Variant(int32_t{1}))->Concepto_CuentaPredial_Numero = "123";
         },
         {"Nombre=\"PUBLICO EN GENERAL\"", "<cfdi:InformacionGlobal  Periodicidad=\"01\"",
          "A\xC3\xB1o=\"2025\"", "Exportacion=\"01\">"},
         {"CondicionesDePago", "ResidenciaFiscal", " Unidad=", "CuentaPredial", "Exportacion=\"02\""}},
        {"invoice_withholdings",
         [](clsDocument40& d) {
             d.Receptor_RFC = "EKU9003173C9";
             d.Receptor_Nombre = "ESCUELA KEMPER URGATE";
             d.DomicilioFiscalReceptor = "26015";
             d.RegimenFiscalReceptor = "601";
             ItemSpec s;
             s.clave = "80101500";
             s.claveUnidad = "E48";
             s.importe = 1000;
             s.valorUnitario = 1000;
             auto it = AddTaxedItem(d, s);
             // Withholdings are entered twice, on the line and on the document, because the line's
             // taxes and the document's totals are written from separate collections.
             AddTax(*it->ImpuestosRetenidos(), {"001", "Tasa", 0.10, 1000, 100});
             // 1000 x 0.106667 is 106.667, entered as 106.67. The rate keeps its six decimals in
             // the text.
             AddTax(*it->ImpuestosRetenidos(), {"002", "Tasa", 0.106667, 1000, 106.67});
             AddTax(*d.ImpuestosRetenidos(), {"001", "Tasa", 0.10, 1000, 100});
             AddTax(*d.ImpuestosRetenidos(), {"002", "Tasa", 0.106667, 1000, 106.67});
             // The withheld 100.00 and 106.67 are taken from the 1160 that AddTaxedItem left,
             // giving 953.33.
             d.Total -= 206.67;
         },
         {"TotalImpuestosRetenidos=\"206.67\"", "<cfdi:Retencion Impuesto=\"001\" Importe=\"100.00\"/>",
          "TasaOCuota=\"0.106667\""},
         {}},
        {"invoice_exempt",
         [](clsDocument40& d) {
             ItemSpec s;
             s.descripcion = "Libro";
             // AddItem is used because the tax is exempt, so the taxes and the document's totals
             // have to be filled by hand.
             auto it = AddItem(d, s);
             // An exempt transfer is written with its base only. Neither a rate nor an amount may
             // appear, and no transfer total either.
             AddTax(*it->ImpuestosTrasladados(), {"002", "Exento", 0, 100, 0});
             AddTax(*d.ImpuestosTrasladados(), {"002", "Exento", 0, 100, 0});
             d.SubTotal = 100;
             d.Total = 100;
         },
         {"<cfdi:Traslado Base=\"100.00\" Impuesto=\"002\" TipoFactor=\"Exento\"/>"},
         {"TotalImpuestosTrasladados", "TasaOCuota"}},
        {"invoice_foreign_receiver",
         [](clsDocument40& d) {
             d.Receptor_RFC = "XEXX010101000";
             d.Receptor_Nombre = "ACME & Co. \"International\"";
             // This postal code does not reach the text. For the generic foreign RFC the writer
             // puts the place of issue, 86000.
             d.DomicilioFiscalReceptor = "99999";
             d.RegimenFiscalReceptor = "616";
             d.Receptor_ResidenciaFiscal = "USA";
             d.Receptor_NumRegIdTrib = "12-34<56>&7";
             d.Receptor_UsoCFDI = "S01";
             d.Moneda = "USD";
             d.TipoCambio = 17.25;
             d.CFDIExportacion = "02";
             TwoTaxedLines(d);
         },
         {"DomicilioFiscalReceptor=\"86000\"", "TipoCambio=\"17.25\"", "NumRegIdTrib=\"12-34&lt;56&gt;&amp;7\""},
         {}},
        {"invoice_related_groups",
         [](clsDocument40& d) {
             // Relation 01 stands on both sides of 04. The writer gathers equal relations under
             // one element, in the order in which each first appears, so the third row joins the
             // first.
             const char* rels[][2] = {{"01", "11111111-1111-4111-8111-111111111111"},
                                      {"04", "22222222-2222-4222-8222-222222222222"},
                                      {"01", "33333333-3333-4333-8333-333333333333"}};
             for (auto& r : rels) {
                 auto x = d.CfdiRelacionados()->Add(r[1]);
                 x->TipoRelacion = r[0];
                 x->UUID = r[1];
             }
             TwoTaxedLines(d);
         },
         {"<cfdi:CfdiRelacionados  TipoRelacion=\"01\"><cfdi:CfdiRelacionado  UUID=\"11111111-1111-4111-8111-111111111111\"/>"
          "<cfdi:CfdiRelacionado  UUID=\"33333333-3333-4333-8333-333333333333\"/></cfdi:CfdiRelacionados>"
          "<cfdi:CfdiRelacionados  TipoRelacion=\"04\">"},
         {}},
        {"invoice_parts_customs_discount",
         [](clsDocument40& d) {
             ItemSpec s;
             // The amount 10.125 is expected as 10.130: rounded to 10.13 and then written with
             // three decimals. The second line's 100 appears as 100.000 in the same format.
             s.importe = 10.125;
             s.valorUnitario = 10.125;
             s.descuento = 1;
             auto it = AddTaxedItem(d, s);
             it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
             it->Concepto_CuentaPredial_Numero = "15956011002";
             auto part = it->Partes()->Add("1");
             part->ClaveProdServ = "01010101";
             part->Cantidad = "2";
             part->Description = "Componente";
             part->ValorUnitario = 5;
             part->Importe = 10;
             // No price or amount is set on this part, and both attributes are then left out
             // instead of being written as zero.
             auto free = it->Partes()->Add("2");
             free->ClaveProdServ = "01010101";
             free->Cantidad = "1";
             free->Description = "Sin valor";
             ItemSpec b;
             b.noIdentificacion = "P-002";
             AddTaxedItem(d, b);
             // The document's discount and total are adjusted by hand to agree with the discount
             // of 1 on the first line.
             d.Descuento = 1;
             d.Total -= 1;
         },
         {"Descuento=\"1.00\"", "Importe=\"100.000\"", "Importe=\"10.130\" Descuento=\"1.000\"",
          "<cfdi:InformacionAduanera NumeroPedimento=\"21  47  3807  8003832\"/>",
          "<cfdi:CuentaPredial Numero=\"15956011002\"/>", "ValorUnitario=\"5.00\" Importe=\"10.00\"/>",
          "Descripcion=\"Sin valor\"/>"},
         {}},
        {"invoice_object_not_taxed",
         [](clsDocument40& d) {
             ItemSpec s;
             // The single digit is padded to 01 in the text. With that value no tax is written,
             // although AddTaxedItem put taxes on the line and the document.
             s.objetoImp = "1";
             auto it = AddTaxedItem(d, s);
             // As the taxes are left out of the text, the total has to equal the subtotal.
             d.Total = d.SubTotal;
         },
         {"ObjetoImp=\"01\""},
         {"<cfdi:Impuestos", "TotalImpuestos"}},
        {"invoice_lower_case_rfc",
         [](clsDocument40& d) {
             // Upper-casing covers the RFC's letters beyond ASCII (Ñ).
             d.Emisor_RFC = "eku9003173c9";
             d.Receptor_RFC = "\xC3\xB1" "a\xC3\xB1o850101a12";
             TwoTaxedLines(d);
         },
         {"Rfc=\"EKU9003173C9\"", "Rfc=\"&#209;A&#209;O850101A12\""},
         {}},
        {"invoice_foreign_receiver_lower_case",
         [](clsDocument40& d) {
             // Only the generic foreign RFC as stored takes the place of issue.
             d.Receptor_RFC = "xexx010101000";
             d.Receptor_Nombre = "ACME";
             d.DomicilioFiscalReceptor = "99999";
             d.RegimenFiscalReceptor = "616";
             d.Receptor_UsoCFDI = "S01";
             TwoTaxedLines(d);
         },
         {"Rfc=\"XEXX010101000\"", "DomicilioFiscalReceptor=\"99999\""},
         {}},
        {"invoice_transfers_without_base",
         [](clsDocument40& d) {
             // Every transfer has base 0: the lines carry the smallest base,
             // the document lists no transfer and no transfer total.
             ItemSpec s;
             auto it = AddItem(d, s);
             AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 0, 0});
             AddTax(*d.ImpuestosTrasladados(), {"002", "Tasa", 0.16, 0, 0});
             d.SubTotal = 100;
             d.Total = 100;
         },
         {"<cfdi:Traslado Base=\"0.000001\""},
         {"<cfdi:Traslados></cfdi:Traslados>", "TotalImpuestosTrasladados", "</cfdi:Conceptos><cfdi:Impuestos"}},
        {"invoice_withholding_and_transfer_without_base",
         [](clsDocument40& d) {
             ItemSpec s;
             auto it = AddItem(d, s);
             AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 0, 0});
             // The withholding keeps the document's tax element alive. Only the transfer list and
             // its total disappear, where the case above loses the whole element.
             AddTax(*it->ImpuestosRetenidos(), {"001", "Tasa", 0.10, 100, 10});
             AddTax(*d.ImpuestosTrasladados(), {"002", "Tasa", 0.16, 0, 0});
             AddTax(*d.ImpuestosRetenidos(), {"001", "Tasa", 0.10, 100, 10});
             d.SubTotal = 100;
             // 100 less the 10 withheld, as the transfer adds nothing.
             d.Total = 90;
         },
         {"<cfdi:Impuestos TotalImpuestosRetenidos=\"10.00\">"},
         {"<cfdi:Traslados></cfdi:Traslados>", "TotalImpuestosTrasladados"}},
        {"invoice_amounts_beyond_six_decimals",
         [](clsDocument40& d) {
             // The host supplies amounts with more decimals than the schema
             // takes: six, each rounded once.
             d.NumDecimalesConceptos = 8;
             d.NumDecimalesPUnitario = 9;
             ItemSpec s;
             s.valorUnitario = 10.123456789;
             // Rounding once gives 10.123456. Rounding to seven decimals first would give
             // 10.1234565, and a second rounding would wrongly end in 7.
             s.importe = 10.12345649;
             // The discount rounds to zero but is still written, here with all six decimals.
             s.descuento = 0.0000004;
             AddTaxedItem(d, s);
             auto part = d.DocumentItems()->Item(Variant(int32_t{1}))->Partes()->Add("1");
             part->ClaveProdServ = "01010101";
             part->Cantidad = "1";
             part->Description = "Parte";
             // Parts follow the same limit as concepts: 1.23456789 is written as 1.234568.
             part->ValorUnitario = 1.23456789;
             part->Importe = 1.23456789;
             d.Descuento = 0.0000004;
         },
         {"ValorUnitario=\"10.123457\" Importe=\"10.123456\" Descuento=\"0.000000\"",
          "ValorUnitario=\"1.234568\" Importe=\"1.234568\"/>"},
         {"10.12345649", "10.123456789", "1.23456789"}},
        {"invoice_no_currency",
         [](clsDocument40& d) {
             d.Moneda = "XXX";
             // An exchange rate is loaded on purpose, to show that currency XXX suppresses it.
             d.TipoCambio = 5;
             ItemSpec s;
             s.objetoImp = "01";
             AddItem(d, s);
             d.SubTotal = 100;
             d.Total = 100;
         },
         {"Moneda=\"XXX\""},
         {"TipoCambio"}},
    };
    return cases;
}

TEST(V40aWriterCfdi40, TableOfDocumentsValidatesAgainstTheSchema) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        auto d = NewInvoice();
        c.fill(*d);
        const std::string xml = d->GetXML();
        // The text is saved before the checks, so the document of a failing case is still there to
        // look at.
        SaveCase(c.name, xml);
        // An empty text ends the whole test here, and the rows after it do not run.
        ASSERT_FALSE(xml.empty());
        EXPECT_TRUE(IsSchemaValid(xml, Cfdi40Schemas()));
        // GetXML returns one text and leaves a serialisation in the record. Both have to be valid,
        // as a caller may use either.
        EXPECT_TRUE(IsSchemaValid(d->XML, Cfdi40Schemas())) << "serialisation kept in XML";
        for (const auto& s : c.contains) EXPECT_NE(xml.find(s), std::string::npos) << "missing: " << s;
        for (const auto& s : c.absent) EXPECT_EQ(xml.find(s), std::string::npos) << "unexpected: " << s;
    }
}

TEST(V40aWriterCfdi40, GlobalInformationLeftUnsetIsRefusedNamingTheField) {
    // A global invoice whose period or year the host left unset: no
    // document is written, and the error names the field.
    struct Case {
        const char* field;
        std::function<void(clsDocument40&)> unset;
    };
    // A year of 0 and a year of 2018 are both refused, so the check is a lower limit and not only
    // a test for zero. A single blank counts as unset, just like an empty text.
    const std::vector<Case> cases = {
        {"A\xC3\xB1o", [](clsDocument40& d) { d.Anio_InfoGlobal = 0; }},
        {"A\xC3\xB1o", [](clsDocument40& d) { d.Anio_InfoGlobal = 2018; }},
        {"Periodicidad", [](clsDocument40& d) { d.Periodicidad_InfoGlobal = " "; }},
        {"Meses", [](clsDocument40& d) { d.Meses_InfoGlobal = ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto d = NewInvoice();
        d->DocumentType = 82;
        d->Receptor_RFC = "XAXX010101000";
        d->RegimenFiscalReceptor = "616";
        d->Receptor_UsoCFDI = "S01";
        d->Periodicidad_InfoGlobal = "04";
        d->Meses_InfoGlobal = "02";
        d->Anio_InfoGlobal = 2025;
        TwoTaxedLines(*d);
        // Runs after the valid values are in place, so each case has exactly one bad field and the
        // error can name no other.
        c.unset(*d);
        d->XML = "previous";
        try {
            // The writer is called directly, and its ComError has to reach the caller. A normal
            // return is reported as a failure.
            d->GetXMLCFDI40();
            ADD_FAILURE() << "no error";
        } catch (const ComError& e) {
            // The blank after the name makes sure that the whole field name is matched and not
            // just its beginning.
            EXPECT_NE(e.Description().find(std::string("campo ") + c.field + " "), std::string::npos)
                << e.Description();
        }
        // The refusal comes before anything is stored, so the earlier text is still there.
        EXPECT_EQ(d->XML, "previous");
    }
}

TEST(V40aWriterCfdi40, EscapedDataKeepsTheFieldsAsLoaded) {
    auto d = NewInvoice();
    d->Emisor_Nombre = "A & B";
    TwoTaxedLines(*d);
    ASSERT_FALSE(d->GetXML().empty());
    // Written twice on purpose. If the first call had stored the escaped name in the record, the
    // second would escape its ampersand again.
    ASSERT_FALSE(d->GetXML().empty());
    EXPECT_EQ(d->Emisor_Nombre, "A & B");
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML(d->XML));
    // Parsing the stored text gives back the loaded name, so the escaping is undone exactly once
    // on reading.
    EXPECT_EQ(Str(dom->selectSingleNode("/cfdi:Comprobante/cfdi:Emisor")->getAttribute("Nombre")), "A & B");
}

TEST(V40aWriterCfdi40, ZeroBaseTransferBecomesTheSmallestBase) {
    auto d = NewInvoice();
    ItemSpec s;
    auto it = AddItem(*d, s);
    auto tax = AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 0, 0});
    // A withholding with the same zero base serves as the contrast, as only transfers are raised
    // to the smallest base.
    auto ret = AddTax(*it->ImpuestosRetenidos(), {"001", "Tasa", 0.10, 0, 0});
    const std::string xml = d->GetXMLCFDI40();
    EXPECT_NE(xml.find("<cfdi:Traslado Base=\"0.000001\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<cfdi:Retencion Base=\"0.00\""), std::string::npos) << xml;
    // The writer changes the tax record itself, so later readers of this transfer see 0.000001 and
    // no longer 0.
    EXPECT_DOUBLE_EQ(tax->Base(), 0.000001);
    EXPECT_DOUBLE_EQ(ret->Base(), 0.0);
}

TEST(V40aWriterCfdi40, IvaAmountOfTheLineAndTaxDecimalsCarryOver) {
    auto d = NewInvoice();
    ItemSpec s;
    auto first = AddItem(*d, s);
    AddTax(*first->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 1000, 158.00});
    // IVAImport on the line takes the place of this tax's own amount, so the text shows 160.50 and
    // not 158.00.
    first->IVAImport = 160.5;
    auto second = AddItem(*d, s);
    // Base and amount have four decimals here, and the line sets no IVAImport.
    AddTax(*second->ImpuestosTrasladados(), {"003", "Tasa", 0.08, 10.1234, 0.8099});
    auto third = AddItem(*d, s);
    AddTax(*third->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 100, 16});
    // Written in full as 16.1234 in place of the tax's 16, whereas the first line's amount has two
    // decimals.
    third->IVAImport = 16.1234;
    const std::string xml = d->GetXMLCFDI40();
    EXPECT_NE(xml.find("Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"160.50\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("Importe=\"16.1234\""), std::string::npos) << xml;
}

TEST(V40aWriterCfdi40, SecondCallWritesTheSameRelatedGroups) {
    auto d = NewInvoice();
    for (const char* t : {"04", "01", "04"}) {
        // The key U04 is added twice, which the collection accepts. The count in the UUID keeps
        // the entries apart: UUID-04-1, UUID-01-2 and UUID-04-3.
        auto r = d->CfdiRelacionados()->Add(std::string("U") + t);
        r->TipoRelacion = t;
        r->UUID = std::string("UUID-") + t + "-" + std::to_string(d->CfdiRelacionados()->Count());
    }
    const std::string first = d->GetXMLCFDI40();
    const std::string second = d->GetXMLCFDI40();
    EXPECT_EQ(first, second);
    // Three relations make two groups, as both entries of type 04 share one element.
    EXPECT_EQ(CountOf(first, "<cfdi:CfdiRelacionados "), 2u);
    // The first call marks the collection and its entries as grouped. The marks stay set, so the
    // second call has to write the groups even though they are already there.
    EXPECT_TRUE(d->CfdiRelacionados()->Agrupado);
    for (const auto& r : *d->CfdiRelacionados()) EXPECT_TRUE(r->Agrupado);
}

TEST(V40aWriterCfdi33, ThreeThreeLayoutValidatesAgainstCfdv33) {
    const std::vector<WriterCase> cases = {
        {"cfdi33_invoice", [](clsDocument40& d) { TwoTaxedLines(d); },
         {"Version=\"3.3\"", "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"",
          "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd", "Cantidad=\"2\""},
         {"Exportacion", "ObjetoImp", "DomicilioFiscal", "RegimenFiscalReceptor", "ACuentaTerceros"}},
        {"cfdi33_related_and_object01",
         [](clsDocument40& d) {
             // The 3.3 layout has a single group for all relations and takes its type from the
             // collection, so this 04 wins over the 01 on each entry.
             d.CfdiRelacionados()->TipoRelacion = "04";
             for (const char* u : {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"}) {
                 auto r = d.CfdiRelacionados()->Add(u);
                 r->TipoRelacion = "01";
                 r->UUID = u;
             }
             ItemSpec s;
             s.objetoImp = "01";  // no tax object in 3.3: the taxes are written
             auto it = AddItem(d, s);
             AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, 100, 16});
             AddTax(*d.ImpuestosTrasladados(), {"002", "Tasa", 0.16, 100, 16});
             // Both figures are set by hand because AddItem is used together with taxes added
             // separately: 100 plus 16 gives 116.
             d.SubTotal = 100;
             d.Total = 116;
             d.Receptor_Nombre = "CLIENTE & <ASOCIADOS>";
         },
         {"<cfdi:CfdiRelacionados  TipoRelacion=\"04\"><cfdi:CfdiRelacionado  UUID=\"11111111-1111-4111-8111-111111111111\"/>"
          "<cfdi:CfdiRelacionado  UUID=\"22222222-2222-4222-8222-222222222222\"/></cfdi:CfdiRelacionados>",
          "<cfdi:Impuestos>", "Nombre=\"CLIENTE &amp; &lt;ASOCIADOS&gt;\"",
          "<cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"16.00\"/>"},
         {}},
        {"cfdi33_foreign_trade_declared",
         [](clsDocument40& d) {
             // Declaring the foreign trade namespace is enough to leave out the customs number,
             // with no complement inserted. The property account set beside it is still written.
             d.xmlns = "xmlns:cce11=\"http://www.sat.gob.mx/ComercioExterior11\"";
             auto it = AddTaxedItem(d, ItemSpec{});
             it->Concepto_InformacionAduanera_NumeroPedimento = "21  47  3807  8003832";
             it->Concepto_CuentaPredial_Numero = "15956011002";
         },
         {"<cfdi:CuentaPredial Numero=\"15956011002\"/>"},
         {"InformacionAduanera"}},
        {"cfdi33_global",
         [](clsDocument40& d) {
             // In the 3.3 layout a global invoice has no period information, and its receiver is
             // written with RFC and use only, without a name.
             d.DocumentType = 82;
             d.Receptor_RFC = "XAXX010101000";
             d.Receptor_UsoCFDI = "P01";
             TwoTaxedLines(d);
         },
         {"<cfdi:Receptor  Rfc=\"XAXX010101000\" UsoCFDI=\"P01\"/>"},
         {"InformacionGlobal", "PUBLICO EN GENERAL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NewInvoice();
        c.fill(*d);
        // The 3.3 writer is called directly, and the checks look at the returned text only.
        const std::string xml = d->GetXMLCFDI33();
        SaveCase(c.name, xml);
        EXPECT_TRUE(IsSchemaValid(xml, Cfdi33Schemas()));
        for (const auto& s : c.contains) EXPECT_NE(xml.find(s), std::string::npos) << "missing: " << s;
        for (const auto& s : c.absent) EXPECT_EQ(xml.find(s), std::string::npos) << "unexpected: " << s;
    }
}

} // namespace
} // namespace fiscora::test
