#pragma once

#include "registrar/list_reply.h"
#include "settings.h"

namespace dnspin {

// What a pass does after the list reply.
enum class Action {
  kUpdate,          // set the found record to the reported address
  kAdd,             // add a record, since the list has none for the host
  kAlreadyCurrent,  // nothing: the found record holds the address already
};

struct Decision {
  Action action;
  // The host's record: an entry of the reply decided on, which it points
  // into. Null for kAdd only.
  const RecordEntry* record;
};

// Decides the pass for the decoded list reply `reply` (a verdict already
// accepted) and `settings`. The host's record is the first entry whose host
// names the record, in full or relative to the domain (names_record()), and whose
// type is kRecordType or absent: the domain's MX or TXT record under that
// name is never the one. It is current when its value is reply.Request.IP
// and its TTL kRecordTtl (in any JSON number form). Pure: nothing is sent or
// logged.
Decision decide(const ListReply& reply, const Settings& settings);

}  // namespace dnspin
