// The functions of the template language: text from a host library,
// conditions, repetition per comma-separated value, value formatting,
// embedded files, optional attributes and the EDI segment count.
#include "addenda/clsAddenda.h"

#include "addenda/TemplateText.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modBase64.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

namespace fiscora {

namespace {

// Expands the function constructs of the template language on one line: each function finds its
// construct in the text and returns the text with the result in its place, or the same text when
// the construct is absent. ResolveLine calls most of them in a fixed order: host library text,
// conditions, repetitions, FORMATO, then FILETOBASE64. Values may stand on the line as marks, so
// functions that need the content read it through UnmarkValues and put their result back through
// MarkValue. Malformed constructs are raised with Fail; some functions catch that themselves and
// show a message, while others, such as EvaluateIfThen, let it reach the caller.
HostEngineRef FunctionsEngine() { return RequireQuindleLib(); }

[[noreturn]] void Fail(const std::string& what) { RaiseError(vberr::InvalidProcedureCall, what); }

// Splits a condition at the whole word `word` ("AND", "OR"): never inside
// a value such as "ORIENTE" or "ANDADOR".
std::vector<std::string> SplitAtWord(const std::string& text, const char* word) {
    // ECMAScript patterns have no lookbehind, so the character before the word is captured as
    // group 1. The one after it is only looked at, not consumed, and can still be the boundary of
    // a following word.
    static const std::regex kAnd(R"((^|[^A-Za-z0-9_])AND(?=$|[^A-Za-z0-9_]))");
    static const std::regex kOr(R"((^|[^A-Za-z0-9_])OR(?=$|[^A-Za-z0-9_]))");
    const std::regex& re = std::string_view(word) == "AND" ? kAnd : kOr;
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        // Group 1 is skipped so that the boundary character stays with the piece before the word.
        // For "A = 1 AND B = 2" the match starts at 5 and the word at 6, which gives "A = 1 " and
        // " B = 2".
        const std::size_t wordStart = static_cast<std::size_t>(it->position(0) + it->length(1));
        pieces.push_back(text.substr(from, wordStart - from));
        from = wordStart + std::char_traits<char>::length(word);
    }
    // The rest after the last word is added even when it is empty, so there is at least one piece;
    // a text without the word comes back whole.
    pieces.push_back(text.substr(from));
    return pieces;
}

// The pieces of a comma-separated list: before the first comma, then the
// rest, until nothing is left; each trimmed. A trailing comma adds nothing.
std::vector<std::string> ListPieces(const std::string& list) {
    std::vector<std::string> pieces;
    std::string rest = list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string::npos) {
            pieces.push_back(Trim(rest));
            break;
        }
        // An empty piece between two commas is kept: "a,,b" gives "a", "" and "b".
        pieces.push_back(Trim(rest.substr(0, comma)));
        rest = rest.substr(comma + 1);
    }
    return pieces;
}

// `place` turns each piece into what goes on the line (a value's pieces are
// values again).
template <class Place>
std::string RepeatPattern(const std::string& pattern, const std::string& list, Place place) {
    std::string out;
    for (const std::string& piece : ListPieces(list)) {
        // The line break goes between repetitions, not after the last one. An empty list has no
        // pieces and gives an empty text.
        if (!out.empty()) out += "\r\n";
        out += Replace(pattern, "{REPEAT}", place(piece));
    }
    return out;
}

// The first `count` characters of an escaped value: a character or entity
// reference ("&amp;", "&#209;") counts as one and is never cut apart, so the
// cut value is still well-formed XML text.
std::string LeftOfEscaped(const std::string& value, long count) {
    // The error is not caught in ApplyFormatoFunctions, so a negative length abandons the whole
    // FORMATO step and ResolveLine keeps the line as it was.
    if (count < 0) Fail("Longitud no válida en FORMATO.");
    std::size_t i = 0;
    // Counts characters while i moves in bytes. With count 2, "A&amp;B" takes "A" and then the
    // whole "&amp;", so the result is "A&amp;".
    for (long taken = 0; taken < count && i < value.size(); ++taken) {
        if (value[i] == '&') {
            std::size_t j = i + 1;
            if (j < value.size() && value[j] == '#') ++j;
            while (j < value.size() && std::isalnum(static_cast<unsigned char>(value[j]))) ++j;
            // An ampersand that does not start a name or number closed by ";" is counted as an
            // ordinary character below.
            if (j > i + 1 && j < value.size() && value[j] == ';') {
                i = j + 1;
                continue;
            }
        }
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop that follows passes
        // over them: "ñ" takes two bytes but counts once and is not cut in the middle.
        ++i;
        while (i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) ++i;
    }
    return value.substr(0, i);
}

} // namespace

