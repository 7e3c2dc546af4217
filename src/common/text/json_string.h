#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Appends `text` to `out` as a JSON string, quotes included. Quotes, backslashes and control
// characters are escaped; every other byte, UTF-8 included, is kept as it is.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace velmor
