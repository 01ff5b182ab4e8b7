#include "http/hop_verdict.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

constexpr RequestKind kList = RequestKind::kList;
constexpr RequestKind kChange = RequestKind::kChange;

struct Case {
  const char* what;
  HopFacts facts;
  HopVerdict verdict;
};

HopFacts whole_200(RequestKind kind) {
  return {.kind = kind, .headers_done = true, .status = 200, .whole = true};
}

HopFacts with(HopFacts facts, void (*change)(HopFacts&)) {
  change(facts);
  return facts;
}

TEST(JudgeHop, FailsRedirectsOrRepliesFromTheHopsFacts) {
  // clang-format off
  const Case cases[] = {
      {"a whole list reply", whole_200(kList), HopVerdict::kReply},
      {"a whole change reply", whole_200(kChange), HopVerdict::kReply},
      {"a list reply cut short is the body as far as it came", with(whole_200(kList), [](HopFacts& f) { f.whole = false; }), HopVerdict::kReply},
      {"a change reply cut short", with(whole_200(kChange), [](HopFacts& f) { f.whole = false; }), HopVerdict::kFailed},
      {"a change reply of 500 cut short is judged by its status", with(whole_200(kChange), [](HopFacts& f) { f.status = 500; f.whole = false; }), HopVerdict::kReply},
      {"a list reply of 404", with(whole_200(kList), [](HopFacts& f) { f.status = 404; }), HopVerdict::kReply},
      {"no headers", with(whole_200(kList), [](HopFacts& f) { f.headers_done = false; }), HopVerdict::kFailed},
      {"the client's own bound", with(whole_200(kList), [](HopFacts& f) { f.own_failure = true; }), HopVerdict::kFailed},
      {"out of time after the headers", with(whole_200(kList), [](HopFacts& f) { f.timed_out = true; }), HopVerdict::kFailed},
      {"a redirect of the list", with(whole_200(kList), [](HopFacts& f) { f.status = 302; f.redirect = true; }), HopVerdict::kFollow},
      {"a redirect of the change", with(whole_200(kChange), [](HopFacts& f) { f.status = 307; f.redirect = true; }), HopVerdict::kChangeRedirected},
      {"a redirect of the change, cut", with(whole_200(kChange), [](HopFacts& f) { f.status = 301; f.redirect = true; f.whole = false; }), HopVerdict::kChangeRedirected},
      {"a redirect that timed out", with(whole_200(kChange), [](HopFacts& f) { f.redirect = true; f.timed_out = true; }), HopVerdict::kFailed},
      {"a 3xx without a Location is the reply", with(whole_200(kChange), [](HopFacts& f) { f.status = 302; }), HopVerdict::kReply},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(judge_hop(c.facts), c.verdict) << c.what;
}

}  // namespace
}  // namespace dnspin