// Handles the first ObtenerCadena{Library.Function} on the line. For "ObtenerCadena{Lib.Fn}" it
// creates "Lib.clsMain", hands it the host engine as QuindleLib and calls its GetFunction with
// "Fn" and DocumentID.
std::string clsAddenda::ExpandObtenerCadena(const std::string& text) {
    const long a = InStr(1, text, "ObtenerCadena{", vbTextCompare);
    if (a == 0) return text;
    try {
        const long b = InStr(text, "}");
        // 14 is the length of "ObtenerCadena{". The search for "}" starts at the beginning of the
        // text, so the check also fails when there is no brace or when the first one stands before
        // the construct.
        if (b < a + 14) Fail("Falta la llave de cierre de ObtenerCadena.");
        const std::string token = Mid(text, a, b - a + 1);
        const std::string inner = Mid(text, a + 14, b - a - 14);
        const long d = InStr(inner, ".");
        if (d == 0) return text;
        const std::string library = Left(inner, d - 1);
        const std::string function = Mid(inner, d + 1);
        ObjectRef object = CreateObject(library + ".clsMain");
        InvokeByName(object, "QuindleLib", vbcall::Set, {Variant(ObjectRef(gQuindleLib()))});
        std::vector<Variant> args{Variant(function), Variant(DocumentID)};
        const std::string answer = Str(InvokeByName(object, "GetFunction", vbcall::Method, args));
        return Replace(text, token, MarkValue(answer));
    } catch (const ComError& e) {
        // ResolveLine calls this step outside its guard, so an error that left this function would
        // end the resolution of the whole line.
        MsgBox(e.Description(), vbInformation, "ObtenerCadena");
        return text;
    }
}

// Evaluates one IF per call; ResolveLine repeats the call for further ones. In "IF 1 = 1 THEN
// {<a/>}" i is 1 and t is 10, the condition is "1 = 1" and the result is "<a/>"; a false condition
// would leave nothing.
std::string clsAddenda::EvaluateIfThen(const std::string& text) {
    const long i = InStr(text, "IF ");
    const long t = InStr(text, "THEN");
    // The last test keeps the length t - i - 4, used for the condition below, from going negative.
    if (i == 0 || t == 0 || t < i + 4) Fail("IF sin THEN");
    const std::string afterThen = LTrim(Mid(text, t + 5));
    if (afterThen.empty()) Fail("IF sin texto");
    const std::string opener = Left(afterThen, 1);
    const std::string condition = Mid(text, i + 3, t - i - 4);
    const long o = InStr(text, opener);
    // A brace is closed by its counterpart; another opening character, such as a quote, is closed
    // by its next occurrence.
    const std::string closer = opener == "{" ? "}" : opener;
    const long c = InStr(o + 1, text, closer);
    if (c == 0) Fail("IF sin cierre");
    const std::string body = Mid(text, o + 1, c - o - 1);

    bool holds;
    // AND is looked for first, so a condition that holds both words is split at AND alone.
    if (condition.find(" AND ") != std::string::npos) {
        holds = true;
        // The comparison stands to the left of && so that it runs for each piece, also after the
        // verdict is already false.
        for (const std::string& piece : SplitAtWord(condition, "AND")) holds = CompareCondition(piece) && holds;
    } else if (condition.find(" OR ") != std::string::npos) {
        holds = false;
        for (const std::string& piece : SplitAtWord(condition, "OR")) holds = CompareCondition(piece) || holds;
    } else {
        holds = CompareCondition(condition);
    }
    std::string result = Left(text, i - 1) + (holds ? body : std::string()) + Mid(text, c + 1);
    // A condition only takes text away (its keyword, condition, delimiters and
    // perhaps its text). Delimiters found before the IF would copy the line
    // into itself on every pass; such a line is left as it is.
    if (result.size() >= text.size()) Fail("IF sin texto después de THEN");
    return result;
}

