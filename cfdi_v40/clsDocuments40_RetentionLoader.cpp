// The retention-document loader (document type 83): each selected host
// document becomes one 4.0 document that writes a Retenciones 2.0 text. Every
// amount comes straight from the host's columns (no calculation library):
// header, period, exercise and totals, stored stamp data, the retention
// complement's data, related CFDI, issuer and receiver with their CURP, the
// retention lines and the complement's items; then the sales loader's
// finishing (XML, bounded re-timing of a repeated XML, target name).
#include "cfdi_v40/clsDocuments40.h"

#include "core/LoaderProgress.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {

constexpr long kRetentionError = vberr::ObjectErrorBase + 0x1612;
constexpr int32_t kNationalCountryId = 412;

std::string RetentionLoaderId(int32_t n) { return std::to_string(n); }

// An RFC as the host stores it, without dashes and blanks, in capitals.
std::string RetentionCleanRfc(const Variant& column) { return UCase(Replace(Replace(Str(column), "-", ""), " ", "")); }

// A column that must hold a number: a Null or a text names the column.
Variant Required(Recordset& rs, const char* column, int32_t documentId) {
    Variant v = rs.Value(column);
    if (v.IsNull() || v.IsEmpty() || !IsNumeric(v))
        RaiseError(kRetentionError,
                   "El documento " + RetentionLoaderId(documentId) + " no tiene un valor numérico en " + column);
    return v;
}

double EngineNumber(IHostEngine& engine, Recordset& rs, const char* column) { return engine.GetValue(rs.Value(column)); }

void LoadRetentionHeader(IHostEngine& engine, Recordset& row, clsDocument40& doc) {
    auto dl = engine.DataLayer();
    doc.DocumentID = CLng(row.Value("DocumentID"));
    const int32_t id = doc.DocumentID;
    doc.DocumentType = CLng(Required(row, "DocumentTypeID", id));
    doc.businessEntityID = CLng(Required(row, "BusinessEntityID", id));
    doc.Folio = Str(row.Value("FolioPrefix")) + Str(row.Value("Folio"));
    doc.Sello.clear();
    doc.NoCertificado.clear();
    doc.Certificado.clear();
    doc.TipoDeComprobante = "R";
    doc.Total = EngineNumber(engine, row, "Total");
    doc.LugarExpedicion = Str(dl->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList",
                                          "ID=" + RetentionLoaderId(engine.OwnedBusinessEntityID())));
    doc.TipoDeComprobanteNombre = doc.GetTipoDeComprobante();

    doc.RetentionComplementTypeID = CInt(Required(row, "RetentionComplementTypeID", id));
    doc.RetentionEndPeriodID = CInt(Required(row, "RetentionEndPeriodID", id));
    doc.RetentionExerciseID = CInt(Required(row, "RetentionExerciseID", id));
    doc.RetentionStartPeriodID = CInt(Required(row, "RetentionStartPeriodID", id));
    doc.RetentionTotalAmountOperations = CDbl(Required(row, "RetentionTotalAmountOperations", id));
    doc.RetentionTotalExempt = CDbl(Required(row, "RetentionTotalExempt", id));
    doc.RetentionTotalTaxed = CDbl(Required(row, "RetentionTotalTaxed", id));
}

// The stored stamp data, without the use, payment method and form and
// confirmation key that a retention does not carry.
void LoadRetentionStampData(clsDocument40& doc) {
    const std::string use = doc.Receptor_UsoCFDI, method = doc.MetodoPago, form = doc.FormaPago;
    const std::string confirmation = doc.Confirmacion;
    clsDocuments40::LoadStoredStampData(doc, doc.DocumentID);
    doc.Receptor_UsoCFDI = use;
    doc.MetodoPago = method;
    doc.FormaPago = form;
    doc.Confirmacion = confirmation;
}

