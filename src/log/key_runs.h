#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/spelled_bytes.h"
#include "text.h"

namespace dnspin {

// The bytes [start, end) of a text.
struct Stretch {
  size_t start;
  size_t end;
};

// What a scan looks for: runs of at least `min_length` consecutive bytes of
// a hidden text, from its first byte only (with `min_length` its length: the
// whole text) or, `from_any_byte`, from any of them. ASCII letters match in
// either case.
class RunPattern {
 public:
  RunPattern(std::string_view hidden, size_t min_length, bool from_any_byte);

  size_t size() const { return folded_.size(); }
  size_t min_length() const { return min_length_; }
  bool from_any_byte() const { return from_any_byte_; }
  // Where `c` stands in the hidden text, in either case, in order.
  const std::vector<uint32_t>& places_of(char c) const {
    return places_[static_cast<unsigned char>(ascii_lower(c))];
  }
  // True when the hidden text holds the `count` bytes of `bytes` at `at`.
  bool holds_at(size_t at, const char* bytes, size_t count) const;

 private:
  std::string folded_;  // the hidden text, ASCII letters in lower case
  std::array<std::vector<uint32_t>, 256> places_;
  size_t min_length_;
  bool from_any_byte_;
};

// A scan of one text for the runs of a pattern, place by place. A run is a
// chain of spellings (spelled_bytes.h), each beginning where the one before
// it ends, that stand for consecutive bytes of the hidden text; each link
// may be spelled its own way. The scan holds only the chains that end in
// the next kMaxSpellingLength places, so its memory does not grow with the
// text.
class RunScan {
 public:
  explicit RunScan(const RunPattern& pattern);

  // Takes the `count` spellings that begin at place `at`, after those of
  // every place before it; only those of at most `reach` bytes may join a
  // chain. Appends to `found` the stretch of each run that a spelling
  // completes or makes longer (stretches of one run overlap).
  void step(size_t at, const Spelling* spellings, size_t count, size_t reach,
            std::vector<Stretch>& found);

  // The earliest start of a chain that may still grow, or `none`: no
  // stretch found later begins before it, nor before the next place.
  size_t earliest_start(size_t none) const;

  // True when no chain may grow: a place where no spelling begins can then
  // be left out.
  bool idle() const { return chains_ == 0; }

 private:
  struct Chain {
    uint32_t next;    // the place in the hidden text of its next byte
    uint32_t length;  // how many bytes of it the chain spells
    size_t start;     // where in the text it begins
  };
  void add(std::vector<Chain>& ending, Chain chain);
  void grow(const Chain* before, uint32_t place, size_t at, const Spelling& spelling,
            std::vector<Stretch>& found);

  // The chains by where they end, that place modulo the ring's size (a
  // power of two past the longest spelling).
  static constexpr size_t kRing = 16;
  static_assert(kRing > kMaxSpellingLength);
  std::vector<Chain>& ending(size_t at) { return ending_[at & (kRing - 1)]; }

  const RunPattern* pattern_;
  std::array<std::vector<Chain>, kRing> ending_;
  size_t chains_ = 0;  // how many chains ending_ holds
};

}  // namespace dnspin
