// Related CFDI, issuer, receiver, date of issue and the customer's per-line
// complement definition of a loaded document.
#include "cfdi_v40/clsDocuments40.h"

#include "core/ThreadSettings.h"
#include "model/clsCfdiRelacionados40.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <cmath>

namespace fiscora {

namespace {

constexpr long kRelatedError = vberr::ObjectErrorBase + 0x1602;
// An issuer regime the profile requires and the catalogue lacks (the retention
// loader's number, which this error has always carried).
constexpr long kRegimeError = vberr::ObjectErrorBase + 0x1612;

// An RFC as the host stores it, without dashes and blanks, in capitals.
std::string PartiesCleanRfc(const Variant& column) {
    return UCase(Replace(Replace(Str(column), "-", ""), " ", ""));
}

std::string DatePart(DateValue d) { return FormatDate(d, "yyyy-mm-dd"); }
std::string TimePart(DateValue d) { return FormatDate(d, "hh:nn:ss"); }

// The date of issue without a service time: the document's own date and
// time, or the present time of day when the document is dated after now.
std::string WithoutServiceTime(DateValue date) {
    const DateValue now = Now();
    if (FormatDate(date, "yyyymmddhhnnss") > FormatDate(now, "yyyymmddhhnnss"))
        return DatePart(date) + "T" + TimePart(now);
    return DatePart(date) + "T" + TimePart(date);
}

DateValue ServiceTime(const std::string& text) { return CDate(Variant(Replace(text, "T", " "))); }

} // namespace

void clsDocuments40::LoadRelatedCfdi(clsDocument40& doc) {
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT docDocumentCFD.CFDIFolioFiscal AS UUID , docDocumentCFDIRelacionados.CFDTipoRelacion AS TipoRelacion"
        " FROM docDocumentCFD INNER JOIN docDocumentCFDIRelacionados ON docDocumentCFD.DocumentID = "
        "docDocumentCFDIRelacionados.SourceDocumentID"
        " WHERE docDocumentCFDIRelacionados.CFDTipoRelacion is not null AND docDocumentCFDIRelacionados.DocumentID=" +
        std::to_string(doc.DocumentID));
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string uuid = Str(rs->Value("UUID"));
        // A relation to a document that has no stamp would name no CFDI.
        if (uuid.empty())
            RaiseError(kRelatedError, "El documento relacionado con el documento " + std::to_string(doc.DocumentID) +
                                          " no tiene folio fiscal (UUID)");
        auto related = doc.CfdiRelacionados()->Add(uuid);
        related->UUID = uuid;
        related->TipoRelacion = Trim(Str(rs->Value("TipoRelacion")));
    }
    dl->Dispose(rs);
}

void clsDocuments40::LoadIssuer(clsDocument40& doc, int32_t ownedBusinessEntityId, const LoaderProfile& profile) {
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" +
                               std::to_string(engine->OwnedBusinessEntityID()));
    if (!rs->Eof()) {
        doc.Emisor_RFC = PartiesCleanRfc(rs->Value("OfficialNumber"));
        doc.Emisor_Nombre = Str(rs->Value("OfficialName"));
        // The company type is data: it reaches the criteria quoted.
        const Variant regime =
            dl->DLookup("Clave", profile.regimeView, "Value=" + SqlQuote(Str(rs->Value("CompanyTypeName"))));
        if (profile.regimeRequired && (regime.IsNull() || regime.IsEmpty() || Str(regime).empty()))
            RaiseError(kRegimeError, "El régimen fiscal de la empresa emisora no está en el catálogo: '" +
                                         Str(rs->Value("CompanyTypeName")) + "'");
        doc.Emisor_RegimenFiscal = Str(regime);
    }
    dl->Dispose(rs);

    auto cfd = dl->GetRecordset("SELECT * FROM orgBusinessEntityCFD WHERE BusinessEntityID=" +
                                std::to_string(ownedBusinessEntityId));
    if (!cfd->Eof()) doc.NoCertificado = Str(cfd->Value("CSDnoCertificado"));
    dl->Dispose(cfd);
}

void clsDocuments40::LoadReceiver(clsDocument40& doc, int32_t businessEntityId) {
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    // A transfer that travels with its own transport is addressed to the issuer.
    if (doc.TipoDeComprobante == "T" &&
        engine->GetValue(engine->Dlookupvalue("TransportID", "docTransport",
                                              "DeletedOn is Null AND DocumentID=" + std::to_string(doc.DocumentID))) > 0)
        businessEntityId = engine->OwnedBusinessEntityID();

    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" +
                               std::to_string(businessEntityId));
    if (!rs->Eof()) {
        doc.Receptor_RFC = PartiesCleanRfc(rs->Value("OfficialNumber"));
        doc.Receptor_Nombre = Str(rs->Value("OfficialName"));
        doc.DomicilioFiscalReceptor = Str(rs->Value("AddressFiscalZipCode"));
        doc.RegimenFiscalReceptor = Left(Str(rs->Value("CompanyTypeName")), 3);
        const std::string country = Str(rs->Value("AddressFiscalCountryCode"));
        if (country != "MEX" && !country.empty()) {
            doc.Receptor_ResidenciaFiscal = country;
            doc.Receptor_NumRegIdTrib = Str(rs->Value("NumRegIdTrib"));
        }
    }
    dl->Dispose(rs);
}

void clsDocuments40::LoadIssueDate(SalesBatch& batch, Recordset& row, clsDocument40& doc) {
    // A document sent before without an answer keeps its stored XML (and date).
    const bool keepsStoredXml = doc.CFDStatusID == 2 && !doc.CFDFileXML.empty();
    if (!keepsStoredXml && !doc.LugarExpedicion.empty())
        batch.timeOfIssue = GetDateTimeZipCode(doc.Emisor_RFC, doc.LugarExpedicion);
    doc.Fecha = IssueDate(row.Value("DateDocument"), batch.timeOfIssue);
}

std::string clsDocuments40::IssueDate(const Variant& dateDocument, const std::string& timeOfIssue) {
    const DateValue date = CDate(dateDocument);
    if (timeOfIssue.empty()) return WithoutServiceTime(date);
    // A document of an earlier day is issued at the last second of its day.
    if (std::floor(Now().days) - std::floor(date.days) >= 1) return DatePart(date) + "T23:59:59";
    return DatePart(date) + "T" + TimePart(ServiceTime(timeOfIssue));
}

std::string clsDocuments40::ReissueDate(const Variant& dateDocument, const std::string& answer) {
    const DateValue date = CDate(dateDocument);
    if (answer.empty()) return WithoutServiceTime(date);
    return DatePart(date) + "T" + TimePart(ServiceTime(answer));
}

void clsDocuments40::LoadLineComplementDefinition(SalesBatch& batch, clsDocument40& doc) {
    const auto definition = loader::LoadLineComplementDefinition(*batch.engine, doc.DocumentID);
    batch.lineComplementId = definition.id;
    batch.lineComplementXml = definition.xml;
}

} // namespace fiscora