void LoadComplementData(IHostEngine& engine, clsDocument40& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM docComplementRetention WHERE DocumentID=" + RetentionLoaderId(doc.DocumentID));
    if (!rs->Eof()) {
        Recordset& r = *rs;
        const int32_t id = doc.DocumentID;
        auto number = [&](const char* column) { return CDbl(Required(r, column, id)); };
        auto flag = [&](const char* column) { return CBool(Required(r, column, id)); };
        auto engineNumber = [&](const char* column) { return EngineNumber(engine, r, column); };
        doc.RetentionComplementRetentionID = CLng(Required(r, "ComplementRetentionID", id));
        doc.IsPaymentBeneficiary = flag("IsPaymentBeneficiary");
        doc.ForeignCountryResidenceID = CInt(Variant(engineNumber("ForeignCountryResidenceID")));
        doc.ForeignTaxpayerTypeID = CLng(Variant(engineNumber("ForeignTaxpayerTypeID")));
        doc.ForeignPaymentDescription = Str(r.Value("ForeignPaymentDescription"));
        doc.RFCLegalRepresentative = Str(r.Value("RFCLegalRepresentative"));
        doc.CURPLegalRepresentative = Str(r.Value("CURPLegalRepresentative"));
        doc.OfficialNameLegalRepresentative = Str(r.Value("OfficialNameLegalRepresentative"));
        doc.LegalRepresentativeTaxpayerTypeID = CLng(Variant(engineNumber("LegalRepresentativeTaxpayerTypeID")));
        doc.PaymentDescriptionLegalRepresentative = Str(r.Value("PaymentDescriptionLegalRepresentative"));
        doc.DividendTypeID = CLng(Variant(engineNumber("DividendTypeID")));
        doc.NationalDividendRetention = number("NationalDividendRetention");
        doc.ForeignDividendRetention = number("ForeignDividendRetention");
        doc.ForeignDividendRetentionOverDividends = number("ForeignDividendRetentionOverDividends");
        doc.SocietyTypeID = CInt(Required(r, "SocietyTypeID", id));
        doc.NationalCreditableISR = number("NationalCreditableISR");
        doc.NationalCumulativeDividend = number("NationalCumulativeDividend");
        doc.ForeignCumulativeDividend = number("ForeignCumulativeDividend");
        doc.ShareholdersCommissionPct = number("ShareholdersCommissionPct");
        doc.InterestComeFromFinancialSystem = flag("InterestComeFromFinancialSystem");
        doc.InterestWithdrawnInPeriod = flag("InterestWithdrawnInPeriod");
        doc.InterestCorrespondDerivativeFinancialOperations = flag("InterestCorrespondDerivativeFinancialOperations");
        doc.TotalNominalInterest = number("TotalNominalInterest");
        doc.AmountRealInterest = number("AmountRealInterest");
        doc.LossFromInterestEarned = number("LossFromInterestEarned");
        doc.ContractDescription = Str(r.Value("ContractDescription"));
        doc.ProfitAmountObtained = number("ProfitAmountObtained");
        doc.LostContractAmount = number("LostContractAmount");
        doc.PeriodicityID = CLng(Variant(engineNumber("PeriodicityID")));
        doc.ServiceTypeID = CLng(Variant(engineNumber("ServiceTypeID")));
        doc.ServicesWithoutVAT = number("ServicesWithoutVAT");
        doc.VATTransferred = number("VATTransferred");
        doc.VATRetained = number("VATRetained");
        doc.ISRRetained = number("ISRRetained");
        doc.VATDifferenceDelivered = number("VATDifferenceDelivered");
        doc.PlatformUse = number("PlatformUse");
        doc.GovernmentContribution = number("GovernmentContribution");
    }
    dl->Dispose(rs);
}

// Related CFDI: every related row must name a stamped document and a relation.
void LoadRetentionRelated(IHostEngine& engine, clsDocument40& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT docDocumentCFD.CFDIFolioFiscal AS UUID , docDocumentCFDIRelacionados.CFDTipoRelacion AS TipoRelacion"
        " FROM docDocumentCFD INNER JOIN docDocumentCFDIRelacionados ON docDocumentCFD.DocumentID = "
        "docDocumentCFDIRelacionados.SourceDocumentID WHERE docDocumentCFDIRelacionados.DocumentID=" +
        RetentionLoaderId(doc.DocumentID));
    for (; !rs->Eof(); rs->MoveNext()) {
        const Variant uuid = rs->Value("UUID");
        const Variant relation = rs->Value("TipoRelacion");
        if (uuid.IsNull() || Str(uuid).empty())
            RaiseError(kRetentionError, "El documento relacionado con el documento " + RetentionLoaderId(doc.DocumentID) +
                                            " no tiene folio fiscal (UUID)");
        if (relation.IsNull())
            RaiseError(kRetentionError, "El documento relacionado " + Str(uuid) + " del documento " +
                                            RetentionLoaderId(doc.DocumentID) + " no tiene tipo de relación");
        auto related = doc.CfdiRelacionados()->Add(Str(uuid));
        related->UUID = Str(uuid);
        related->TipoRelacion = Trim(Str(relation));
    }
    dl->Dispose(rs);
}

