/*
 * Checks message boxes, input boxes, choices and the result table against a scripted interface and
 * a console one. The free functions MsgBox, InputBox and DoEvents reach the interface that
 * ScopedUserInterface sets for the current thread. The scripted interface answers from queues
 * filled beforehand and records the calls; the console one reads a stream and writes to others,
 * here string streams whose text is compared. Answers are used up in order, so the order of the
 * calls matters within a test.
 */
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace fiscora;

TEST(UserInterface, ScriptedAnswersAndRecords) {
    auto ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(ui);
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_EQ(MsgBox("¿Desea volver a intentar?", vbYesNo + vbQuestion, "token"), vbNo);
    // queue empty: the default button answers
    EXPECT_EQ(MsgBox("Error al leer el archivo 'x", vbInformation, "GetContent"), vbOK);
    // The default is the second of Yes, No and Cancel. With no default flag, as in the next check,
    // the first button answers.
    EXPECT_EQ(MsgBox("¿Seguir?", vbYesNoCancel + vbDefaultButton2), vbNo);
    EXPECT_EQ(MsgBox("¿Otra vez?", vbRetryCancel + vbCritical), vbRetry);
    ui->QueueInputBoxAnswer("clave");
    EXPECT_EQ(InputBox("Escriba", "Título", "x"), "clave");
    // The one queued answer is used up, so the same call now returns its default text.
    EXPECT_EQ(InputBox("Escriba", "Título", "x"), "x");

    auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "¿Desea volver a intentar?");
    EXPECT_EQ(boxes[0].title, "token");
    // The style passed was a single sum, vbYesNo + vbQuestion; the record holds its two parts
    // separately.
    EXPECT_EQ(boxes[0].buttons, vbYesNo);
    EXPECT_EQ(boxes[0].icon, vbQuestion);
    EXPECT_EQ(boxes[1].icon, vbInformation);
    EXPECT_EQ(boxes[1].title, "GetContent");
    EXPECT_EQ(ui->CallsOf("InputBox").size(), 2u);
}

TEST(UserInterface, DoEventsRunsTheHook) {
    auto ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(ui);
    int rounds = 0;
    ui->SetDoEventsHook([&] { ++rounds; });
    for (int i = 0; i < 3; ++i) DoEvents();
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(ui->DoEventsCount(), 3);
}

TEST(UserInterface, WindowsNotProvidedRaiseAClearError) {
    ConsoleUserInterface console(std::cin, std::cerr, false);
    // Caught by hand because the description is checked as well as the number; FAIL ends the test
    // if nothing is thrown.
    try {
        console.ChooseCancellationReason({});
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), 438);
        EXPECT_NE(std::string(e.Description()).find("cancellation reason"), std::string::npos);
    }
    // the scripted one answers "cancelled" unless told otherwise
    ScriptedUserInterface s;
    EXPECT_TRUE(s.ChooseCancellationReason({}).cancelled);
    // Not cancelled, format 7. The call then returns this instead of the cancelled answer, and its
    // first argument, 3, is recorded as text.
    s.QueuePrintFormat({false, 7});
    EXPECT_EQ(s.ChoosePrintFormat(3, {}).printFormatId, 7);
    EXPECT_EQ(s.CallsOf("ChoosePrintFormat").at(0).text, "3");
}

TEST(UserInterface, ConsoleAsksOnlyWhenInteractive) {
    // Three lines for four questions: the second line is empty, and the fourth question meets the
    // end of the input.
    std::istringstream in("2\n\nno\n");
    std::ostringstream out;
    ConsoleUserInterface tty(in, out, true);
    EXPECT_EQ(tty.MsgBox(MsgBoxRequest::FromStyle("¿Seguir?", vbYesNo, "T")), vbNo);  // "2"
    EXPECT_EQ(tty.MsgBox(MsgBoxRequest::FromStyle("¿Seguir?", vbYesNo, "T")), vbYes); // empty: default
    EXPECT_EQ(tty.MsgBox(MsgBoxRequest::FromStyle("¿Seguir?", vbYesNo, "T")), vbNo);  // "no"
    EXPECT_EQ(tty.MsgBox(MsgBoxRequest::FromStyle("¿Seguir?", vbYesNo, "T")), vbYes); // input closed
    EXPECT_NE(out.str().find("T: ¿Seguir?"), std::string::npos);

    std::istringstream none;
    std::ostringstream out2;
    // Not interactive: the message is still written, but each question takes its default, here the
    // second button, Cancel.
    ConsoleUserInterface batch(none, out2, false);
    EXPECT_EQ(batch.MsgBox(MsgBoxRequest::FromStyle("Aviso", vbRetryCancel + vbDefaultButton2, "")), vbCancel);
    EXPECT_EQ(batch.InputBox("Clave", "", "def"), "def");
    // The entry marked true is chosen, 9, and not the first in the list.
    auto pf = batch.ChoosePrintFormat(1, {{4, "Carta", false}, {9, "Ticket", true}});
    EXPECT_FALSE(pf.cancelled);
    EXPECT_EQ(pf.printFormatId, 9);
    EXPECT_NE(out2.str().find("Aviso"), std::string::npos);
}

