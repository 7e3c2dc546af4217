#pragma once

// Lists kept in one string, such as $PATH or $XDG_DATA_DIRS (':') or a build's list of ids (';').

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// The items of `text` between `separator`s, in order; empty items are left out.
std::vector<std::string> splitList(std::string_view text, char separator = ':');

}  // namespace velmor
