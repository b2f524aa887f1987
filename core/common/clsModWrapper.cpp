/*
 * Runs a one-column SELECT through the calling thread's host engine and joins the values into one
 * text. The class is registered by name at program start; a call by name arrives at InvokeMember,
 * which checks and converts the arguments before handing them to ConcatRelated. The engine comes
 * from the thread's settings block, so it must be set there first.
 */
#include "core/common/clsModWrapper.h"

#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <memory>

namespace fiscora {

namespace {
// Makes the class creatable by its programmatic name.
const bool kRegistered = [] {
    RegisterClass("Fiscora.clsModWrapper", [] { return std::make_shared<clsModWrapper>(); });
    return true;
}();
} // namespace

Variant clsModWrapper::ConcatRelated(const std::string& strField, const std::string& strTable,
                                     const std::string& strWhere, const std::string& strOrderBy,
                                     const Variant& strSeparator) {
    Variant result = Variant::Null();
    try {
        std::string sql = "SELECT " + strField + " FROM " + strTable;
        if (!strWhere.empty()) sql += " WHERE " + strWhere;
        if (!strOrderBy.empty()) sql += " ORDER BY " + strOrderBy;

        const std::string separator = Str(strSeparator);
        auto engine = ThreadSettings::Current().gQuindleLib;
        // Raised inside the try, so a missing engine, data layer or recordset ends like a failed
        // query: message box, then Null.
        if (!engine) RaiseError(vberr::ObjectVariableNotSet);
        auto dataLayer = engine->DataLayer();
        if (!dataLayer) RaiseError(vberr::ObjectVariableNotSet);
        RecordsetRef rs = dataLayer->GetRecordset(sql);
        if (!rs) RaiseError(vberr::ObjectVariableNotSet);

        std::string joined;
        while (!rs->Eof()) {
            const Variant v = rs->Value(static_cast<std::size_t>(0));
            if (!v.IsNull()) {
                joined += Str(v);
                joined += separator;
            }
            rs->MoveNext();
        }
        rs->Close();

        // Each value left a separator behind it, and the last is cut here: "A" and "B" with ", "
        // make "A, B, ", and 6 - 2 keeps "A, B". No rows (0 - 2) or one empty text (2 - 2) leave
        // Null.
        const long n = Len(std::string_view(joined)) - Len(std::string_view(separator));
        if (n > 0) result = Variant(Left(joined, n));
    } catch (const ComError& e) {
        MsgBox("Error " + std::to_string(e.Number()) + ": " + e.Description(), vbExclamation, "ConcatRelated()");
        result = Variant::Null();
    }
    return result;
}

Variant clsModWrapper::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    // Outside ConcatRelated's try: a wrong name, kind or count reaches the caller as an error.
    if (!StrEquals(name, "ConcatRelated", vbTextCompare) || callKind != vbcall::Method || args.size() < 2 ||
        args.size() > 5)
        RaiseError(vberr::ObjectDoesntSupport);
    const std::string where = args.size() > 2 ? Str(args[2]) : std::string();
    const std::string orderBy = args.size() > 3 ? Str(args[3]) : std::string();
    const Variant separator = args.size() > 4 ? args[4] : Variant(", ");
    return ConcatRelated(Str(args[0]), Str(args[1]), where, orderBy, separator);
}

} // namespace fiscora
