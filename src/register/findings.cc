/*
 * Builds pieces of message text: words quoted for a POSIX shell, and lists joined or cut short.
 */
#include "register/findings.h"

#include <algorithm>

std::string shellWord(std::string_view word) {
  // An empty word gets quotes too, since a bare one would vanish from the command.
  bool plain = !word.empty();
  for (char c : word) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("/._-+@:=,%").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return std::string(word);
  std::string quoted = "'";
  // Single quotes cannot hold a quote, so it's becomes 'it'\''s': close, escaped quote, reopen.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

std::string shortList(const std::vector<std::string>& items, size_t shown) {
  // The min keeps the end iterator inside a shorter list.
  std::vector<std::string> first(items.begin(), items.begin() + std::min(shown, items.size()));
  std::string text = joined(first, ", ");
  if (items.size() > shown) text += " and " + std::to_string(items.size() - shown) + " more";
  return text;
}
