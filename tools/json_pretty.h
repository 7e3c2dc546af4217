#pragma once

#include <optional>
#include <string>
#include <string_view>

// Lays out one JSON value with every member and element on a line of its own, indented by two
// spaces per level ("key": value, empty containers as {} and []). Strings and numbers are
// copied byte for byte, escapes and all. None when `text` is not a single JSON value
// (surrounding whitespace aside) or nests deeper than 512 levels.
std::optional<std::string> prettyJson(std::string_view text);
