// Retenciones 2.0 documents for every complement code, validated against
// retencionpagov2.xsd and the complement's schema, and the writer's edge
// cases.
#include "tests/v40/test_v40b_Support.h"

#include "cfdi_v40/clsDocument40.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

// The result is a plain string so that callers can join several schema paths with "|" into the
// single argument IsSchemaValid takes. `rel` starts at the folder below retencionpago, as in
// "2/retencionpagov2.xsd".
std::string RetSchema(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "esquemas" / "retencionpago" / rel).string();
}

// Builds the national-receiver document the tests start from, with the complement's own fields
// left unset. A test must fill those, or change the receiver, before it calls GetXMLRetention. The
// amounts agree with each other: one tax line of 1000 on a base of 10000, and a Total of 1000.
std::shared_ptr<clsDocument40> NewRetention(int16_t code) {
    auto d = std::make_shared<clsDocument40>();
    d->DocumentType = 83;
    d->DocumentID = 7001;
    d->Fecha = "2025-03-05T09:07:02";
    d->LugarExpedicion = "86000";
    d->Folio = "R7001";
    d->NoCertificado = "30001000000500003416";
    d->RetentionComplementTypeID = code;
    d->RetentionStartPeriodID = 1;
    d->RetentionEndPeriodID = 12;
    d->RetentionExerciseID = 2025;
    d->RetentionTotalAmountOperations = 10000;
    d->RetentionTotalTaxed = 10000;
    d->RetentionTotalExempt = 0;
    d->Total = 1000;
    d->Emisor_RFC = "EKU9003173C9";
    d->Emisor_Nombre = "ESCUELA KEMPER URGATE";
    d->Emisor_RegimenFiscal = "601";
    d->Receptor_Nacionalidad = "Nacional";
    d->Receptor_RFC = "MCI7306249Y1";
    d->Receptor_Nombre = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    d->DomicilioFiscalReceptor = "54800";
    std::string key = "IDNew";
    // "IDNew" can be reused for further lines: the three-line case below adds two more under the
    // same key and still expects three ImpRetenidos elements.
    auto line = d->DocumentItemsRetention()->Add(key);
    line->BaseTaxAmount = 10000;
    line->TaxWithheld = 1000;
    line->RetentionPaymentTypeID = "01";
    // The id is held without padding. The three-line case stores "2" and expects ImpuestoRet="002"
    // in the XML.
    line->RetentionTaxTypeID = "1";
    return d;
}

// Switches the document from NewRetention to a foreign receiver. The nationality selects the
// Extranjero element and the tax id feeds its NumRegIdTribR, so the fields are changed together.
// The fiscal address stays as it was.
void Foreign(clsDocument40& d) {
    d.Receptor_Nacionalidad = "Extranjero";
    d.Receptor_RFC = "XEXX010101000";
    d.Receptor_Nombre = "FOREIGN HOLDINGS LLC";
    d.Receptor_NumRegIdTrib = "123456789";
}

// Appends one platform service and derives its VAT and commission from the price. `pct` is a
// fraction: a price of 1000 with 0.05 gives VAT of 160 and a commission of 50. `state` also
// decides the government contribution, so it affects more than StateID.
std::shared_ptr<clsComplementRetentionItem> AddService(clsDocument40& d, const std::string& forma,
                                                        const std::string& subType, double price, double pct,
                                                        const std::string& state) {
    std::string key = "IDNew";
    auto it = d.ComplementRetentionItems()->Add(key);
    it->PaymentFormID = forma;
    it->ServiceSubTypeID = subType;
    // Left empty on purpose: the repeated-services test expects RFCTerceroAutorizado to be
    // missing, not written as an empty attribute.
    it->RFCAuthorizedThirdParty = "";
    it->ServiceDate = DateSerial(2025, 2, 10);
    it->PriceExcludingVAT = price;
    it->VATRate = 0.16;
    it->VATAmount = price * 0.16;
    // State "00" contributes nothing and other states contribute 10. With states "09", "15" and
    // "00" the items add up to 20, the figure the code 26 case sets on the document.
    it->GovernmentContribution = state == "00" ? 0 : 10;
    it->CommissionBase = price;
    it->PctComission = pct;
    it->CommissionAmount = price * pct;
    it->StateID = state;
    return it;
}

