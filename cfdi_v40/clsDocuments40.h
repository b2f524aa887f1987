#pragma once
// The collection of CFDI 4.0 documents and its loaders: the host selects
// documents (a document type and a comma-separated list of host ids), `Load`
// chooses the loader by the type, and each loader fills one clsDocument40 per
// host document, filed under "ID" followed by the host id.
//
// Sources by concern:
//   clsDocuments40.cpp             the loaders' small shared steps (the members,
//                                  the dispatch of Load and the end of a failed
//                                  load are core/common/DocumentCollection.h, as in 3.3)
//   clsDocuments40_ByName.cpp      creatable by name, members reached by name
//   clsDocuments40_SalesLoader.cpp the sales loader's batch frame and header
//   clsDocuments40_StampData.cpp   stored stamp data (docDocumentCFD)
//   clsDocuments40_Parties.cpp     related CFDI, issuer, receiver, date of issue
//   clsDocuments40_Lines.cpp       line rows into the host's calculation; concepts;
//                                  local taxes out of the federal collections
//   clsDocuments40_Definitions.cpp addenda and complement choice, namespaces
//   clsDocuments40_Finishing.cpp   XML, confirmation key, target name
//   clsDocuments40_DateTime.cpp    date-time at a postal code
//   clsDocuments40_GlobalLoader.cpp    global invoices (type 82): header with
//                                      the global information, stored line taxes
//   clsDocuments40_RetentionLoader.cpp retention documents (type 83)
//
// The steps that the global-invoice and retention loaders repeat (stored stamp
// data, issuer, receiver, date of issue, finishing, target name) are members
// here that take the document and the values they need, so every loader calls
// the same code; the version's differences are the `LoaderProfile`.
//
// Errors: a loader ends its batch at the first error, as the host expects, but
// the error is not lost: the document being filled is marked failed
// (`CFDStatusID` -1 unless it is stamped, `RespuestaError` the message), the
// collection's `RespuestaError` holds the message, and outside the silent mode
// the message is shown. An id list that is not a list of whole numbers, or
// that names a document the host does not have, loads nothing.
#include "cfdi_v40/clsDocument40.h"
#include "core/common/DocumentCollection.h"
#include "core/load/LoaderSteps.h"
#include "core/load/SalesLoader.h"
#include "model/KeyedCollection.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDateTimeCPs;
class clsDocumentItem40;
class clsDocumentTaxLocals;
class DocItem;
class DocItems;
class IDocCalculator;
class IDocContext;
class IHostEngine;
class Recordset;

class clsDocuments40 : public Object, public IDispatchable, public DocumentCollection<clsDocuments40, clsDocument40> {
public:
    clsDocuments40();
    ~clsDocuments40() override;
    clsDocuments40(const clsDocuments40&) = delete;
    clsDocuments40& operator=(const clsDocuments40&) = delete;
    std::string TypeName() const override { return "clsDocuments40"; }

    // Creatable as "Fiscora.clsDocuments40"; its field and operations answer
    // by name (clsDocuments40_ByName.cpp, core/common/DocumentCollectionByName.h).
    static void Register();
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;

    // The outcome text of the last load that failed ("" otherwise).
    std::string RespuestaError;
    // Fills the collection with the UUIDs whose cancellation waits for the
    // owned company's answer (clsDocument40_CancelPending.cpp). True for a
    // list (or a message only) from the service; false otherwise.
    bool ObtenerCFDICanceladosPorProveedores();
    // The entries of that list that are no UUID, as their lines say them (the
    // service's words past the seam): nothing of them is filed or stored.
    std::vector<std::string> RefusedEntries;

    // Add, Item, Count, Remove, enumeration, Clear, the dispatch of Load and
    // the end of a failed load are shared with 3.3 (core/common/DocumentCollection.h).


    // Sales documents (invoices, notes, receipts, transfers). `IDs` is tidied
    // in place (trimmed, one trailing comma dropped).
    void LoadDocuments(std::string& IDs);
    void LoadGlobalizeInvoices(std::string& IDs);
    void LoadRetentionDocuments(std::string& IDs);
    void LoadFinancialOperations(std::string& IDs);
    // Several payments of one counterpart as one receipt (none for a single one).
    void LoadFinancialOperationNPagos(std::string& IDs);

    // The local date-time text at the postal code from the maker's date-time
    // service ("" when the service gives none); never raises.
    std::string GetDateTimeZipCode(const std::string& Emisor_RFC, const std::string& ZipCode);

    // The document's host tax code of a tax name: "ISR" 001, "IVA" 002, "IEPS"
    // 003, anything else "".
    static std::string TaxCode(const std::string& taxName);

    // ---- Shared steps of the loaders (also used by the later loaders) --------

    // What differs between the versions' sales loaders (core/load/SalesLoader.h).
    using LoaderProfile = loader::LoaderProfile;

    // The host's calculation context of a batch (engine set, switch on).
    static std::shared_ptr<IDocContext> NewCalcContext(const std::shared_ptr<IHostEngine>& engine);
    // A calculation of the document in `row` (customer, global discount,
    // currency) loaded for the profile's version.
    static std::shared_ptr<IDocCalculator> LoadCalculator(IHostEngine& engine, IDocContext& context, Recordset& row,
                                                          const LoaderProfile& profile);
    // The header columns the loaders of priced documents read alike: ids,
    // series and folio, no seal yet, stored amounts, currency with the
    // calculation's decimals, exchange rate (1 for none), the payment term's
    // name when the row has a term and the depot's postal code as the place
    // of issue (the caller decides when there is none). Gives the row's
    // payment term id.
    static int32_t LoadCommonHeader(IHostEngine& engine, Recordset& row, clsDocument40& doc, IDocCalculator& calc);

