#pragma once
// Cancel-and-restamp, one procedure for every CFDI version: the selection is
// loaded into the version's collection, only the documents stamped and not
// yet cancelled stay (action "CANCELAR"), `AllIDs` is rebuilt from them as
// "12, 34, ", the user hears what was dropped, and the prepared collection
// goes to the version's driver. Every exit, an error included, clears and
// releases the version's slot, so the next driver run takes the host's own
// selection.
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "entry/clsMain.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace fiscora::cancelrestamp {

// What one version's operation does otherwise.
struct Profile {
    const char* errorTitle;
    // Clears the busy flag once the documents are filtered.
    bool clearsBusy;
    // Reports what was dropped only when nothing is left (always shown),
    // else whenever something was dropped and the message switch is on.
    bool reportOnlyWhenEmpty;
    // The opening for documents that were not stamped.
    const char* notStampedOpening;
    // Tells how many remain ("Solo se cancelara(n) ...").
    bool countsKept;
};

// The opening when every document dropped was cancelled already.
inline constexpr const char* kAlreadyCancelledOpening = "Hay documentos que ya fueron cancelados y timbrados. ";

inline std::string DroppedOpening(const Profile& p, long notStamped, long alreadyCancelled) {
    if (notStamped > 0 && alreadyCancelled > 0)
        return "Hay documentos que no fueron timbrados y otros que ya fueron cancelados. ";
    if (notStamped > 0) return p.notStampedOpening;
    return kAlreadyCancelledOpening;
}

inline std::string KeptText(const Profile& p, long kept) {
    if (kept == 0 || !p.countsKept) return "No hay documento por cancelar.";
    if (kept == 1) return "Solo se cancelara 1 documento que fue timbrado y que no fue ya cancelado todavia.";
    return "Solo se cancelaran " + std::to_string(kept) +
           " documentos que fueron timbrados y que no fueron ya cancelados todavia.";
}

// The stamped CFDI the host stores for a document. The loaders rebuild a
// document's text unsealed from the host's data; a save of a stamped
// document takes this back first, so the stored stamped CFDI stays.
template <class Doc>
std::string StoredStampedXml(const Doc& d) {
    auto engine = RequireQuindleLib();
    const std::string criteria = d.FinancialOperationID > 0 && d.DocumentID <= 0
                                     ? "FinancialOperationID=" + std::to_string(d.FinancialOperationID)
                                     : "DocumentID=" + std::to_string(d.DocumentID);
    return Str(engine->DataLayer()->DLookup("CFDFileXML", "docDocumentCFD", criteria));
}

// `prepare(doc)` readies one kept document (its dates, reason, stored XML);
// `handOver(kept)` runs the version's driver over the prepared slot and gives
// its answer. Counters have no 16-bit limit.
template <class Docs, class Prepare, class HandOver>
bool Run(clsMain& m, std::shared_ptr<Docs>& slot, const Profile& p, Prepare prepare, HandOver handOver) {
    bool result = false;
    try {
        if (m.AllIDs.empty()) return false;
        if (!IsIdList(m.AllIDs)) RaiseError(5, "La lista de documentos no es válida: " + m.AllIDs, p.errorTitle);
        slot = std::make_shared<Docs>();
        auto docs = slot;
        {
            int16_t type = m.DocumentType;
            std::string ids = m.AllIDs;
            docs->Load(type, ids, Variant(int32_t{m.SoftwareType()}), true);
        }
        m.AllIDs.clear();
        long kept = 0, notStamped = 0, alreadyCancelled = 0;
        std::vector<std::shared_ptr<std::remove_cvref_t<decltype(*docs->Item(Variant(int32_t{1})))>>> all;
        for (const auto& d : *docs) all.push_back(d);
        for (std::size_t i = all.size(); i-- > 0;) {
            const auto& d = all[i];
            if (d->CFDStatusID != 3 || d->CFDStatusCancelledID == 3) {
                if (d->CFDStatusID != 3) ++notStamped;
                else ++alreadyCancelled;
                docs->Remove(Variant(static_cast<int32_t>(i + 1)));
            }
        }
        for (const auto& d : *docs) {
            prepare(*d);
            if (d->DocumentID > 0) m.AllIDs += std::to_string(d->DocumentID) + ", ";
            else if (d->FinancialOperationID > 0) m.AllIDs += std::to_string(d->FinancialOperationID) + ", ";
            ++kept;
            d->Action = "CANCELAR";
        }
        if (p.clearsBusy) Settings().gBusy = false;
        if (notStamped > 0 || alreadyCancelled > 0) {
            const bool show = p.reportOnlyWhenEmpty ? docs->Count() == 0 : m.ShowMsg();
            if (show)
                MsgBox(DroppedOpening(p, notStamped, alreadyCancelled) + KeptText(p, kept), vbInformation,
                       "Cancelación de CFDI");
        }
        if (docs->Count() > 0) result = handOver(kept);
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, p.errorTitle);
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, p.errorTitle);
    }
    if (slot) slot->Clear();
    slot.reset();
    return result;
}

} // namespace fiscora::cancelrestamp
