#pragma once

// Words that a path, a registry value or an environment variable may hold, and that each shell
// would take as something else if they reached a command unquoted: the quoting functions'
// tables (command_words_test.cc through sh, tests/windows through Wine's cmd). A word that
// tried to run something writes "hidden" to standard output, or makes a file named injected.txt
// in the folder the command runs in.

#include <string>
#include <vector>

struct HostileWord {
  const char* name;
  std::string word;
  bool safeInShell;   // a POSIX shell can be given it as one word
  bool safeInPrompt;  // Command Prompt can
};

inline const std::vector<HostileWord>& hostileWords() {
  static const std::vector<HostileWord> words = {
      {"a space", "C:\\Program Files\\Velmor", true, true},
      {"a single quote", "it's", true, true},
      {"a double quote", "x\" & echo hidden & \"y", true, false},
      {"a dollar sign", "$HOME$(echo hidden)", true, true},
      {"a backquote", "`echo hidden`", true, true},
      {"a backslash", "back\\slash", true, true},
      {"backslashes at the end", "C:\\Velmor\\\\", true, true},
      {"a percent sign", "100%PATH%", true, false},
      {"an exclamation mark", "!PATH!", true, false},
      {"a caret", "up^x", true, true},
      {"an ampersand", "a & echo hidden", true, true},
      {"a pipe", "a | echo hidden", true, true},
      {"a less-than sign", "a<b", true, true},
      {"a greater-than sign", "a>injected.txt", true, true},
      {"a comma", "a,b", true, true},
      {"a semicolon", "a;echo hidden", true, true},
      {"an equals sign", "=a=b", true, true},
      {"an asterisk", "*", true, true},
      {"a question mark", "?", true, true},
      {"parentheses", "(echo hidden)", true, true},
      {"a tilde first", "~root", true, true},
      {"a newline", "a\necho hidden", false, false},
      {"an escape", "\x1b[31mred", false, false},
      {"a C1 control",
       "a\xc2\x9b"
       "b",
       false, false},
      {"non-ASCII", "caf\xc3\xa9 \xc3\xbc", true, true},
      {"bytes that are not UTF-8", "a\xff", false, false},
      {"nothing", "", true, true},
  };
  return words;
}
