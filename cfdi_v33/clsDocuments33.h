#pragma once
// The collection of CFDI 3.3 documents of one batch and its loaders: the host
// selects documents (a document type and a comma-separated list of host
// ids), `Load` chooses the loader by the type, and each loader fills one
// clsDocument33 per host document, filed under "ID" followed by the host id.
//
// Sources by concern:
//   clsDocuments33.cpp              the collection itself; its members, Clear,
//                                   the dispatch of Load and the end of a failed
//                                   load are those of core/common/DocumentCollection.h
//   clsDocuments33_ByName.cpp       creatable by name, members reached by name
//   clsDocuments33_SalesLoader.cpp  the sales loader: the shared run of
//                                   core/load/SalesLoader.h with 3.3's own steps
//   clsDocuments33_GlobalLoader.cpp global invoices (type 82): core/load/GlobalLoader.h
//   clsDocuments33_RetentionLoader.cpp retention documents (type 83):
//                                   core/load/RetentionLoader.h
//   clsDocuments33_Related.cpp      related CFDI (one relation type per document)
//   clsDocuments33_Definitions.cpp  the addenda or complement definition
//   clsDocuments33_DateTime.cpp     date-time at a postal code
//   clsDocuments33_Payments.cpp     payment receipts (Pagos 1.0): the shared
//                                   steps of core/load/PaymentLoad*.h, 3.3's profile
//   clsDocuments33_PaymentsMerge.cpp several payments in one receipt
//   clsDocuments33_Pending.cpp      cancellation requests waiting for an answer
//   clsDocuments33_OldLoader.cpp    the earlier sales loader (LoadDocumentsOld)
//   clsDocuments33_OldLines.cpp     its lines priced from the tax catalogue
//
// Errors: the sales loader ends its batch at the first error, but the error
// is not lost: the document being filled is marked failed (`LoadFailed`,
// `CFDStatusID` -1 unless it is stamped, `RespuestaError` the message), the
// collection's `RespuestaError` holds the message, and outside the silent
// mode the message is shown ("Carga de documentos"). An id list that is not
// a list of whole numbers loads nothing; ids the host lacks are named after
// the others have loaded.
#include "cfdi_v33/clsDocument33.h"
#include "core/common/DocumentCollection.h"
#include "core/load/SalesLoader.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class Recordset;

class clsDocuments33 : public Object, public IDispatchable, public DocumentCollection<clsDocuments33, clsDocument33> {
public:
    clsDocuments33();
    ~clsDocuments33() override;
    clsDocuments33(const clsDocuments33&) = delete;
    clsDocuments33& operator=(const clsDocuments33&) = delete;
    std::string TypeName() const override { return "clsDocuments33"; }

    // Creatable as "Fiscora.clsDocuments33"; its field and operations answer
    // by name (clsDocuments33_ByName.cpp).
    static void Register();
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;

    // ---- The interface, in its order ----------------------------------------------
    // (the members it shares with 4.0 come from core/common/DocumentCollection.h:
    // Add, Item, Count, Remove, enumeration, Clear and the dispatch of Load)

    // The outcome text of the last load that failed ("" otherwise).
    std::string RespuestaError;

    // Sales documents (invoices, notes, receipts, transfers). `IDs` is tidied
    // in place (trimmed, one trailing comma dropped).
    void LoadDocuments(std::string& IDs);
    // Payment receipts (Pagos 1.0), one per selected financial operation.
    // `IDs` is tidied in place; a list that is not one loads nothing and
    // says so. An error ends the load, shown ("Carga de documentos") and
    // kept in `RespuestaError`; the receipt under way is marked failed.
    void LoadFinancialOperations(std::string& IDs);
    // Several payments of one customer as one receipt under the first
    // payment's key, holding every payment node of every payment in
    // selection order; a load or merge that fails leaves the collection empty.
    void LoadFinancialOperationNPagos(std::string& IDs);
    // Global invoices to the general public (type 82), through their own
    // date-time query; the error box shows whatever the silent mode.
    void LoadGlobalizeInvoices(std::string& IDs);
    // Retention documents (type 83) that write Retenciones 1.0.
    void LoadRetentionDocuments(std::string& IDs);
    // The earlier sales loader, for the host (nothing here calls it): the
    // same documents with their line amounts, discounts and taxes priced from
    // the host's tax catalogue instead of the host's calculation
    // (clsDocuments33_OldLoader.cpp, _OldLines.cpp). A failure marks the
    // document being filled, keeps the message in `RespuestaError` and shows
    // it, also in the silent mode.
    void LoadDocumentsOld(std::string& IDs);
    // The local date-time text at the postal code from the maker's date-time
    // service, posted to the fixed stamping address ("" when the service
    // gives none); never raises.
    std::string GetDateTimeZipCode(const std::string& Emisor_RFC, const std::string& ZipCode);
    // The cancellation requests pending the owned company's answer: one
    // document per UUID (filed under it, reusing one already there) with its
    // `RespuestaCFDIFolioFiscal`. The outcome text goes into `RespuestaError`.
    bool ObtenerCFDICanceladosPorProveedores();
    // The entries of that list that are no UUID, as their lines say them (the
    // service's words past the seam): nothing of them is filed or stored.
    std::vector<std::string> RefusedEntries;

    // ---- Used by the shared run (core/load/SalesLoader.h) ---------------------------------

    // The profile of the 3.3 sales loader.
    static loader::LoaderProfile SalesProfile();
    // Related CFDI of the document: one relation type (already read into its
    // collection) for all of them, asked only when that type is not 0.
    static void LoadRelatedCfdi(clsDocument33& doc);
    // The customer's active definition, else the module's default complement,
    // only for a document without local taxes; with its namespaces.
    static void ChooseDefinition(loader::SalesBatch& batch, Recordset& row, clsDocument33& doc, bool hasLocalTaxes);
};

} // namespace fiscora
