#pragma once
// The JSON reader: turns the JSON answers of the maker's services into a tree
// of objects. JSON objects become Dictionaries (case-sensitive keys, entries in
// the order read), arrays become one-based Collections; strings are Strings,
// numbers Doubles, true/false Booleans and null the Null Variant.
//
// The reader is tolerant: both quote kinds, bare keys, "//" and "/* */"
// comments and parentheses as white space are accepted. It never raises:
// problems are collected, one line each ending in CR LF, into a per-thread
// text that GetParserErrors returns (up to about 1 MiB: later problems of a
// long garbled text are not described); the tree is returned as far as it
// was read.
#include "platform/runtime/Variant.h"

#include <string>

namespace fiscora {

// The Dictionary or Collection of the top-level value, or Nothing (a null
// reference) when the text does not start, after white space, with "{" or "[";
// the error text is then exactly "Invalid JSON".
ObjectRef ParseJson(const std::string& text);

// The problems found by the last ParseJson on this thread ("" when none).
std::string GetParserErrors();

// How deep objects and arrays may nest before a value is refused with the
// platform's "Out of stack space" error (reported like any other bad value).
constexpr int kJsonMaxDepth = 512;

} // namespace fiscora
