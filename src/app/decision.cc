#include "app/decision.h"

#include <string>

#include "registrar/registrar.h"
#include "registrar/urls.h"

namespace dnspin {
namespace {

// The first entry that names `target`, skipping entries of another type so
// that an address never overwrites, say, the domain's MX or TXT record.
// Entries without a type match as A records. The registrar lists a host in
// its own spelling (lower case) of the name the add request created, in full
// or relative to the domain: names_record() takes either.
const RecordEntry* find_record(const ListReply& reply, const Settings& settings) {
  for (const RecordEntry& entry : reply.Reply.ResourceRecord) {
    if (entry.Type && *entry.Type != kRecordType) continue;
    if (names_record(entry.Host, settings)) return &entry;
  }
  return nullptr;
}

bool already_current(const RecordEntry& entry, const std::string& ip) {
  return entry.Value && *entry.Value == ip && equals_number(entry.TTL, kRecordTtl);
}

}  // namespace

Decision decide(const ListReply& reply, const Settings& settings) {
  const RecordEntry* record = find_record(reply, settings);
  if (record == nullptr) return {Action::kAdd, nullptr};
  if (already_current(*record, reply.Request.IP)) return {Action::kAlreadyCurrent, record};
  return {Action::kUpdate, record};
}

}  // namespace dnspin
