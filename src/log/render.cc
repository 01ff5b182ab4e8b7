#include "log/render.h"

namespace dnspin {

void LogValue::render(std::string& out, bool plus) const {
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    out += *text;
  } else if (const auto* number = std::get_if<long long>(&value_)) {
    out += std::to_string(*number);
  } else if (const auto* error = std::get_if<const ErrorValue*>(&value_)) {
    out += (*error)->message ? *(*error)->message : std::string("<nil>");
  } else {
    const RecordRef& ref = std::get<RecordRef>(value_);
    ref.append(out, ref.object, plus);
  }
}

std::string MessageParts::joined() const {
  size_t size = 0;
  for (const MessagePart& part : parts) size += part.text.size();
  std::string out;
  out.reserve(size);
  for (const MessagePart& part : parts) out += part.text;
  return out;
}

MessageParts render_message_parts(std::string_view format, std::initializer_list<LogValue> values) {
  MessageParts m;
  const LogValue* next = values.begin();
  size_t literal = 0;  // where the literal run not yet taken begins
  const auto take_literal = [&](size_t end) {
    if (end > literal) m.parts.push_back({format.substr(literal, end - literal), Source::kOwn});
  };
  const auto take_made = [&](std::string text, Source source) {
    m.made.push_back(std::move(text));
    m.parts.push_back({m.made.back(), source});
  };
  for (size_t i = 0; i < format.size(); ++i) {
    // A '%' that ends the format is an ordinary byte, as is a "%+" there.
    if (format[i] != '%' || i + 1 == format.size()) continue;
    size_t j = i + 1;
    bool plus = false;
    if (format[j] == '+') {
      plus = true;
      ++j;
    }
    if (j == format.size()) break;
    const char verb = format[j];
    if (verb == '%' && !plus) {
      take_literal(i + 1);  // through the first '%'; the second is dropped
      literal = j + 1;
    } else if (verb == 's' || verb == 'd' || verb == 'v') {
      take_literal(i);
      literal = j + 1;
      if (next == values.end()) {
        take_made(std::string("%!") + verb + "(MISSING)", Source::kOwn);
      } else if (const std::string_view* text = next->text()) {
        m.parts.push_back({*text, next->source()});
        ++next;
      } else {
        std::string out;
        next->render(out, plus);
        take_made(std::move(out), (next++)->source());
      }
    }
    // Any other verb stays in the literal run as it is.
    i = j;
  }
  take_literal(format.size());
  return m;
}

}  // namespace dnspin
