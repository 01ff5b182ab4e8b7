#pragma once

#include <string>
#include <variant>

#include "http/https_client.h"

namespace dnspin {

// Why a request to the registrar failed, for its fatal report.
struct RequestFailure {
  enum class Kind {
    kTransport,     // no reply: `text` is the transport failure text
    kListStatus,    // a list reply other than 200: "(%d) %s", `status` and `reply`'s body
    kChangeStatus,  // a change reply other than 200: `status` alone
  };
  Kind kind;
  std::string text;
  long status = 0;
  const Reply* reply = nullptr;  // the held reply, for kListStatus
};

// Sends the dnsListRecords request. Returns the reply, which is held until the
// process ends, only when its status is 200; otherwise the failure: a
// transport failure, or another status (with the whole body).
std::variant<const Reply*, RequestFailure> send_list_request(const std::string& url);

// Sends an update or add request over the same connection and returns the
// reply's body, read only once the status has proved 200; it is held, with
// the reply, until the process ends. Otherwise the failure: a transport
// failure, or another status (its code alone).
std::variant<const std::string*, RequestFailure> send_change_request(const std::string& url);

}  // namespace dnspin
