#pragma once

// velmor-register's command line, read into values: the command and what it is asked, or what
// is wrong with the arguments.

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/platform.h"
#include "register/registrations/request.h"

namespace velmor::registration {

enum class RegisterCommand { write, list, remove, doctor, help, version };

struct RegisterArguments {
  RegisterCommand command = RegisterCommand::list;
  // The browsers, scope, extensions and dry run; its folders are the environment's to fill.
  RegisterRequest request;
  // --bridge; none when write is to use the bridge beside this program.
  std::optional<std::string> bridge;
  std::string root;         // --root, a folder; empty for "/"
  std::string userDataDir;  // --user-data-dir, made absolute; empty when not given
};

// Reads `argv` (the program's name, the command, then its options). Uses getopt_long, so it is
// for a program's main, once. The problem says what is wrong with the arguments.
Result<RegisterArguments> parseRegisterArguments(int argc, char** argv);

// True when `problem`, of parseRegisterArguments, is a misuse of the command line (an unknown
// command or option, a value missing, options that do not go together), which the usage follows;
// a value of the wrong kind is not.
inline bool showsUsage(const Problem& problem) {
  return problem.is(Condition::refused);
}

// What --help prints on `system`: Windows takes no folders.
std::string registerUsage(platform::System system);

}  // namespace velmor::registration
