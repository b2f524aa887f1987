// The functions of the template language on single lines and texts.
#include "tests/addenda/AddendaFixture.h"

#include "platform/runtime/CallByName.h"
#include "platform/runtime/Files.h"
#include "tests/support/TestSupport.h"

#include <fstream>

namespace fiscora::test {

// Calls the template functions one at a time on a fresh engine and compares the returned text
// exactly, blanks and line ends included. What a function reports to the user lands in the
// scripted `ui`, so the tests also count its MsgBox calls and read their titles. Some tests change
// registrations or file locations that outlive the engine, and put them back before they end.
class AddendaFunctions : public AddendaTest {
protected:
    void SetUp() override {
        // The override replaces the base set-up, so it has to be called here or the fixture is
        // never prepared.
        AddendaTest::SetUp();
        a = NewEngine(1);
    }
    std::shared_ptr<clsAddenda> a;
};

TEST_F(AddendaFunctions, Conditions) {
    struct Case { const char* line; const char* expected; };
    // A true condition leaves just the delimited text; a false one removes the whole IF but keeps
    // the markup around it. Compared as texts, "3" would sort after "20" and "10" before "9", so
    // the numeric rows would turn out the other way.
    const Case cases[] = {
        {"<A>IF X=X THEN {si}</A>", "<A>si</A>"},
        {"<A>IF X=Y THEN {si}</A>", "<A></A>"},
        {"IF 1=1 AND 2=2 AND 3=3 THEN {todos}", "todos"},
        {"IF 1=1 AND 2=2 AND 3=4 THEN {todos}", ""},
        {"IF 1=2 OR 2=3 OR 3=3 THEN {alguno}", "alguno"},
        {"IF 1=2 OR 2=3 THEN {alguno}", ""},
        // Whole words only: "ORIENTE" and "ANDADOR" are values, not operators.
        {"IF ORIENTE=ORIENTE AND ANDADOR=ANDADOR THEN {ok}", "ok"},
        {"IF \"A\"=A THEN {igual}", ""},          // quotes are part of the text
        {"IF 10 >= 9 THEN {mayor}", "mayor"},
        {"IF 10 <= 9 THEN {menor}", ""},
        {"IF 3 > 20 THEN {mayor}", ""},           // numbers, not texts
        {"IF 1<>2 THEN |distinto|", "distinto"},  // any delimiter
    };
    for (const auto& c : cases) EXPECT_EQ(a->EvaluateIfThen(c.line), c.expected) << c.line;
}

TEST_F(AddendaFunctions, SplitValueRepeatsAttributesElementsAndTags) {
    // The flag is true for the attribute form and false for the element form. Each copy keeps the
    // line's indentation plus one blank, so four blanks become five, and the blank after the comma
    // is trimmed.
    EXPECT_EQ(a->ExpandSplitValue("    DividirValorAtributo{<Ref v=\"A, B\"/>}", true),
              "     <Ref v=\"A\"/>\r\n     <Ref v=\"B\"/>");
    // An empty part between commas still gives an element, but the one after the last comma does
    // not: "1,,3," makes three, not four.
    EXPECT_EQ(a->ExpandSplitValue("DividirValorElemento{<N>\"1,,3,\"</N>}", false),
              " <N>1</N>\r\n <N></N>\r\n <N>3</N>");
    EXPECT_EQ(a->ExpandSplitTag("DividirValorTag{<T>x,y</T>}"), " <T>x</T>\r\n <T>y</T>");
    // A missing closing quote is reported and leaves the line.
    EXPECT_EQ(a->ExpandSplitValue("DividirValorAtributo{<R v=\"A,B/>}", true), "DividirValorAtributo{<R v=\"A,B/>}");
    // Exactly one box also proves that the three well-formed calls above reported nothing.
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "DividirValorAtributo");
}

TEST_F(AddendaFunctions, Formato) {
    // 'M=F' is a stored format name despite its equals sign, unlike L=3, which cuts. An unknown
    // name such as NADA leaves the value as it is and drops the prefix.
    Sql("INSERT INTO engAddendaFormatoValores (FormatoPelmora, FormatoBA) VALUES ('DOS', '0.00'), ('M=F', 'yyyymmdd')");
    EXPECT_EQ(a->ApplyFormatoFunctions("<A n=\"FORMATO(L=3):ABCDEF\" m=\"#FORMATO(L=3):XYZWVU\"/>"),
              "<A n=\"ABC\" m=\"XYZ\"/>");
    EXPECT_EQ(a->ApplyFormatoFunctions("<A t=\"FORMATO(DOS):12.5\" f=\"formato(M=F):2024-03-05\" u=\"FORMATO(NADA):x\"/>"),
              "<A t=\"12.50\" f=\"20240305\" u=\"x\"/>");
}

TEST_F(AddendaFunctions, FormatoCutCountsCharactersAndKeepsEscapesWhole) {
    // Values on the line are already escaped: a cut never splits an entity,
    // and an entity counts as the one character it stands for.
    struct Case { const char* in; const char* out; };
    // The accented letters take two bytes each, so a cut after three bytes would split the second
    // letter. A value shorter than the limit comes back whole.
    const Case cases[] = {
        {"<A n=\"FORMATO(L=3):A&amp;BCD\"/>", "<A n=\"A&amp;B\"/>"},
        {"<A n=\"FORMATO(L=2):A&amp;BCD\"/>", "<A n=\"A&amp;\"/>"},
        {"<A n=\"FORMATO(L=2):&#209;ANDU\"/>", "<A n=\"&#209;A\"/>"},
        {"<A n=\"FORMATO(L=3):\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\"/>", "<A n=\"\xC3\xA1\xC3\xA9\xC3\xAD\"/>"},
        {"<A n=\"FORMATO(L=4):R&D\"/>", "<A n=\"R&D\"/>"},  // a bare "&" is one character
    };
    for (const auto& c : cases) EXPECT_EQ(a->ApplyFormatoFunctions(c.in), c.out) << c.in;
}

