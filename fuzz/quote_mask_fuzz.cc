// Quotes the input and masks a key in it. The first byte gives the key's
// length (modulo 32), the key follows, the rest is the text.
//
// Quoting: the result is valid UTF-8 without control characters, every
// escape is the one its character calls for, and undoing the escapes gives
// back the original bytes. Masking: a key that cannot be pieced together
// from the mask and the text around it shows nowhere in the result, in any
// letter case: not as it is, not escaped as quote_inner gives it, not with
// its blanks as %20; in text from a reply no piece of kMinKeyPiece bytes of
// it shows either; the text cut in two parts anywhere is masked the same;
// and masking the result again changes nothing.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/key_mask.h"
#include "quote.h"
#include "text.h"

namespace {

[[noreturn]] void fail(std::string_view input, const std::string& what, std::string_view got) {
  auto dump = [](std::string_view s) {
    for (const unsigned char c : s) {
      std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
  };
  std::fprintf(stderr, "%s\ninput: ", what.c_str());
  dump(input);
  std::fprintf(stderr, "got:   ");
  dump(got);
  __builtin_trap();
}

// The code point of the well-formed UTF-8 sequence at the start of `s`
// (shortest form, no surrogate, at most U+10FFFF) and its length, or length 0.
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};
Decoded utf8_at(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
  if (b(0) < 0x80) return {b(0), 1};
  size_t n;
  char32_t code;
  if ((b(0) & 0xe0) == 0xc0) {
    n = 2, code = b(0) & 0x1f;
  } else if ((b(0) & 0xf0) == 0xe0) {
    n = 3, code = b(0) & 0x0f;
  } else if ((b(0) & 0xf8) == 0xf0) {
    n = 4, code = b(0) & 0x07;
  } else {
    return {};
  }
  for (size_t i = 1; i < n; ++i) {
    if (!cont(i)) return {};
    code = (code << 6) | (b(i) & 0x3f);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {};
  return {code, n};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Lower-case hex digits only, as quote writes them.
std::optional<char32_t> hex(std::string_view s, size_t at, size_t digits) {
  if (at + digits > s.size()) return std::nullopt;
  char32_t v = 0;
  for (size_t i = at; i < at + digits; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      v = v * 16 + static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = v * 16 + static_cast<char32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// Undoes quote_inner's escapes; the text of the first misused escape (or
// bare quote) on failure.
struct Unquoted {
  std::string bytes;
  std::optional<std::string> fault;
};
Unquoted unquote(std::string_view q) {
  Unquoted u;
  auto bad = [&](const std::string& why) {
    u.fault = why;
    return u;
  };
  for (size_t i = 0; i < q.size();) {
    if (q[i] == '"') return bad("a bare double quote");
    if (q[i] != '\\') {
      u.bytes += q[i++];
      continue;
    }
    if (i + 1 == q.size()) return bad("a backslash at the end");
    const char e = q[i + 1];
    i += 2;
    switch (e) {
      case 'a': u.bytes += '\a'; continue;
      case 'b': u.bytes += '\b'; continue;
      case 'f': u.bytes += '\f'; continue;
      case 'n': u.bytes += '\n'; continue;
      case 'r': u.bytes += '\r'; continue;
      case 't': u.bytes += '\t'; continue;
      case 'v': u.bytes += '\v'; continue;
      case '"': u.bytes += '"'; continue;
      case '\\': u.bytes += '\\'; continue;
      default: break;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0) return bad(std::string("unknown escape \\") + e);
    const std::optional<char32_t> v = hex(q, i, digits);
    if (!v) return bad(std::string("\\") + e + " without its lower-case hex digits");
    i += digits;
    const char32_t c = *v;
    if (e == 'x') {
      // A byte: an ASCII control without a letter escape, or a byte outside
      // any valid UTF-8 sequence.
      if (c < 0x80 && !(c < 0x20 || c == 0x7f)) return bad("\\x for a printable ASCII byte");
      if (c == '\a' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v') {
        return bad("\\x where a letter escape belongs");
      }
      u.bytes += static_cast<char>(c);
    } else {
      if (c < 0x80) return bad("\\u or \\U for an ASCII character");
      if (c >= 0xd800 && c <= 0xdfff) return bad("an escaped surrogate");
      if (e == 'u' ? c > 0xffff : (c <= 0xffff || c > 0x10ffff)) {
        return bad("\\u/\\U of the wrong width");
      }
      append_utf8(u.bytes, c);
    }
  }
  return u;
}

void check_quoting(std::string_view input, std::string_view text) {
  const std::string inner = dnspin::quote_inner(text);
  if (dnspin::quote(text) != '"' + inner + '"')
    fail(input, "quote is not quote_inner in quotes", inner);
  for (std::string_view rest = inner; !rest.empty();) {
    const Decoded d = utf8_at(rest);
    if (d.length == 0) fail(input, "quoted text is not valid UTF-8", inner);
    if (d.code < 0x20 || (d.code >= 0x7f && d.code <= 0x9f)) {
      fail(input, "quoted text holds a control character", inner);
    }
    rest.remove_prefix(d.length);
  }
  const Unquoted u = unquote(inner);
  if (u.fault) fail(input, "quoted text has " + *u.fault, inner);
  if (u.bytes != text) fail(input, "undoing the escapes does not give the text back", inner);
}

// True when `form` could show up in a masked text only by taking bytes from
// the mask itself: it lies inside the mask, holds it, or begins with an end
// of the mask or ends with a beginning of it. Masking matches ASCII letters
// in either case, so this looks at both in lower case.
bool touches_mask(std::string_view form_as_given) {
  const std::string lower_form = dnspin::lower_case(form_as_given);
  const std::string lower_mask = dnspin::lower_case(dnspin::kKeyMask);
  const std::string_view form = lower_form;
  const std::string_view mask = lower_mask;
  if (mask.find(form) != std::string_view::npos || form.find(mask) != std::string_view::npos) {
    return true;
  }
  for (size_t n = 1; n < form.size() && n <= mask.size(); ++n) {
    if (form.substr(0, n) == mask.substr(mask.size() - n)) return true;
    if (form.substr(form.size() - n) == mask.substr(0, n)) return true;
  }
  return false;
}

bool shows(const std::string& masked, std::string_view form) {
  return dnspin::lower_case(masked).find(dnspin::lower_case(form)) != std::string::npos;
}

// `text` masked as two parts from `source`, cut at `cut`.
std::string masked_in_parts(const std::string& text, size_t cut, dnspin::Source source) {
  const std::string_view whole = text;
  std::string masked;
  dnspin::mask_hidden_key({{whole.substr(0, cut), source}, {whole.substr(cut), source}},
                          [&](std::string_view piece) { masked += piece; });
  return masked;
}

void check_masking(std::string_view input, const std::string& key, const std::string& text,
                   dnspin::Source source, size_t cut) {
  dnspin::set_hidden_key(key);
  const std::string masked = dnspin::mask_hidden_key(text, source);
  if (key.empty()) {
    if (masked != text) fail(input, "the empty key changes the text", masked);
    return;
  }
  if (masked_in_parts(text, cut, source) != masked) {
    fail(input, "the text cut in two parts is masked otherwise", masked);
  }
  const std::string on_wire = dnspin::url_wire_form(key);
  // Whatever else is masked, these spellings must go. Replacing any
  // spelling joins the text around the mask, so a spelling that cannot be
  // made of mask bytes and text cannot come back once it is gone.
  std::vector<std::string> forms = {key, dnspin::quote_inner(key), on_wire};
  if (source == dnspin::Source::kReply) {
    for (size_t i = 0; i + dnspin::kMinKeyPiece <= key.size(); ++i) {
      forms.push_back(key.substr(i, dnspin::kMinKeyPiece));
    }
  }
  for (const std::string& f : forms) {
    if (touches_mask(f)) return;
  }
  for (const std::string& f : forms) {
    if (shows(masked, f)) fail(input, "the key or a piece shows after masking", masked);
  }
  if (dnspin::mask_hidden_key(masked, source) != masked) {
    fail(input, "masking twice changes more", masked);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_quoting(input, input);
  if (size == 0) return 0;
  const size_t key_length = std::min<size_t>(data[0] % 32, size - 1);
  const std::string key(input.substr(1, key_length));
  const std::string text(input.substr(1 + key_length));
  const size_t cut = data[size - 1] % (text.size() + 1);
  check_masking(input, key, text, dnspin::Source::kOwn, cut);
  check_masking(input, key, text, dnspin::Source::kReply, cut);
  dnspin::set_hidden_key("");
  return 0;
}
