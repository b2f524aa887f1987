// The function table: the host runs an operation of the entry class by name.
#include "entry/clsMain.h"

#include <functional>
#include <string_view>

namespace fiscora {

namespace {
struct FunctionRow {
    std::string_view name;
    std::function<bool(clsMain&)> run;
};

// In the table's order; the first equal name runs. The rows of the
// operations this build does not have yet (multi-payment, opening files,
// cancellation and status) are added with those operations.
const std::vector<FunctionRow>& Table() {
    static const std::vector<FunctionRow> rows = {
        {"Timbrar", [](clsMain& m) { return m.Timbrar("TIMBRAR"); }},
        {"SendMail", [](clsMain& m) { return m.SendMail(); }},
        {"CancelarYTimbrar", [](clsMain& m) { return m.CancelarYTimbrar(); }},
        {"CancelarCFDI", [](clsMain& m) { m.CancelarCFDI(); return false; }},
        {"ActualizarEstatusCancelacion", [](clsMain& m) { return m.ActualizarEstatusCancelacion(); }},
        {"ValidateStatusXML", [](clsMain& m) { return m.ValidateStatusXML(); }},
        {"CancelacionAceptar", [](clsMain& m) { return m.CancelacionAceptar(); }},
        {"CancelacionRechazar", [](clsMain& m) { return m.CancelacionRechazar(); }},
        {"CancelacionConsultarEstado", [](clsMain& m) { return m.CancelacionConsultarEstado(true); }},
        {"CancelacionConsultarEstadoSinMsg", [](clsMain& m) { return m.CancelacionConsultarEstado(false); }},
    };
    return rows;
}
} // namespace

bool clsMain::ExecuteFunction(const std::string& FunctionName) {
    Settings().gStopRequest = false;
    for (const auto& row : Table())
        if (row.name == FunctionName) return row.run(*this);
    return false;
}

} // namespace fiscora
