"""Help requests and command-line errors through the real binary: exact stderr,
exit status, and not a single request sent; and the key's values taken out of
the process's arguments while a pass runs."""

import os
import re
import signal
import time
from pathlib import Path

import pytest

import harness
from harness import KEY, KEY_QUOTING, assert_no_key
from passes import DOMAIN, IP, MASK, list_body, list_url, ok, record, report, target

ARGV0 = "/opt/bin/dnspin"


def usage(argv0=ARGV0, domain=None):
    domain_note = ' (default "%s")' % domain if domain else ""
    return ("Usage of %s:\n"
            "  -apikey string\n"
            "    \tnamesilo api key\n"
            "  -domain string\n"
            "    \tdomain to point to this IP%s\n"
            "  -prefix string\n"
            "    \tsubdomain to point to this IP, empty str ok (default \"*.home.\")\n"
            % (argv0, domain_note))


CASES = [
    # args, first line (None: usage alone), exit status
    (["-h"], None, 0),
    (["--h"], None, 0),
    (["-help"], None, 0),
    (["--help"], None, 0),
    (["-help=anything"], None, 0),
    (["--h="], None, 0),
    (["-domain=example.com", "-h", "-bogus"], None, 0),
    (["-Help"], "flag provided but not defined: -Help", 2),
    (["-H"], "flag provided but not defined: -H", 2),
    (["--bogus=value"], "flag provided but not defined: -bogus", 2),
    (["-domain", "x", "-nope", "-h"], "flag provided but not defined: -nope", 2),
    (["---domain=x"], "bad flag syntax: ---domain=x", 2),
    (["-=x"], "bad flag syntax: -=" + MASK, 2),
    (["--=x"], "bad flag syntax: --=" + MASK, 2),
    # A mistyped key option shows no key, in any letter case of its name.
    (["---apikey=" + KEY], "bad flag syntax: ---apikey=" + MASK, 2),
    (["--=" + KEY], "bad flag syntax: --=" + MASK, 2),
    (["-domain=x", "----ApiKey=" + KEY + "=x"], "bad flag syntax: ----ApiKey=" + MASK, 2),
    (["---apikey", KEY], "bad flag syntax: ---apikey", 2),
    (["-domain"], "flag needs an argument: -domain", 2),
    (["-domain=x", "--prefix"], "flag needs an argument: -prefix", 2),
    (["-apikey"], "flag needs an argument: -apikey", 2),
]


@pytest.mark.parametrize("args, message, status", CASES)
def test_help_and_errors(registrar, run_dnspin, args, message, status):
    reg = registrar.start([])
    result = run_dnspin(args, registrar=reg, argv0=ARGV0)
    expected = ("" if message is None else message + "\n") + usage()
    assert result.stderr.decode() == expected
    assert result.rc == status
    assert result.stdout == b""
    assert reg.requests() == [] and reg.proxy_log() == []


LIST = "uri=https://www.namesilo.com/api/dnsListRecords?version=1&type=json&key=%s&domain=%s"


@pytest.mark.parametrize("args, first_entry", [
    # A help name standing where a value belongs is that value.
    (["-prefix", "-h", "-domain", "d", "-apikey", KEY], LIST % ("[REDACTED]", "d")),
    (["-domain", "-help"], LIST % ("", "-help")),
    # Help names after the first non-option or after "--" are ignored.
    (["run", "-h"], LIST % ("", "")),
    (["--", "-help"], LIST % ("", "")),
    (["-", "-bogus"], LIST % ("", "")),
    (["", "-h"], LIST % ("", "")),
])
def test_arguments_that_are_no_request_let_the_pass_run(registrar, run_dnspin, args,
                                                          first_entry):
    reg = registrar.start([{"action": "close_before_reply"}])
    result = run_dnspin(args, registrar=reg)
    assert result.rc == 2
    lines = result.stderr.decode().splitlines()
    assert lines[0][20:] == first_entry
    assert lines[1].startswith("panic: Get ")
    assert len(reg.proxy_log()) == 1


