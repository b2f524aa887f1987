// Certificates, the certificate-expiry warning and the destination folder.
#include "entry/clsMain.h"

#include "core/cancel/CancellationExchange.h"
#include "core/common/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <cmath>
#include <utility>

namespace fiscora {

namespace {
constexpr const char* kMissingCsd = "Falta definir la ubicación de los certificados CSD y la contraseña";

std::string CompanyCriteria(IHostEngine& engine) {
    return "BusinessEntityID=" + std::to_string(engine.OwnedBusinessEntityID());
}

// The company's certificate path, key path and deciphered password, each
// replaced by the host's public field when empty.
void LoadCsdSettings() {
    auto engine = RequireQuindleLib();
    auto dl = engine->DataLayer();
    const std::string criteria = CompanyCriteria(*engine);
    ThreadSettings& s = Settings();
    s.gFileCER = Str(dl->DLookup("CSDFileCER", "orgBusinessEntityCFD", criteria));
    s.gFileKEY = Str(dl->DLookup("CSDFileKEY", "orgBusinessEntityCFD", criteria));
    s.gCSDPassword = DecryptText(Str(dl->DLookup("CSDPassword", "orgBusinessEntityCFD", criteria)));
    RegisterSecret(s.gCSDPassword);
    // The key container's password is the component's own, on every road: a
    // service (or what stands in its place) that quotes it in any answer
    // finds it masked, whatever the run sent.
    RegisterSecret(kKeyContainerPassword);
}

void ApplyPublicFields(clsMain& main) {
    ThreadSettings& s = Settings();
    if (s.gFileCER.empty()) s.gFileCER = main.RutaCSDFileCER;
    if (s.gFileKEY.empty()) s.gFileKEY = main.RutaCSDFileKEY;
    if (s.gCSDPassword.empty()) s.gCSDPassword = main.CSDPassword;
    RegisterSecret(s.gCSDPassword);
}

bool AllCsdSettingsPresent() {
    const ThreadSettings& s = Settings();
    return !s.gFileCER.empty() && !s.gFileKEY.empty() && !s.gCSDPassword.empty();
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The separator a path is written with: "\" for a Windows-style path.
char SeparatorOf(const std::string& path) {
    return path.find('\\') != std::string::npos && path.find('/') == std::string::npos ? '\\' : '/';
}

long DayNumber(DateValue d) { return static_cast<long>(std::floor(d.days)); }
} // namespace

bool clsMain::CargarDatosCertificados() {
    try {
        LoadCsdSettings();
        ApplyPublicFields(*this);
        const ThreadSettings& s = Settings();
        if (!AllCsdSettingsPresent()) {
            ErrorDescription = kMissingCsd;
            MsgBox("No se ha definido la ruta de los certificados CSD para poder timbrar", vbInformation,
                   "Cargar Datos Certificados");
            return false;
        }
        // Each file named as what it is: a missing key is no missing certificate.
        for (const auto& [path, what] :
             {std::pair{&s.gFileCER, "el certificado"}, std::pair{&s.gFileKEY, "la llave privada"}}) {
            if (!FileExists(*path)) {
                ErrorDescription = std::string("No se encuentra ") + what + " '" + *path + "'";
                MsgBox(ErrorDescription, vbInformation, "Cargar Datos Certificados");
                return false;
            }
        }
        return true;
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "CargarDatosCertificados");
        return false;
    }
}

bool clsMain::SDKCargarDatosCertificados() {
    try {
        Trace = "Localizando gFileCER,gFileKey,gCSDPassword";
        LoadCsdSettings();
        Trace = "Fin gFileCER,gFileKey,gCSDPassword";
        ApplyPublicFields(*this);
        if (AllCsdSettingsPresent()) return true;
        ErrorDescription = kMissingCsd;
        return false;
    } catch (const ComError& e) {
        CFDRespuestaError = e.Description();
        return false;
    }
}

bool clsMain::OrvanVerificarVigenciaCertificado() {
    bool result = true;
    try {
        auto engine = RequireQuindleLib();
        auto dl = engine->DataLayer();
        const std::string criteria = CompanyCriteria(*engine);
        if (SoftwareType() == 9) {
            // The Orvan9 structure keeps the setting in the host parameter:
            // empty means no warning; a date is the expiry date; any other
            // value turns the warning on with the company's date.
            const std::string parameter = Trim(Str(GetEngineParameter("CFDIVigenciaCertificado")));
            CSDAvisarVigencia = !parameter.empty();
            if (CSDAvisarVigencia && parameter.find('-') != std::string::npos) {
                try {
                    CSDFechaVigencia = CDate(Variant(parameter));
                } catch (const ComError&) {
                    // Not a date: the company's date below.
                }
            }
        } else {
            CSDAvisarVigencia = CDbl(engine->Dlookupvalue("CSDAvisarVigencia", "orgBusinessEntityCFD", criteria)) != 0;
        }
        const std::string stored = Str(dl->DLookup("CSDFechaVigencia", "orgBusinessEntityCFD", criteria));
        if (!stored.empty()) CSDFechaVigencia = CDate(Variant(stored));
        if (CSDAvisarVigencia) {
            // A certificate whose expiry date nobody recorded has not expired:
            // without a date there is nothing to warn about.
            if (CSDFechaVigencia.days == 0) return result;
            const long days = DayNumber(CSDFechaVigencia) - DayNumber(Now());
            if (days < 0) {
                ErrorDescription = "La fecha de vigencia de certificados CSD especificada en opciones ya se alcanzó. "
                                   "Tiene que hacer los tramites correspondiente con hacienda.";
                result = false;
            } else if (days <= 30) {
                MsgBox("Su certificado está por vencer en " + std::to_string(days) + " días", vbInformation,
                       "Recordatorio");
            }
        }
        return result;
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "OrvanVerificarVigenciaCertificado");
        return result;
    }
}

