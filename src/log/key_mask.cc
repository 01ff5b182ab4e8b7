#include "log/key_mask.h"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>

#include "log/key_runs.h"
#include "log/spelled_bytes.h"
#include "quote.h"
#include "text.h"

namespace dnspin {
namespace {

// One search of every text: a pattern, and whether it looks only in text
// taken from a reply.
struct Search {
  RunPattern pattern;
  bool reply_only;
};

struct Hidden {
  std::string key;
  std::string credential;
  std::vector<Search> searches;
  // The bytes at which a spelling of a hidden byte can begin.
  std::array<bool, 256> wanted{};
};

Hidden& hidden() {
  static Hidden texts;
  return texts;
}

void want_bytes_of(std::string_view text) {
  for (const char c : text) {
    const char lower = ascii_lower(c);
    hidden().wanted[static_cast<unsigned char>(lower)] = true;
    if (lower >= 'a' && lower <= 'z') {
      hidden().wanted[static_cast<unsigned char>(lower - 32)] = true;
    }
  }
}

// The searches for the whole key and the whole credential, and for the
// pieces of a key longer than one piece (a shorter one is its own piece).
void plan_searches() {
  Hidden& h = hidden();
  h.searches.clear();
  h.wanted.fill(false);
  for (const std::string* text : {&h.key, &h.credential}) {
    if (text->empty()) continue;
    h.searches.push_back({RunPattern(*text, text->size(), /*from_any_byte=*/false), false});
    want_bytes_of(*text);
  }
  if (h.key.size() > kMinKeyPiece) {
    h.searches.push_back({RunPattern(h.key, kMinKeyPiece, /*from_any_byte=*/true), true});
  }
  if (!h.searches.empty()) {
    for (const char c : {'%', '\\', '+'}) h.wanted[static_cast<unsigned char>(c)] = true;
  }
}

// Up to kMaxSpellingLength bytes of the text from one place on, across the
// ends of parts, and how many of them in a row, from the first, are text
// taken from a reply.
struct Window {
  char bytes[kMaxSpellingLength];
  size_t size = 0;
  size_t from_reply = 0;
};

// Masks one text as mask_hidden_key() describes: scans it place by place
// with every search, holds the stretches found until no later one can
// overlap them, and then writes them and the text before them.
class Masker {
 public:
  Masker(const std::vector<MessagePart>& parts, const MaskedText& out)
      : hidden_(hidden()), parts_(parts), out_(out) {
    for (const Search& search : hidden_.searches) scans_.emplace_back(search.pattern);
  }

  void run() {
    if (scans_.empty()) {
      for (const MessagePart& part : parts_) out_(part.text);
      return;
    }
    size_t at = 0;
    for (size_t i = 0; i < parts_.size(); ++i) {
      const std::string_view text = parts_[i].text;
      for (size_t j = 0; j < text.size(); ++j, ++at) {
        if (!hidden_.wanted[static_cast<unsigned char>(text[j])] && idle()) continue;
        scan(at, i, j);
        if (at >= next_write_ || masked_.size() >= held_limit_) write_until(safe_point(at + 1), at);
      }
    }
    write_until(at, at);
  }

 private:
  // Between two writes at most this much text is scanned, and this many
  // more stretches are held.
  static constexpr size_t kWriteEvery = 1 << 20;
  static constexpr size_t kMaxHeld = 1024;

  void scan(size_t at, size_t part, size_t offset) {
    const std::string_view text = parts_[part].text;
    const auto c = static_cast<unsigned char>(text[offset]);
    Spelling spellings[kMaxSpellings];
    size_t count = 0;
    size_t from_reply = parts_[part].source == Source::kReply ? 1 : 0;
    if (!hidden_.wanted[c]) {
      // No spelling of a hidden byte begins here.
    } else if (c == '%' || c == '\\') {
      const Window w = window(part, offset);
      count = spellings_at(std::string_view(w.bytes, w.size), spellings);
      from_reply = w.from_reply;
    } else if (c == '+') {
      count = spellings_at(text.substr(offset, 1), spellings);
    } else {
      spellings[count++] = {1, 1, {static_cast<char>(c)}};
    }
    for (size_t k = 0; k < scans_.size(); ++k) {
      const size_t reach = hidden_.searches[k].reply_only ? from_reply : kMaxSpellingLength;
      scans_[k].step(at, spellings, count, reach, found_);
    }
    for (const Stretch s : found_) hold(s);
    found_.clear();
  }

