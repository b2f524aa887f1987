#pragma once
// The options of a `fiscora` command, read against the command's own table:
// each row names an option and the field of the command's options record it
// fills. A flag sets a bool; a text option takes the next argument as it
// stands; a number option takes the next argument when it is a whole number
// of digits only (up to nine). An option the table does not name, a missing
// value or a number that is not one makes the whole reading fail.
//
//     struct Options { std::string db; bool help = false; int type = 0; };
//     const OptionTable<Options> table = {{"--db", &Options::db}, {"--help", &Options::help},
//                                         {"--type", &Options::type}};
//     std::optional<Options> o = ParseOptions(args, table);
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

// Reads `args` into a copy of `defaults`; nothing when an argument does not fit the table.
template <class Options>
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const OptionTable<Options>& table,
                                    Options defaults = {}) {
    Options o = std::move(defaults);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionRow<Options>* row = nullptr;
        for (const auto& r : table)
            if (r.name == args[i]) {
                row = &r;
                break;
            }
        if (!row) return std::nullopt;
        if (auto flag = std::get_if<bool Options::*>(&row->field)) {
            o.*(*flag) = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& value = args[++i];
        if (auto text = std::get_if<std::string Options::*>(&row->field)) {
            o.*(*text) = value;
        } else {
            if (!IsOptionNumber(value)) return std::nullopt;
            o.*std::get<int Options::*>(row->field) = std::stoi(value);
        }
    }
    return o;
}

} // namespace fiscora::cli
