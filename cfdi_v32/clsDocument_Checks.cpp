// The first check of a 3.2 document before it is sealed: a payroll receipt's
// bank account, pay frequency and employee number, or any other document's
// lines.
#include "cfdi_v32/clsDocument.h"

#include "core/check/ValidationRules.h"
#include "model/clsDocumentItems.h"

namespace fiscora {

namespace {

struct V32DocumentCheck {
    clsDocument& doc;
};

// The CLABE is exactly 18 digits: no sign, point, exponent or blank, which
// the payroll schema refuses.
bool V32IsClabe(const std::string& text) {
    if (text.size() != 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

const ValidationTable<V32DocumentCheck>& V32PayrollChecks() {
    using C = V32DocumentCheck;
    static const ValidationTable<C> table = {
        Rule<C>("N1", [](C& c) { return !c.doc.CLABE.empty() && !V32IsClabe(c.doc.CLABE); },
                "La CLABE debe de ser numérico de 18 caracteres"),
        Rule<C>("N2", [](C& c) { return c.doc.PeriodicidadPago.empty(); },
                "Periodicidad de pago no especificada en la ficha empleado"),
        Rule<C>("N3", [](C& c) { return c.doc.ReceptorNumEmpleado.empty(); },
                "Número de empleado no especificado en la ficha empleado"),
    };
    return table;
}

const ValidationTable<V32DocumentCheck>& V32DocumentChecks() {
    using C = V32DocumentCheck;
    static const ValidationTable<C> table = {
        Rule<C>("L1", [](C& c) { return c.doc.DocumentItems()->Count() == 0; }, "El CFDI no tiene partidas"),
    };
    return table;
}

} // namespace

std::string clsDocument::ValidData() {
    return GuardValidation("la revisión del documento", "", [this] {
        V32DocumentCheck context{*this};
        return FirstFailure(EmployeeID > 0 ? V32PayrollChecks() : V32DocumentChecks(), context);
    });
}

} // namespace fiscora
