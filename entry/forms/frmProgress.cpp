/*
 * Holds the thread's one progress window: the setters change the state and redraw the part
 * concerned, and the handlers act on the selected row. Instance creates the window and Unload
 * destroys it, so a reference kept across Unload is no longer valid. The stop button only raises a
 * flag in the settings; nothing here interrupts running work. A row's key ties it to the host: two
 * characters for the kind, then the record's id, from which the lookups are built.
 */
#include "entry/forms/frmProgress.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/stamp/StampExchange.h"
#include "entry/forms/frmCaptcha.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {
thread_local std::unique_ptr<frmProgress> tProgressWindow;
} // namespace

// Window load: the two columns ("Documento", "Descripción") are the
// drawing's; the view of this thread's user interface is attached.
frmProgress::frmProgress() : ProgressWindowFrame([this] { cmdCancelProcess_Click(); }) {}

frmProgress& frmProgress::Instance() {
    if (!tProgressWindow) {
        tProgressWindow.reset(new frmProgress());
        // The stamping exchanges that bring the batch's window forward after a
        // stamp do so while it is shown.
        SetStampProgressFront([] {
            // Looks the window up at each call because Unload does not withdraw this callback.
            // Going through Instance instead would create a window just to test whether it is
            // visible.
            if (tProgressWindow && tProgressWindow->Visible()) tProgressWindow->BringToFront();
        });
    }
    return *tProgressWindow;
}

bool frmProgress::IsLoaded() { return tProgressWindow != nullptr; }

void frmProgress::Unload() {
    if (!tProgressWindow) return;
    // Close must come before the reset: it draws the closing and releases the stop handler, which
    // holds this object's pointer.
    tProgressWindow->Close();
    tProgressWindow.reset();
}

void frmProgress::SetStatus1(const std::string& text) {
    state_.status1 = text;
    Draw(IProgressWindow::Change::Labels);
}

void frmProgress::SetStatus2(const std::string& text) {
    state_.status2 = text;
    Draw(IProgressWindow::Change::Labels);
}

void frmProgress::SetStatusBar1(long max, long value) {
    // Maximum and value change together before the single draw, so the view is not handed a new
    // maximum with the old value.
    state_.max1 = max;
    state_.value1 = value;
    Draw(IProgressWindow::Change::Bars);
}

void frmProgress::SetStatusBar1Value(long value) {
    state_.value1 = value;
    Draw(IProgressWindow::Change::Bars);
}

void frmProgress::SetStatusBar2(long max, long value) {
    state_.max2 = max;
    state_.value2 = value;
    Draw(IProgressWindow::Change::Bars);
}

void frmProgress::SetStatusBar2Value(long value) {
    // The saving step sets one more than the maximum; it is drawn full.
    state_.value2 = value;
    Draw(IProgressWindow::Change::Bars);
}

void frmProgress::SetSummary(int item, const std::string& text) {
    (item == 2 ? state_.summary2 : state_.summary1) = text;
    Draw(IProgressWindow::Change::Labels);
}

void frmProgress::ClearRows() {
    state_.rows.clear();
    // Selection counts from 1 and 0 means none; a number kept from the old list would point at an
    // unrelated row of the next one.
    selected_ = 0;
    Draw(IProgressWindow::Change::RowsCleared);
}

void frmProgress::AddRow(const ProgressRow& row) {
    state_.rows.push_back(row);
    Draw(IProgressWindow::Change::RowAdded);
}

void frmProgress::ShowEndButtons() {
    state_.closeVisible = true;
    state_.cancelVisible = false;
    Draw(IProgressWindow::Change::Buttons);
}

void frmProgress::Show() {
    // Read before the flag is set: a repeated Show on a visible window must leave the buttons
    // alone, for example after ShowEndButtons.
    const bool wasVisible = state_.visible;
    state_.visible = true;
    // A new batch shows the stop button again.
    if (!wasVisible) {
        state_.cancelVisible = true;
        state_.closeVisible = false;
    }
    Draw(IProgressWindow::Change::Shown);
}

// ---- Handlers ------------------------------------------------------------------

void frmProgress::cmdCancelProcess_Click() {
    Settings().gStopRequest = true;
    DoEvents();
}

void frmProgress::cmdCerrar_Click() { Unload(); }

