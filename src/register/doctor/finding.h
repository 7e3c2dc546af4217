#pragma once

// What velmor-register doctor reports: one finding a line, each with what to do about it.

#include <string>
#include <vector>

namespace velmor::registration {

enum class Severity { ok, note, problem };

// What to do about a finding: `words`, and the command that does it when there is one, which the
// report prints on a line of its own under them.
struct Advice {
  std::string words;
  // One command line for the user's shell, every word of it known and quoted for that shell;
  // empty when a person has to decide, or when a word could not be made safe.
  std::string command = {};
  // True when the command, run now as the user with the same environment, removes the finding;
  // false when the words say what must come first, or where else it is to be run.
  bool runnable = true;
};

struct Finding {
  std::string subject;  // a browser's name as given to --browser, "home" or "app"
  Severity severity;
  std::string text;
  // What to do: for a problem, always; for a note, where there is something worth trying.
  std::string advice;
  std::string command = {};  // as in Advice
  bool runnable = false;     // as in Advice, for a command

  bool operator==(const Finding&) const = default;
};

// Adds the findings of one subject to a report's list.
class Findings {
 public:
  Findings(std::vector<Finding>& all, std::string subject)
      : all_(all), subject_(std::move(subject)) {}

  void ok(std::string text) { add(Severity::ok, std::move(text), {}); }
  void note(std::string text, const Advice& hint = {}) {
    add(Severity::note, std::move(text), hint);
  }
  void problem(std::string text, const Advice& fix) {
    add(Severity::problem, std::move(text), fix);
  }
  void add(Severity severity, std::string text, const Advice& advice) {
    all_.push_back({subject_, severity, std::move(text), advice.words, advice.command,
                    !advice.command.empty() && advice.runnable});
  }

 private:
  std::vector<Finding>& all_;
  std::string subject_;
};

}  // namespace velmor::registration