std::string ContactCurp(IHostEngine& engine, int32_t businessEntityId) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT vwOrvanContactCURP.CURP FROM orgBusinessEntity INNER JOIN vwOrvanContactCURP ON "
        "orgBusinessEntity.ContactID = vwOrvanContactCURP.ContactID WHERE orgBusinessEntity.BusinessEntityID = " +
        RetentionLoaderId(businessEntityId));
    std::string curp;
    if (!rs->Eof()) curp = Str(rs->Value("CURP"));
    dl->Dispose(rs);
    return curp;
}

// The sales loaders' issuer (the profile requires the regime) and the CURP
// of the company's contact.
void LoadRetentionIssuer(IHostEngine& engine, Recordset& row, clsDocument40& doc,
                         const clsDocuments40::LoaderProfile& profile) {
    clsDocuments40::LoadIssuer(doc, CLng(row.Value("OwnedBusinessEntityID")), profile);
    doc.Emisor_CURP = ContactCurp(engine, engine.OwnedBusinessEntityID());
}

void LoadRetentionReceiver(IHostEngine& engine, Recordset& row, clsDocument40& doc) {
    auto dl = engine.DataLayer();
    const int32_t receiver = CLng(row.Value("BusinessEntityID"));
    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" + RetentionLoaderId(receiver));
    if (!rs->Eof()) {
        doc.Receptor_RFC = RetentionCleanRfc(rs->Value("OfficialNumber"));
        doc.Receptor_Nombre = Str(rs->Value("OfficialName"));
        const std::string country = Str(rs->Value("AddressFiscalCountryCode"));
        if (country != "MEX" && !country.empty()) doc.Receptor_NumRegIdTrib = Str(rs->Value("NumRegIdTrib"));
        else doc.DomicilioFiscalReceptor = Str(rs->Value("AddressFiscalZipCode"));
    }
    dl->Dispose(rs);
    doc.Receptor_CURP = ContactCurp(engine, receiver);

    const Variant countryId = dl->DLookup("CountryID", "orgBusinessEntity", "BusinessEntityID = " + RetentionLoaderId(receiver));
    if (countryId.IsNull() || countryId.IsEmpty() || !IsNumeric(countryId))
        RaiseError(kRetentionError, "El receptor " + RetentionLoaderId(receiver) + " del documento " + RetentionLoaderId(doc.DocumentID) +
                                        " no tiene país");
    doc.Receptor_Nacionalidad = CInt(countryId) == kNationalCountryId ? "Nacional" : "Extranjero";
}

