#pragma once
// What the 3.3 and 4.0 document collections share: the documents of one
// batch filed under their keys ("ID" and the host id), found by key or
// position, enumerated in the order of adding and let go all at once; the
// choice of the loader by the document type; and the end of a load that
// failed. `Derived` is the version's collection: it holds the loaders and the
// `RespuestaError` its interface names first.
#include "model/KeyedCollection.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

template <class Derived, class Doc>
class DocumentCollection {
public:
    using Documents = KeyedCollection<Doc, KeyForm::Plain, MissingItem::Nothing>;

    // A new document filed under `Key`; a key already present (in any letter
    // case) raises 457 and files nothing.
    std::shared_ptr<Doc> Add(std::string& Key) { return documents_->Add(Key); }
    std::shared_ptr<Doc> Add(const std::string& Key) {
        std::string k = Key;
        return Add(k);
    }
    // By key text (any letter case) or 1-based position; Nothing when there
    // is none, never an error.
    std::shared_ptr<Doc> Item(const Variant& vntIndexKey) const { return documents_->Item(vntIndexKey); }
    int32_t Count() const { return documents_->Count(); }
    // A missing key or a bad position raises the collection's error.
    void Remove(const Variant& vntIndexKey) { documents_->Remove(vntIndexKey); }
    // Enumeration in the order of adding (For Each).
    typename Documents::const_iterator begin() const { return documents_->begin(); }
    typename Documents::const_iterator end() const { return documents_->end(); }
    // Removes every document at once, however many there are: a 16-bit
    // counter would stop a large batch with an overflow and leave it half
    // cleared.
    void Clear() { documents_ = std::make_shared<Documents>(); }

    // Chooses the loader by `DocumentType`: 31 payment receipts, 11 loads
    // nothing (payroll receipts are not loaded here), 82 global invoices, 83
    // retention documents; any other value goes to the sales loader.
    // `VersionOrvan` and `GetDocumentID` are not used.
    void Load(int16_t& DocumentType, std::string& IDs, const Variant& = Variant(), bool = true) {
        Derived& self = static_cast<Derived&>(*this);
        switch (DocumentType) {
        case 31: self.LoadFinancialOperations(IDs); break;
        case 11: break;
        case 82: self.LoadGlobalizeInvoices(IDs); break;
        case 83: self.LoadRetentionDocuments(IDs); break;
        default: self.LoadDocuments(IDs); break;
        }
    }

    // After a load: the ids the host lacks become the collection's answer,
    // unless a failure took its place.
    void ReportMissingIds(const std::string& missing, bool showMessage) {
        if (missing.empty() || !static_cast<Derived&>(*this).RespuestaError.empty()) return;
        ReportFailure("No existe el documento " + missing, showMessage);
    }
    // The end of a batch that failed: the message kept and, unless silent, shown.
    void ReportFailure(const std::string& message, bool showMessage) {
        static_cast<Derived&>(*this).RespuestaError = message;
        if (showMessage) MsgBox(message, vbInformation, "Carga de documentos");
    }

protected:
    DocumentCollection() : documents_(std::make_shared<Documents>()) {}
    ~DocumentCollection() = default;
    DocumentCollection(const DocumentCollection&) = delete;
    DocumentCollection& operator=(const DocumentCollection&) = delete;

private:
    std::shared_ptr<Documents> documents_;
};

} // namespace fiscora
