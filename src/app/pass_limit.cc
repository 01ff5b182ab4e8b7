#include "app/pass_limit.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "exit_status.h"

namespace dnspin {
namespace {

// A signal of the timer's own: libcurl built with the synchronous resolver
// takes SIGALRM for its lookup timeout, and would take the limit's with it.
int limit_signal() { return SIGRTMIN; }

// The report, formed when the timer is armed: the handler may only make
// async-signal-safe calls.
char report[80];
size_t report_size = 0;

// A single short write, and only when poll() says it goes through at once;
// exactly POLLOUT, since with POLLERR (a pipe without reader) the write
// would raise SIGPIPE instead of letting the exit status be 2.
void on_limit(int) {
  pollfd err{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&err, 1, 0) == 1 && err.revents == POLLOUT) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, report, report_size);
  }
  ::_exit(kExitFailed);
}

}  // namespace

std::optional<std::string> arm_pass_limit(std::chrono::seconds limit) {
  const int n =
      std::snprintf(report, sizeof report, "panic: pass stopped at its hard limit of %lld s\n",
                    static_cast<long long>(limit.count()));
  report_size = n > 0 ? static_cast<size_t>(n) : 0;

  struct sigaction action = {};
  action.sa_handler = on_limit;
  sigemptyset(&action.sa_mask);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = limit_signal();
  timer_t timer{};
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(limit.count());
  // A signal mask is inherited across exec: a parent that left the timer's
  // signal blocked would otherwise keep the limit from ever ending the pass.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, limit_signal());
  if (::sigaction(limit_signal(), &action, nullptr) != 0 ||
      ::sigprocmask(SIG_UNBLOCK, &own, nullptr) != 0 ||
      ::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 ||
      ::timer_settime(timer, 0, &when, nullptr) != 0) {
    return std::string("dnspin: cannot set up the hard limit of the pass: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace dnspin
