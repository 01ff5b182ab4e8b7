#pragma once

#include "http/request_kind.h"

namespace dnspin {

// What one hop of a request (the first, or a redirect's) has shown, as the
// client reads it once the transfer has ended.
struct HopFacts {
  RequestKind kind = RequestKind::kList;
  bool headers_done = false;  // a final status line and its headers arrived
  bool own_failure = false;   // one of the client's bounds or checks failed
  bool timed_out = false;     // libcurl ran out of the request's time
  bool redirect = false;      // 301, 302, 303, 307 or 308 with a Location
  long status = 0;
  bool whole = false;  // the body was read to its end, and nothing shows it cut
};

// What the request does after the hop.
enum class HopVerdict {
  kFailed,            // a transport failure: no reply
  kChangeRedirected,  // a transport failure: the change request is not redirected
  kFollow,            // a redirect of the list request, to be followed
  kReply,             // the reply, with its status and body
};

// The verdict on a hop's facts. A hop without its headers, with a failure of
// the client's own or out of time has no reply. A redirect of the change
// request is never followed; a list request's is. A change reply of status
// 200 must be whole, since only then is its outcome known; any other reply
// is the reply as far as it came. Pure.
HopVerdict judge_hop(const HopFacts& facts);

}  // namespace dnspin
