#pragma once
// The collection of CFDI 3.2 documents and its loaders: the host selects
// documents (a document type and a comma-separated list of host ids), `Load`
// chooses the loader by the type (31 payment receipts, 11 payroll receipts,
// any other value sales documents), and each loader fills one clsDocument per
// host document or payment, filed under "ID" followed by the host id.
//
// Sources by concern:
//   clsDocuments.cpp              collection members, the dispatch of Load,
//                                 the id check and a failed load
//   clsDocuments_SalesLoader.cpp  the sales loader's frame and header, stored
//                                 CFDI data, issuer
//   clsDocuments_Parties.cpp      place of issue, certificate number, receiver,
//                                 per-line complement, namespaces, XML and
//                                 target name (the steps the older sales
//                                 loaders repeat field for field)
//   clsDocuments_Lines.cpp        line rows into the host's calculation, 3.2
//                                 lines, taxes and "Fixed" totals
//   clsDocuments_Payroll.cpp      payroll receipts (Nómina 1.1)
//   clsDocuments_Payments.cpp     payment receipts (a concept per paid invoice)
//   clsDocuments_Receipts.cpp     the header and receiver columns both kinds of
//                                 receipt read alike
//   clsDocuments_OldLoaders.cpp   the older sales loaders (LoadDocumentsOld,
//                                 LoadDocumentsOld2): frame, header, lines,
//                                 totals, over the sales loader's steps
//   clsDocuments_OldTaxes.cpp     their line taxes from the host's tax
//                                 catalogue (core/load/LineTaxes), put into the
//                                 3.2 tax entries
//
// Errors: the sales and payroll loaders end the load at the first error and
// show it in a box titled "Carga de documentos" (also in the silent mode);
// the payment receipt loader passes its error on. In every case the document
// being filled is marked failed (`LoadFailed`, `CFDStatusID` -1 unless it is
// stamped, `RespuestaError` the message) so that no driver seals, sends or
// saves it. An id list that is not a list of whole numbers loads nothing; an
// empty one loads nothing and asks the host nothing; ids the host lacks are
// named after the others have loaded.
#include "cfdi_v32/clsDocument.h"
#include "model/KeyedCollection.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

class DocItems;
class IDocCalculator;
class IHostEngine;
class Recordset;

class clsDocuments : public Object {
public:
    clsDocuments();
    ~clsDocuments() override;
    clsDocuments(const clsDocuments&) = delete;
    clsDocuments& operator=(const clsDocuments&) = delete;
    std::string TypeName() const override { return "clsDocuments"; }

    using Documents = KeyedCollection<clsDocument, KeyForm::Plain, MissingItem::Nothing>;

    // ---- The interface, in slot order ---------------------------------------------

    // A new document filed under `Key` ("IDNew" too, unchanged); a key already
    // present (in any letter case) raises 457 and changes nothing.
    std::shared_ptr<clsDocument> Add(std::string& Key);
    std::shared_ptr<clsDocument> Add(const std::string& Key) {
        std::string k = Key;
        return Add(k);
    }
    // By key text (any letter case) or 1-based position; Nothing when there
    // is none, never an error.
    std::shared_ptr<clsDocument> Item(const Variant& vntIndexKey) const;
    int32_t Count() const;
    // A missing key or a bad position raises the collection's error.
    void Remove(const Variant& vntIndexKey);
    // The documents in order, taken when asked: removing the current document
    // while walking them leaves the rest to be visited.
    std::vector<std::shared_ptr<clsDocument>> NewEnum() const;
    // Removes every document, however many there are.
    void Clear();
    // Payment receipts (type 31). Passes its errors on.
    void LoadFinancialOperations(std::string& IDs, const Variant& VersionOrvan = Variant());
    // 31 payment receipts (without `GetDocumentID`), 11 payroll receipts, any
    // other value (82 and 83 too) sales documents. Passes on what the loader raises.
    void Load(int16_t& DocumentType, std::string& IDs, const Variant& VersionOrvan = Variant(),
              bool GetDocumentID = true);
    // Payroll receipts (type 11).
    void LoadPayroll(std::string& IDs, const Variant& VersionOrvan = Variant(), bool GetDocumentID = true);
    // Sales documents of the caller's `DocumentType`. `IDs` is tidied in place.
    void LoadDocuments(int16_t& DocumentType, std::string& IDs, const Variant& VersionOrvan = Variant(),
                       bool GetDocumentID = true);
    // The older sales loaders, which compute line taxes themselves from the
    // host's tax catalogue. `LoadDocumentsOld` writes the checkpoints
    // "LoadDOcuments - 0".."20" and derives every total from the lines;
    // `LoadDocumentsOld2` writes none, takes the stored subtotal and total and
    // keeps no copy of the XML in `CFDFileXML`. Both end the load at the first
    // error with the box "Carga de documentos", the document being filled
    // marked failed; a tax catalogue read only in part loads nothing.
    void LoadDocumentsOld(int16_t& DocumentType, std::string& IDs, const Variant& VersionOrvan = Variant(),
                          bool GetDocumentID = true);
    void LoadDocumentsOld2(int16_t& DocumentType, std::string& IDs, const Variant& VersionOrvan = Variant(),
                           bool GetDocumentID = true);

