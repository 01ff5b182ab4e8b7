/*
 * Weighs a hop's facts in order: a failure outranks a redirect, and a cut body fails only a change
 * reply of status 200.
 */
#include "http/hop_verdict.h"

namespace dnspin {

HopVerdict judge_hop(const HopFacts& facts) {
  if (!facts.headers_done || facts.own_failure || facts.timed_out) return HopVerdict::kFailed;
  const bool change = facts.kind == RequestKind::kChange;
  if (facts.redirect) return change ? HopVerdict::kChangeRedirected : HopVerdict::kFollow;
  if (change && facts.status == 200 && !facts.whole) return HopVerdict::kFailed;
  return HopVerdict::kReply;
}

}  // namespace dnspin
