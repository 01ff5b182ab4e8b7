#include "log/render.h"

namespace dnspin {

void render_record(std::string& out, const RecordValue& record, bool with_names) {
  switch (record.kind) {
    case RecordValue::Kind::kText:
      out += record.text;
      return;
    case RecordValue::Kind::kRecord: {
      out += '{';
      bool first = true;
      for (const RecordField& field : record.fields) {
        if (!first) out += ' ';
        first = false;
        if (with_names) {
          out += field.name;
          out += ':';
        }
        render_record(out, field.value, with_names);
      }
      out += '}';
      return;
    }
    case RecordValue::Kind::kList: {
      out += '[';
      bool first = true;
      for (const RecordValue& item : record.items) {
        if (!first) out += ' ';
        first = false;
        render_record(out, item, with_names);
      }
      out += ']';
      return;
    }
  }
}

void LogValue::render(std::string& out, char /*verb*/, bool plus) const {
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    out += *text;
  } else if (const auto* number = std::get_if<long long>(&value_)) {
    out += std::to_string(*number);
  } else if (const auto* error = std::get_if<const ErrorValue*>(&value_)) {
    out += (*error)->message ? *(*error)->message : std::string("<nil>");
  } else {
    render_record(out, *std::get<const RecordValue*>(value_), plus);
  }
}

std::string render_message(std::string_view format, std::initializer_list<LogValue> values) {
  std::string out;
  const LogValue* next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    bool plus = false;
    if (format[j] == '+') {
      plus = true;
      ++j;
    }
    if (j == format.size()) {
      out += format.substr(i);
      break;
    }
    const char verb = format[j];
    if (verb == '%' && !plus) {
      out += '%';
    } else if (verb == 's' || verb == 'd' || verb == 'v') {
      if (next == values.end()) {
        out += "%!";
        out += verb;
        out += "(MISSING)";
      } else {
        (next++)->render(out, verb, plus);
      }
    } else {
      out += format.substr(i, j - i + 1);
    }
    i = j;
  }
  return out;
}

}  // namespace dnspin