TEST_F(AddendaFunctions, FileToBase64ReadsOnlyFromTheTemplateFolders) {
    TempDir component, data, elsewhere;
    SetComponentFolder(component.path().string());
    SetDataRoot(data.path().string());
    WriteFileBytes(component.path() / "logo.bin", "Man");
    std::filesystem::create_directories(data.path() / "logos");
    WriteFileBytes(data.path() / "logos" / "sello.bin", "Ma");
    WriteFileBytes(elsewhere.path() / "secreto.bin", "secret");
    const std::string outside = (elsewhere.path() / "secreto.bin").string();
    // As text this path starts with the component folder; only resolving the ".." shows that it
    // ends outside.
    const std::string escape = (component.path() / ".." / elsewhere.path().filename() / "secreto.bin").string();
    struct Case { std::string path; const char* value; bool refused; };
    const Case cases[] = {
        {(component.path() / "logo.bin").string(), "TWFu", false},
        {"logo.bin", "TWFu", false},                                  // relative: the component folder
        {"C:\\Dravel\\VentaroSP\\logos\\sello.bin", "TWE=", false},  // a Windows path lands in the data root
        {(component.path() / "no-such-file.png").string(), "", false},  // missing: empty, no message
        {outside, "", true},
        {escape, "", true},
        {"/etc/hostname", "", true},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that the count below belongs to this path alone. Missing and
        // refused files both give an empty value, and only the box tells them apart.
        ui->ClearCalls();
        EXPECT_EQ(a->ExpandFileToBase64("<L d=\"FILETOBASE64(" + c.path + ")\"/>"), std::string("<L d=\"") + c.value + "\"/>")
            << c.path;
        const auto boxes = ui->CallsOf("MsgBox");
        EXPECT_EQ(boxes.size(), c.refused ? 1u : 0u) << c.path;
        if (c.refused && !boxes.empty()) {
            EXPECT_EQ(boxes[0].title, "FILETOBASE64");
        }
    }
    // The folders set above are temporary, so later tests must not inherit them.
    ResetFileLocations();
}

TEST_F(AddendaFunctions, RemoveEmptyAttributes) {
    struct Case { const char* in; const char* out; };
    // Only a value that is exactly "#" drops its attribute; "#5" just loses the mark. The blanks
    // on both sides of a dropped attribute stay, hence the double blank in the first row.
    const Case cases[] = {
        {"<A a=\"#\" b=\"1\"/>", "<A  b=\"1\"/>"},
        {"<A b=\"1\" a=\"#\">", "<A b=\"1\" >"},
        {"<A b=\"1\" a=\"#\"/>", "<A b=\"1\" />"},
        {"<A a=\"#5\"/>", "<A a=\"5\"/>"},
        {"a=\"#\" <A/>", "a=\"#\" <A/>"},  // the first word has no leading blank
    };
    for (const auto& c : cases) EXPECT_EQ(clsAddenda::RemoveEmptyAttributes(c.in), c.out) << c.in;
}

TEST_F(AddendaFunctions, SegmentCount) {
    // The braces name the segment terminator. The text holds six apostrophes, but the one in the
    // braces ends no segment: 6 - 1 - 2 = 3.
    const std::string edi = "UNB+UNOA:2'\r\nUNH+1'\r\nBGM+380'\r\nUNT+NumCaracteres{'}+1'\r\nUNZ+1'\r\n";
    // Five segments in all, less UNB and UNZ.
    EXPECT_EQ(a->ExpandNumCaracteres(edi), "UNB+UNOA:2'\r\nUNH+1'\r\nBGM+380'\r\nUNT+3+1'\r\nUNZ+1'\r\n");
    EXPECT_EQ(a->ExpandNumCaracteres("x NumCaracteres{} y"), "x 1001 y");
    EXPECT_EQ(a->ExpandNumCaracteres("sin contador"), "sin contador");
}

// A host library answering GetFunction.
class FakeLibrary : public Object, public IDispatchable {
public:
    // Echoes its first two arguments, so the expected text shows what the engine passed; with
    // fewer than two, at() throws.
    Variant InvokeMember(const std::string& name, int, std::vector<Variant>& args) override {
        if (name == "QuindleLib") return Variant();
        return Variant("R:" + Str(args.at(0)) + ":" + Str(args.at(1)));
    }
};

TEST_F(AddendaFunctions, ObtenerCadena) {
    // The name before the dot selects the class "Biblioteca.clsMain", and the name after it
    // arrives as the first argument.
    RegisterClass("Biblioteca.clsMain", [] { return ObjectRef(std::make_shared<FakeLibrary>()); });
    EXPECT_EQ(a->ExpandObtenerCadena("<A v=\"ObtenerCadena{Biblioteca.Leyenda}\"/>"), "<A v=\"R:Leyenda:100\"/>");
    // Registration outlasts the engine, so it is undone here. "Nadie" has no class at all: its
    // text stays as written and one box reports it.
    UnregisterClass("Biblioteca.clsMain");
    EXPECT_EQ(a->ExpandObtenerCadena("<A v=\"ObtenerCadena{Nadie.Leyenda}\"/>"), "<A v=\"ObtenerCadena{Nadie.Leyenda}\"/>");
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "ObtenerCadena");
}

} // namespace fiscora::test
