#pragma once

// Lists said in words, as doctor's findings and verdict say them.

#include <string>
#include <string_view>
#include <vector>

namespace velmor::registration {

// The items of `items` with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// "a, b, c and 2 more": the first `shown` of `items`, and how many more there are.
std::string shortList(const std::vector<std::string>& items, size_t shown = 3);

}  // namespace velmor::registration
