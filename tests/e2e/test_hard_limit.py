"""Waits that no request bound covers end at the hard limit on the whole
pass of the real binary."""

import contextlib
import os
import shutil
import signal
import subprocess

import pytest

import harness
from harness import progress_messages
from passes import CHANGE_OK, list_body, list_url, masked, ok, report, target
from faults import ARGS, HOME, ignore_sigpipe, run


# Waits that no request bound covers end at the hard limit on the whole pass,
# with "panic: pass stopped at its hard limit of N s" where stderr takes it at
# once. These cases run a build of dnspin whose limit is a few seconds
# (tests/CMakeLists.txt); the shipped limit is waited out once, in the slow
# test. A registrar that never answers stands in for what blocks when the
# report is to be seen: the short limit ends it long before its request bound.

def limit_report(seconds):
    return "panic: pass stopped at its hard limit of %d s\n" % seconds


def read_all(fd):
    chunks = []
    while chunk := os.read(fd, 1 << 16):
        chunks.append(chunk)
    return b"".join(chunks)


def fill_pipe(fd):
    """Writes to the pipe's write end `fd` until the pipe takes no more, and
    returns what went in. `fd` is left blocking, as a program finds a pipe."""
    os.set_blocking(fd, False)
    written = 0
    try:
        for size in (1 << 16, 1):
            while True:
                try:
                    written += os.write(fd, b"." * size)
                except BlockingIOError:
                    break
    finally:
        os.set_blocking(fd, True)
    return b"." * written


def run_into_the_limit(registrar, run_dnspin, binary, seconds, script, stderr, sigpipe=None):
    """Runs `binary` with stderr a pipe that nobody reads while it runs:
    "full" is filled to the brim before the start, "unread" starts empty, and
    "no reader" is one whose reader has gone. Returns the registrar, the
    result, and what the pipe held besides the filling of a full one."""
    read_end, write_end = os.pipe()
    filling = b""
    if stderr == "full":
        filling = fill_pipe(write_end)
    if stderr == "no reader":
        os.close(read_end)
    try:
        reg, result = run(registrar, run_dnspin, script, stderr=write_end, preexec_fn=sigpipe,
                          binary=binary, timeout=seconds + 60)
    finally:
        os.close(write_end)
    held = b"" if stderr == "no reader" else read_all(read_end)
    if stderr != "no reader":
        os.close(read_end)
    assert held.startswith(filling)
    return reg, result, held[len(filling):].decode()


# A pipe full from the start blocks the first entry, which is written before
# any request, however fast or slow the machine: the pass is blocked by the
# pipe alone when the limit ends it, and the report finds no room.
@pytest.mark.parametrize("script, stderr, sigpipe, requests, held", [
    ([ok(list_body(HOME)), ok(CHANGE_OK)], "full", None, 0, "nothing"),
    ([{"action": "no_answer"}], "unread", None, 1, "report"),
    ([{"action": "no_answer"}], "no reader", ignore_sigpipe, 1, None),
], ids=["stderr pipe nobody reads, full from the start",
        "stderr pipe nobody reads, room for the report",
        "stderr pipe without reader, SIGPIPE ignored"])
def test_hard_limit_ends_the_pass(registrar, run_dnspin, script, stderr, sigpipe, requests,
                                  held):
    seconds = harness.short_limit_seconds()
    reg, result, in_pipe = run_into_the_limit(registrar, run_dnspin, harness.short_limit_bin(),
                                              seconds, script, stderr, sigpipe)
    assert result.rc == 2
    assert [r["target"] for r in reg.requests()] == [target(list_url())] * requests
    if held == "nothing":
        assert in_pipe == ""
    elif held == "report":
        assert progress_messages(in_pipe[:in_pipe.index("panic: ")]) == [
            "uri=" + masked(list_url())]
        assert in_pipe.endswith("\n" + limit_report(seconds))


def block_the_limit_signal():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGRTMIN})


