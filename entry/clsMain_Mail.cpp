// Mailing stamped documents from the entry class.
#include "entry/clsMain.h"

#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocuments40.h"
#include "core/common/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {
constexpr long kMaxListed = 10;

// Reads one yes/no column from the row of the company the engine belongs to. A value that is still
// not numeric after NormalizeNumber counts as off, so CDbl is reached only with something it can
// convert.
bool CompanyFlag(IHostEngine& engine, const std::string& column) {
    Variant v = engine.DataLayer()->DLookup(column, "orgBusinessEntityCFD",
                                            "BusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID()));
    Variant n = NormalizeNumber(v);
    return IsNumeric(n) && CDbl(n) != 0;
}

// The lists are built as "12,15," and shown as "12,15". The guard matters because pop_back on an
// empty string is undefined.
void DropTrailingComma(std::string& list) {
    if (!list.empty()) list.pop_back();
}

// The documents of one collection's load: each stamped one mails itself;
// what did not go is listed and the count shown.
template <class Docs>
bool MailLoadedSelection(clsMain& m, Docs& docs) {
    std::string errorText;
    try {
        int16_t type = m.DocumentType;
        // The collection is loaded from the entry's own type and selection; a failure here goes to
        // the handlers below before any mail is tried.
        docs.Load(type, m.AllIDs, Variant(m.SoftwareType()), true);
        auto engine = RequireQuindleLib();
        ThreadSettings& s = Settings();
        // The three flags are put in the thread's settings before the first SendByMail call, and
        // they keep these values after the run.
        s.gEmailPDF = CompanyFlag(*engine, "ActionAfterProcessEmailPDF");
        s.gEmailHTML = CompanyFlag(*engine, "ActionAfterProcessEmailHTML");
        s.gEmailXML = CompanyFlag(*engine, "ActionAfterProcessEmailXML");

        long mailed = 0, notStamped = 0, notMailed = 0;
        std::string notStampedList, failedList;
        auto mail = [&](const auto& d) {
            // The id shown to the user is the FinancialOperationID when there is one, otherwise
            // the DocumentID: 0 and 57 list 57, while 8 and 57 list 8.
            const int32_t id = d->FinancialOperationID >= 1 ? d->FinancialOperationID : d->DocumentID;
            if (d->CFDStatusID == 3) {
                if (d->SendByMail(false, Variant(false)))
                    ++mailed;
                else {
                    ++notMailed;
                    failedList += std::to_string(id) + ",";
                }
            } else {
                ++notStamped;
                // The counter goes on after the list stops growing, and that difference is what
                // adds the "..." later: 12 unstamped documents show ten ids and the dots. The list
                // of failed mails has no such limit.
                if (notStamped <= kMaxListed) notStampedList += std::to_string(id) + ",";
            }
        };
        // Chosen at compile time: a collection offering NewEnum() is walked through it, another is
        // iterated directly. The generic lambda takes either element type, and the branch not
        // chosen is never instantiated for that collection.
        if constexpr (requires { docs.NewEnum(); })
            for (const auto& d : docs.NewEnum()) mail(d);
        else
            for (const auto& d : docs) mail(d);
        // ShowMsg silences the three summaries only; the error box at the end of the function
        // appears regardless.
        const bool show = m.ShowMsg();
        if (!notStampedList.empty()) {
            DropTrailingComma(notStampedList);
            if (show)
                MsgBox("Algunos documentos no pudieron enviarse porque no estaban timbrados:\r\n" + notStampedList +
                           (notStamped > kMaxListed ? "..." : ""),
                       vbInformation, "Error al preparar mails");
        }
        if (!failedList.empty()) {
            DropTrailingComma(failedList);
            if (show)
                MsgBox("Algunos documentos no se pudieron mandar por mail:\r\n" + failedList, vbInformation,
                       "Error al preparar mails");
        }
        // One mailed document is enough for true, even if others failed: three sent and one
        // refused gives "3 emails enviados con éxito, 1 no enviado" and true. With none mailed the
        // answer is false.
        if (mailed > 0) {
            // What went and what did not, in one line.
            if (show)
                MsgBox(std::to_string(mailed) + (mailed == 1 ? " email enviado con éxito" : " emails enviados con éxito") +
                           (notMailed == 0 ? std::string()
                                           : ", " + std::to_string(notMailed) + (notMailed == 1 ? " no enviado" : " no enviados")),
                       vbInformation, "Envío de email");
            return true;
        }
        return false;
    } catch (const ComError& e) {
        errorText = e.Description();
    } catch (const std::exception& e) {
        errorText = e.what();
    }
    // Reached only from the handlers, since the normal path has already returned. An exception
    // during the loop therefore shows its own text in place of the summaries.
    MsgBox(errorText, vbInformation, "SendMail");
    return false;
}

// The set-up both mail operations share, then the mail of the selection
// the collection loads.
template <class Docs>
bool SendMailThrough(clsMain& m) {
    // The variables are checked first, so a refused set-up leaves the destination folder
    // untouched. Errors here are reported on the spot and the collection is never created.
    try {
        if (!m.CheckVariables("SendMail")) return false;
        m.SetDestinationDirectory();
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "SendMail");
        return false;
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "SendMail");
        return false;
    }
    Docs docs;
    return MailLoadedSelection(m, docs);
}
} // namespace

bool clsMain::SendMail() { return SendMailThrough<clsDocuments40>(*this); }

bool clsMain::SendMail32() { return SendMailThrough<clsDocuments>(*this); }

} // namespace fiscora
