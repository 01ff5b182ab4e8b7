#pragma once

#include <memory>
#include <string>

namespace dnspin {

// What a request to the registrar yields: its status code and its body, the
// content with any gzip encoding undone, read to its end or up to a failure
// while reading.
struct Reply {
  long status = 0;
  std::string body;
};

// Keeps `reply` open until release_replies(). Called the moment a reply has
// arrived.
void hold_reply(std::shared_ptr<Reply> reply);

// Releases every held reply, the most recently added first, and empties the
// list. Writes nothing.
void release_replies();

}  // namespace dnspin
