#pragma once
// The options of a `fiscora` command, read against the command's own table:
// each row names an option and the field of the command's options record it
// fills. A flag sets a bool; a text option takes the next argument as it
// stands, unless that is another option (MissingOptionValue); a number
// option takes the next argument when it is a whole number of digits only
// (up to nine). An option the table does not name, a missing value or a
// number that is not one makes the whole reading fail, and is named in the
// problem it gives back.
//
//     struct Options { std::string db; bool help = false; int type = 0; };
//     const OptionTable<Options> table = {{"--db", &Options::db}, {"--help", &Options::help},
//                                         {"--type", &Options::type}};
//     std::optional<Options> o = ParseOptions(args, table);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fiscora::cli {

template <class Options>
struct OptionRow {
    std::string_view name;
    std::variant<bool Options::*, std::string Options::*, int Options::*> field;
};

template <class Options>
using OptionTable = std::vector<OptionRow<Options>>;

inline bool IsOptionNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// An --ids list as the commands take it: whole numbers from 1 to 2147483647
// (the host's record ids) joined by ",", blanks around each allowed. Gives the
// list written plainly ("7,12"), each id once in its first place; nothing when
// an item is empty, signed, zero, too large or not a number.
inline std::optional<std::string> RecordIdList(const std::string& text) {
    std::string out;
    std::vector<std::int64_t> seen;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const std::size_t lead = item.find_first_not_of('0');
        if (lead == std::string::npos || item.size() - lead > 10) return std::nullopt;
        const std::int64_t id = std::stoll(item.substr(lead));
        if (id > INT32_MAX) return std::nullopt;
        bool repeated = false;
        for (std::int64_t s : seen) repeated = repeated || s == id;
        if (!repeated) {
            seen.push_back(id);
            out += (out.empty() ? "" : ",") + std::to_string(id);
        }
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// Why the option at `args[at]` has no value, "" when it has one. Its value is
// the next argument, unless there is none or that argument is an option
// itself: "--ids --db X" gives --ids no ids (it never takes "--db" for them,
// leaving "X" to be called an unknown option). Every command that reads
// options with values asks this one question.
inline std::string MissingOptionValue(const std::vector<std::string>& args, std::size_t at) {
    if (at + 1 >= args.size()) return "falta el valor de " + args[at];
    if (args[at + 1].rfind("--", 0) == 0)
        return "falta el valor de " + args[at] + " (lo que le sigue, '" + args[at + 1] + "', es otra opción)";
    return {};
}

// The usage message of an --ids list RecordIdList refuses.
inline std::string IdsUsage(const std::string& given) {
    return "--ids toma ids de documento separados por \",\" (por ejemplo 1,2,3), cada uno un número entero de "
           "1 a 2147483647, no '" + given + "'";
}

// Reads `args` into a copy of `defaults`; nothing when an argument does not
// fit the table, with what did not fit written to `problem` when given (the
// option it could not take, named as it was typed).
template <class Options>
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const OptionTable<Options>& table,
                                    Options defaults = {}, std::string* problem = nullptr) {
    const auto refuse = [&](std::string why) -> std::optional<Options> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };
    Options o = std::move(defaults);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionRow<Options>* row = nullptr;
        for (const auto& r : table)
            if (r.name == args[i]) {
                row = &r;
                break;
            }
        if (!row) return refuse("opción desconocida '" + args[i] + "'");
        if (auto flag = std::get_if<bool Options::*>(&row->field)) {
            o.*(*flag) = true;
            continue;
        }
        if (std::string missing = MissingOptionValue(args, i); !missing.empty()) return refuse(std::move(missing));
        const std::string& value = args[++i];
        if (auto text = std::get_if<std::string Options::*>(&row->field)) {
            o.*(*text) = value;
        } else {
            if (!IsOptionNumber(value))
                return refuse(args[i - 1] + " toma un número entero, no '" + value + "'");
            o.*std::get<int Options::*>(row->field) = std::stoi(value);
        }
    }
    return o;
}

} // namespace fiscora::cli