const ProgressRow* frmProgress::Selected() const {
    // With three rows, 3 gives index 2, while 0 and 4 give null. The pointer leads into the
    // vector, so it must not be used after rows are added or cleared.
    if (selected_ < 1 || selected_ > static_cast<long>(state_.rows.size())) return nullptr;
    return &state_.rows[static_cast<size_t>(selected_ - 1)];
}

std::string frmProgress::Criteria(const ProgressRow& row) {
    // The key "FO123" gives "FinancialOperationID=123"; with any other two leading characters the
    // same id gives "DocumentID=123". Reading the id as a number keeps the key's text out of the
    // SQL condition.
    const std::string kind = Left(row.key, 2);
    // The host id is the rest of the key, read as a number.
    const int32_t id = CLng(Variant(Mid(row.key, 3)));
    return (kind == "FO" ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id);
}

void frmProgress::lv_ItemClick() {
    const ProgressRow* row = Selected();
    // Without a selected row the lookup is skipped and the confirm button is hidden.
    bool show = false;
    if (row) {
        auto engine = RequireQuindleLib();
        show = CLng(engine->Dlookupvalue("CFDStatusID", "docDocumentCFD", Criteria(*row))) == -2;
    }
    state_.confirmVisible = show;
    Draw(IProgressWindow::Change::Buttons);
}

void frmProgress::cmdConfirmarCFDI_Click() {
    const ProgressRow* row = Selected();
    if (!row) {
        MsgBox("Tiene que escoger un elemento en la lista", vbInformation, "Confirmar CFDI");
        return;
    }
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    const std::string criteria = Criteria(*row);
    frmCaptcha captcha;
    captcha.URL = Str(dl->DLookup("CFDResponseValue", "docDocumentCFD", criteria));
    captcha.Show();
    if (!captcha.Cancelled) {
        auto rs = dl->GetRecordset("SELECT CFDClaveConfirmacion FROM docDocumentCFD WHERE " + criteria, Variant(false));
        if (rs->Eof()) {
            // Released before the raise, which leaves the function and would skip the Dispose
            // below.
            dl->Dispose(rs);
            RaiseError(vberr::ObjectErrorBase + 0x1701,
                       "No se encontró el registro CFDI de " + row->text + " para guardar la clave de confirmación");
        }
        rs->SetValue("CFDClaveConfirmacion", Variant(captcha.txtCaptcha));
        rs->Update();
        dl->Dispose(rs);
    }
}

std::string frmProgress::ExportPath() {
    std::string folder = ComponentFolder();
    // A separator is added only when missing; an empty folder stays empty, so the path is then the
    // bare file name, relative to the current directory.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
    return folder + "CFDI_Log.txt";
}

void frmProgress::cmdExportToNotepad_Click() {
    ExportRows(ExportPath(), [](const ProgressRow& row) {
        // A failed row with text "A 12" and detail "Sin respuesta" is written as "X A 12: Sin
        // respuesta"; a row with any other image starts with "V".
        return std::string(row.image == kImageFailed ? "X" : "V") + " " + row.text + ": " + row.subItem;
    });
}

void frmProgress::cmdOpenDocument_Click() {
    const ProgressRow* row = Selected();
    if (!row) {
        MsgBox("Tiene que escoger un elemento en la lista", vbInformation, "Confirmar CFDI");
        return;
    }
    // Splits the key as Criteria does, but passes the id on as a number: "FO123" opens financial
    // operation 123.
    int32_t id = CLng(Variant(Mid(row->key, 3)));
    int32_t module = 0;
    if (Left(row->key, 2) == "FO")
        OpenFinancialOperationInHost(id, module);
    else
        OpenDocumentInHost(id, module);
}

void frmProgress::lv_DblClick() {
    const ProgressRow* row = Selected();
    if (!row) return;
    try {
        auto engine = RequireQuindleLib();
        const std::string xml = Str(engine->DataLayer()->DLookup("CFDFileXML", "docDocumentCFD", Criteria(*row)));
        // Without stored XML there is nothing to copy, so the question is not asked and the
        // clipboard keeps its content.
        if (xml.empty()) return;
        if (MsgBox("¿Desea copiar el XML en el porta papeles?", vbQuestion + vbYesNo, "Copiar XML") == vbYes) {
            CurrentUI().SetClipboardText(xml);
            MsgBox("XML copiado en el porta papeles con éxito", vbInformation, "XML");
        }
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "XML");
    }
}

} // namespace fiscora