def test_usage_shows_installation_domain_but_never_its_key(registrar, run_dnspin):
    reg = registrar.start([])
    result = run_dnspin(["-h"], registrar=reg, argv0="dnspin",
                        settings='domain = ex"ample.com\napikey = %s\n' % KEY)
    assert result.rc == 0
    assert result.stderr.decode() == usage("dnspin", domain='ex\\"ample.com')
    assert_no_key(result.stderr, KEY)
    result = run_dnspin(["-bogus"], registrar=reg, argv0="dnspin",
                        settings="domain = example.com\napikey = %s\n" % KEY)
    assert result.rc == 2
    assert result.stderr.decode() == ("flag provided but not defined: -bogus\n"
                                      + usage("dnspin", domain="example.com"))
    assert reg.requests() == []


def test_argument_zero_is_shown_as_given(run_dnspin):
    for argv0 in ["./build/dnspin", "dn spin", ""]:
        result = run_dnspin(["-h"], argv0=argv0)
        assert result.rc == 0
        assert result.stderr.decode() == usage(argv0)


def test_without_any_argument_zero_the_pass_runs_with_the_defaults(run_dnspin):
    # Linux since 5.18 turns an empty argument vector into {""}, which names
    # the program "" (test_argument_zero_is_shown_as_given); older kernels pass
    # none at all, and "dnspin" stands in. A name shows only in the usage
    # text, which takes an argument to ask for, so neither can show here:
    # what does is that the program does not crash and makes the pass the
    # defaults ask for, no key, no domain, the host "*.home.".
    result = run_dnspin([], empty_argv=True, env_extra={"HTTPS_PROXY": "http://127.0.0.1:9"})
    assert result.rc == 2
    assert result.stdout == b""
    url = list_url(key="", domain="")
    entries, fatal = report(result)
    assert entries == ["uri=" + url]
    # libcurl's words after the port: "Couldn't connect to server" from 7.88,
    # "Could not connect to server" from 8.14.
    assert re.fullmatch(r'panic: Get "%s": Failed to connect to 127\.0\.0\.1 port 9 after \d+ ms: '
                        r"[^\n]+\n" % re.escape(url), fatal), fatal


@pytest.mark.parametrize("kind", ["fifo", "device", "directory"])
@pytest.mark.parametrize("args", [["-h"], ["-domain", "example.com", "-apikey", KEY]],
                         ids=["help", "pass"])
def test_settings_file_that_is_no_regular_file_is_refused(registrar, run_dnspin, kind, args):
    # A FIFO without a writer would hold a plain open() for good; the hard
    # limit would end that only after minutes.
    reg = registrar.start([])
    with harness.settings_file(None, kind=kind):
        result = run_dnspin(args, registrar=reg, timeout=30)
    assert result.stderr.decode() == (
        "dnspin: settings file %s is not a regular file\n" % harness.settings_path())
    assert result.rc == 2
    assert result.stdout == b""
    assert reg.requests() == [] and reg.proxy_log() == []


@pytest.mark.parametrize("line", ["apikey %s = x", "apikey=%s\n%s = x", "%s"])
def test_settings_file_error_shows_no_value_that_may_be_the_key(registrar, run_dnspin, line):
    # run_dnspin fails the test when the key shows anywhere.
    reg = registrar.start([])
    result = run_dnspin(["-h"], registrar=reg, settings=(line.replace("%s", KEY)) + "\n")
    assert result.rc == 2
    assert result.stderr.decode().startswith("dnspin: %s:" % harness.settings_path())
    assert reg.requests() == []


# How long a pass may take to send its first request; it holds nobody up.
FIRST_REQUEST_WAIT = 60.0
STALE = "zq9OLDxx7"