// Questions on the terminal's stream, the output keeping each with its
// answer; messages held by a command until it gives them or its failure.
TEST(UserInterface, ConsoleQuestionsOnTheTerminalAndMessagesHeld) {
    std::istringstream in("2\n");
    std::ostringstream out, terminal;
    // With a separate terminal stream, the full prompt with its choices goes there, and the output
    // gets one line with the question and the answer given.
    ConsoleUserInterface console(in, out, terminal, true, false);
    EXPECT_EQ(console.MsgBox(MsgBoxRequest::FromStyle("¿Seguir?", vbYesNo + vbQuestion, "T")), vbNo);
    EXPECT_NE(terminal.str().find("[PREGUNTA] T: ¿Seguir?\n  1=Sí / 2=No [Sí]: "), std::string::npos) << terminal.str();
    EXPECT_EQ(out.str(), "[PREGUNTA] T: ¿Seguir? -> No\n");

    // Emptied so that the checks below see only what is written from here on.
    out.str("");
    console.HoldMessages(true);
    console.MsgBox(MsgBoxRequest::FromStyle("Primero", vbInformation, "A"));
    console.MsgBox(MsgBoxRequest::FromStyle("Falla", vbInformation, "B"));
    EXPECT_EQ(out.str(), "");
    // Drops the message by its text while it is still held; ending the hold then writes the one
    // that is left.
    console.DropHeldMessage("Falla");
    console.HoldMessages(false);
    EXPECT_EQ(out.str(), "[INFO] A: Primero\n");
    console.HoldMessages(true);
    console.MsgBox(MsgBoxRequest::FromStyle("Razón", vbCritical, "C"));
    // Taking the messages returns their texts without icon or title and empties the store, so
    // ending the hold adds nothing to the output.
    EXPECT_EQ(console.TakeHeldMessages(), std::vector<std::string>{"Razón"});
    console.HoldMessages(false);
    EXPECT_EQ(out.str(), "[INFO] A: Primero\n");
    EXPECT_EQ(terminal.str().find("Primero"), std::string::npos);
}

TEST(UserInterface, ThreadUserInterfaceIsPerThread) {
    auto mine = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(mine);
    UserInterface* other = nullptr;
    // The new thread sets no interface, so it must get a different one. Only the address is kept,
    // and it is compared after the join, never used to reach the object.
    std::thread t([&] { other = &CurrentUI(); });
    t.join();
    EXPECT_EQ(&CurrentUI(), mine.get());
    EXPECT_NE(other, mine.get());
}

namespace fiscora {

// The end table after a stop: the documents the run never reached are one
// line after the rows ("y 3 más no procesados"), not a row each; one of
// them the table tells otherwise (stamped before the run) keeps its row,
// and every one is still told, so that the count reads what was shown.
TEST(UserInterface, DocumentsNeverReachedAreOneLine) {
    const auto row = [](const std::string& key, int image, const std::string& text) {
        ProgressRow r;
        r.key = key;
        r.text = "Factura " + key;
        r.image = image;
        r.subItem = text;
        return r;
    };
    // The first three rows count as reached, which is the 3 passed to WriteResultTable below; ID4
    // to ID7 come after the stop.
    const std::vector<ProgressRow> rows = {
        row("ID1", 2, "Timbrado"), row("ID2", 1, "Error"), row("ID3", 7, "no procesado (proceso detenido)"),
        row("ID4", 7, "se detuvo"), row("ID5", 7, "se detuvo"), row("ID6", 7, "se detuvo"), row("ID7", 7, "se detuvo")};
    int told = 0;
    // Called for each row, reached or not, which makes told 7. It changes ID7 to a stamped row, so
    // of the four rows after the stop three are left for the closing line.
    const auto shown = [&](const ProgressRow& r) {
        ++told;
        ProgressRow s = r;
        if (r.key == "ID7") {
            s.image = 2;
            s.subItem = "Timbrado antes";
        }
        return s;
    };
    std::ostringstream out;
    ConsoleUserInterface::WriteResultTable(out, rows, {}, shown, 3);
    const std::string table = out.str();
    EXPECT_EQ(told, 7);
    EXPECT_NE(table.find("Factura ID3"), std::string::npos) << table;  // reached: its own row
    EXPECT_NE(table.find("Factura ID7"), std::string::npos) << table;
    for (const char* left : {"Factura ID4", "Factura ID5", "Factura ID6"}) EXPECT_EQ(table.find(left), std::string::npos) << table;
    EXPECT_NE(table.find("\ny 3 m\xC3\xA1s no procesados\n"), std::string::npos) << table;
    // Nothing left: no line.
    std::ostringstream whole;
    // Both rows were reached. The text searched for is also the start of the plural, so either
    // form would be found.
    ConsoleUserInterface::WriteResultTable(whole, {rows[0], rows[1]}, {}, shown, 2);
    EXPECT_EQ(whole.str().find("no procesado"), std::string::npos) << whole.str();
}

} // namespace fiscora
