#pragma once

// What velmor-register doctor reports: one finding a line, each with what to do about it.

#include <string>
#include <string_view>
#include <vector>

enum class Severity { ok, note, problem };

// What to do about a finding: `words`, ending with `command` when a command does it.
struct Advice {
  std::string words;
  // A shell command that, run as the user with the same environment, removes the finding;
  // empty when a person has to decide.
  std::string command = {};
  // False when the command has a placeholder to fill in, or would not act where doctor looked:
  // it is shown, but not to be run as it is.
  bool runnable = true;

  std::string text() const { return words + command; }
};

struct Finding {
  std::string subject;  // a browser's name as given to --browser, "home" or "app"
  Severity severity;
  std::string text;
  // What to do: for a problem, always; for a note, where there is something worth trying.
  std::string advice;
  std::string command;  // as in Advice, when runnable; else empty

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
    all_.push_back({subject_, severity, std::move(text), advice.text(),
                    advice.runnable ? advice.command : std::string()});
  }

 private:
  std::vector<Finding>& all_;
  std::string subject_;
};

// The items of `items` with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// `word` as one word of a shell command: as it is when nothing in it is special to the shell,
// else in single quotes.
std::string shellWord(std::string_view word);

// "a, b, c and 2 more": the first `shown` of `items`, and how many more there are.
std::string shortList(const std::vector<std::string>& items, size_t shown = 3);
