// The 4.0 retention loader (document type 83): the shared run of
// core/load/RetentionLoader.h with what Retenciones 2.0 has of its own: the date
// of issue from the time at the place of issue, the 2.0 complements' columns
// and items, related CFDI, the receiver's fiscal postal code and a required
// issuer regime.
#include "cfdi_v40/clsDocuments40.h"

#include "core/load/RelatedCfdi.h"
#include "core/load/RetentionLoader.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

struct Retention40Version {
    static void FirstIssueDate(loader::SalesBatch& batch, Recordset& row, clsDocument40& doc) {
        // The time at the place of issue, unless the document goes again with
        // its stored XML or has no place of issue.
        if (!(doc.CFDStatusID == 2 && !doc.CFDFileXML.empty()) && !doc.LugarExpedicion.empty())
            batch.timeOfIssue = batch.dateTimeAt(doc.Emisor_RFC, doc.LugarExpedicion);
        doc.Fecha = loader::IssueDate(row.Value("DateDocument"), batch.timeOfIssue);
    }

    static void ComplementExtras(IHostEngine& engine, Recordset& r, clsDocument40& doc) {
        const int32_t id = doc.DocumentID;
        auto number = [&](const char* column) { return CDbl(loader::RequiredRetentionNumber(r, column, id)); };
        auto engineNumber = [&](const char* column) { return engine.GetValue(r.Value(column)); };
        doc.RetentionComplementRetentionID = CLng(loader::RequiredRetentionNumber(r, "ComplementRetentionID", id));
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

    // Related CFDI: every related row must name a stamped document and a relation.
    static void LoadRelated(IHostEngine& engine, clsDocument40& doc) {
        for (const auto& row :
             loader::ReadRelatedCfdi(engine, doc.DocumentID, false, loader::kRetentionLoaderError)) {
            if (row.relation.IsNull())
                RaiseError(loader::kRetentionLoaderError, "El documento relacionado " + row.uuid + " del documento " +
                                                              std::to_string(doc.DocumentID) +
                                                              " no tiene tipo de relación");
            auto related = doc.CfdiRelacionados()->Add(row.uuid);
            related->UUID = row.uuid;
            related->TipoRelacion = Trim(Str(row.relation));
        }
    }

    static void ReceiverExtras(Recordset& rs, clsDocument40& doc) {
        doc.DomicilioFiscalReceptor = Str(rs.Value("AddressFiscalZipCode"));
    }

    static void LinesExtras(clsDocument40& doc) {
        if (doc.RetentionComplementRetentionID > 0)
            doc.ComplementRetentionItems()->Load(doc.RetentionComplementRetentionID);
    }
};

} // namespace

void clsDocuments40::LoadRetentionDocuments(std::string& IDs) {
    loader::RetentionProfile profile;
    // A company type missing from the catalogue is refused, not written as a regime.
    profile.sales.regimeView = "vwcboAnexo20v40_RegimenFiscal";
    profile.sales.regimeRequired = true;
    SalesBatch batch;
    batch.dateTimeAt = [this](const std::string& rfc, const std::string& zip) { return GetDateTimeZipCode(rfc, zip); };
    loader::RunRetentionLoad<Retention40Version>(*this, IDs, profile, batch);
}

} // namespace fiscora