void clsMain::SetDestinationDirectory() {
    // Each step that fails is skipped; the worst case is the folder CFD under
    // the component's folder.
    if (!DestinationDirectory.empty()) {
        // The host's folder. Files are written into it, so it gets its
        // separator and is created when missing.
        if (!EndsWithSeparator(DestinationDirectory)) DestinationDirectory += SeparatorOf(DestinationDirectory);
        try {
            if (!FolderExists(DestinationDirectory)) MkDir(DestinationDirectory);
        } catch (const ComError&) {
        }
        Settings().gDestinationDirectory = DestinationDirectory;
        RemoveStalePartFiles(DestinationDirectory);
        return;
    }
    try {
        if (SoftwareType() == 9) {
            DestinationDirectory = Str(GetEngineParameter("CFDDocumentsPath"));
        } else if (SoftwareType() == 10) {
            DestinationDirectory =
                Str(RequireQuindleLib()->DataLayer()->DLookup("CFDDocumentsPath", "orgBusinessEntityCFD",
                                                              "CFDIBusinessEntityID=" +
                                                                  std::to_string(CFDIBusinessEntityID())));
        }
    } catch (const ComError&) {
    }
    bool exists = false;
    try {
        exists = !DestinationDirectory.empty() && (FolderExists(DestinationDirectory) || FileExists(DestinationDirectory));
    } catch (const ComError&) {
    }
    if (!exists) {
        const std::string component = ComponentFolder();
        DestinationDirectory = component + (EndsWithSeparator(component) ? "" : "/") + "CFD/";
    }
    try {
        if (!FolderExists(DestinationDirectory)) MkDir(DestinationDirectory);
    } catch (const ComError&) {
    }
    if (!EndsWithSeparator(DestinationDirectory)) DestinationDirectory += SeparatorOf(DestinationDirectory);
    Settings().gDestinationDirectory = DestinationDirectory;
    // What a run that was killed left half-written in the folder goes.
    RemoveStalePartFiles(DestinationDirectory);
}

} // namespace fiscora
