/*
 * Keeps shared owners of replies in one process-wide list, filled and emptied at its back.
 */
#include "log/held_replies.h"

#include <vector>

namespace dnspin {
namespace {

std::vector<std::shared_ptr<const void>>& held() {
  static std::vector<std::shared_ptr<const void>> replies;
  return replies;
}

}  // namespace

void hold_reply(std::shared_ptr<const void> reply) { held().push_back(std::move(reply)); }

void release_replies() {
  // Popped one by one, since clear() promises no order of destruction.
  auto& replies = held();
  while (!replies.empty()) replies.pop_back();
}

}  // namespace dnspin
