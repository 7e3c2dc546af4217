#include "register/doctor/command_words.h"

namespace velmor::registration {

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 when none starts there.
size_t utf8SequenceLength(std::string_view text) {
  auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
  unsigned char lead = byte(0);
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t index = 1; index < length; ++index) {
    if ((byte(index) & 0xC0) != 0x80) return 0;
  }
  // Neither an overlong form, a surrogate, nor beyond U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) ||
      (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)) {
    return 0;
  }
  return length;
}

// True when the report prints `word` as it is: UTF-8, with no C0 or C1 control character and no
// DEL, which it shows escaped.
bool printsAsItIs(std::string_view word) {
  while (!word.empty()) {
    size_t length = utf8SequenceLength(word);
    if (length == 0) return false;
    unsigned char first = static_cast<unsigned char>(word[0]);
    if (first < 0x20 || first == 0x7F) return false;
    if (first == 0xC2 && static_cast<unsigned char>(word[1]) <= 0x9F) return false;
    word.remove_prefix(length);
  }
  return true;
}

bool isPlainCharacter(char c, std::string_view alsoPlain) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         alsoPlain.find(c) != std::string_view::npos;
}

bool isPlain(std::string_view word, std::string_view alsoPlain) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!isPlainCharacter(c, alsoPlain)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> shellWord(std::string_view word) {
  if (!printsAsItIs(word)) return std::nullopt;
  if (isPlain(word, "/._-+@:,%")) return std::string(word);
  // Between single quotes every character stands for itself; a quote ends them, and '\'' puts
  // one in.
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += '\'';
  return quoted;
}

std::optional<std::string> promptWord(std::string_view word) {
  if (!printsAsItIs(word) || word.find_first_of("\"%!") != std::string_view::npos) {
    return std::nullopt;
  }
  if (isPlain(word, "\\/._-+@:")) return std::string(word);
  // Between double quotes Command Prompt takes & | < > ( ) ^ , ; = and blanks as they are. The
  // program then reads backslashes before a quote as escapes: those before the closing one are
  // doubled so that they stay backslashes.
  std::string quoted = "\"";
  quoted += word;
  size_t trailing = 0;
  while (trailing < word.size() && word[word.size() - 1 - trailing] == '\\') ++trailing;
  quoted.append(trailing, '\\');
  quoted += '"';
  return quoted;
}

std::optional<std::string> commandWord(platform::System os, std::string_view word) {
  return os == platform::System::windows ? promptWord(word) : shellWord(word);
}

}  // namespace velmor::registration
