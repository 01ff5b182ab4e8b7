#include "log/key_runs.h"

#include <algorithm>

namespace dnspin {

RunPattern::RunPattern(std::string_view hidden, size_t min_length, bool from_any_byte)
    : folded_(lower_case(hidden)), min_length_(min_length), from_any_byte_(from_any_byte) {
  for (size_t i = 0; i < folded_.size(); ++i) {
    places_[static_cast<unsigned char>(folded_[i])].push_back(static_cast<uint32_t>(i));
  }
}

bool RunPattern::holds_at(size_t at, const char* bytes, size_t count) const {
  if (folded_.size() - at < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (folded_[at + i] != ascii_lower(bytes[i])) return false;
  }
  return true;
}

RunScan::RunScan(const RunPattern& pattern) : pattern_(&pattern) {}

// One chain for each next byte: of two that end at the same place and go on
// alike, the one that spells more goes on (the earlier one when both spell
// as much), since every run the other could grow into it grows too.
void RunScan::add(std::vector<Chain>& ending, Chain chain) {
  for (Chain& held : ending) {
    if (held.next != chain.next) continue;
    if (chain.length > held.length || (chain.length == held.length && chain.start < held.start)) {
      held = chain;
    }
    return;
  }
  ending.push_back(chain);
  ++chains_;
}

// The chain that `spelling`, at `at`, makes of `before` (or begins, at
// `place` in the hidden text, without one).
void RunScan::grow(const Chain* before, uint32_t place, size_t at, const Spelling& spelling,
                   std::vector<Stretch>& found) {
  const Chain chain{place + spelling.count, (before ? before->length : 0) + spelling.count,
                    before ? before->start : at};
  if (chain.length >= pattern_->min_length()) found.push_back({chain.start, at + spelling.length});
  if (chain.next < pattern_->size()) add(ending(at + spelling.length), chain);
}

void RunScan::step(size_t at, const Spelling* spellings, size_t count, size_t reach,
                   std::vector<Stretch>& found) {
  std::vector<Chain>& here = ending(at);
  for (size_t i = 0; i < count; ++i) {
    const Spelling& spelling = spellings[i];
    if (spelling.length > reach) continue;
    // Without a chain to grow, a run of the whole text can only begin.
    if (here.empty() && !pattern_->from_any_byte()) {
      if (pattern_->holds_at(0, spelling.bytes, spelling.count)) {
        grow(nullptr, 0, at, spelling, found);
      }
      continue;
    }
    for (const uint32_t place : pattern_->places_of(spelling.bytes[0])) {
      if (!pattern_->holds_at(place, spelling.bytes, spelling.count)) continue;
      const auto before =
          std::find_if(here.begin(), here.end(), [&](const Chain& c) { return c.next == place; });
      const bool continues = before != here.end();
      if (!continues && place != 0 && !pattern_->from_any_byte()) continue;
      grow(continues ? &*before : nullptr, place, at, spelling, found);
    }
  }
  chains_ -= here.size();
  here.clear();
}

size_t RunScan::earliest_start(size_t none) const {
  size_t earliest = none;
  for (const std::vector<Chain>& ending : ending_) {
    for (const Chain& chain : ending) earliest = std::min(earliest, chain.start);
  }
  return earliest;
}

}  // namespace dnspin
