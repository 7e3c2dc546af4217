#pragma once

// Naming an option of a getopt_long table in a message, since getopt_long tells only its value.

#include <getopt.h>

#include <string>

namespace velmor {

// "--name" of the entry of `options` (ended by an entry whose name is null) whose value is
// `value`; "--" when none has it.
inline std::string optionName(const option* options, int value) {
  for (const option* entry = options; entry->name != nullptr; ++entry) {
    if (entry->val == value) return "--" + std::string(entry->name);
  }
  return "--";
}

}  // namespace velmor
