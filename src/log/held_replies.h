#pragma once

#include <memory>

namespace dnspin {

// Keeps `reply` open until release_replies(): whatever the provider client
// made of a reply, which is released (its body closed) when the last owner
// lets go of it. Called the moment a reply has arrived. The held replies
// know no more of a reply than that, so this layer needs none of the
// client's types.
void hold_reply(std::shared_ptr<const void> reply);

// Releases every held reply, the most recently added first, and empties the
// list. Writes nothing.
void release_replies();

}  // namespace dnspin
