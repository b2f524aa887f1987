#pragma once
// The errors a command meets on its way (a folder it cannot make, a file
// that is no host database) in the words of its other lines: Spanish, naming
// the path, never the library's English text.
#include <filesystem>
#include <string>

namespace fiscora::cli {

// A failed operation on files (std::filesystem's error): what could not be
// done, on which path, and why ("no se puede crear la carpeta /srv/x: una
// parte de la ruta es un archivo").
std::string FileSystemErrorWords(const std::filesystem::filesystem_error& error);

// An error raised while the host database `db` was opened (`description`,
// SQLite's text), said of that database: "la base de datos del anfitrión
// /x/y.db no se puede abrir: el archivo no es una base de datos SQLite ...".
std::string HostOpenErrorWords(const std::string& db, const std::string& description);

} // namespace fiscora::cli