@pytest.mark.parametrize("given, shown", [
    (["-apikey", KEY], ["-apikey", "*" * len(KEY)]),
    (["--apikey", KEY], ["--apikey", "*" * len(KEY)]),
    (["-apikey=" + KEY], ["-apikey=" + "*" * len(KEY)]),
    (["--apikey=" + KEY_QUOTING], ["--apikey=" + "*" * len(KEY_QUOTING)]),
    # An earlier value, which the last one overrides, may be a key too.
    (["--apikey=" + STALE, "-apikey", KEY], ["--apikey=" + "*" * len(STALE), "-apikey",
                                             "*" * len(KEY)]),
])
def test_process_arguments_show_no_key_while_the_pass_runs(registrar, run_dnspin, given, shown):
    if harness.emulator():
        pytest.skip("under qemu-user /proc/PID/cmdline is the emulator's, which copied the "
                    "arguments before the program started")
    reg = registrar.start([{"action": "no_answer"}])
    seen = {}

    def look(proc):
        # The list request has reached the registrar, so the options are
        # long read; the registrar holds its reply while the pass waits.
        deadline = time.monotonic() + FIRST_REQUEST_WAIT
        while not reg.requests() and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert reg.requests(), "the pass sent no request"
        seen["cmdline"] = Path("/proc/%d/cmdline" % proc.pid).read_bytes()
        harness.stop_process(proc)

    args = ["-domain", DOMAIN] + given + ["-prefix", "home."]
    result = run_dnspin(args, registrar=reg, argv0=ARGV0, on_start=look, hidden=(STALE,))
    assert result.rc == -signal.SIGTERM
    want = [ARGV0, "-domain", DOMAIN] + shown + ["-prefix", "home."]
    assert seen["cmdline"] == b"".join(a.encode() + b"\0" for a in want)
    for key in (KEY, KEY_QUOTING, STALE):
        assert_no_key(seen["cmdline"], key)


WRITABLE = "settings file {0} may be written by group or others; run: chmod go-w {0}"
KEY_SHARED = ("settings file {0} holds the API key but group or others may read or write it; "
              "run: chmod 600 {0}")


@pytest.mark.parametrize("text, mode, refusal", [
    # With the key on the command line, whoever may write the file chooses
    # which domain of the account the pass changes.
    ("domain = victim-other-domain.com\n", 0o666, WRITABLE),
    ("domain = victim-other-domain.com\n", 0o620, WRITABLE),
    ("domain = victim-other-domain.com\n", 0o602, WRITABLE),
    ("", 0o622, WRITABLE),
    ("# nothing yet\napikey =\n", 0o666, WRITABLE),
    ("apikey = %s\n" % KEY, 0o666, KEY_SHARED),
    ("apikey = %s\n" % KEY, 0o640, KEY_SHARED),
], ids=["domain 666", "domain 620", "domain 602", "empty 622", "empty key 666", "key 666",
        "key 640"])
def test_settings_file_that_others_may_write_or_read_the_key_of_is_refused(
        registrar, run_dnspin, text, mode, refusal):
    reg = registrar.start([ok(list_body([]))])
    for args in (["-apikey", KEY], ["-h"]):
        result = run_dnspin(args, registrar=reg, settings=text, mode=mode)
        assert result.stderr.decode() == (
            "dnspin: " + refusal.format(harness.settings_path()) + "\n")
        assert result.rc == 2
        assert result.stdout == b""
    assert reg.requests() == [] and reg.proxy_log() == []


NOBODY = 65534
SETTINGS_KEY = "domain = example.com\napikey = %s\n" % KEY


@pytest.mark.parametrize("text, mode, owner", [
    ("domain = example.com\n", 0o644, None),
    (SETTINGS_KEY, 0o600, None),
    (SETTINGS_KEY, 0o400, None),
    # Whoever owns the file holds the key anyway: the packaged file belongs to
    # the service's user, and root runs a pass with it too.
    (SETTINGS_KEY, 0o600, NOBODY),
    ("domain = example.com\n", 0o644, NOBODY),
], ids=["domain 644", "key 600", "key 400", "key 600 of another user",
        "domain 644 of another user"])
def test_settings_file_that_only_its_owner_may_write_is_read(registrar, run_dnspin, text, mode,
                                                               owner):
    if owner is not None and os.getuid() != 0:
        pytest.skip("only root can give the file to another user and still read it")
    current = record("home.example.com", "r1", value=IP, ttl="3600")
    reg = registrar.start([ok(list_body([current]))])
    args = ["-prefix", "home."] + ([] if "apikey" in text else ["-apikey", KEY])
    with harness.settings_file(text, mode) as path:
        if owner is not None:
            os.chown(path, owner, owner)
        result = run_dnspin(args, registrar=reg)
    assert result.rc == 0, result
    assert [r["target"] for r in reg.requests()] == [target(list_url())]
