// The set-up checks of the entry class's operations.
#include "entry/clsMain.h"

#include "core/common/modMain.h"
#include "platform/db/Connection.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"

namespace fiscora {

namespace {
constexpr const char* kNoEntity = "Tiene que especificar el CFDIBusinessEntityID";
constexpr const char* kNoSoftwareType = "Tiene que especificar el tipo de estructura de datos (Orvan9, QD)";
constexpr const char* kNoDocumentType = "Tiene que especificar el tipo de documento";
constexpr const char* kNoSelection = "Tiene que seleccionar un documento";

// Both company lookups of the set-up checks, the logo and the RFC, use this filter, so they read
// rows of the same owned company. The id is a number turned to text, so it needs no quoting: id 7
// gives "BusinessEntityID=7".
std::string OwnedCompanyCriteria() {
    return "BusinessEntityID=" + std::to_string(RequireQuindleLib()->OwnedBusinessEntityID());
}

// A separator is added only when the folder does not already end in one, and either slash counts:
// "C:\App" gives "C:\App/name" and "C:\App\" gives "C:\App\name". An empty folder gives the bare
// name, which the file system resolves against the current directory.
std::string InComponentFolder(const std::string& name) {
    std::string folder = ComponentFolder();
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
    return folder + name;
}
} // namespace

// The tests run in order and the first one that fails decides the message, so callers read
// ErrorDescription only after a false; a true leaves its old text in place. Operation names are
// compared exactly, case included. The "Timbrar" branch also changes state: it overwrites
// LogoEmpresa and may turn DocumentType from 5 into 10, so it has to run before code that relies
// on either. Errors raised by lookups are not caught here and reach the caller.
bool clsMain::CheckVariables(const std::string& FunctionToExecute) {
    auto fail = [this](const std::string& message) {
        ErrorDescription = message;
        return false;
    };
    if (Settings().gCFDIBusinessEntityID == 0) return fail(kNoEntity);

    if (FunctionToExecute == "Timbrar") {
        // The company's logo, refreshed from its row (also when empty).
        auto engine = RequireQuindleLib();
        LogoEmpresa(Str(engine->DataLayer()->DLookup("LogoEmpresa", "orgBusinessEntityCFD", OwnedCompanyCriteria())));
        const std::string logo = LogoEmpresa();
        // A company without a logo passes; only a path that is set must lead to an existing file.
        if (!logo.empty() && !FileExists(logo))
            return fail("No se encontro el archivo del logotipo de la empresa indicado en opciones: '" + logo + "'");
        if (SoftwareType() == 0) return fail(kNoSoftwareType);
        if (DocumentType == 0) return fail(kNoDocumentType);
        if (SoftwareVersion().empty()) return fail("Tiene que especificar versión del programa que solicita el timbrado");
        const ThreadSettings& s = Settings();
        // For the certificate, its key and the password only presence is tested here, not whether
        // the files exist or match.
        if (s.gFileCER.empty())
            return fail("Tiene que asignar la ruta donde esta ubicado el certificado CSD con extensión '.cer'");
        if (s.gFileKEY.empty())
            return fail("Tiene que asignar la ruta donde esta ubicado el certificado CSD con extensión '.key'");
        if (s.gCSDPassword.empty()) return fail("Tiene que especificar la contraseña del certificado CSD");
        if (!FileExists(InComponentFolder("XMLSAT.Standard.xml")))
            return fail("No se encuentra el documento '" + ComponentFolder() + "\\XMLSAT.Standard.xml'");
        if (s.gDestinationDirectory.empty())
            return fail("No se especifico una ruta dónde guardar los archivos timbrados");

        // Sales notes and donation receipts of the Orvan9 structure.
        if (SoftwareType() == 9 && DocumentType == 5) {
            // The selection goes into SQL: only a list of whole numbers.
            if (!IsIdList(AllIDs)) return fail("La selección de documentos no es válida: '" + AllIDs + "'");
            // One row with a Ticket other than 0 refuses the whole selection: with "10,11,12"
            // where only 11 has a ticket, the lookup gives 11, which is above 0.
            Variant answer = LookupField("InvoiceID", "baInvoices", "Ticket<>0 AND InvoiceID in(" + AllIDs + ")", gConn());
            if (CLng(NormalizeNumber(answer)) > 0)
                return fail("No se pueden procesar notas de venta. Verifique los documentos seleccionados y vuelva a "
                            "intentar.");
            ConnectionRef cn = gConn();
            if (!cn) RaiseError(vberr::ObjectVariableNotSet, "No hay una conexión abierta con la base de datos");
            // Grouping leaves one row per distinct Donation value, so more than one row means a
            // mixed selection: values 0, 0 and 1 give two rows. A single row then decides the type
            // of the whole batch, 10 for donations and 5 otherwise. Once it is 10, a later call
            // skips this block.
            auto rs = cn->OpenRecordset("SELECT Donation FROM baInvoices WHERE InvoiceID in(" + AllIDs +
                                            ") GROUP BY Donation",
                                        CursorType::Keyset, LockType::ReadOnly);
            if (rs->RecordCount() > 1) {
                rs->Close();
                return fail("No se pueden procesar facturas y recibos de donación al mismo tiempo. Verifique los "
                            "documentos seleccionados y vuelva a intentar.");
            }
            // Reading the first row raises when none of the ids has a row.
            DocumentType = CBool(rs->Value("Donation")) ? 10 : 5;
            rs->Close();
        }
        return true;
    }
    if (FunctionToExecute == "MostrarError") {
        if (AllIDs.empty()) return fail(kNoSelection);
        // A comma is taken as the sign of several ids: "15,16" is refused and "15" goes on.
        if (AllIDs.find(',') != std::string::npos) return fail("Solo puede seleccionar un documento a la vez");
        if (SoftwareType() == 0) return fail(kNoSoftwareType);
        if (DocumentType == 0) return fail(kNoDocumentType);
        return true;
    }
    if (FunctionToExecute == "SendMail" || FunctionToExecute == "AbrirDocumento" ||
        FunctionToExecute == "ImprimirTicket") {
        // Unlike "MostrarError", these operations accept a list of ids.
        if (AllIDs.empty()) return fail(kNoSelection);
        if (SoftwareType() == 0) return fail(kNoSoftwareType);
        if (DocumentType == 0) return fail(kNoDocumentType);
        return true;
    }
    if (FunctionToExecute == "SolucionFactibleGenerarManifiesto" ||
        FunctionToExecute == "SolucionFactibleEnviarManifiesto") {
        // Only sending the manifest needs the structure type; generating it goes on without one.
        if (FunctionToExecute == "SolucionFactibleEnviarManifiesto" && SoftwareType() == 0)
            return fail(kNoSoftwareType);
        // The RFC of the manifest is the issuing company's, as the host stores it.
        auto engine = RequireQuindleLib();
        const std::string rfc =
            Str(engine->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", OwnedCompanyCriteria()));
        if (rfc.empty()) return fail("Tiene que especificar el RFC");
        return true;
    }
    // An operation without a branch of its own passes with just the business entity checked.
    return true;
}

} // namespace fiscora