    // Enumeration (For Each) over the present documents.
    Documents::const_iterator begin() const;
    Documents::const_iterator end() const;

    // ---- Steps the 3.2 sales loaders share (each takes the document and the row)

    // The docDocument header: type and keyword, ids, cancellation, series and
    // folio, dates, voucher type, payment term ("CONTADO"), comments,
    // currency (id 0 is 3), rate (0 is 1), amount in words, legend.
    static void LoadSalesHeader(IHostEngine& engine, Recordset& row, clsDocument& doc, int16_t documentType);
    // The calculation's numbers of decimals.
    static void LoadDecimals(clsDocument& doc, IDocCalculator& calc);
    // docDocumentCFD: CFD id, internal number, account and method (with the
    // host's fallbacks), status and the stamp block; without a row only the
    // method fallback.
    static void LoadStoredCfd(IHostEngine& engine, clsDocument& doc);
    // The issuing company (the engine's) with its fiscal address.
    static void LoadIssuer(IHostEngine& engine, clsDocument& doc);
    // Place of issue, branch and issue address from the row's depot.
    static void LoadPlaceOfIssue(IHostEngine& engine, Recordset& row, clsDocument& doc);
    // The issuing company's certificate number (row's OwnedBusinessEntityID).
    static void LoadCertificateNumber(IHostEngine& engine, Recordset& row, clsDocument& doc);
    // The receiver (row's BusinessEntityID): RFC, name, delivery flag, fiscal
    // address from the document's customer branch or the customer's own, and
    // the two-letter country code ("MX" for none).
    static void LoadReceiver(IHostEngine& engine, Recordset& row, clsDocument& doc);
    // The customer's addenda namespaces (`xsi`, `xmlns`), when it has a definition.
    static void LoadNamespaces(IHostEngine& engine, Recordset& row, clsDocument& doc);
    // The document's XML, its reader loaded with it and its target name (and
    // the XML kept in `CFDFileXML` for a sales document when `keepFileXml`);
    // an XML the template could not give leaves the rest untouched.
    static void FinishDocument(clsDocument& doc, bool keepFileXml = true);
    // Issuer RFC, keyword, series and folio (or "ID" and the host id), receiver RFC.
    static std::string TargetName(clsDocument& doc, int32_t hostId);
    // An RFC cleaned as the loaders store it: dashes, then blanks removed, in
    // capitals when `upper`.
    static std::string CleanRfc(const std::string& text, bool upper);
    // Marks the document that a load was filling when it failed.
    static void MarkFailed(clsDocument& doc, const std::string& message);

private:
    struct SalesBatch;
    void LoadSalesDocument(SalesBatch& batch, Recordset& row, clsDocument& doc, int16_t documentType);
    void FeedLines(SalesBatch& batch, clsDocument& doc, IDocCalculator& calc);
    void BuildLines(SalesBatch& batch, clsDocument& doc, IDocCalculator& calc);
    static void SetTaxesAndTotals(clsDocument& doc, IDocCalculator& calc);
    // The document's line rows with their customs details (every line of
    // quantity other than 0, whatever its total), after the customs details
    // that lost their import are dropped.
    static std::shared_ptr<Recordset> OpenLineRows(IHostEngine& engine, int32_t documentId);

    struct OldBatch;
    struct OldLine;
    void LoadOldDocuments(bool second, int16_t DocumentType, std::string& IDs);
    void LoadOldDocument(OldBatch& batch, Recordset& row, clsDocument& doc, int16_t documentType);
    void LoadOldLines(OldBatch& batch, Recordset& row, clsDocument& doc);
    static void AddOldLineTaxes(OldBatch& batch, OldLine& line, clsDocument& doc);
    static void SetOldTotals(OldBatch& batch, clsDocument& doc);

    // The receipts' own names of the columns they share.
    struct ReceiptColumns {
        const char* cancelledStatus;
        const char* series;
        const char* folio;
    };
    // State, series and folio, place and dates of issue and stamp texts from
    // `row`; the certificate number, the issuer's RFC, name, fiscal address
    // and regime from `issuer` (the receipt's own row where it holds them);
    // the issue address from `row`.
    static void LoadReceiptHeader(Recordset& row, Recordset& issuer, clsDocument& doc, const ReceiptColumns& columns);
    // The receiver's RFC, name and fiscal address ("MEXICO" for no country).
    static void LoadReceiptReceiver(Recordset& row, clsDocument& doc);

    void LoadPayrollRow(IHostEngine& engine, Recordset& issuer, std::shared_ptr<Recordset>& row, clsDocument& doc);
    void LoadPayrollLines(IHostEngine& engine, Recordset& row, clsDocument& doc);

    void LoadPaymentHeader(IHostEngine& engine, Recordset& row, clsDocument& doc);
    void LoadPaymentReceiver(IHostEngine& engine, Recordset& row, clsDocument& doc);
    void AddPaidInvoice(IHostEngine& engine, Recordset& row, clsDocument& doc);

    std::shared_ptr<Documents> documents_;
};

} // namespace fiscora