def test_hard_limit_holds_when_the_parent_blocked_its_signal(registrar, run_dnspin):
    # A blocked signal mask is inherited across exec. The pass is stuck on a
    # full stderr pipe from its first entry on; only the limit can end it.
    seconds = harness.short_limit_seconds()
    reg, result, held = run_into_the_limit(registrar, run_dnspin, harness.short_limit_bin(),
                                           seconds, [ok(list_body(HOME)), ok(CHANGE_OK)], "full",
                                           block_the_limit_signal)
    assert result.rc == 2
    assert reg.requests() == [] and held == ""


@pytest.mark.slow
def test_shipped_hard_limit_ends_a_pass_whose_stderr_nobody_reads(registrar, run_dnspin):
    reg, result, in_pipe = run_into_the_limit(registrar, run_dnspin, harness.dnspin_bin(),
                                              harness.shipped_pass_limit(),
                                              [ok(list_body(HOME)), ok(CHANGE_OK)], "full")
    assert result.rc == 2
    assert reg.requests() == []
    assert in_pipe == ""

SILENT_RESOLVER = r"""
import os, sys, socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % os.getpid())
time.sleep(float(sys.argv[2]))
"""


def silent_resolver_wrapper(tmp_path, binary, seconds):
    """An executable that runs `binary` with the arguments it is given in a
    network and mount namespace of its own, where /etc/resolv.conf names
    127.0.0.1 and a socket there takes every query and answers none. The
    socket's process writes its PID to the returned file; it ends by itself
    after `seconds`."""
    if harness.emulator():
        pytest.skip("the wrapper is a shell script, which qemu-user cannot run in front of it")
    unshare = shutil.which("unshare", path="/usr/bin:/bin")
    ip = shutil.which("ip", path="/usr/sbin:/sbin:/usr/bin:/bin")
    if unshare is None or ip is None:
        pytest.skip("unshare or ip is not installed")
    namespaces = ["--mount", "--net"] + ([] if os.getuid() == 0 else ["--map-root-user"])
    if subprocess.run([unshare] + namespaces + [ip, "link", "set", "lo", "up"],
                      capture_output=True).returncode != 0:
        pytest.skip("no network and mount namespace whose loopback can be brought up here")
    resolv = tmp_path / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\n")
    listener = tmp_path / "silent_resolver.py"
    listener.write_text(SILENT_RESOLVER)
    pid_file = tmp_path / "resolver.pid"
    wrapper = tmp_path / "dnspin-with-silent-resolver"
    wrapper.write_text(
        "#!/bin/sh\n"
        "exec %s %s /bin/sh -c '\n"
        "  %s link set lo up && mount --bind %s /etc/resolv.conf || exit 99\n"
        "  %s %s %s %d </dev/null >/dev/null 2>&1 &\n"
        "  for i in $(seq 500); do [ -s %s ] && exec \"$0\" \"$@\"; sleep 0.01; done\n"
        "  exit 98' %s \"$@\"\n"
        % (unshare, " ".join(namespaces), ip, resolv, harness.PYTHON, listener, pid_file,
           seconds, pid_file, binary))
    wrapper.chmod(0o755)
    return wrapper, pid_file


def test_hard_limit_ends_a_name_lookup_that_never_answers(run_dnspin, tmp_path):
    # The proxy's name goes to the resolver; libcurl gives up on it at its
    # connect bound, but then waits for the lookup to end before it returns.
    seconds = harness.short_limit_seconds()
    wrapper, pid_file = silent_resolver_wrapper(tmp_path, harness.short_limit_bin(), seconds + 30)
    try:
        result = run_dnspin(ARGS, binary=str(wrapper), timeout=seconds + 30, env_extra={
            "HTTPS_PROXY": "http://proxy.lookup.test:3128", "RES_OPTIONS": "timeout:30 attempts:5"})
    finally:
        if pid_file.exists():
            with contextlib.suppress(ProcessLookupError):
                os.kill(int(pid_file.read_text()), signal.SIGKILL)
    assert result.rc == 2, result
    assert report(result) == (["uri=" + masked(list_url())], limit_report(seconds))