// Tries the operators in table order and lets a later one that fits overwrite the verdict, so the
// order matters. "5 >= 3" also splits at "=" (into "5 >" and "3") and at " >", and the verdict
// that stands is the one of ">=", tried after them. A piece with no operator that splits it in two
// is false.
bool clsAddenda::CompareCondition(const std::string& piece) {
    static const char* const kOperators[] = {"=", "<>", " >", "< ", ">=", "<="};
    bool verdict = false;
    for (const char* op : kOperators) {
        const std::vector<std::string> sides = Split(piece, op);
        // The split works on the text with its marks still in, so an operator inside a value does
        // not count; the sides are unmarked afterwards.
        if (sides.size() != 2) continue;
        // Values on the line are compared by what they hold.
        const std::string left = Trim(UnmarkValues(sides[0]));
        const std::string right = Trim(UnmarkValues(sides[1]));
        const std::string o = op;
        // Equality compares trimmed text, with letter case and quotes significant: "1.0" and "1"
        // differ here, whereas the ordering operators compare numbers.
        if (o == "=") {
            verdict = left == right;
        } else if (o == "<>") {
            verdict = left != right;
        } else {
            // The ordering operators drop the double quotes and let the host engine turn each side
            // into a number.
            HostEngineRef engine = FunctionsEngine();
            const double a = engine->GetValue(Variant(Replace(UnmarkValues(sides[0]), "\"", "")));
            const double b = engine->GetValue(Variant(Replace(UnmarkValues(sides[1]), "\"", "")));
            if (o == " >") verdict = a > b;
            else if (o == "< ") verdict = a < b;
            else if (o == ">=") verdict = a >= b;
            else verdict = a <= b;
        }
    }
    return verdict;
}

std::string clsAddenda::RepeatList(const std::string& pattern, const std::string& list) {
    // A list that holds values is split at the commas of what they hold; its
    // pieces go back on the line as values.
    if (!HoldsMark(list)) return RepeatPattern(pattern, list, [](const std::string& piece) { return piece; });
    return RepeatPattern(pattern, UnmarkValues(list), [this](const std::string& piece) { return MarkValue(piece); });
}

// Repeats the braces' content once per piece of its first quoted list and returns that in place of
// the whole text. "DividirValorAtributo{<x v="1,2"/>}" becomes two lines, <x v="1"/> and <x
// v="2"/>, each indented by the construct's position. For elements the quotes around the piece are
// dropped as well.
std::string clsAddenda::ExpandSplitValue(const std::string& text, bool attribute) {
    const std::string name = attribute ? "DividirValorAtributo" : "DividirValorElemento";
    const long a = InStr(1, text, name + "{", vbTextCompare);
    if (a == 0) return text;
    try {
        const long b = InStr(text, "}");
        // Both names have 20 letters, so one offset of 21, the opening brace included, serves
        // both.
        if (b < a + 21) Fail("La llave de cierre está antes de " + name + ".");
        const std::string inner = Mid(text, a + 21, b - a - 21);
        const long q1 = InStr(inner, "\"");
        if (q1 == 0) return text;
        const long q2 = InStr(q1 + 1, inner, "\"");
        if (q2 == 0) Fail("Falta la comilla de cierre en " + name + ".");
        const std::string list = Mid(inner, q1 + 1, q2 - q1 - 1);
        // An empty list offers no text to search for, so the pattern is left as it is; RepeatList
        // then has no pieces and returns an empty text.
        std::string pattern = Space(a) + (list.empty() ? inner : Replace(inner, list, "{REPEAT}"));
        if (!attribute) pattern = Replace(pattern, "\"{REPEAT}\"", "{REPEAT}");
        return RepeatList(pattern, list);
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "DividirValorAtributo");
        return text;
    }
}

