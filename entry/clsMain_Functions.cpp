// The function table: the host runs an operation of the entry class by name.
#include "entry/FunctionTable.h"
#include "entry/clsMain.h"

#include <functional>
#include <string_view>
#include <vector>

namespace fiscora {

namespace {
// Pairs a public name with a callable that receives the clsMain only when it runs, so the rows
// hold no state of a particular instance. The callables bring operations of different signatures
// down to one bool: some fix an argument, as the two CancelacionConsultarEstado names do with true
// and false, and CancelarCFDI's Variant counts as false when empty.
struct FunctionRow {
    std::string_view name;
    std::function<bool(clsMain&)> run;
};

// In the table's order; the first equal name runs.
const std::vector<FunctionRow>& Table() {
    // Built on the first call and shared afterwards. The string_view names stay valid because they
    // point at string literals; a name built at run time would dangle here.
    static const std::vector<FunctionRow> rows = {
        {"Timbrar", [](clsMain& m) { return m.Timbrar("TIMBRAR"); }},
        {"TimbrarNPagos", [](clsMain& m) { return m.TimbrarNPagos(); }},
        {"SendMail", [](clsMain& m) { return m.SendMail(); }},
        {"CreateCFDXML", [](clsMain& m) { std::string kind = "XML"; return m.AbrirDocumento(kind); }},
        {"CreateCFDPDF", [](clsMain& m) { std::string kind = "PDF"; return m.AbrirDocumento(kind); }},
        {"CreateCFDHTML", [](clsMain& m) { std::string kind = "HTML"; return m.AbrirDocumento(kind); }},
        {"CancelarYTimbrar", [](clsMain& m) { return m.CancelarYTimbrar(); }},
        {"CancelarCFDI", [](clsMain& m) { const Variant v = m.CancelarCFDI(); return !v.IsEmpty() && CBool(v); }},
        {"ActualizarEstatusCancelacion", [](clsMain& m) { return m.ActualizarEstatusCancelacion(); }},
        {"CancelacionAceptar", [](clsMain& m) { return m.CancelacionAceptar(); }},
        {"CancelacionRechazar", [](clsMain& m) { return m.CancelacionRechazar(); }},
        {"CancelacionConsultarEstado", [](clsMain& m) { return m.CancelacionConsultarEstado(true); }},
        {"CancelacionConsultarEstadoSinMsg", [](clsMain& m) { return m.CancelacionConsultarEstado(false); }},
        {"ValidateStatusXML", [](clsMain& m) { return m.ValidateStatusXML(); }},
    };
    return rows;
}
} // namespace

std::vector<std::string> FunctionTableNames() {
    std::vector<std::string> names;
    for (const auto& row : Table()) names.emplace_back(row.name);
    return names;
}

// The comparison is exact, so "timbrar" does not find "Timbrar". An unknown name returns false,
// the same answer as an operation that ran and failed.
bool clsMain::ExecuteFunction(const std::string& FunctionName) {
    // Cleared before the lookup, so a stop request left by an earlier run does not carry over into
    // this one.
    Settings().gStopRequest = false;
    for (const auto& row : Table())
        if (row.name == FunctionName) return row.run(*this);
    return false;
}

} // namespace fiscora
