#pragma once
// The retention-document loader (document type 83) of 4.0 (Retenciones 2.0)
// and 3.3 (Retenciones 1.0): one body over the version's document class.
// Every amount comes straight from the host's columns (no calculation
// library): header, period, exercise and totals, stored stamp data, the
// retention complement's data, issuer and receiver with their CURP and
// nationality, the withholding lines; then the sales loader's finishing (XML,
// bounded re-timing of a repeated XML, target name).
//
// A version is a class with these static members (the hooks):
//   FirstIssueDate(batch, row, doc)            `Fecha` before the XML is built
//   ComplementExtras(engine, rs, doc, number)  complement columns of its own
//   LoadRelated(engine, doc)                   related CFDI (none for 1.0)
//   ReceiverExtras(rs, doc)                    receiver columns of its own
//   LinesExtras(doc)                           after the withholding lines
#include "core/load/LoaderProgress.h"
#include "core/load/SalesLoader.h"
#include "model/clsDocumentItemRetentions.h"
#include "platform/runtime/UserInterface.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace fiscora::loader {

inline constexpr long kRetentionLoaderError = vberr::ObjectErrorBase + 0x1612;
inline constexpr int32_t kNationalCountryId = 412;

// What differs between the versions' retention loaders, as data.
struct RetentionProfile {
    LoaderProfile sales;  // issuer regime and the finish's bound
    // A line's payment and tax types are required (a Null fails the document).
    bool strictLineTypes = false;
};

// A column that must hold a number: a Null or a text names the column.
inline Variant RequiredRetentionNumber(Recordset& rs, const char* column, int32_t documentId) {
    Variant v = rs.Value(column);
    if (v.IsNull() || v.IsEmpty() || !IsNumeric(v))
        RaiseError(kRetentionLoaderError,
                   "El documento " + std::to_string(documentId) + " no tiene un valor numérico en " + column);
    return v;
}

// A column that must hold a value: a Null names the column.
inline std::string RequiredRetentionText(Recordset& rs, const char* column, int32_t documentId) {
    const Variant v = rs.Value(column);
    if (v.IsNull() || v.IsEmpty())
        RaiseError(kRetentionLoaderError, "El documento " + std::to_string(documentId) + " no tiene valor en " + column);
    return Str(v);
}

// The CURP of a company's contact ("" for none).
inline std::string RetentionContactCurp(IHostEngine& engine, int32_t businessEntityId) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT vwOrvanContactCURP.CURP FROM orgBusinessEntity INNER JOIN vwOrvanContactCURP ON "
        "orgBusinessEntity.ContactID = vwOrvanContactCURP.ContactID WHERE orgBusinessEntity.BusinessEntityID = " +
        std::to_string(businessEntityId));
    std::string curp;
    if (!rs->Eof()) curp = Str(rs->Value("CURP"));
    dl->Dispose(rs);
    return curp;
}

// Header, place of issue (the engine's company), kind, period, exercise and totals.
template <class Doc>
void LoadRetentionHeader(IHostEngine& engine, Recordset& row, Doc& doc) {
    auto dl = engine.DataLayer();
    doc.DocumentID = CLng(row.Value("DocumentID"));
    const int32_t id = doc.DocumentID;
    doc.DocumentType = CLng(RequiredRetentionNumber(row, "DocumentTypeID", id));
    doc.businessEntityID = CLng(RequiredRetentionNumber(row, "BusinessEntityID", id));
    doc.Folio = Str(row.Value("FolioPrefix")) + Str(row.Value("Folio"));
    doc.Sello.clear();
    doc.NoCertificado.clear();
    doc.Certificado.clear();
    doc.TipoDeComprobante = "R";
    doc.Total = engine.GetValue(row.Value("Total"));
    doc.LugarExpedicion = Str(dl->DLookup("AddressFiscalZipCode", "vwOrvanBusinessEntityMainInfoList",
                                          "ID=" + std::to_string(engine.OwnedBusinessEntityID())));
    doc.TipoDeComprobanteNombre = doc.GetTipoDeComprobante();

    doc.RetentionComplementTypeID = CInt(RequiredRetentionNumber(row, "RetentionComplementTypeID", id));
    doc.RetentionEndPeriodID = CInt(RequiredRetentionNumber(row, "RetentionEndPeriodID", id));
    doc.RetentionExerciseID = CInt(RequiredRetentionNumber(row, "RetentionExerciseID", id));
    doc.RetentionStartPeriodID = CInt(RequiredRetentionNumber(row, "RetentionStartPeriodID", id));
    doc.RetentionTotalAmountOperations = CDbl(RequiredRetentionNumber(row, "RetentionTotalAmountOperations", id));
    doc.RetentionTotalExempt = CDbl(RequiredRetentionNumber(row, "RetentionTotalExempt", id));
    doc.RetentionTotalTaxed = CDbl(RequiredRetentionNumber(row, "RetentionTotalTaxed", id));
}