// Works like ExpandSplitValue, but takes the list from between the first ">" and the next "<":
// "DividirValorTag{<x>1,2</x>}" gives <x>1</x> and <x>2</x> on separate lines.
std::string clsAddenda::ExpandSplitTag(const std::string& text) {
    const long a = InStr(1, text, "DividirValorTag{", vbTextCompare);
    if (a == 0) return text;
    try {
        const long b = InStr(text, "}");
        if (b < a + 16) Fail("La llave de cierre está antes de DividirValorTag.");
        const std::string inner = Mid(text, a + 16, b - a - 16);
        const long gt = InStr(inner, ">");
        if (gt == 0) Fail("Falta la etiqueta en DividirValorTag.");
        const long lt = InStr(gt + 1, inner, "<");
        if (lt == 0) Fail("Falta el cierre de la etiqueta en DividirValorTag.");
        const std::string list = Mid(inner, gt + 1, lt - gt - 1);
        const std::string pattern = Space(a) + (list.empty() ? inner : Replace(inner, list, "{REPEAT}"));
        return RepeatList(pattern, list);
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "DividirValorTag");
        return text;
    }
}

// Replaces each quoted FORMATO(spec):value by the quoted result. "FORMATO(L=3):ABCDE" in quotes
// gives "ABC", because L=n keeps the first n characters. A spec without "=", or one starting with
// M=, is looked up whole as a stored format.
std::string clsAddenda::ApplyFormatoFunctions(const std::string& text) {
    static const std::regex kFormato(R"re("[#]?FORMATO\(.*?\):.*?")re", std::regex::icase);
    static const std::regex kSpec(R"(\(.*?\))");
    std::string line = text;
    const std::string original = text;
    // The matches are taken from the unchanged copy because the iterator refers to its text, while
    // `line` is rewritten in the loop.
    for (std::sregex_iterator it(original.begin(), original.end(), kFormato), end; it != end; ++it) {
        const std::string match = it->str();
        std::smatch specMatch;
        if (!std::regex_search(match, specMatch, kSpec)) continue;
        const std::string spec = UnmarkValues(specMatch.str(0).substr(1, specMatch.length(0) - 2));
        const std::size_t colon = match.find(':');
        const std::string written = match.substr(colon + 1, match.size() - colon - 2);
        // A value is cut or formatted by what it holds and stays a value.
        const bool isValue = HoldsMark(written);
        const std::string value = UnmarkValues(written);
        std::string result = value;
        const std::vector<std::string> parts = Split(spec, "=");
        // If the spec is of another kind or has no stored format, the value stays as it is and
        // just the FORMATO wrapping goes.
        if (parts.size() == 2) {
            if (parts[0] == "L") {
                result = LeftOfEscaped(value, CLng(Variant(parts[1])));
            } else if (parts[0] == "M") {
                if (auto pattern = LookupFormatPattern(spec)) result = FormatWithHostPattern(value, *pattern);
            }
        } else if (auto pattern = LookupFormatPattern(spec)) {
            result = FormatWithHostPattern(value, *pattern);
        }
        line = Replace(line, match, "\"" + (isValue ? MarkValue(result) : result) + "\"");
    }
    return line;
}

// Replaces each FILETOBASE64(path) by the file's content in Base64. The opening quote is optional
// in the template but the closing one is required; the result has both.
std::string clsAddenda::ExpandFileToBase64(const std::string& text) {
    static const std::regex kFile(R"re("?FILETOBASE64\(.*?\)")re", std::regex::icase);
    static const std::regex kPath(R"(\(.*?\))");
    std::string line = text;
    const std::string original = text;
    for (std::sregex_iterator it(original.begin(), original.end(), kFile), end; it != end; ++it) {
        const std::string match = it->str();
        std::smatch pathMatch;
        if (!std::regex_search(match, pathMatch, kPath)) continue;
        const std::string path = pathMatch.str(0).substr(1, pathMatch.length(0) - 2);
        // Only a file the template itself names, in the template folders: a
        // path that holds a value, or that leads elsewhere, is not read.
        const std::string file = HoldsMark(path) ? std::string() : TemplateFilePath(path);
        if (file.empty()) {
            MsgBox("FILETOBASE64 no lee el archivo '" + UnmarkValues(path) +
                       "': solo lee archivos que la plantilla nombra, en la carpeta del componente o en la de datos.",
                   vbInformation, "FILETOBASE64");
            line = Replace(line, match, "\"\"");
            continue;
        }
        // A permitted path without a file gives an empty value and, unlike a refused path, no
        // message.
        if (!FileExists(file)) {
            line = Replace(line, match, "\"\"");
            continue;
        }
        line = Replace(line, match, "\"" + EncodeBase64(ReadBinaryFile(file)) + "\"");
    }
    return line;
}

std::string clsAddenda::TemplateFilePath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // weakly_canonical resolves links and ".." as far as the path exists. A failure gives an empty
    // path, which the code below treats as no match.
    auto canonical = [&](const std::string& p) {
        const fs::path c = fs::weakly_canonical(fs::path(p), ec);
        return ec ? fs::path() : c;
    };
    std::string native = NativePath(path);
    if (native.empty()) return {};
    if (!fs::path(native).is_absolute()) native = NativePath(ComponentFolder() + "/" + native);
    native = ResolvePath(native);
    const fs::path file = canonical(native);
    if (file.empty()) return {};
    for (const std::string& root : {ComponentFolder(), DataRoot()}) {
        const fs::path folder = canonical(root);
        if (folder.empty()) continue;
        // Both paths are canonical, so comparing their components is enough. Under a root /data,
        // /data/a/x.pdf gives "a/x.pdf" and is accepted; /other/x gives a path starting with "..",
        // and the root itself gives ".", so both are refused.
        const auto rel = file.lexically_relative(folder);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return native;
    }
    return {};
}

// Works on blank-separated words with exactly one "=". An attribute whose value is just "#" is
// taken out, keeping the end of the tag if it is attached; one with more in it loses the mark, so
// b="#5" becomes b="5".
std::string clsAddenda::RemoveEmptyAttributes(const std::string& text) {
    std::string line = text;
    for (const std::string& word : Split(text, " ")) {
        if (std::count(word.begin(), word.end(), '=') != 1) continue;
        const std::string value = word.substr(word.find('=') + 1);
        if (!tpl::HasHashMark(value)) continue;
        // The leading blank ties the replacement to the start of a word, so b="#" is not taken out
        // of ab="#". The blank put back can leave two in a row, which ResolveLine collapses
        // afterwards.
        const std::string spaced = " " + word;
        if (value == "#" || value == "'#'" || value == "\"#\"") line = Replace(line, spaced, " ");
        else if (value == "\"#\">") line = Replace(line, spaced, " >");
        else if (value == "\"#\"/>") line = Replace(line, spaced, " />");
        else line = Replace(line, spaced, " " + tpl::RemoveHashMarks(word));
    }
    return line;
}

long clsAddenda::SplitCount(const std::string& text, const std::string& delimiter) {
    // An empty delimiter would be found again at the same position and the loop would not end.
    if (delimiter.empty()) return 0;
    long count = 0;
    for (std::size_t pos = text.find(delimiter); pos != std::string::npos; pos = text.find(delimiter, pos + delimiter.size()))
        ++count;
    return count;
}

// Replaces NumCaracteres{segment} by the number of times the segment occurs in the text, less the
// UNB+ and UNZ+ occurrences. For "UNB+A'UNH+1'BGM+2'UNZ+NumCaracteres{'}'" there are four
// apostrophes outside the braces, minus one and one, so the result is 2.
std::string clsAddenda::ExpandNumCaracteres(const std::string& text) {
    const long a = InStr(1, text, "NumCaracteres{", vbTextCompare);
    if (a == 0) return text;
    try {
        const long b = InStr(text, "}");
        if (b < a + 14) Fail("La llave de cierre está antes de NumCaracteres.");
        const std::string token = Mid(text, a, b - a + 1);
        const std::string segment = Mid(text, a + 14, b - a - 14);
        // The construct is taken out before counting so that the segment written in its own braces
        // is not counted.
        const std::string replaced = Replace(text, token, "{REPLACE}");
        long count = 0;
        std::string rest = replaced;
        while (!rest.empty()) {
            const std::size_t pos = rest.find(segment);
            if (pos == std::string::npos) break;
            // This limit also ends the loop for an empty segment, which is found at position 0
            // without shortening the rest.
            if (++count > 1000) break;
            rest = rest.substr(pos + segment.size());
        }
        count -= SplitCount(replaced, "UNB+") + SplitCount(replaced, "UNZ+");
        return Replace(replaced, "{REPLACE}", std::to_string(count));
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "NumCaracteres");
        return text;
    }
}

} // namespace fiscora
