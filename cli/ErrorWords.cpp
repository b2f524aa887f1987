/*
 * Turns file-system and SQLite failures into one Spanish sentence. Both functions scan a small
 * table of English fragments, and the first one found in the library's text picks the words. They
 * differ when nothing matches: a file error falls back to a general phrase, while a database error
 * keeps the description it came with.
 */
#include "cli/ErrorWords.h"

#include "platform/runtime/Files.h"

#include <utility>

namespace fiscora::cli {

std::string FileSystemErrorWords(const std::filesystem::filesystem_error& error) {
    // The library names the operation only in its text ("filesystem error:
    // cannot create directories: ..."); the words for each are ours.
    const std::string what = error.what();
    // Matched as substrings, in order; "cannot create director" stops short so that it fits both
    // "directory" and "directories".
    static const std::pair<const char*, const char*> kOperations[] = {
        {"cannot create director", "no se puede crear la carpeta"},
        {"cannot copy", "no se puede copiar"},
        {"cannot remove", "no se puede borrar"},
        {"cannot rename", "no se puede cambiar el nombre de"},
        {"cannot resize", "no se puede cambiar el tamaño de"},
        {"cannot set permissions", "no se pueden cambiar los permisos de"},
        {"directory iterator", "no se puede leer la carpeta"},
    };
    std::string words = "no se puede usar";
    for (const auto& [operation, said] : kOperations)
        if (what.find(operation) != std::string::npos) {
            words = said;
            break;
        }
    // Either path may be empty and is then left out; a failed rename of /a to /b reads "no se
    // puede cambiar el nombre de /a (con /b): ...".
    if (!error.path1().empty()) words += " " + error.path1().string();
    if (!error.path2().empty()) words += " (con " + error.path2().string() + ")";
    // The reason comes from the numeric code, so it does not depend on the operation having been
    // recognised.
    return words + ": " + SystemErrorWords(error.code().value());
}

std::string HostOpenErrorWords(const std::string& db, const std::string& description) {
    static const std::pair<const char*, const char*> kReasons[] = {
        {"file is not a database", "el archivo no es una base de datos SQLite (o está cifrado o dañado)"},
        {"database disk image is malformed", "el archivo de la base de datos está dañado"},
        {"unable to open database file", "no se puede abrir el archivo (¿es una carpeta, o falta el permiso?)"},
        {"attempt to write a readonly database", "el archivo es de solo lectura"},
        {"disk I/O error", "error de lectura o escritura del disco"},
    };
    // Starts as SQLite's own text, so an error outside the table still reaches the reader.
    std::string reason = description;
    for (const auto& [text, said] : kReasons)
        if (description.find(text) != std::string::npos) {
            reason = said;
            break;
        }
    return "la base de datos del anfitrión " + db + " no se puede abrir: " + reason;
}

} // namespace fiscora::cli
