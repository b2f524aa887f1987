// Shell opening, the host's document forms, calls by name and the Carta
// Porte identifier.
#include "core/common/modMain.h"

#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Uuid.h"
#include "platform/runtime/VariantArray.h"

namespace fiscora {

namespace {

// Raises ObjectVariableNotSet when no engine is set, so both open functions below stop before they
// look anything up or create a form.
HostEngineRef ShellEngine() {
    HostEngineRef engine = Settings().gQuindleLib;
    if (!engine) RaiseError(vberr::ObjectVariableNotSet);
    return engine;
}

// The text of an optional argument of the shell call (Empty and Null give "").
std::string ShellText(const Variant& v) { return v.IsObject() ? std::string() : Str(v); }

// Creates the form, hands it the engine and the module, and opens the record.
void OpenInForm(const std::string& progId, int32_t recordId, int32_t moduleId) {
    ObjectRef form = CreateObject(progId);
    // The engine and the module go in before OpenForm runs, so the form already holds both when it
    // opens the record.
    InvokeByName(form, "QuindleLib", vbcall::Set, {Variant(ObjectRef(Settings().gQuindleLib))});
    InvokeByName(form, "ModuleID", vbcall::Let, {Variant(moduleId)});
    std::vector<Variant> args{Variant(recordId), Variant(int16_t{1})};
    InvokeByName(form, "OpenForm", vbcall::Method, args);
}

} // namespace

void ShellExecuteFile(const std::string& operation, const Variant& file, const Variant& parameters,
                      const Variant& directory, int32_t showCommand) {
    std::string dir = ShellText(directory);
    if (!dir.empty()) dir = NativePath(dir);
    // A target without a backslash, such as "report.pdf" or a web address, goes to the shell as
    // written, while a directory is mapped whenever it is not empty.
    std::string target = ShellText(file);
    // A full Windows path is mapped like every other path of the component.
    if (target.find('\\') != std::string::npos) target = NativePath(target);
    CurrentShell()->Execute(operation, target, ShellText(parameters), dir, showCommand);
}

// The module is input and output: 0 has the document's own module looked up and written back to
// the caller, and any other value is used as given.
void OpenDocumentInHost(int32_t documentId, int32_t& moduleId) {
    HostEngineRef engine = ShellEngine();
    const Variant type = engine->Dlookupvalue("DocumentTypeID", "docDocument", "DocumentID=" + std::to_string(documentId));
    bool retention = true;  // a type that cannot be read selects the retention form
    if (!type.IsNull()) {
        try {
            // Type 83 selects Retention.clsMain; 82, for example, selects Document.clsMain.
            retention = CDbl(type) == 83;
        } catch (const ComError&) {
            retention = true;
        }
    }
    const std::string progId = retention ? "Retention.clsMain" : "Document.clsMain";
    if (moduleId == 0)
        moduleId = CLng(engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(documentId)));
    OpenInForm(progId, documentId, moduleId);
}

// Follows the same module rule as OpenDocumentInHost, but the form is fixed, so no type is read.
void OpenFinancialOperationInHost(int32_t financialOperationId, int32_t& moduleId) {
    HostEngineRef engine = ShellEngine();
    if (moduleId == 0)
        moduleId = CLng(engine->Dlookupvalue("ModuleID", "docFinancialOperation",
                                             "FinancialOperationID=" + std::to_string(financialOperationId)));
    OpenInForm("FinancialOperation.clsMain", financialOperationId, moduleId);
}

// A ComError does not leave this function: it is shown in a message box and the result is Empty.
// Callers therefore cannot tell a failed call from a member that returned Empty.
Variant CallByNameEx(const ObjectRef& object, const std::string& memberName, int32_t callKind,
                     const std::optional<Variant>& args) {
    try {
        if (!object) RaiseError(vberr::ObjectVariableNotSet);
        if (!args) return InvokeByName(object, memberName, callKind, std::vector<Variant>{});
        auto array = AsArray(*args);
        // An argument that is present but holds no array ends here silently, without calling the
        // member; only an absent one means a call without arguments.
        if (!array) return Variant();
        std::vector<Variant> list = array->items;
        return InvokeByName(object, memberName, callKind, list);
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "CallByNameEx");
        return Variant();
    }
}

std::string GetIdCCP() {
    try {
        const std::string guid = CurrentUuidGenerator()->NewGuid();
        // Mid counts from 1, so the first three characters are replaced and the length is kept:
        // "a1b2c3d4-..." becomes "CCC2C3D4-...".
        return UCase("CCC" + Mid(guid, 4));
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "GetIdCCP");
        return {};
    }
}

} // namespace fiscora