// The stored stamp data, without the use, payment method and form and
// confirmation key that a retention does not carry.
template <class Doc>
void LoadRetentionStampData(Doc& doc) {
    const std::string use = doc.Receptor_UsoCFDI, method = doc.MetodoPago, form = doc.FormaPago;
    const std::string confirmation = doc.Confirmacion;
    LoadStoredStampData(doc, doc.DocumentID);
    doc.Receptor_UsoCFDI = use;
    doc.MetodoPago = method;
    doc.FormaPago = form;
    doc.Confirmacion = confirmation;
}

// The columns of the three Retenciones 1.0 complements (dividends, interest,
// payments abroad), which both versions write; `Version::ComplementExtras`
// reads the rest.
template <class Version, class Doc>
void LoadRetentionComplementData(IHostEngine& engine, Doc& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM docComplementRetention WHERE DocumentID=" + std::to_string(doc.DocumentID));
    if (!rs->Eof()) {
        Recordset& r = *rs;
        RequireFiniteAmounts(r, "del complemento de retenci\xC3\xB3n");
        const int32_t id = doc.DocumentID;
        auto number = [&](const char* column) { return CDbl(RequiredRetentionNumber(r, column, id)); };
        auto flag = [&](const char* column) { return CBool(RequiredRetentionNumber(r, column, id)); };
        auto engineNumber = [&](const char* column) { return engine.GetValue(r.Value(column)); };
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
        doc.SocietyTypeID = CInt(RequiredRetentionNumber(r, "SocietyTypeID", id));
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
        Version::ComplementExtras(engine, r, doc);
    }
    dl->Dispose(rs);
}

// Receiver of the document row: RFC, name, the foreign receiver's tax id,
// CURP and nationality (the receiver's country must be known).
template <class Version, class Doc>
void LoadRetentionReceiver(IHostEngine& engine, Recordset& row, Doc& doc) {
    auto dl = engine.DataLayer();
    const int32_t receiver = CLng(row.Value("BusinessEntityID"));
    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" + std::to_string(receiver));
    RequireReceiverFound(!rs->Eof(), doc.CFDStatusID, "BusinessEntityID", receiver, "del documento");
    if (!rs->Eof()) {
        doc.Receptor_RFC = CleanStoredRfc(rs->Value("OfficialNumber"));
        doc.Receptor_Nombre = Str(rs->Value("OfficialName"));
        const std::string country = Str(rs->Value("AddressFiscalCountryCode"));
        if (country != "MEX" && !country.empty()) doc.Receptor_NumRegIdTrib = Str(rs->Value("NumRegIdTrib"));
        else Version::ReceiverExtras(*rs, doc);
    }
    dl->Dispose(rs);
    doc.Receptor_CURP = RetentionContactCurp(engine, receiver);

    const Variant countryId =
        dl->DLookup("CountryID", "orgBusinessEntity", "BusinessEntityID = " + std::to_string(receiver));
    if (countryId.IsNull() || countryId.IsEmpty() || !IsNumeric(countryId))
        RaiseError(kRetentionLoaderError, "El receptor " + std::to_string(receiver) + " del documento " +
                                              std::to_string(doc.DocumentID) + " no tiene país");
    doc.Receptor_Nacionalidad = CInt(countryId) == kNationalCountryId ? "Nacional" : "Extranjero";
}

