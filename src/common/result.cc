#include "common/result.h"

#include <cstring>

namespace velmor {

namespace {

class VelmorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmor"; }

  std::string message(int value) const override {
    switch (static_cast<Condition>(value)) {
      case Condition::ended:
        return "the other side ended";
      case Condition::absent:
        return "not there";
      case Condition::timedOut:
        return "timed out";
      case Condition::otherUser:
        return "belongs to another user";
      case Condition::wrongKind:
        return "not of the kind wanted";
      case Condition::tooLarge:
        return "too large";
      case Condition::refused:
        return "refused";
      case Condition::unsupported:
        return "not supported here";
      case Condition::malformed:
        return "not in its format";
      case Condition::inUse:
        return "in use by another process";
      case Condition::hidden:
        return "cannot be looked at";
    }
    return "unknown condition " + std::to_string(value);
  }
};

}  // namespace

const std::error_category& velmorCategory() {
  static const VelmorCategory category;
  return category;
}

Problem Problem::because(std::string what, std::error_code code) {
  std::string words = std::move(what);
  words += ": ";
  words += code.message();
  return {std::move(words), code};
}

Problem Problem::becauseErrno(std::string what, int errorNumber) {
  return because(std::move(what), std::error_code(errorNumber, std::generic_category()));
}

}  // namespace velmor
