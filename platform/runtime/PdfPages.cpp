#include "platform/runtime/PdfPages.h"

#include "platform/pdfpages/PdfPagesReader.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>

namespace fiscora {

namespace {

constexpr long kPdfPagesError = vberr::ObjectErrorBase + 0x1311;

// What the loader's own words (in English, naming the file) say of a module
// that cannot be loaded, in the user's words.
std::string PdfPagesLoadFailure(const std::string& loader) {
    if (loader.find("No such file") != std::string::npos || loader.find("cannot open") != std::string::npos) {
        // "<library>: cannot open shared object file: ...": the module, or a library it needs.
        const std::string library = loader.substr(0, loader.find(':'));
        if (library.empty() || library.find(FISCORA_PDF_PAGES_MODULE) != std::string::npos)
            return "no est\xC3\xA1 en la carpeta del programa";
        return "falta la biblioteca " + library + " que necesita";
    }
    if (loader.find("too short") != std::string::npos || loader.find("cannot read file data") != std::string::npos)
        return "el archivo est\xC3\xA1 incompleto";
    if (loader.find("ELF") != std::string::npos || loader.find("wrong") != std::string::npos)
        return "el archivo no es una biblioteca de este equipo";
    if (loader.find("undefined symbol") != std::string::npos || loader.find("version") != std::string::npos)
        return "le faltan bibliotecas de este equipo (poppler)";
    if (loader.find("Permission") != std::string::npos) return "no se puede leer el archivo";
    return "el sistema no lo carg\xC3\xB3";
}

// The reader module, loaded by the first page read and kept for the
// process's life; a module that cannot be loaded is said at every read (the
// check that needed it cannot run), and tried again then.
PdfPagesReadEntry PdfPagesEntry() {
    static std::mutex mutex;
    static PdfPagesReadEntry entry = nullptr;
    std::lock_guard lock(mutex);
    if (entry) return entry;
    void* module = dlopen(FISCORA_PDF_PAGES_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        RaiseError(kPdfPagesError, "no se pudo cargar el lector de PDF " FISCORA_PDF_PAGES_MODULE ": " +
                                       PdfPagesLoadFailure(why ? why : ""));
    }
    entry = reinterpret_cast<PdfPagesReadEntry>(dlsym(module, FISCORA_PDF_PAGES_ENTRY));
    if (!entry)
        RaiseError(kPdfPagesError, "el lector de PDF " FISCORA_PDF_PAGES_MODULE " no es de esta versi\xC3\xB3n");
    return entry;
}

std::vector<PdfWord> PdfPagesRead(const std::string& path, const PdfWordsAsked& asked) {
    const PdfPagesReadEntry read = PdfPagesEntry();
    // The reader owns the bytes read: no file stays open behind it.
    std::string bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::exception& e) {
        RaiseError(kPdfPagesError, "no se pudo leer el PDF " + path + ": " + e.what());
    }
    std::vector<PdfWord> words;
    std::string failure;
    if (!read(path, bytes, asked, words, failure)) RaiseError(kPdfPagesError, failure);
    return words;
}

} // namespace

std::vector<PdfWord> PdfWordsOf(const std::string& path) { return PdfPagesRead(path, {}); }

std::vector<PdfWord> PdfWordsOf(const std::string& path, const PdfWordsAsked& asked) {
    return PdfPagesRead(path, asked);
}

} // namespace fiscora
