// Calls by name, the Carta Porte identifier and shell opening (no database).
#include "core/common/clsModWrapper.h"
#include "core/common/modMain.h"

#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/ScriptedDispatch.h"
#include "platform/runtime/Shell.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Uuid.h"
#include "platform/runtime/VariantArray.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace fiscora;

namespace {

class CallsByName : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedUserInterface> ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope{ui};
};

} // namespace

TEST_F(CallsByName, ArgumentsArriveInTheirWrittenOrder) {
    auto target = std::make_shared<ScriptedDispatch>();
    target->Answer("Join", Variant("joined"));
    const Variant result = CallByNameEx(target, "Join", vbcall::Method, MakeArray({Variant("a"), Variant("b")}));
    EXPECT_EQ(Str(result), "joined");
    ASSERT_EQ(target->Calls().size(), 1u);
    const auto& call = target->Calls()[0];
    EXPECT_EQ(call.callKind, vbcall::Method);
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(Str(call.args[0]), "a");
    EXPECT_EQ(Str(call.args[1]), "b");

    // No arguments at all calls the member without any.
    CallByNameEx(target, "join", vbcall::Get);
    ASSERT_EQ(target->Calls().size(), 2u);
    EXPECT_TRUE(target->Calls()[1].args.empty());
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(CallsByName, ArgumentsThatAreNotAnArrayCallNothing) {
    auto target = std::make_shared<ScriptedDispatch>();
    target->Answer("Join", Variant("joined"));
    EXPECT_TRUE(CallByNameEx(target, "Join", vbcall::Method, Variant("a")).IsEmpty());
    EXPECT_TRUE(target->Calls().empty());
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(CallsByName, FailuresAreShownAndGiveEmpty) {
    auto target = std::make_shared<ScriptedDispatch>();
    target->Fail("Broken", 5, "Invalid procedure call or argument");
    struct Case {
        ObjectRef object;
        std::string member;
        std::string message;
    } cases[] = {
        {target, "Missing", DefaultErrorDescription(vberr::ObjectDoesntSupport)},
        {target, "Broken", "Invalid procedure call or argument"},
        {nullptr, "Any", DefaultErrorDescription(vberr::ObjectVariableNotSet)},
        // an object that cannot be reached by name at all
        {std::make_shared<VariantArray>(), "Any", DefaultErrorDescription(vberr::ObjectDoesntSupport)},
    };
    for (const auto& c : cases) {
        ui->ClearCalls();
        EXPECT_TRUE(CallByNameEx(c.object, c.member, vbcall::Method, MakeArray({})).IsEmpty()) << c.member;
        const auto boxes = ui->CallsOf("MsgBox");
        ASSERT_EQ(boxes.size(), 1u) << c.member;
        EXPECT_EQ(boxes[0].title, "CallByNameEx");
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(boxes[0].icon, vbInformation);
    }
}

TEST_F(CallsByName, ModWrapperIsCreatableAndReachableByName) {
    ObjectRef wrapper = CreateObject("fiscora.CLSMODWRAPPER");
    ASSERT_TRUE(std::dynamic_pointer_cast<clsModWrapper>(wrapper));
    // Without a host engine the call fails inside ConcatRelated, which shows
    // its own message and gives Null.
    const Variant result =
        CallByNameEx(wrapper, "ConcatRelated", vbcall::Method, MakeArray({Variant("Name"), Variant("orgProduct")}));
    EXPECT_TRUE(result.IsNull());
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "ConcatRelated()");
    EXPECT_EQ(boxes[0].text.rfind("Error 91: ", 0), 0u) << boxes[0].text;

    // One argument is too few for ConcatRelated.
    ui->ClearCalls();
    EXPECT_TRUE(CallByNameEx(wrapper, "ConcatRelated", vbcall::Method, MakeArray({Variant("Name")})).IsEmpty());
    EXPECT_EQ(ui->CallsOf("MsgBox").at(0).title, "CallByNameEx");

    EXPECT_THROW(CreateObject("No.SuchClass"), ComError);
}

TEST_F(CallsByName, CartaPorteIdentifierFromAGuid) {
    auto guids = std::make_shared<ScriptedUuidGenerator>();
    guids->answers = {"6f9619ff-8b86-d011-b42d-00c04fc964ff"};
    SetUuidGenerator(guids);
    EXPECT_EQ(GetIdCCP(), "CCC619FF-8B86-D011-B42D-00C04FC964FF");

    // The generator failing is shown as "GetIdCCP" and gives "".
    EXPECT_EQ(GetIdCCP(), "");
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "GetIdCCP");

    SetUuidGenerator(std::make_shared<RandomUuidGenerator>());
    const std::string id = GetIdCCP();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.substr(0, 3), "CCC");
    EXPECT_EQ(id, UCase(id));
    EXPECT_NE(id, GetIdCCP());
    SetUuidGenerator(nullptr);
}