// One row of the table below. `build` runs on a document that NewRetention has already filled, so
// it states only what the complement needs. `name` labels both the failure trace and the saved
// XML.
struct RetentionCase {
    std::string name;
    int16_t code;
    std::function<void(clsDocument40&)> build;
    std::string complementSchema;                // "" when the document carries none
    // Literal pieces of the serialized XML, quotes and entities included, so they pin number
    // formatting and attribute order as well as values.
    std::vector<std::string> present;
    // A prefix with its colon, such as "dividendos:", finds elements of that complement, while
    // "xmlns:dividendos" finds its namespace declaration. The two are separate checks, because a
    // document may declare a complement it does not contain.
    std::vector<std::string> absent;
};

// Runs each row through the same steps: fresh host, base document, `build`, write, validate, then
// search the text. Codes 5 and 3 both end with an empty Complemento for a national receiver, but
// code 5 keeps the namespace and schema location of pagosaextranjeros and code 3 declares no
// complement.
TEST(V40bRetention, EveryComplementCodeValidates) {
    const std::vector<RetentionCase> cases = {
        {"ret20_code14_dividendos", 14,
         [](clsDocument40& d) {
             // An id, not the catalogue key: V40bHost seeds id 2 with '02', the value expected in
             // CveTipDivOUtil.
             d.DividendTypeID = 2;
             // Expected as "150.5", without padding zeros. The platform complement differs and
             // writes fixed decimals.
             d.NationalDividendRetention = 150.5;
             d.ForeignDividendRetention = 0;
             d.ForeignDividendRetentionOverDividends = 0;
             d.SocietyTypeID = 1;
             d.NationalCreditableISR = 30;
             d.NationalCumulativeDividend = 1000;
             d.ForeignCumulativeDividend = 0;
             // Stays a fraction in the XML: ProporcionRem is expected as "0.25", not 25.
             d.ShareholdersCommissionPct = 0.25;
         },
         "1/dividendos/dividendos.xsd",
         {"CveTipDivOUtil=\"02\"", "TipoSocDistrDiv=\"Sociedad Extranjera\"", "MontISRAcredRetMexico=\"150.5\"",
          "ProporcionRem=\"0.25\"", "MontoTotOperacion=\"10000\"", "CveRetenc=\"14\""},
         {"intereses:", "pagosaextranjeros:", "enajenaciondeacciones:", "plataformasTecnologicas:", "Addenda"}},
        {"ret20_code16_intereses", 16,
         [](clsDocument40& d) {
             // The flags are written as "SI" or "NO". The middle one differs from its neighbours,
             // so exchanging it with either of them would fail the case.
             d.InterestComeFromFinancialSystem = true;
             d.InterestWithdrawnInPeriod = false;
             d.InterestCorrespondDerivativeFinancialOperations = true;
             d.TotalNominalInterest = 1200.75;
             d.AmountRealInterest = 800.5;
             d.LossFromInterestEarned = 0;
         },
         "1/intereses/intereses.xsd",
         {"SistFinanciero=\"SI\"", "RetiroAORESRetInt=\"NO\"", "OperFinancDerivad=\"SI\"",
          "MontIntNominal=\"1200.75\""},
         {"dividendos:", "xmlns:pagosaextranjeros"}},
        {"ret20_code06_enajenacion", 6,
         [](clsDocument40& d) {
             // The ampersand must come out escaped exactly once, and the accented letters
             // unchanged.
             d.ContractDescription = "Contrato & intermediación Ñ";
             d.ProfitAmountObtained = 5000;
             // A zero loss is still written, as Perdida="0", rather than left out.
             d.LostContractAmount = 0;
         },
         "1/enajenaciondeacciones/enajenaciondeacciones.xsd",
         {"ContratoIntermediacion=\"Contrato &amp; intermediación Ñ\"", "Ganancia=\"5000\"", "Perdida=\"0\""},
         {"dividendos:"}},
        {"ret20_code18_pagosaextranjeros_no_beneficiario", 18,
         [](clsDocument40& d) {
             Foreign(d);
             // Chooses between the NoBeneficiario and Beneficiario elements. This case and the
             // next take one branch each and list the other element as absent.
             d.IsPaymentBeneficiary = false;
             // V40bHost seeds country 2 as 'CA', which is what PaisDeResidParaEfecFisc must show.
             d.ForeignCountryResidenceID = 2;
             d.ForeignTaxpayerTypeID = 3;
             d.ForeignPaymentDescription = "Regalías";
         },
         "1/pagosaextranjeros/pagosaextranjeros.xsd",
         {"EsBenefEfectDelCobro=\"NO\"", "PaisDeResidParaEfecFisc=\"CA\"", "ConceptoPago=\"3\"",
          "<retenciones:Extranjero NumRegIdTribR=\"123456789\"", "NacionalidadR=\"Extranjero\""},
         {"pagosaextranjeros:Beneficiario", "retenciones:Nacional"}},
        {"ret20_code02_pagosaextranjeros_beneficiario", 2,
         [](clsDocument40& d) {
             Foreign(d);
             d.IsPaymentBeneficiary = true;
             // Lower case on purpose: the RFC and the CURP below are expected in upper case in the
             // XML.
             d.RFCLegalRepresentative = "mci7306249y1";
             d.CURPLegalRepresentative = "xexx010101hnexxxa4";
             d.OfficialNameLegalRepresentative = "REPRESENTANTE LEGAL";
             d.LegalRepresentativeTaxpayerTypeID = 1;
             d.PaymentDescriptionLegalRepresentative = "Servicios";
         },
         "1/pagosaextranjeros/pagosaextranjeros.xsd",
         {"EsBenefEfectDelCobro=\"SI\"", "RFC=\"MCI7306249Y1\"", "CURP=\"XEXX010101HNEXXXA4\""},
         {"pagosaextranjeros:NoBeneficiario"}},
        {"ret20_code05_national_receiver", 5, [](clsDocument40&) {},
         "1/pagosaextranjeros/pagosaextranjeros.xsd",
         {"xmlns:pagosaextranjeros", "pagosaextranjeros/pagosaextranjeros.xsd", "<retenciones:Complemento/>"},
         {"<pagosaextranjeros:Pagosaextranjeros"}},
        {"ret20_code03_no_complement", 3, [](clsDocument40&) {}, "",
         {"<retenciones:Complemento/>"},
         {"xmlns:dividendos", "xmlns:intereses", "xmlns:pagosaextranjeros", "xmlns:enajenaciondeacciones",
          "xmlns:plataformasTecnologicas", "dividendos.xsd"}},
        {"ret20_code26_plataformas", 26,
         [](clsDocument40& d) {
             d.PeriodicityID = 2;
             // The expected TipoDeServ is "01" for 10000 here and "02" for 20000 in the next test.
             // The value belongs to the document, yet it is written on the individual service
             // elements.
             d.ServiceTypeID = 10000;
             // The sum of the three services below, 1000 + 1500 + 500. The 480 of transferred VAT
             // is 16 % of it.
             d.ServicesWithoutVAT = 3000;
             d.VATTransferred = 480;
             // The third decimal shows that amounts are cut, not rounded: 240.129 must give
             // "240.12" and 30.999 must give "30.99", where rounding would give 240.13 and 31.00.
             d.VATRetained = 240.129;
             d.ISRRetained = 30.999;
             d.VATDifferenceDelivered = 240;
             d.PlatformUse = 150;
             d.GovernmentContribution = 20;
             // The exact taxes add up to 240.129 + 30.999 = 271.128, cut to 271.12. Adding the two
             // amounts after cutting them would give 271.11.
             d.Total = 271.12;
             // The integer 1 reaches the single line NewRetention added. Its 1000 is replaced so
             // that MontoRet agrees with the retained VAT.
             d.DocumentItemsRetention()->Item(Variant(int32_t{1}))->TaxWithheld = 240.129;
             // Subtypes "100" and "200" are expected as SubTipServ "01" and "02". The "7" of the
             // third service yields no attribute, which the next test checks.
             AddService(d, "03", "100", 1000, 0.05, "09");
             AddService(d, "09", "200", 1500, 0.05, "15");
             AddService(d, "01", "7", 500, 0, "00");
         },
         "1/PlataformasTecnologicas10/ServiciosPlataformasTecnologicas10.xsd",
         {"NumServ=\"3\"", "TotalIVARetenido=\"240.12\"", "TotalISRRetenido=\"30.99\"", "MontoTotRet=\"271.12\"",
          "MontoRet=\"240.12\"", "MontoTotOperacion=\"10000.00\"", "MontoTotExent=\"0.00\"",
          "DifIVAEntregadoPrestServ=\"240.000000\"", "MonTotalContribucionGubernamental=\"20.000000\"",
          "TipoDeServ=\"01\" SubTipServ=\"01\"", "TipoDeServ=\"01\" SubTipServ=\"02\"", "Porcentaje=\"0.050\""},
         {"dividendos:"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each pass, before the document, so that rows and recorded messages of one
        // case cannot reach the next. Its destructor restores the settings at the end of the pass.
        V40bHost host;
        auto d = NewRetention(c.code);
        c.build(*d);
        const std::string xml = d->GetXMLRetention();
        SaveCase(c.name, xml);
        std::string schemas = RetSchema("2/retencionpagov2.xsd");
        // An empty name must not reach RetSchema, which would then return the folder itself
        // instead of a schema file.
        if (!c.complementSchema.empty()) schemas += "|" + RetSchema(c.complementSchema);
        EXPECT_TRUE(IsSchemaValid(xml, schemas));
        // The key has two digits: code 3 is searched as CveRetenc="03" and code 14 as
        // CveRetenc="14".
        EXPECT_NE(xml.find("CveRetenc=\"" + Format(static_cast<double>(c.code), "00") + "\""), std::string::npos);
        for (const auto& p : c.present) EXPECT_NE(xml.find(p), std::string::npos) << p;
        for (const auto& a : c.absent) EXPECT_EQ(xml.find(a), std::string::npos) << a;
        // The writer reports its failures through MsgBox, so an empty list shows that the document
        // was written without a complaint.
        EXPECT_TRUE(host.UI().CallsOf("MsgBox").empty());
    }
}

// Checks the DOM instead of the text, because the three services share element names and only
// their position tells them apart. The services differ in state, commission and subtype, so that
// each optional child or attribute is seen both present and missing.
TEST(V40bRetention, PlatformServicesAreRepeatedAndCleanedUp) {
    V40bHost host;
    auto d = NewRetention(26);
    d->PeriodicityID = 5;
    d->ServiceTypeID = 20000;
    // A four-digit host subtype: its first two digits are the catalogue's key.
    AddService(*d, "03", "0801", 1000, 0.05, "09");
    AddService(*d, "09", "200", 1500, 0.05, "15");
    AddService(*d, "01", "7", 500, 0, "00");
    // Only the nationality changes. The RFC of the national receiver stays and no foreign tax id
    // is set, which leads to the fallback checked near the end.
    d->Receptor_Nacionalidad = "Extranjero";
    // A value other than zero, so the "0.00" expected below can only come from the writer's rule
    // for foreign receivers and not from an unset field.
    d->VATDifferenceDelivered = 99;
    const std::string xml = d->GetXMLRetention();
    auto dom = XmlDocument::Create();
    // Fatal on failure, since the queries below need a parsed document.
    ASSERT_TRUE(dom->loadXML(xml)) << xml;
    // Binds the prefix `p` for the XPath queries and must come before them. The queries match on
    // the namespace, so they do not depend on the prefix the writer uses.
    dom->setProperty("SelectionNamespaces",
                     Variant("xmlns:p='http://www.sat.gob.mx/esquemas/retencionpago/1/PlataformasTecnologicas10'"));
    auto services = dom->selectNodes("//p:DetallesDelServicio")->toVector();
    // Fatal on failure because the lines below index elements 0 to 2. They follow the order in
    // which the services were added.
    ASSERT_EQ(services.size(), 3u);
    for (const auto& s : services) EXPECT_EQ(Str(s->getAttribute("TipoDeServ")), "02");
    // Only "08" of "0801" is written; the last two digits are dropped.
    EXPECT_EQ(Str(services[0]->getAttribute("SubTipServ")), "08");
    EXPECT_EQ(Str(services[0]->getAttribute("PrecioServSinIVA")), "1000.000000");
    EXPECT_EQ(Str(services[1]->getAttribute("PrecioServSinIVA")), "1500.000000");
    EXPECT_EQ(Str(services[2]->getAttribute("PrecioServSinIVA")), "500.000000");
    // "09": no taxes and no commission; "00": no contribution; 0 %: no Porcentaje.
    EXPECT_FALSE(services[1]->selectSingleNode("p:ImpuestosTrasladadosdelServicio"));
    EXPECT_FALSE(services[1]->selectSingleNode("p:ComisionDelServicio"));
    EXPECT_TRUE(services[0]->selectSingleNode("p:ContribucionGubernamental"));
    EXPECT_FALSE(services[2]->selectSingleNode("p:ContribucionGubernamental"));
    // A missing attribute reads as null while an empty one would read as "", so IsNull proves that
    // the attribute was omitted.
    EXPECT_TRUE(services[2]->getAttribute("SubTipServ").IsNull());
    EXPECT_TRUE(services[2]->getAttribute("RFCTerceroAutorizado").IsNull());
    // With a rate of 0 the commission element itself stays and only its Porcentaje goes. The "09"
    // service above loses the whole element.
    EXPECT_TRUE(services[2]->selectSingleNode("p:ComisionDelServicio")->getAttribute("Porcentaje").IsNull());
    // Each copy carries its own item's values in its children.
    EXPECT_EQ(Str(services[2]->selectSingleNode("p:ImpuestosTrasladadosdelServicio")->getAttribute("Base")),
              "500.000000");
    EXPECT_EQ(Str(services[0]->selectSingleNode("p:ImpuestosTrasladadosdelServicio")->getAttribute("Base")),
              "1000.000000");
    // A foreign receiver gets no VAT difference; the foreign receiver without
    // a tax id takes the RFC with code 26.
    EXPECT_NE(xml.find("DifIVAEntregadoPrestServ=\"0.00\""), std::string::npos);
    EXPECT_NE(xml.find("<retenciones:Extranjero NumRegIdTribR=\"MCI7306249Y1\""), std::string::npos);
    // The document's own GovernmentContribution is never set here, although two services carry 10
    // each. The total therefore comes from the document's field and is not added up from the
    // services.
    EXPECT_EQ(xml.find("MonTotalContribucionGubernamental"), std::string::npos);
    SaveCase("ret20_code26_foreign_receiver", xml);
    // The kept document is one the authority's schemas accept.
    EXPECT_TRUE(IsSchemaValid(xml, RetSchema("2/retencionpagov2.xsd") + "|" +
                                       RetSchema("1/PlataformasTecnologicas10/ServiciosPlataformasTecnologicas10.xsd")));
}

// Four independent blocks share one host, each with its own document, so a change made in one
// block does not carry over.
TEST(V40bRetention, HeaderAndReceiverEdgeCases) {
    V40bHost host;
    {
        // No related CFDI, blank folio, generic national receiver in lower case.
        auto d = NewRetention(3);
        // A folio of blanks counts as empty, and FolioInt is left out altogether.
        d->Folio = "   ";
        d->Receptor_RFC = "xaxx010101000";
        d->Receptor_CURP = "";
        const std::string xml = d->GetXMLRetention();
        EXPECT_EQ(xml.find("CfdiRetenRelacionados"), std::string::npos);
        EXPECT_EQ(xml.find("FolioInt"), std::string::npos);
        EXPECT_NE(xml.find("RfcR=\"XAXX010101000\""), std::string::npos);
        // For the generic RFC the address is the issuer's LugarExpedicion, 86000, and not the
        // 54800 set as DomicilioFiscalReceptor.
        EXPECT_NE(xml.find("DomicilioFiscalR=\"86000\""), std::string::npos);
        EXPECT_EQ(xml.find("CurpR"), std::string::npos);
        EXPECT_NE(xml.find("FechaExp=\"2025-03-05T09:07:02\""), std::string::npos);
        EXPECT_TRUE(IsSchemaValid(xml, RetSchema("2/retencionpagov2.xsd")));
    }
    {
        // Three related CFDI: the first one only; three lines in order;
        // a nationality in lower case is written as the catalogue spells it.
        auto d = NewRetention(10);
        for (const char* uuid : {"AAAAAAAA-0000-4000-8000-000000000001", "BBBBBBBB-0000-4000-8000-000000000002",
                                 "CCCCCCCC-0000-4000-8000-000000000003"}) {
            auto r = d->CfdiRelacionados()->Add(uuid);
            r->UUID = uuid;
            r->TipoRelacion = "04";
        }
        for (int i = 2; i <= 3; ++i) {
            std::string key = "IDNew";
            auto line = d->DocumentItemsRetention()->Add(key);
            // Gives lines of 200/20 and 300/30 after the 10000/1000 line of NewRetention, so the
            // three MontoRet values differ and show the order.
            line->BaseTaxAmount = 100 * i;
            line->TaxWithheld = 10 * i;
            line->RetentionPaymentTypeID = "02";
            line->RetentionTaxTypeID = "2";
        }
        d->Receptor_Nacionalidad = "extranjero";
        // With code 10 an empty tax id is simply omitted. Code 26, in the test above, puts the RFC
        // in its place.
        d->Receptor_NumRegIdTrib = "";
        const std::string xml = d->GetXMLRetention();
        SaveCase("ret20_code10_three_lines", xml);
        EXPECT_NE(xml.find("UUID=\"AAAAAAAA-0000-4000-8000-000000000001\""), std::string::npos);
        EXPECT_EQ(xml.find("BBBBBBBB"), std::string::npos);
        EXPECT_EQ(CountOf(xml, "<retenciones:ImpRetenidos "), 3u);
        // The closing quote keeps "20" from matching "200", and the full attribute name keeps
        // MontoTotRet, which is also 1000 here, out of the search.
        const auto l1 = xml.find("MontoRet=\"1000\"");
        const auto l2 = xml.find("MontoRet=\"20\"");
        const auto l3 = xml.find("MontoRet=\"30\"");
        EXPECT_TRUE(l1 < l2 && l2 < l3) << xml;
        EXPECT_NE(xml.find("ImpuestoRet=\"002\""), std::string::npos);
        EXPECT_NE(xml.find("NacionalidadR=\"Extranjero\""), std::string::npos);
        // The element is matched through to its "/>", with the name as its first attribute, so a
        // NumRegIdTribR before or after it would fail the search.
        EXPECT_NE(xml.find("<retenciones:Extranjero NomDenRazSocR=\"MUNICIPIO DE CUAUTITLAN IZCALLI\"/>"),
                  std::string::npos)
            << xml;
        EXPECT_TRUE(IsSchemaValid(xml, RetSchema("2/retencionpagov2.xsd")));
    }
    {
        // Ampersands and Ñ reach the DOM as they are; the DOM escapes once.
        auto d = NewRetention(3);
        // Upper-casing must cover the "ñ" as well as the ASCII letters: "ñ&a010101aa1" becomes
        // "Ñ&A010101AA1" before it is escaped.
        d->Emisor_RFC = "ñ&a010101aa1";
        d->Emisor_Nombre = "A & B <C>";
        const std::string xml = d->GetXMLRetention();
        EXPECT_NE(xml.find("RfcE=\"Ñ&amp;A010101AA1\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("NomDenRazSocE=\"A &amp; B &lt;C&gt;\""), std::string::npos);
    }
    {
        // A code outside the table keeps the template's complements.
        auto d = NewRetention(1);
        const std::string xml = d->GetXMLRetention();
        for (const char* p : {"xmlns:dividendos", "xmlns:intereses", "xmlns:pagosaextranjeros",
                              "xmlns:enajenaciondeacciones", "xmlns:plataformasTecnologicas", "<dividendos:Dividendos",
                              "<plataformasTecnologicas:ServiciosPlataformasTecnologicas"})
            EXPECT_NE(xml.find(p), std::string::npos) << p;
    }
}

// A row either yields a document or is refused, and the loop checks the two outcomes differently.
// A refusal means an empty string and exactly one message.
TEST(V40bRetention, CatalogueValuesAreWrittenAsSpelledOrTheFieldIsNamed) {
    // Values the schema refuses: written in the catalogue's spelling where
    // the meaning is plain, otherwise no document and a message naming the
    // field.
    struct Case {
        const char* name;
        int16_t code;
        std::function<void(clsDocument40&)> build;
        // Exactly one of these two pointers is set in a row. The loop tests only `present` and
        // otherwise appends `refused` to a string, so a row with both null would be undefined
        // behaviour.
        const char* present;  // in the written document, or
        const char* refused;  // the field named by the message
    };
    // Blanks and case are forgiven: " nacional " becomes "Nacional" and "EXTRANJERO" becomes
    // "Extranjero". An empty value or "Mexicana" matches neither and is refused.
    const std::vector<Case> cases = {
        {"ret20_national_lower_case", 3, [](clsDocument40& d) { d.Receptor_Nacionalidad = " nacional "; },
         "NacionalidadR=\"Nacional\"><retenciones:Nacional ", nullptr},
        {"ret20_foreign_upper_case", 3, [](clsDocument40& d) { d.Receptor_Nacionalidad = "EXTRANJERO"; },
         "NacionalidadR=\"Extranjero\"><retenciones:Extranjero", nullptr},
        {"ret20_nationality_empty", 3, [](clsDocument40& d) { d.Receptor_Nacionalidad = ""; }, nullptr,
         "NacionalidadR"},
        {"ret20_nationality_unknown", 3, [](clsDocument40& d) { d.Receptor_Nacionalidad = "Mexicana"; }, nullptr,
         "NacionalidadR"},
        {"ret20_receiver_without_name", 3, [](clsDocument40& d) { d.Receptor_Nombre = " "; }, nullptr,
         "NomDenRazSocR"},
        {"ret20_foreign_receiver_without_name", 3,
         [](clsDocument40& d) {
             d.Receptor_Nacionalidad = "Extranjero";
             // The national row above uses a single blank and this one an empty string; both count
             // as no name.
             d.Receptor_Nombre = "";
         },
         nullptr, "NomDenRazSocR"},
        {"ret20_platforms_period_unset", 26,
         [](clsDocument40& d) {
             d.PeriodicityID = 0;
             AddService(d, "03", "100", 1000, 0.05, "09");
         },
         nullptr, "Periodicidad"},
        {"ret20_platforms_period_unknown", 26,
         [](clsDocument40& d) {
             // One past the 5 that the repeated-services test accepts; the row before tries 0.
             // Both get a service, so the document is not refused merely for having none.
             d.PeriodicityID = 6;
             AddService(d, "03", "100", 1000, 0.05, "09");
         },
         nullptr, "Periodicidad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V40bHost host;
        auto d = NewRetention(c.code);
        c.build(*d);
        // Kept to show that the writer corrects the spelling only in its output and leaves the
        // caller's document as it was.
        const std::string before = d->Receptor_Nacionalidad;
        const std::string xml = d->GetXMLRetention();
        EXPECT_EQ(d->Receptor_Nacionalidad, before);
        auto calls = host.UI().CallsOf("MsgBox");
        if (c.present) {
            SaveCase(c.name, xml);
            EXPECT_NE(xml.find(c.present), std::string::npos) << xml;
            // The base schema is enough, because the rows that reach this branch use code 3, which
            // carries no complement.
            EXPECT_TRUE(IsSchemaValid(xml, RetSchema("2/retencionpagov2.xsd")));
            EXPECT_TRUE(calls.empty());
        } else {
            EXPECT_EQ(xml, "");
            ASSERT_EQ(calls.size(), 1u);
            // rfind with position 0 can match only at the start of the text, so this is a "starts
            // with" test.
            EXPECT_EQ(calls[0].text.rfind("Se presentó un problema al crear el XML de retención para timbrar: El "
                                          "campo ",
                                          0),
                      0u)
                << calls[0].text;
            // The blank after the name keeps a longer field name that begins the same way from
            // passing.
            EXPECT_NE(calls[0].text.find(std::string("campo ") + c.refused + " "), std::string::npos)
                << calls[0].text;
        }
    }
}

TEST(V40bRetention, TemplateFailuresAreReported) {
    V40bHost host;
    TempDir folder;
    // Must follow the construction of the host, which sets the component folder to the resources.
    // The folder is still empty, so no template can be found. The host's destructor puts the
    // earlier folder back.
    SetComponentFolder(folder.path().string());
    auto d = NewRetention(3);
    EXPECT_EQ(d->GetXMLRetention(), "");
    auto calls = host.UI().CallsOf("MsgBox");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Error al cargar template de retención XML");
    EXPECT_EQ(calls[0].title, "Aviso");

    // A template without the addenda element.
    std::string text = ReadFileBytes(ResourcesDir() / "VOVODA.Retention20Template.xml");
    const std::string addenda = "<retenciones:Addenda/>";
    // If the template no longer contained this exact text, find would return npos and erase would
    // throw, so the test cannot go on with an unchanged template.
    text.erase(text.find(addenda), addenda.size());
    WriteFileBytes(folder.path() / "VOVODA.Retention20Template.xml", text);
    // Without this the first failure would still be counted and the size check below would see two
    // messages.
    host.UI().ClearCalls();
    // The same document is used again, which shows that the template is looked up on each call and
    // that a failed call does not block the next.
    EXPECT_EQ(d->GetXMLRetention(), "");
    calls = host.UI().CallsOf("MsgBox");
    ASSERT_EQ(calls.size(), 1u);
    // The whole text is compared: unlike a refused value, this failure adds no field name.
    EXPECT_EQ(calls[0].text, "Se presentó un problema al crear el XML de retención para timbrar");
}

} // namespace
} // namespace fiscora::test
