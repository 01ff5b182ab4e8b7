#pragma once

#include <memory>
#include <string>

#include "provider/https_client.h"

namespace dnspin {

// Sends the dnsListRecords request. Returns the reply, which is held until the
// process ends, only when its status is 200; a transport failure, or another
// status ("(%d) %s" with the status and the whole body), ends the process
// through fatal_stop.
const Reply& send_list_request(const std::string& url);

// Sends an update or add request over the same connection and returns the
// reply's body, read only once the status has proved 200; it is held, with
// the reply, until the process ends. A transport failure, or another status
// (its code alone), ends the process through fatal_stop.
const std::string& send_change_request(const std::string& url);

}  // namespace dnspin
