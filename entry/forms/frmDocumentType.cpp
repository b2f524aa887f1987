/*
 * Picks one print format of a module and asks the user only when there is a choice to make.
 * ChooseForModule counts the formats and opens a window for two or more; Show then loads the list,
 * asks, and accepts only an id found in that list. PrintFormatID holds the user's choice only
 * while Cancelled is false, and ChooseForModule turns a cancellation into 0.
 */
#include "entry/forms/frmDocumentType.h"

#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {
// A window that keeps refusing an empty confirmation ends as cancelled.
constexpr int kMaxRefusals = 5;
} // namespace

void frmDocumentType::Load() {
    options_.clear();
    auto dl = RequireQuindleLib()->DataLayer();
    auto rs = dl->GetRecordset("SELECT PrintFormatID, FormatName, FormatIsDefault FROM engModulePrintFormat WHERE ModuleID=" +
                               std::to_string(ModuleID) + " ORDER BY FormatName");
    int selected = -1;
    while (!rs->Eof()) {
        PrintFormatOption o;
        o.printFormatId = CLng(rs->Value("PrintFormatID"));
        o.name = Str(rs->Value("FormatName"));
        Variant def = rs->Value("FormatIsDefault");
        // Taken before the push, so the size is the index this row is about to get: 2 for the
        // third row. A Null flag is tested first and counts as not default.
        if (!def.IsNull() && CBool(def)) selected = static_cast<int>(options_.size());
        options_.push_back(o);
        rs->MoveNext();
    }
    dl->Dispose(rs);
    // With several defaults the last one in name order is the selected one.
    if (selected >= 0) options_[static_cast<size_t>(selected)].isDefault = true;
    Cancelled = true;
}

void frmDocumentType::Show() {
    Load();
    for (int attempt = 0; attempt < kMaxRefusals; ++attempt) {
        PrintFormatChoice c = CurrentUI().ChoosePrintFormat(ModuleID, options_);
        if (c.cancelled) return;
        bool known = false;
        // An id of 0 is refused even if listed, because ChooseForModule returns 0 to mean that no
        // format was chosen.
        for (const auto& o : options_) known = known || (c.printFormatId != 0 && o.printFormatId == c.printFormatId);
        if (known) {
            PrintFormatID = c.printFormatId;
            Cancelled = false;
            return;
        }
        MsgBox("Tiene que escoger un documento en la lista", vbInformation, "Validación");
    }
}

int32_t frmDocumentType::ChooseForModule(int32_t moduleId) {
    auto engine = RequireQuindleLib();
    const std::string criteria = "ModuleID=" + std::to_string(moduleId);
    const int32_t count = CLng(engine->Dlookupvalue("Count(PrintFormatID) as NbrDocs", "engModulePrintFormat", criteria));
    if (count < 1) return 0;
    if (count == 1) return CLng(engine->Dlookupvalue("PrintFormatID", "engModulePrintFormat", criteria));
    frmDocumentType window;
    window.ModuleID = moduleId;
    window.Show();
    return window.Cancelled ? 0 : window.PrintFormatID;
}

} // namespace fiscora
