#include "json_pretty.h"

namespace {

// Beyond this the input is shown as it came rather than risk the stack on a hostile payload.
constexpr int maxDepth = 512;

class PrettyPrinter {
 public:
  explicit PrettyPrinter(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    skipSpace();
    if (!value(0)) return std::nullopt;
    skipSpace();
    if (position_ != text_.size()) return std::nullopt;
    return std::move(out_);
  }

 private:
  char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

  void skipSpace() {
    while (position_ < text_.size()) {
      char c = text_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }

  void newLine(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool value(int depth) {
    switch (peek()) {
      case '{': return container(depth, '}', true);
      case '[': return container(depth, ']', false);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool container(int depth, char close, bool isObject) {
    if (depth >= maxDepth) return false;
    out_.push_back(text_[position_++]);
    skipSpace();
    if (peek() == close) {
      out_.push_back(text_[position_++]);
      return true;
    }
    for (;;) {
      newLine(depth + 1);
      if (isObject) {
        if (peek() != '"' || !string()) return false;
        skipSpace();
        if (peek() != ':') return false;
        ++position_;
        out_ += ": ";
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek() == ',') {
        out_.push_back(text_[position_++]);
        skipSpace();
      } else if (peek() == close) {
        newLine(depth);
        out_.push_back(text_[position_++]);
        return true;
      } else {
        return false;
      }
    }
  }

  static bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool string() {
    size_t start = position_++;
    while (position_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[position_++]);
      if (c == '"') {
        out_.append(text_.substr(start, position_ - start));
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      char escaped = peek();
      ++position_;
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i, ++position_) {
          if (!isHexDigit(peek())) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    out_.append(word);
    position_ += word.size();
    return true;
  }

  bool digits() {
    size_t start = position_;
    while (peek() >= '0' && peek() <= '9') ++position_;
    return position_ > start;
  }

  bool number() {
    size_t start = position_;
    if (peek() == '-') ++position_;
    if (peek() == '0') {
      ++position_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++position_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++position_;
      if (peek() == '+' || peek() == '-') ++position_;
      if (!digits()) return false;
    }
    out_.append(text_.substr(start, position_ - start));
    return true;
  }

  std::string_view text_;
  size_t position_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> prettyJson(std::string_view text) { return PrettyPrinter(text).run(); }
