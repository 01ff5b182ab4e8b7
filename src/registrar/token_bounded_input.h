#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace dnspin {

// A JSON text as the JSON reader takes it in (a pair of input iterators),
// ending early once the reader would hold more than `limit` bytes of it at
// once.
//
// nlohmann's lexer keeps every byte read since the start of the current
// string, number or literal: the text of a string or number, and the same
// bytes again for its error message, which quotes them (a control byte
// written out as "<U+000A>", eight bytes for one) and is copied several times
// before the reader hands it over. A 60 MiB string, or 60 MiB of blanks
// between two values, would so cost some 400 MiB. This input counts the same
// bytes, from the start of each string or of each run of number and literal
// characters outside strings, and once the count passes `limit` it reports
// its end to the reader, which then fails as on a body cut short there;
// exceeded() tells the two apart.
class TokenBoundedInput {
 public:
  TokenBoundedInput(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}
  TokenBoundedInput(const TokenBoundedInput&) = delete;
  TokenBoundedInput& operator=(const TokenBoundedInput&) = delete;

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    const char& operator*() const { return *at_; }
    Iterator& operator++() {
      input_->count(*at_++);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    // Any iterator compares equal to the end once the limit is passed.
    bool operator==(const Iterator& other) const { return at_ == other.at_ || input_->exceeded_; }

   private:
    friend class TokenBoundedInput;
    Iterator(TokenBoundedInput* input, const char* at) : input_(input), at_(at) {}
    TokenBoundedInput* input_ = nullptr;
    const char* at_ = nullptr;
  };

  Iterator begin() { return {this, text_.data()}; }
  Iterator end() { return {this, text_.data() + text_.size()}; }

  // True once the reader was told the text ends because of the limit.
  bool exceeded() const { return exceeded_; }

 private:
  static bool is_word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
  }

  void count(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
      in_word_ = false;
      held_ = 0;
    } else {
      const bool word = is_word_byte(c);
      if (word && !in_word_) held_ = 0;
      in_word_ = word;
    }
    if (++held_ > limit_) exceeded_ = true;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t held_ = 0;  // bytes since the start of the current token
  bool in_string_ = false;
  bool escaped_ = false;
  bool in_word_ = false;
  bool exceeded_ = false;
};

}  // namespace dnspin
