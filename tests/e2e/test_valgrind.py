"""The real binary's successful passes under valgrind's memcheck: no invalid
read or write, no use of uninitialised memory, no memory definitely lost,
with libcurl and OpenSSL doing real TLS against the fake registrar."""

import shutil
import stat

import pytest

from harness import KEY, dnspin_bin, emulator, sanitizer_build, static_build
from passes import CHANGE_OK, DOMAIN, add_url, list_body, list_url, ok, record, target, update_url

VALGRIND = shutil.which("valgrind", path="/usr/bin:/bin:/usr/local/bin")
VALGRIND_ERRORS = 99
RUN_TIMEOUT = 300  # memcheck runs the TLS handshake many times slower


@pytest.fixture
def under_valgrind(tmp_path):
    """An executable that runs $DNSPIN_BIN under memcheck with the arguments
    it is given, and the directory its reports go to."""
    if VALGRIND is None:
        pytest.skip("valgrind is not installed (tools/deps valgrind)")
    binary = dnspin_bin()
    if emulator():
        pytest.skip("%s is built for another architecture, which valgrind cannot run" % binary)
    if sanitizer_build(binary):
        pytest.skip("%s is a sanitizer build, which valgrind cannot run" % binary)
    if static_build(binary):
        pytest.skip("%s is linked statically: memcheck replaces malloc through a shared object "
                    "that it preloads, which a static program never loads" % binary)
    reports = tmp_path / "valgrind"
    reports.mkdir()
    wrapper = tmp_path / "dnspin-under-valgrind"
    wrapper.write_text(
        "#!/bin/sh\n"
        "exec %s --tool=memcheck --error-exitcode=%d --leak-check=full"
        " --errors-for-leak-kinds=definite --track-origins=yes"
        " --log-file=%s/%%p.log %s \"$@\"\n" % (VALGRIND, VALGRIND_ERRORS, reports, binary))
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    return wrapper, reports


def valgrind_reports(reports):
    return "\n".join(p.read_text(errors="replace") for p in sorted(reports.iterdir()))


@pytest.mark.parametrize("records, change", [
    # The host has an A record: it is updated.
    ([record("example.com", "r0", "MX"), record("home.example.com", "r1")], update_url("r1")),
    # No record for the host: one is added.
    ([record("other.example.com", "r2")], add_url()),
])
def test_pass_is_clean_under_memcheck(registrar, run_dnspin, under_valgrind, records, change):
    wrapper, reports = under_valgrind
    reg = registrar.start([ok(list_body(records)), ok(CHANGE_OK)])
    result = run_dnspin(["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY], registrar=reg,
                        binary=str(wrapper), timeout=RUN_TIMEOUT)
    log = valgrind_reports(reports)
    assert result.rc == 0, "exit status %d\n%s\n%s" % (
        result.rc, result.stderr.decode(errors="replace"), log)
    assert "ERROR SUMMARY: 0 errors" in log, log
    assert result.messages()[-1] == "<nil>: " + CHANGE_OK
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(change)]
