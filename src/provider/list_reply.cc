#include "provider/list_reply.h"

#include <cmath>
#include <cstdlib>

namespace dnspin {
namespace {

RecordValue text_value(const std::string& text) {
  RecordValue value;
  value.text = text;
  return value;
}

RecordValue record(std::vector<RecordField> fields) {
  RecordValue value;
  value.kind = RecordValue::Kind::kRecord;
  value.fields = std::move(fields);
  return value;
}

}  // namespace

RecordValue to_record_value(const ListReply& reply) {
  RecordValue list;
  list.kind = RecordValue::Kind::kList;
  for (const RecordEntry& entry : reply.Reply.ResourceRecord) {
    list.items.push_back(
        record({{"Host", text_value(entry.Host)}, {"RecordID", text_value(entry.RecordID)}}));
  }
  return record({{"Request", record({{"IP", text_value(reply.Request.IP)}})},
                 {"Reply", record({{"ResourceRecord", std::move(list)}})}});
}

bool is_number(const std::optional<std::string>& text, double expected) {
  if (!text || text->empty()) return false;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end != begin + text->size() || !std::isfinite(value)) return false;
  const char first = (*text)[0];
  if (first != '-' && (first < '0' || first > '9')) return false;
  return value == expected;
}

}  // namespace dnspin
