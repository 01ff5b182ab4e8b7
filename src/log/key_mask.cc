#include "log/key_mask.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "quote.h"
#include "text.h"

namespace dnspin {
namespace {

struct FoldedHash {
  size_t operator()(char c) const { return std::hash<char>{}(ascii_lower(c)); }
};
struct FoldedEqual {
  bool operator()(char a, char b) const { return ascii_lower(a) == ascii_lower(b); }
};

// The first occurrence of `needle` in `text` at or after `from`, ASCII
// letters matching in either case: a server may echo the key in upper case.
size_t find_folded(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.empty() || from > text.size() || text.size() - from < needle.size()) {
    return std::string_view::npos;
  }
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end(), FoldedHash{},
                                                    FoldedEqual{});
  const auto found = searcher(text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
  if (found.first == text.end()) return std::string_view::npos;
  return static_cast<size_t>(found.first - text.begin());
}

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  std::string out;
  size_t from = 0;
  for (size_t at = find_folded(text, needle); at != std::string::npos;
       at = find_folded(text, needle, from)) {
    out.append(text, from, at - from);
    out += kKeyMask;
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// `key` percent-encoded: every byte but the unreserved ones (or, `all`,
// every byte) as %HH; a blank as `blank` instead.
std::string percent_encoded(std::string_view key, std::string_view blank, bool all = false) {
  std::string out;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(c) && !all) {
      out += c;
    } else if (c == ' ') {
      out += blank;
    } else {
      out += '%';
      out += kHexDigitsUpper[b >> 4];
      out += kHexDigitsUpper[b & 0xf];
    }
  }
  return out;
}

// The spellings of `key` a message can hold: as it is; with its blanks as
// %20, as the request line carries it and as a redirect's Location or the
// URL of a later hop shows it; percent-encoded where needed, or every byte
// of it, or form-encoded, as a server may write it back into a Location.
// Each also in the escaped form quote() gives it, as the URL of a transport
// failure shows it. They are matched with ASCII letters in either case, which
// covers the key in upper case and hex digits in lower case.
std::vector<std::string> key_spellings(const std::string& key) {
  std::vector<std::string> spellings = {
      key,
      url_wire_form(key),
      percent_encoded(key, "%20"),
      percent_encoded(key, "%20", /*all=*/true),
      percent_encoded(key, "+"),
  };
  for (size_t i = 0, n = spellings.size(); i < n; ++i) {
    spellings.push_back(quote_inner(spellings[i]));
  }
  return spellings;
}

std::vector<std::string>& hidden_spellings() {
  static std::vector<std::string> spellings;
  return spellings;
}

struct HiddenTexts {
  std::string key;
  std::string credential;
};

HiddenTexts& hidden_texts() {
  static HiddenTexts texts;
  return texts;
}

// hidden_spellings() from both hidden texts. Longest first, so that no
// longer spelling is left half masked by a shorter one inside it.
void spell_hidden_texts() {
  std::vector<std::string> spellings;
  for (const std::string* text : {&hidden_texts().key, &hidden_texts().credential}) {
    if (text->empty()) continue;
    for (std::string& spelling : key_spellings(*text)) spellings.push_back(std::move(spelling));
  }
  std::sort(spellings.begin(), spellings.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
  hidden_spellings() = std::move(spellings);
}

// Up to `n` bytes of the concatenation of parts[from], parts[from + 1], ...
std::string head_of(const std::vector<std::string_view>& parts, size_t from, size_t n) {
  std::string head;
  for (size_t i = from; i < parts.size() && head.size() < n; ++i) {
    head += parts[i].substr(0, n - head.size());
  }
  return head;
}

// True when some hidden spelling begins in parts[k - 1] and ends after it.
bool spelling_crosses(const std::vector<std::string_view>& parts, size_t k) {
  for (const std::string& spelling : hidden_spellings()) {
    const size_t reach = spelling.size() - 1;
    if (reach == 0) continue;
    const std::string_view before = parts[k - 1];
    const size_t tail = std::min(reach, before.size());
    std::string window(before.substr(before.size() - tail));
    window += head_of(parts, k, reach);
    for (size_t at = find_folded(window, spelling); at != std::string::npos;
         at = find_folded(window, spelling, at + 1)) {
      if (at < tail && at + spelling.size() > tail) return true;
    }
  }
  return false;
}

}  // namespace

void set_hidden_key(std::string key) {
  hidden_texts().key = std::move(key);
  spell_hidden_texts();
}

void set_hidden_credential(std::string credential) {
  if (hidden_texts().credential == credential) return;
  hidden_texts().credential = std::move(credential);
  spell_hidden_texts();
}

std::string mask_hidden_key(std::string text) {
  for (const std::string& spelling : hidden_spellings()) replace_all(text, spelling);
  return text;
}

void mask_hidden_key(MessageParts& message) {
  if (hidden_spellings().empty()) return;
  std::vector<std::string_view>& parts = message.parts;
  // First every spelling within one part: neighbours that one runs across
  // become one part (the rest stay where they are, a reply body among them).
  for (size_t k = 1; k < parts.size();) {
    if (!spelling_crosses(parts, k)) {
      ++k;
      continue;
    }
    message.made.push_back(std::string(parts[k - 1]) + std::string(parts[k]));
    parts[k - 1] = message.made.back();
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k));
  }
  for (std::string_view& part : parts) {
    const auto shown = [&](const std::string& spelling) {
      return find_folded(part, spelling) != std::string_view::npos;
    };
    if (std::none_of(hidden_spellings().begin(), hidden_spellings().end(), shown)) continue;
    message.made.push_back(mask_hidden_key(std::string(part)));
    part = message.made.back();
  }
}

}  // namespace dnspin
