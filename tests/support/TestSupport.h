#pragma once
// Helpers shared by the test executables: where the public test data and the
// built resource folder live, and scratch folders that clean up after themselves.
#include <filesystem>
#include <string>

namespace fiscora::test {

std::filesystem::path TestDataDir();    // ../shared/testdata
std::filesystem::path ResourcesDir();   // <build>/resources (component folder)
// A file of the resources folder that a test's own component folder takes:
// a regular file that is not an activity log, which the tests running on the
// shared folder write (and purge) there meanwhile.
bool IsComponentResource(const std::filesystem::directory_entry& entry);
// Makes `folder` a component folder of the test's own (a copy of the
// component's resources, the authority's files linked) and the component
// folder in use: its logs are this run's alone.
void UseOwnComponentCopy(const std::filesystem::path& folder);
// Links the authority's files (the built "sat" folder) into the component
// folder `folder`, where the schema check before a seal reads them.
void LinkAuthorityFiles(const std::filesystem::path& folder);
// Forgets the data root a test set (SetDataRoot), keeping the component
// folder in use: the next DataRoot() is the default one again. A root put
// back by value instead would stay pinned inside the test's removed folder,
// and the next test's first DataRoot() would make that folder anew.
void ForgetDataRoot();
std::filesystem::path BuildDir();       // the CMake build folder
std::filesystem::path SourceDir();      // the repository root
// "FISCORA_TEST_HOOKS='<build>'": the assignment a command's environment
// takes for its test hooks (a stop point, the crash layer) to act.
std::string TestHooksAssignment();
std::filesystem::path OutputDir(const std::string& area); // <build>/test-output/<area>, created

// A fresh empty folder under the system temp dir, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
private:
    std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

// The text without its stamp (the tfd:TimbreFiscalDigital element): what a
// sealing test keeps of a sample that came stamped, since the stamp belongs
// to the sample's old seal and no longer matches (the stamp is no part of
// the original chain, so the new seal still verifies).
std::string WithoutStamp(std::string xml);

// A shell command's standard output and exit code (-1 when it did not end
// normally); the caller adds "2>&1" for its errors too.
struct ShellRun {
    int exitCode = -1;
    std::string output;
};
ShellRun RunShell(const std::string& command);

} // namespace fiscora::test
