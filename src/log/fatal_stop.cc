#include "log/fatal_stop.h"

#include <cstdlib>
#include <string>

#include "log/held_replies.h"
#include "log/progress_log.h"

namespace dnspin {

void fatal_stop(std::string_view text) {
  release_replies();
  write_stderr("panic: " + mask_hidden_key(std::string(text)) + "\n");
  std::exit(2);
}

void fatal_stop(long long number) { fatal_stop(std::to_string(number)); }

}  // namespace dnspin
