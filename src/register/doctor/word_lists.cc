#include "register/doctor/word_lists.h"

#include <algorithm>

namespace velmor::registration {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

std::string shortList(const std::vector<std::string>& items, size_t shown) {
  std::vector<std::string> first(items.begin(), items.begin() + std::min(shown, items.size()));
  std::string text = joined(first, ", ");
  if (items.size() > shown) text += " and " + std::to_string(items.size() - shown) + " more";
  return text;
}

}  // namespace velmor::registration