// The withholding lines, every one of the document: a line whose tax type
// the catalogue lacks fails (its tax would be missing from the document
// while its total counts it), and so does a type the catalogue lists twice.
template <class Doc>
void LoadRetentionLines(IHostEngine& engine, const RetentionProfile& profile, Doc& doc, bool showProgress) {
    auto dl = engine.DataLayer();
    const std::string id = std::to_string(doc.DocumentID);
    auto rs = dl->GetRecordset(
        "SELECT docDocumentItemRetention.DocumentItemRetentionID, docDocumentItemRetention.DocumentID, "
        "docDocumentItemRetention.RetentionTaxTypeID, docDocumentItemRetention.RetentionPaymentTypeID, "
        "docDocumentItemRetention.BaseTaxAmount, docDocumentItemRetention.TaxWithheld, engRefCombo.ItemValue AS "
        "Description, engRefCombo.Custom1 AS CatalogueTaxType FROM docDocumentItemRetention LEFT JOIN engRefCombo ON "
        "docDocumentItemRetention.RetentionTaxTypeID = engRefCombo.Custom1 AND engRefCombo.CboGroupName = "
        "'RetentionTaxType' WHERE docDocumentItemRetention.DocumentID = " + id,
        Variant(true), Variant(true));
    LoaderProgress progress(engine, LoaderProgress::Bar::Lines, showProgress, rs->RecordCount());
    auto lines = doc.DocumentItemsRetention();
    for (; !rs->Eof(); rs->MoveNext()) {
        progress.Step([&] { return Trim(Str(rs->Value("Description"))); });
        Recordset& r = *rs;
        RequireFiniteAmounts(r, "de la retenci\xC3\xB3n '" + Trim(Str(r.Value("Description"))) + "'");
        const std::string key = "ID" + Str(RequiredRetentionNumber(r, "DocumentItemRetentionID", doc.DocumentID));
        if (r.Value("CatalogueTaxType").IsNull())
            RaiseError(kRetentionLoaderError, "La retención " + key.substr(2) + " del documento " + id +
                                                  " tiene un tipo de impuesto que no está en el catálogo (" +
                                                  Str(r.Value("RetentionTaxTypeID")) + ")");
        // Two rows for one line (a tax type listed twice in the catalogue) would
        // count its withholding twice.
        if (lines->Item(Variant(key)))
            RaiseError(kRetentionLoaderError, "La retención " + key.substr(2) + " del documento " + id +
                                                  " aparece dos veces (tipo de impuesto repetido en el catálogo)");
        auto line = lines->Add(key);
        line->BaseTaxAmount = CDbl(RequiredRetentionNumber(r, "BaseTaxAmount", doc.DocumentID));
        line->DocumentID = CLng(RequiredRetentionNumber(r, "DocumentID", doc.DocumentID));
        line->DocumentItemRetentionID = CLng(RequiredRetentionNumber(r, "DocumentItemRetentionID", doc.DocumentID));
        line->RetentionPaymentTypeID = profile.strictLineTypes
                                           ? RequiredRetentionText(r, "RetentionPaymentTypeID", doc.DocumentID)
                                           : Str(r.Value("RetentionPaymentTypeID"));
        line->RetentionTaxTypeID = profile.strictLineTypes
                                       ? RequiredRetentionText(r, "RetentionTaxTypeID", doc.DocumentID)
                                       : Str(r.Value("RetentionTaxTypeID"));
        line->TaxWithheld = CDbl(RequiredRetentionNumber(r, "TaxWithheld", doc.DocumentID));
    }
    dl->Dispose(rs);
}

// The retention loader's batch: the id list checked, documents and lines
// under their bars unless silent, one document per row filed under "ID" and
// its id. A document that fails is marked failed and the batch goes on; the
// collection's `RespuestaError` holds the first failure (or one outside any
// document, which ends the batch and closes the window) and the box shows it,
// whatever the silent mode.
template <class Version, class Collection>
void RunRetentionLoad(Collection& collection, std::string& IDs, const RetentionProfile& profile, SalesBatch& batch) {
    if (IDs.empty()) return;
    const bool silent = Settings().gSDKMode;
    collection.RespuestaError.clear();
    batch.profile = profile.sales;
    batch.showProgress = !silent;
    LoaderProgress window;
    std::string firstFailure;
    const auto report = [&](const std::string& message) {
        collection.RespuestaError = message;
        MsgBox("Se present\xC3\xB3 un error al obtener el(los) documento(s) de retenci\xC3\xB3n a timbrar: " + message,
               vbCritical, "Aviso");
    };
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
            auto current = collection.Add("ID" + std::to_string(CLng(rs->Value("DocumentID"))));
            auto& doc = *current;
            LoadOneOfBatch(doc, firstFailure, [&] {
                RequireFiniteAmounts(*rs, "del documento");
                LoadRetentionHeader(engine, *rs, doc);
                LoadRetentionStampData(doc);
                LoadRetentionComplementData<Version>(engine, doc);
                Version::LoadRelated(engine, doc);
                LoadIssuer(doc, CLng(rs->Value("OwnedBusinessEntityID")), batch.profile);
                doc.Emisor_CURP = RetentionContactCurp(engine, engine.OwnedBusinessEntityID());
                Version::FirstIssueDate(batch, *rs, doc);
                LoadRetentionReceiver<Version>(engine, *rs, doc);
                LoadRetentionLines(engine, profile, doc, batch.showProgress);
                Version::LinesExtras(doc);
                FinishDocument(batch, *rs, doc);
            });
        }
        dl->Dispose(rs);
        window.Close();
        if (!firstFailure.empty()) report(firstFailure);
        collection.ReportMissingIds(missing, !silent);
    } catch (const std::exception& e) {
        window.CloseAfterFailure();
        report(e.what());
    }
}

} // namespace fiscora::loader