    // The schema location and namespace of addenda or complement definition
    // `definitionId` added to the document's root, unless it holds them.
    static void AddDefinitionNamespaces(IHostEngine& engine, clsDocument40& doc, int32_t definitionId);

    // The id list checked and tidied: trimmed, one trailing comma dropped.
    // Raises a clear error when it is not a list of whole numbers. Gives the
    // ids that match no row of `table` (key column `keyColumn`), ", "-joined
    // ("" when all match): the loader loads the others and reports these.
    static std::string CheckIdList(std::string& IDs, const std::string& table, const std::string& keyColumn);

    // Stored stamp data of the host document into `doc` (docDocumentCFD).
    static void LoadStoredStampData(clsDocument40& doc, int32_t documentId);
    // The stamp columns of a docDocumentCFD row (status, PAC and the stamp's
    // texts), which a document's and a payment's row share.
    static void ReadStampColumns(clsDocument40& doc, Recordset& row);
    // Writes the document's confirmation key into its stored XML (doc.XML and
    // doc.CFDFileXML); a stored text that does not parse is left as it is, one
    // whose root is not a CFDI raises `errorNumber` with `notACfdi`.
    static void WriteConfirmationIntoStoredXml(clsDocument40& doc, long errorNumber, const std::string& notACfdi);
    // Related CFDI of the document.
    static void LoadRelatedCfdi(clsDocument40& doc);
    // Issuer of the engine's company: RFC, name, regime (its company type
    // looked up quoted in the profile's regime view; a type missing there
    // fails when the profile requires the regime); then the certificate
    // number of `ownedBusinessEntityId`.
    static void LoadIssuer(clsDocument40& doc, int32_t ownedBusinessEntityId, const LoaderProfile& profile);
    // Receiver `businessEntityId` (a transfer with a transport goes to the issuer).
    static void LoadReceiver(clsDocument40& doc, int32_t businessEntityId);
    // `Fecha` from the document's date and the time-of-issue text ("" for none).
    static std::string IssueDate(const Variant& dateDocument, const std::string& timeOfIssue);
    // `Fecha` for a rebuilt XML: the document's date with the answer's time of
    // day, or, without an answer, the rules of IssueDate without a time.
    static std::string ReissueDate(const Variant& dateDocument, const std::string& answer);
    // Target name: issuer RFC, kind keyword, series and folio (or ID and host
    // id), receiver RFC.
    static std::string TargetName(const clsDocument40& doc);
    // Marks a document that failed while loading (a stamped one keeps its status).
    static void MarkFailed(clsDocument40& doc, const std::string& message);

    // ---- Line steps of the loaders that price lines with the host's calculation

    // Which of the document's line rows a loader reads: `keepZeroTotals` also
    // takes lines whose total is 0 (transfers); a `consignmentFlag` other than
    // "" takes only the lines whose IsConsignmentNote is that SQL value.
    using LineRowsFilter = loader::LineRowsFilter;
    // Drops the customs details that lost their import, for the document's
    // lines only: other documents' rows are not the load's business.
    static void DropCustomsDetailsWithoutImport(IHostEngine& engine, int32_t documentId);
    // The query of the document's line rows with their customs details (the
    // host's view vwCFDCustomDocumentItems when it has one), in line order.
    static std::string LineRowsSql(IHostEngine& engine, int32_t documentId, const LineRowsFilter& filter);
    // A new calculation line for the row, keyed "ID<line>-<import number>"
    // made unique among the calculation's lines.
    static std::shared_ptr<DocItem> AddCalculationLine(DocItems& items, Recordset& row);
    // The row's quantity (the customs detail's, with its customs number, when
    // it has one; 1 for none), product key, unit, description and comments.
    static void SetLineQuantityAndTexts(IHostEngine& engine, Recordset& row, DocItem& line);
    // The computed line onto its concept: ids, quantity, key, unit, texts,
    // per-line complement, taxes and amounts (not the catalogue keys).
    static void SetConceptFromLine(clsDocumentItem40& item, const DocItem& line, bool concatComments,
                                   int32_t lineComplementId, const std::string& lineComplementXml);
    // The concept's serial numbers as its parts, one part per number.
    static void AddSerialNumberParts(IHostEngine& engine, const clsDocument40& doc, clsDocumentItem40& item);
    // The calculation's taxes and totals onto the document; true when they
    // hold local taxes.
    static bool SetCalculatedTotals(clsDocument40& doc, IDocCalculator& calc);

    // Local taxes out of the federal collections of the document and its
    // concepts, after their complement when the document has them.
    static void ApplyLocalTaxes(clsDocument40& doc, bool hasLocalTaxes);

private:
    friend struct Sales40Version;
    friend struct Global40Version;
    // One sales batch: the values kept from one document to the next.
    using SalesBatch = loader::SalesBatch;

    // The addenda or complement definition: the module's default complement,
    // else its default addenda, else the customer's.
    static void ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument40& doc);
    // The receiver's fiscal postal code and regime, which only 4.0 writes.
    static void ReadReceiverFiscalData(Recordset& rs, clsDocument40& doc);
    // A concept's third party (a line sold on another taxpayer's account) and
    // its import IVA (truncated or rounded as the module says).
    static void AddThirdPartyAndImportIva(IHostEngine& engine, const clsDocument40& doc, const DocItem& line,
                                          clsDocumentItem40& c, int16_t otherAmountDecimals);
    // XML and target name (core/load/SalesLoader.h), asking this collection for a
    // new time of issue.
    void FinishDocument(SalesBatch& batch, Recordset& row, clsDocument40& doc);

    std::shared_ptr<clsDateTimeCPs> dateTimeCPs_;
};

} // namespace fiscora
