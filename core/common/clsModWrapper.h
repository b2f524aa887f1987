#pragma once
// clsModWrapper ("Fiscora.clsModWrapper"): joins the values of one column over
// the rows an SQL condition selects, for addenda and complement templates
// (reached by name from a template reference) and for the host.
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <string>

namespace fiscora {

class clsModWrapper : public Object, public IDispatchable {
public:
    std::string TypeName() const override { return "clsModWrapper"; }

    // "SELECT strField FROM strTable [WHERE strWhere] [ORDER BY strOrderBy]"
    // on the host database; the non-Null values of the first column joined
    // with the separator. Null when nothing (or only empty text) was joined,
    // and after a failure, which is shown in a message box.
    //
    // The pieces are SQL fragments written by template authors (columns,
    // joins, conditions) and are used as they stand.
    Variant ConcatRelated(const std::string& strField, const std::string& strTable, const std::string& strWhere = {},
                          const std::string& strOrderBy = {}, const Variant& strSeparator = Variant(", "));

    // By name: "ConcatRelated" with two to five arguments.
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;
};

} // namespace fiscora