TEST_F(CallsByName, ShellOpeningGoesThroughTheShellSeam) {
    auto shell = std::make_shared<ScriptedShell>();
    SetShell(shell);
    ShellExecuteFile("OPEN", Variant("a.pdf"), Variant(""), Variant("/tmp/out/"), 1);
    ShellExecuteFile("OPEN", Variant("https://example.org/x"), Variant(), Variant(), 1);
    ASSERT_EQ(shell->calls.size(), 2u);
    EXPECT_EQ(shell->calls[0].operation, "OPEN");
    EXPECT_EQ(shell->calls[0].file, "a.pdf");
    EXPECT_EQ(shell->calls[0].directory, "/tmp/out");
    EXPECT_EQ(shell->calls[0].showCommand, 1);
    EXPECT_EQ(shell->calls[1].file, "https://example.org/x");
    EXPECT_EQ(shell->calls[1].directory, "");
    SetShell(nullptr);
}

TEST(XdgOpenShell, MissingProgramIsAClearError) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    setenv("PATH", "/nonexistent-folder", 1);
    XdgOpenShell shell;
    try {
        shell.Execute("OPEN", "a.pdf", "", "/tmp", 1);
        ADD_FAILURE() << "expected an error";
    } catch (const ComError& e) {
        EXPECT_NE(e.Description().find("xdg-open"), std::string::npos) << e.Description();
    }
    setenv("PATH", path.c_str(), 1);
}

TEST(XdgOpenShell, StartsXdgOpenWithThePathInTheDirectory) {
    fiscora::test::TempDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto seen = dir.path() / "seen.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp' && mv '" << seen.string()
               << ".tmp' '" << seen.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    XdgOpenShell shell;
    shell.Execute("OPEN", "factura.pdf", "", "/srv/out", 1);
    setenv("PATH", path.c_str(), 1);
    for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fiscora::test::ReadFileBytes(seen), "/srv/out/factura.pdf");
}

// The opener's answer decides: success, or still running when the wait ends
// (the program it started holds the file), is an opening; a failure raises
// with the file, the exit code and the last line the opener wrote.
TEST(XdgOpenShell, TheOpenersAnswerDecides) {
    fiscora::test::TempDir dir;
    const auto release = dir.path() / "release";
    struct Case {
        const char* name;
        std::string script;
        std::string error;  // "" when it opens
    };
    const std::vector<Case> cases = {
        {"answers success", "echo opening \"$1\"\nexit 0\n", ""},
        // Until released, its folder is gone or 10 s have passed: never left running.
        {"keeps running",
         "i=0\nwhile [ ! -e '" + release.string() + "' ] && [ -d '" + dir.path().string() +
             "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done\n",
         ""},
        // Its documented answers in the command's words, the file named once.
        {"no desktop",
         "echo first line >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         "No se pudo abrir '/srv/out/factura.pdf': este equipo no tiene un programa del escritorio para abrirlo "
         "(opener, código 3)"},
        {"action failed", "echo \"gio: $1: Operation not supported\" >&2\nexit 4\n",
         "No se pudo abrir '/srv/out/factura.pdf': el programa del escritorio no pudo abrirlo (opener, código 4)"},
        {"no such file", "exit 2\n", "No se pudo abrir '/srv/out/factura.pdf': el archivo no existe (opener, código 2)"},
        // Any other answer: its code and the opener's last line.
        {"fails otherwise", "echo first line >&2\necho last line >&2\nexit 5\n",
         "No se pudo abrir '/srv/out/factura.pdf': opener terminó con el código 5: last line"},
        {"fails silently", "exit 6\n", "No se pudo abrir '/srv/out/factura.pdf': opener terminó con el código 6"},
        {"killed", "kill -9 $$\n", "No se pudo abrir '/srv/out/factura.pdf': opener terminó por una señal"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case its own file: an opener still starting (a loaded
        // machine can take longer than the wait to start one) keeps its
        // file from being written.
        const auto folder = dir.path() / std::to_string(++number);
        std::filesystem::create_directories(folder);
        const auto program = folder / "opener";
        fiscora::test::WriteFileBytes(program, "#!/bin/sh\n" + c.script);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // An opener that answers is waited for as long as a loaded machine
        // may take to start it; the one that keeps running, briefly.
        const bool keepsRunning = std::string(c.name) == "keeps running";
        XdgOpenShell shell(program.string(), std::chrono::milliseconds(keepsRunning ? 300 : 20000));
        try {
            shell.Execute("OPEN", "factura.pdf", "", "/srv/out", 1);
            EXPECT_EQ(c.error, "");
        } catch (const ComError& e) {
            EXPECT_EQ(e.Description(), c.error);
        }
    }
    fiscora::test::WriteFileBytes(release, "");
    // An opener that is not there.
    XdgOpenShell missing((dir.path() / "none").string());
    try {
        missing.Execute("OPEN", "factura.pdf", "", "/srv/out", 1);
        ADD_FAILURE() << "expected an error";
    } catch (const ComError& e) {
        EXPECT_NE(e.Description().find("no está instalado"), std::string::npos) << e.Description();
    }
}
