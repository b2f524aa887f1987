#pragma once
// The rule engine of the pre-stamping gate: a table of rules, each a name, a
// condition under which it fails and the message it gives, evaluated in the
// table's order; the first rule that fails ends the evaluation with its
// message. Every document version keeps its own tables over its own context
// type and shares this engine.
//
// A check that cannot be made (a failing query, a value that does not
// convert) must never read as "valid": `GuardValidation` turns any error
// raised inside a check into a message that says the check could not be
// made, so the document stops instead of going on to be sealed.
#include "platform/engine/IDataLayer.h"

#include <functional>
#include <string>
#include <vector>

namespace fiscora {

template <class Context>
struct ValidationRule {
    std::string name;                                       // "G1", "D3", ... (for tests and logs)
    std::function<bool(Context&)> fails;                    // true when the rule fails
    std::function<std::string(Context&)> message;           // the message of the failure
};

template <class Context>
using ValidationTable = std::vector<ValidationRule<Context>>;

// A rule with a fixed message.
template <class Context>
ValidationRule<Context> Rule(std::string name, std::function<bool(Context&)> fails, std::string message) {
    return {std::move(name), std::move(fails), [m = std::move(message)](Context&) { return m; }};
}

// A rule whose message is built from the context.
template <class Context>
ValidationRule<Context> Rule(std::string name, std::function<bool(Context&)> fails,
                             std::function<std::string(Context&)> message) {
    return {std::move(name), std::move(fails), std::move(message)};
}

// The message of the first rule of the table that fails; "" when all pass.
// `failedRule`, when given, receives the failed rule's name ("" when none).
template <class Context>
std::string FirstFailure(const ValidationTable<Context>& table, Context& context, std::string* failedRule = nullptr) {
    for (const auto& rule : table) {
        if (rule.fails(context)) {
            if (failedRule) *failedRule = rule.name;
            return rule.message(context);
        }
    }
    if (failedRule) failedRule->clear();
    return {};
}

// The message given when a check could not be made: `what` names the check
// ("la validación del documento"), `reason` is the error's description.
std::string CheckNotMadeMessage(const std::string& what, const std::string& reason);

// Runs `check`; when it raises, shows the error's description in an
// information message box titled `title` (no title when empty) and returns
// CheckNotMadeMessage(what, description). Never returns "" for a check that
// raised.
std::string GuardValidation(const std::string& what, const std::string& title,
                            const std::function<std::string()>& check);

// Releases a recordset of a check however the scope is left; a failing
// release never hides the outcome of the check.
struct RecordsetRelease {
    IDataLayer& data;
    RecordsetRef& rs;
    ~RecordsetRelease() {
        try {
            data.Dispose(rs);
        } catch (...) {
        }
    }
};

} // namespace fiscora
