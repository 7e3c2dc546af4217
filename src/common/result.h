#pragma once

// One shape for the outcome of anything that can fail, across the project's C++: the value, or
// the problem that kept it from being made. A problem says in words what failed and why, for a
// person or a log line, and carries the system's own code where the system gave one, so that a
// caller decides by the code and never by parsing the words. Conditions of our own that callers
// tell apart (nobody listening, a file of the wrong kind...) are codes of velmor::Condition.
// The caller decides what ends; nothing here throws or logs.

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor {

// Conditions that callers tell apart and that no system code names. Each is an error_code of the
// category velmorCategory(), so that `problem.code == Condition::absent` reads as it means.
enum class Condition {
  ended = 1,    // the other side ended the stream or connection
  absent,       // nothing at the place asked for (no file, nobody listening)
  timedOut,     // nothing came within the time allowed
  otherUser,    // the thing is there but belongs to another user
  wrongKind,    // something is there, but not of the kind wanted (a folder for a file...)
  tooLarge,     // larger than the limit that applies
  refused,      // a rule of ours says no (bad input, unsafe place); the words say which
  unsupported,  // this system cannot do it
  malformed,    // bytes that break their format (a frame length of 0 or above the limit)
  inUse,        // another process of this user holds it already (another copy serves the place)
  hidden,       // the place cannot be looked at (a folder on the way may not be searched)
};

const std::error_category& velmorCategory();

inline std::error_code make_error_code(Condition condition) {
  return {static_cast<int>(condition), velmorCategory()};
}

struct Problem {
  // One line: what failed and why, e.g. "cannot make /home/ann/.config: Permission denied".
  std::string words;
  // The system's code, or a Condition; empty when neither says more than the words.
  std::error_code code = {};

  // `what` failed for the system's reason `code`: "what: <the system's words for it>".
  static Problem because(std::string what, std::error_code code);
  // The same with errno's value (a POSIX call's reason).
  static Problem becauseErrno(std::string what, int errorNumber);
  // `words`, telling callers apart by our own `condition`.
  static Problem of(Condition condition, std::string words) {
    return {std::move(words), make_error_code(condition)};
  }

  bool is(Condition condition) const { return code == make_error_code(condition); }
};

// The value of type T, or the problem. Result<> (T = void) is success or the problem alone.
template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Problem problem) : state_(std::in_place_index<1>, std::move(problem)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Only when !ok().
  const Problem& problem() const& { return std::get<1>(state_); }
  Problem&& problem() && { return std::get<1>(std::move(state_)); }
  // Shorthands for the problem's parts.
  const std::string& words() const { return problem().words; }
  bool is(Condition condition) const { return !ok() && problem().is(condition); }

 private:
  std::variant<T, Problem> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Problem problem) : problem_(std::move(problem)) {}

  bool ok() const { return !problem_; }
  explicit operator bool() const { return ok(); }

  // Only when !ok().
  const Problem& problem() const& { return *problem_; }
  Problem&& problem() && { return std::move(*problem_); }
  const std::string& words() const { return problem_->words; }
  bool is(Condition condition) const { return problem_ && problem_->is(condition); }

 private:
  std::optional<Problem> problem_;
};

}  // namespace velmor

template <>
struct std::is_error_code_enum<velmor::Condition> : std::true_type {};
