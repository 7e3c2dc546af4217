#pragma once

// The words of a command that a person pastes where the users of a system type commands: a POSIX
// shell (sh, bash, zsh) or Windows' Command Prompt. One quoting function per shell. A word that no
// quoting makes safe there has none: a fix holding it is said in words instead.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velmor::registration {

// `word` for a POSIX shell: as it is when nothing in it is special there, else in single quotes
// (a quote inside written '\''). None when it holds a control character or is not UTF-8: the
// report shows such characters escaped, so no pasted copy could hold them.
std::optional<std::string> shellWord(std::string_view word);

// `word` for Command Prompt: as it is when nothing in it is special there, else in double quotes,
// with the backslashes before the closing quote doubled as programs read their arguments back.
// None when it holds a double quote (nothing in Command Prompt writes one inside a quoted word), a
// percent sign (%NAME% is expanded even between quotes), an exclamation mark (!NAME! too, where
// delayed expansion is on), a control character, or is not UTF-8.
std::optional<std::string> promptWord(std::string_view word);

// `word` for the shell of `os`: promptWord on Windows, shellWord elsewhere.
std::optional<std::string> commandWord(platform::System os, std::string_view word);

}  // namespace velmor::registration
