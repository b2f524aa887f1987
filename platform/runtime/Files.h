#pragma once
// Files and folders as the component sees them.
//
// The component's code builds Windows paths ("C:\Dravel\VentaroSP\Acuses\",
// ComponentFolder() & "\LogCFDI2.txt"); every function here takes such a
// path, or a native one, and maps it:
//  - "\" and "/" both separate folders; "." and ".." are resolved lexically,
//    as Windows does (so "<component>\..\Quindle\Token.txt" works even when
//    nothing in between exists);
//  - "C:\Dravel\VentaroSP\<rest>" lands in DataRoot()/<rest>, any other drive
//    path "X:\<rest>" in DataRoot()/drives/x/<rest>, and "\\server\share\..."
//    in DataRoot()/unc/server/share/...;
//  - names are matched without regard to case, as on Windows: an existing
//    file or folder whose name differs only in case is the one used (the
//    exact spelling wins when both exist).
// Errors carry VB's numbers: 53 file not found, 76 path not found, 75 path or
// file access error, 58 file already exists.
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Variant.h"

#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

namespace vberr {
constexpr long FileAlreadyExists = 58;
constexpr long PathFileAccessError = 75;
} // namespace vberr

// ---- Where things are --------------------------------------------------------

// The component's folder (VB's App.Path: no trailing separator). Set at
// start-up by the host or the command; else $FISCORA_HOME; else the
// "resources" folder beside the running binary (or beside its parent folder).
std::string ComponentFolder();
void SetComponentFolder(const std::string& folder);

// The folder that stands for "C:\Dravel\VentaroSP" (acknowledgements, stamping
// logs). Set at start-up; else $FISCORA_DATA_ROOT; else "data" beside the
// component folder. Created on first use.
std::string DataRoot();
void SetDataRoot(const std::string& folder);

// Forget the settings above (tests).
void ResetFileLocations();

// The fixed Windows paths the component uses.
inline constexpr std::string_view kAcusesRoot = "C:\\Dravel\\VentaroSP\\Acuses\\";
inline constexpr std::string_view kStampingLogFolder = "C:\\Dravel\\VentaroSP\\bin\\Logs\\Timbrado";
// ComponentFolder() & "\..\Quindle\Token.txt"
std::string DevelopmentTokenPath();

// ---- Paths --------------------------------------------------------------------

// The native form of a Windows or native path (lexical mapping only).
std::string NativePath(std::string_view path);

// A file name built from host or service data (a series, a folio, an RFC, a
// UUID) made safe to stand in its folder: each separator ("\\", "/"), each
// character a Windows file name cannot hold (":*?\"<>|") and each control
// character becomes "-", and a name of dots alone becomes dashes, so the name
// never climbs out of, or names, a folder. Other text is kept as it is.
std::string SafeFileName(std::string_view name);
// NativePath, then each existing component matched without regard to case.
std::string ResolvePath(std::string_view path);

bool FileExists(std::string_view path);
bool FolderExists(std::string_view path);

// ---- Dir, MkDir, Kill and friends ----------------------------------------------

inline constexpr int vbNormal = 0;
inline constexpr int vbDirectory = 16;

// Dir(pattern[, attributes]): the name (without folder) of the first entry
// matching the pattern ("*" and "?" wildcards, any case; a pattern ending in
// "\" lists the folder), "" when none; names come sorted. Dir() continues the
// last listing of this thread. vbDirectory also lists folders.
std::string Dir(std::string_view pattern, int attributes = vbNormal);
std::string Dir();
// All matching names at once.
std::vector<std::string> DirList(std::string_view pattern, int attributes = vbNormal);

// MkDir: one level; 75 when it exists, 76 when the parent is missing.
void MkDir(std::string_view path);
// Creates every missing level (no error when it exists).
void EnsureFolder(std::string_view path);
// Kill(pattern): deletes the matching files; 53 when none matches, 76 when
// the folder is missing.
void Kill(std::string_view pattern);
// RmDir: removes an empty folder (76 when missing, 75 when not empty).
void RmDir(std::string_view path);
void FileCopy(std::string_view source, std::string_view destination);
// Name old As new: 53 when old is missing, 58 when new exists.
void RenameFile(std::string_view oldPath, std::string_view newPath);
long long FileLen(std::string_view path);
// Last modification, local time.
DateValue FileDateTime(std::string_view path);

// ---- Reading and writing ---------------------------------------------------------

Bytes ReadBinaryFile(std::string_view path);
// The file's bytes as they are, in a string.
std::string ReadFileBytes(std::string_view path);
// Replaces the file as a whole: the bytes go to a temporary file beside it
// that is then renamed, so a failure never leaves a half-written file.
void WriteBinaryFile(std::string_view path, const Bytes& bytes);
void WriteFileBytes(std::string_view path, std::string_view bytes);
void AppendFileBytes(std::string_view path, std::string_view bytes);
// Makes a new file holding `bytes` only if no file of that name exists (one
// step, so two processes never both make it). Created: it was made whole;
// Exists: another file holds the name; NotMade: it could not be made;
// NotWritten: it was made but its bytes did not all go (it is removed).
enum class NewFileResult { Created, Exists, NotMade, NotWritten };
NewFileResult CreateNewFile(std::string_view path, std::string_view bytes);

// What a system error (an errno value) means to a person, in Spanish as the
// command's lines are: "no existe", "sin permiso"...; an error without words
// of its own is named by its number, never by the system's English text.
std::string SystemErrorWords(int error);

// Whether no process of that id runs any more (a process of another user
// still counts as running).
bool IsProcessGone(long pid);
// The name a file is written under before it is renamed to `target`:
// "<target>.<pid>-<n>.part", the writing process's id and a count, so that
// writers never share one and a part file whose process is gone is known.
std::string PartFileName(std::string_view target);
// Removes the part files in `folder` (not below it) that no running process
// is writing: those whose process is gone, and those of an older form without
// a process id once they are an hour old. Gives how many it removed; a folder
// that is missing or cannot be read removes none.
int RemoveStalePartFiles(std::string_view folder);

// Windows-1252 ("ANSI") text files; the texts are UTF-8.
std::string ReadAnsiTextFile(std::string_view path);
void WriteAnsiTextFile(std::string_view path, std::string_view text);
void AppendAnsiText(std::string_view path, std::string_view text);
// Print #f, line: the text and CR LF.
void AppendAnsiLine(std::string_view path, std::string_view line);

} // namespace fiscora