void LoadRetentionLines(IHostEngine& engine, clsDocument40& doc, bool showProgress) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT docDocumentItemRetention.DocumentItemRetentionID, docDocumentItemRetention.DocumentID, "
        "docDocumentItemRetention.RetentionTaxTypeID, docDocumentItemRetention.RetentionPaymentTypeID, "
        "docDocumentItemRetention.BaseTaxAmount, docDocumentItemRetention.TaxWithheld, engRefCombo.ItemValue AS "
        "Description FROM docDocumentItemRetention INNER JOIN engRefCombo ON "
        "docDocumentItemRetention.RetentionTaxTypeID = engRefCombo.Custom1 WHERE engRefCombo.CboGroupName = "
        "'RetentionTaxType' AND DocumentID = " + RetentionLoaderId(doc.DocumentID),
        Variant(true), Variant(true));
    LoaderProgress progress(engine, LoaderProgress::Bar::Lines, showProgress, rs->RecordCount());
    auto lines = doc.DocumentItemsRetention();
    for (; !rs->Eof(); rs->MoveNext()) {
        progress.Step([&] { return Trim(Str(rs->Value("Description"))); });
        Recordset& r = *rs;
        const std::string key = "ID" + Str(Required(r, "DocumentItemRetentionID", doc.DocumentID));
        // Two rows for one line (a tax type listed twice in the catalogue) would
        // count its withholding twice.
        if (lines->Item(Variant(key)))
            RaiseError(kRetentionError, "La retención " + key.substr(2) + " del documento " + RetentionLoaderId(doc.DocumentID) +
                                            " aparece dos veces (tipo de impuesto repetido en el catálogo)");
        auto line = lines->Add(key);
        line->BaseTaxAmount = CDbl(Required(r, "BaseTaxAmount", doc.DocumentID));
        line->DocumentID = CLng(Required(r, "DocumentID", doc.DocumentID));
        line->DocumentItemRetentionID = CLng(Required(r, "DocumentItemRetentionID", doc.DocumentID));
        line->RetentionPaymentTypeID = Str(r.Value("RetentionPaymentTypeID"));
        line->RetentionTaxTypeID = Str(r.Value("RetentionTaxTypeID"));
        line->TaxWithheld = CDbl(Required(r, "TaxWithheld", doc.DocumentID));
    }
    if (doc.RetentionComplementRetentionID > 0)
        doc.ComplementRetentionItems()->Load(doc.RetentionComplementRetentionID);
    dl->Dispose(rs);
}

} // namespace

void clsDocuments40::LoadRetentionDocuments(std::string& IDs) {
    if (IDs.empty()) return;

    const bool silent = Settings().gSDKMode;
    RespuestaError.clear();
    SalesBatch batch;
    // A company type missing from the catalogue is refused, not written as a regime.
    batch.profile.regimeView = "vwcboAnexo20v40_RegimenFiscal";
    batch.profile.regimeRequired = true;
    batch.showProgress = !silent;
    std::shared_ptr<clsDocument40> current;
    LoaderProgress window;
    try {
        batch.engine = RequireQuindleLib();
        IHostEngine& engine = *batch.engine;
        const std::string missing = CheckIdList(IDs, "docDocument", "DocumentID");

        auto dl = engine.DataLayer();
        auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID in(" + IDs + ")", Variant(true),
                                   Variant(true));
        window = LoaderProgress(engine, LoaderProgress::Bar::Documents, batch.showProgress, rs->RecordCount());
        for (; !rs->Eof(); rs->MoveNext()) {
            window.Step([&] { return "Factura No." + Str(rs->Value("FolioPrefix")) + Str(rs->Value("Folio")); });
            current = Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            clsDocument40& doc = *current;
            LoadRetentionHeader(engine, *rs, doc);
            LoadRetentionStampData(doc);
            LoadComplementData(engine, doc);
            LoadRetentionRelated(engine, doc);
            LoadRetentionIssuer(engine, *rs, doc, batch.profile);

            // Date of issue: the time at the place of issue, unless the document
            // goes again with its stored XML or has no place of issue.
            if (!(doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) && !doc.LugarExpedicion.empty())
                batch.timeOfIssue = GetDateTimeZipCode(doc.Emisor_RFC, doc.LugarExpedicion);
            doc.Fecha = IssueDate(rs->Value("DateDocument"), batch.timeOfIssue);

            LoadRetentionReceiver(engine, *rs, doc);
            LoadRetentionLines(engine, doc, batch.showProgress);
            FinishDocument(batch, *rs, doc);
            current.reset();
        }
        dl->Dispose(rs);
        window.Close();
        ReportMissingIds(missing, !silent);
    } catch (const std::exception& e) {
        // The batch ends here, but the failure is not lost: the document being
        // filled and the collection say what went wrong.
        const std::string message = e.what();
        if (current) MarkFailed(*current, message);
        window.CloseAfterFailure();
        RespuestaError = message;
        MsgBox("Se presentó un error al obtener el(los) documento(s) de retención a timbrar: " + message, vbCritical,
               "Aviso");
    }
}

} // namespace fiscora