  Window window(size_t part, size_t offset) const {
    Window w;
    bool reply_so_far = true;
    for (; part < parts_.size() && w.size < kMaxSpellingLength; ++part, offset = 0) {
      const bool reply = parts_[part].source == Source::kReply;
      const std::string_view piece = parts_[part].text.substr(offset);
      // The bound stands in the loop itself, where the compiler sees it.
      for (size_t i = 0; i < piece.size() && w.size < kMaxSpellingLength; ++i) {
        const char c = piece[i];
        w.bytes[w.size++] = c;
        reply_so_far = reply_so_far && reply;
        if (reply_so_far) ++w.from_reply;
      }
    }
    return w;
  }

  // Adds `s` to the held stretches, which stay in order and apart: those
  // it overlaps become one with it. A stretch found later ends near the
  // place scanned, so the search goes from the back.
  void hold(Stretch s) {
    auto after = masked_.end();  // the first held that begins where `s` ends or later
    while (after != masked_.begin() && std::prev(after)->start >= s.end) --after;
    auto first = after;  // the first held that overlaps `s`
    while (first != masked_.begin() && std::prev(first)->end > s.start) --first;
    if (first == after) {
      masked_.insert(after, s);
      return;
    }
    first->start = std::min(first->start, s.start);
    first->end = std::max(std::prev(after)->end, s.end);
    masked_.erase(std::next(first), after);
  }

  bool idle() const {
    return std::all_of(scans_.begin(), scans_.end(), [](const RunScan& s) { return s.idle(); });
  }

  // No stretch found from `next` on begins before this.
  size_t safe_point(size_t next) const {
    size_t safe = next;
    for (const RunScan& scan : scans_) safe = scan.earliest_start(safe);
    return safe;
  }

  // Writes the text before `safe` and the held stretches that end there or
  // before, each as a mask; `at` is the place last scanned.
  void write_until(size_t safe, size_t at) {
    while (!masked_.empty() && masked_.front().end <= safe) {
      write_text(masked_.front().start);
      out_(kKeyMask);
      written_ = masked_.front().end;
      masked_.pop_front();
    }
    write_text(masked_.empty() ? safe : std::min(safe, masked_.front().start));
    next_write_ = at + kWriteEvery;
    held_limit_ = masked_.size() + kMaxHeld;
  }

  // Writes the text from written_ to `to`, part by part.
  void write_text(size_t to) {
    while (written_ < to) {
      while (part_start_ + parts_[part_].text.size() <= written_) {
        part_start_ += parts_[part_++].text.size();
      }
      const std::string_view text = parts_[part_].text.substr(written_ - part_start_);
      const std::string_view piece = text.substr(0, to - written_);
      out_(piece);
      written_ += piece.size();
    }
  }

  const Hidden& hidden_;
  const std::vector<MessagePart>& parts_;
  const MaskedText& out_;
  std::vector<RunScan> scans_;
  std::vector<Stretch> found_;
  std::deque<Stretch> masked_;  // found, not yet written; in order, none overlapping
  size_t written_ = 0;          // the text before this place is written
  size_t part_ = 0;             // the part that holds written_ ...
  size_t part_start_ = 0;       // ... and where it begins
  size_t next_write_ = kWriteEvery;
  size_t held_limit_ = kMaxHeld;
};

}  // namespace

void set_hidden_key(std::string key) {
  hidden().key = std::move(key);
  plan_searches();
}

void set_hidden_credential(std::string credential) {
  if (hidden().credential == credential) return;
  hidden().credential = std::move(credential);
  plan_searches();
}

void mask_hidden_key(const std::vector<MessagePart>& parts, const MaskedText& out) {
  Masker(parts, out).run();
}

std::string mask_hidden_key(std::string_view text, Source source) {
  std::string masked;
  mask_hidden_key({{text, source}}, [&](std::string_view piece) { masked += piece; });
  return masked;
}

}  // namespace dnspin
