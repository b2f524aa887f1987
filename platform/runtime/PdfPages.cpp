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
        RaiseError(kPdfPagesError, std::string("no se pudo cargar el lector de PDF " FISCORA_PDF_PAGES_MODULE ": ") +
                                       (why ? why : "sin detalle"));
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
