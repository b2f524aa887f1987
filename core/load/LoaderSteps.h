#pragma once
// Room core/load/: a document filled from the host's rows. The loaders of
// sales documents (SalesLoader), global invoices (GlobalLoader), retention
// documents (RetentionLoader) and payment receipts (PaymentLoad*), the steps
// they take alike (this header), their status window (LoaderProgress), the
// related CFDI, the customer's definition and the line taxes of the loaders
// that price lines themselves (LineTaxes). It may include core/common/ only.
//
// The steps every version's document loaders take alike, over the version's
// document class: the host's id list checked, the host's calculation set up
// for a document, the line rows with their customs details, the calculation
// line of a row, the customer's per-line complement definition, the stored
// stamp columns, a document marked failed and the target file name.
//
// A document class used with the templates has the stamp fields
// (`DocumentCFDID`, `CFDStatusID`, `CFDStatusCancelledID`, `PAC` and the
// thirteen `Respuesta*` texts), `RespuestaError` and `LoadFailed`.
#include "core/common/modMain.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/ComError.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace fiscora {

class DocItem;
class DocItems;
class IDocCalculator;
class IDocContext;
class IHostEngine;

namespace loader {

// The id list checked and tidied: trimmed, one trailing comma dropped.
// Raises a clear error when it is not a list of whole numbers. Gives the ids
// that match no row of `table` (key column `keyColumn`), ", "-joined ("" when
// all match): the loader loads the others and reports these.
std::string CheckIdList(std::string& IDs, const std::string& table, const std::string& keyColumn);

// The host's calculation context of a batch (engine set, switch on).
std::shared_ptr<IDocContext> NewCalcContext(const std::shared_ptr<IHostEngine>& engine);
// A calculation of the document in `row` (customer, global discount,
// currency as the row holds it) loaded for `calcVersion` ("3.2", "3.3", "4.0").
std::shared_ptr<IDocCalculator> LoadCalculator(IHostEngine& engine, IDocContext& context, Recordset& row,
                                               const std::string& calcVersion);

// Which of the document's line rows a loader reads: `hostView` takes the
// host's view vwCFDCustomDocumentItems when it has one (it applies its own
// filters); `keepZeroTotals` also takes lines whose total is 0; a
// `consignmentFlag` other than "" takes only the lines whose IsConsignmentNote
// is that SQL value. Lines deleted or of quantity 0 or Null are never read.
struct LineRowsFilter {
    bool hostView = true;
    bool keepZeroTotals = false;
    std::string consignmentFlag;
    // Only the lines of a product (ProductID not 0); not with the host's view.
    bool productsOnly = false;
};
// Drops the customs details that lost their import, for the document's lines
// only: other documents' rows are not the load's business.
void DropCustomsDetailsWithoutImport(IHostEngine& engine, int32_t documentId);
// The query of the document's line rows with their customs details, in line order.
std::string LineRowsSql(IHostEngine& engine, int32_t documentId, const LineRowsFilter& filter);
// A new calculation line for the row, keyed "ID<line>-<import number>" made
// unique among the calculation's lines (a line imported twice under one
// number gets "-1", "-2" ... after it).
std::shared_ptr<DocItem> AddCalculationLine(DocItems& items, Recordset& row);
// The same key of a line row ("ID<line>-<import number>") made unique among
// the keys `taken` answers for: the first free of the key, "-1", "-2" ...
std::string UniqueLineKey(Recordset& row, const std::function<bool(const std::string&)>& taken);

// The customer's active per-line complement definition of a document (id 0
// and no template when there is none).
struct LineComplementDefinition {
    int32_t id = 0;
    std::string xml;
};
LineComplementDefinition LoadLineComplementDefinition(IHostEngine& engine, int32_t documentId);

// Removes the local (regional) entries of a tax collection, last first.
void RemoveLocalTaxEntries(DocTaxes& taxes);

// Whether the customer breaks IEPS out of its prices (orgCustomer.DesglosarIEPS
// of the engine's company); no customer row is no.
bool CustomerBreaksOutIeps(IHostEngine& engine, int32_t customerId);

// A whole number of a host column through NormalizeNumber (Null, blank and
// text that is no number give 0).
inline int32_t NormalizedLong(const Variant& column) {
    Variant v = column;
    return CLng(NormalizeNumber(v));
}

// The thirteen stored stamp texts alone, each Null giving "".
template <class Doc>
void ReadStampTexts(Doc& doc, Recordset& rs) {
    doc.RespuestaCFDSello = Str(rs.Value("CFDSello"));
    doc.RespuestaCFDCadenaOriginal = Str(rs.Value("CFDCadenaOriginal"));
    doc.RespuestaCFDCertificado = Str(rs.Value("CFDCertificado"));
    doc.RespuestaCFDAprobacion = Str(rs.Value("CFDAprobacion"));
    doc.RespuestaCFDIFolioFiscal = Str(rs.Value("CFDIFolioFiscal"));
    doc.RespuestaCFDIFechaCertificacion = Str(rs.Value("CFDIFechaCertificacion"));
    doc.RespuestaCFDINumSerieCertificadoSAT = Str(rs.Value("CFDINumSerieCertificadoSAT"));
    doc.RespuestaCFDINumSerieCertificadoEmisor = Str(rs.Value("CFDINumSerieCertificadoEmisor"));
    doc.RespuestaCFDISelloDigitalSAT = Str(rs.Value("CFDISelloDigitalSAT"));
    doc.RespuestaCFDISelloDigitalEmisor = Str(rs.Value("CFDISelloDigitalEmisor"));
    doc.RespuestaCFDICadenaOriginal = Str(rs.Value("CFDICadenaOriginalCFDI"));
    doc.RespuestaCFDITimbreImage = Str(rs.Value("CFDITimbreImage"));
    doc.RespuestaCFDIFechaExpedicion = Str(rs.Value("CFDIFechaExpedicion"));
}

// The cancellation the row records from the service's earlier word, as it
// was saved: its approval status and request date, and "in process" as the
// cancellation body knows it (4). The document save stores a document's
// request in process as 0 with approval 2 (4.0, 3.3); read back as 0 it would
// be no known state, and a rerun that cannot get the service's word would
// write over it. A row without these columns (3.2) stores 4 as it stands.
template <class Doc>
void ReadKnownCancellation(Doc& doc, Recordset& rs) {
    if constexpr (requires { doc.CFDCancelApprovalStatusID; doc.CFDCancelRequestedOn; }) {
        if (rs.HasField("CFDCancelApprovalStatusID"))
            doc.CFDCancelApprovalStatusID = static_cast<int16_t>(NormalizedLong(rs.Value("CFDCancelApprovalStatusID")));
        if (rs.HasField("CFDCancelRequestedOn")) {
            const Variant requested = rs.Value("CFDCancelRequestedOn");
            if (!requested.IsNull() && !Trim(Str(requested)).empty()) {
                try {
                    doc.CFDCancelRequestedOn = CDate(requested);
                } catch (const std::exception&) {
                    // a date the row does not hold as a date is none
                }
            }
        }
        if (doc.CFDStatusCancelledID == 0 && doc.CFDCancelApprovalStatusID == 2) doc.CFDStatusCancelledID = 4;
    }
}

// The stamp columns of a docDocumentCFD row (or a view with the same names):
// CFD id, status, cancellation status, PAC and the stamp's thirteen texts.
template <class Doc>
void ReadStampColumns(Doc& doc, Recordset& rs, const char* cfdIdColumn = "CFDDocumentID",
                      const char* cancelledStatusColumn = "CFDCancelledStatusID") {
    doc.DocumentCFDID = NormalizedLong(rs.Value(cfdIdColumn));
    doc.CFDStatusID = static_cast<int16_t>(NormalizedLong(rs.Value("CFDStatusID")));
    doc.CFDStatusCancelledID = static_cast<int16_t>(NormalizedLong(rs.Value(cancelledStatusColumn)));
    doc.PAC = static_cast<int16_t>(NormalizedLong(rs.Value("PAC")));
    ReadStampTexts(doc, rs);
    ReadKnownCancellation(doc, rs);
}

// The error number of a host amount that is no number.
inline constexpr long kHostAmountError = vberr::ObjectErrorBase + 0x1613;

// Refuses a host row that holds an amount which is no number (an infinity or
// a NaN the database keeps as a real), naming the column, `where` it stands
// ("del documento", "de la línea 'Tornillo'") and the value: a calculation
// over it could only end in an overflow that names nothing.
void RequireFiniteAmounts(Recordset& row, const std::string& where);

// The error number of a receiver the host no longer holds.
inline constexpr long kHostReceiverError = vberr::ObjectErrorBase + 0x1614;

// Refuses a document still to be stamped whose receiver, named by its host
// row's `column` ("BusinessEntityID"), the host does not hold (`found`
// false): it would leave with an empty receiver. A stamped document, or one
// whose sealed text awaits the service's answer (status 2, sent again as it
// stands), needs no receiver of the host's rows and is never refused here.
void RequireReceiverFound(bool found, int status, const std::string& column, int32_t businessEntityId,
                          const std::string& where);

// Marks a document that failed while loading: the drivers never seal, send
// or save it. A stamped document keeps its status; only its message tells.
template <class Doc>
void MarkLoadFailed(Doc& doc, const std::string& message) {
    if (doc.CFDStatusID != 3) doc.CFDStatusID = -1;
    doc.RespuestaError = message;
    doc.LoadFailed = true;
}

// One document of a batch, loaded by `load`: a failure marks that document
// failed and the batch goes on with the next, for one bad document stops only
// itself. The batch's first failure is kept in `firstFailure`. False when
// the document failed.
template <class Doc, class Load>
bool LoadOneOfBatch(Doc& doc, std::string& firstFailure, Load&& load) {
    try {
        load();
        return true;
    } catch (const std::exception& e) {
        MarkLoadFailed(doc, e.what());
        if (firstFailure.empty()) firstFailure = e.what();
        return false;
    }
}

} // namespace loader
} // namespace fiscora
