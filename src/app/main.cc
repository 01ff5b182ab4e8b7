// dnspin: points one DNS record of a NameSilo domain at this machine's
// public address, in one pass.

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "app/options.h"
#include "app/pass_limit.h"
#include "app/settings_file.h"
#include "app/update_run.h"
#include "app/usage.h"
#include "exit_status.h"
#include "http/https_library.h"
#include "http/proxy_env.h"
#include "log/fatal_stop.h"
#include "log/held_replies.h"
#include "log/key_mask.h"
#include "log/stderr_sink.h"

namespace {

// A descriptor 0-2 that the caller left closed would be handed out again for
// a socket, and log entries would then go into the connection: park
// /dev/null on it instead, so writes to a closed stderr are simply lost.
void keep_standard_descriptors_taken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Buffers of a MiB or more (a reply body as it grows, the list of records)
// get mappings of their own, which go back to the system when freed. glibc
// would raise this threshold each time such a buffer is freed, keep the
// next ones on its heap, and leave their space resident once they are freed:
// some 25 MiB more at the peak of a pass with a 64 MiB reply.
void return_large_buffers_when_freed() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

int run(int argc, char** argv) {
  // No core file and no ptrace by the same user: the process holds the API
  // key, and the proxy's password, in its memory.
  prctl(PR_SET_DUMPABLE, 0);
  if (const std::optional<std::string> failure = dnspin::arm_pass_limit(dnspin::kPassLimit)) {
    dnspin::write_stderr(*failure + "\n");
    return dnspin::kExitFailed;
  }
  return_large_buffers_when_freed();
  keep_standard_descriptors_taken();
  // Without even argument 0 there is no name to show; use the program's own.
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "dnspin";
  const std::span<char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                         static_cast<size_t>(argc > 0 ? argc - 1 : 0));

  const dnspin::SettingsFileReading installation =
      dnspin::read_settings_file(dnspin::installation_settings_path());
  if (installation.error) {
    dnspin::write_stderr(*installation.error + "\n");
    return dnspin::kExitFailed;
  }
  const dnspin::OptionOutcome options = dnspin::parse_options(arguments, installation.defaults);
  if (const auto* error = std::get_if<dnspin::OptionError>(&options)) {
    dnspin::write_stderr(error->message + "\n");
    dnspin::print_usage(program, installation.defaults);
    return dnspin::kExitFailed;
  }
  if (std::holds_alternative<dnspin::HelpRequest>(options)) {
    dnspin::print_usage(program, installation.defaults);
    return dnspin::kExitDone;
  }
  const dnspin::Settings& settings = std::get<dnspin::Settings>(options);
  dnspin::set_hidden_key(settings.apikey);
  // libcurl quotes the proxy in some of its messages, password and all.
  dnspin::set_hidden_credential(dnspin::proxy_password(dnspin::https_proxy_variable()));
  if (const std::optional<std::string> failure = dnspin::start_https_library()) {
    dnspin::fatal_stop(*failure);
  }
  dnspin::run_update(settings);
  dnspin::release_replies();
  return dnspin::kExitDone;
}

}  // namespace

// An exception that reaches here (memory running out, say) ends the pass as
// every other failure does: with the fatal report and exit status 2, never
// with the abort status of an uncaught exception.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    dnspin::fatal_stop(e.what());
  } catch (...) {
    dnspin::fatal_stop("unexpected error");
  }
}
