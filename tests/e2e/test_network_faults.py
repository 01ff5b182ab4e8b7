"""Faults of the network, the proxy, the registrar's server and stderr itself,
through the real binary: how the pass ends, what it wrote, and what reached
the registrar.

A transport failure ends the pass with 'panic: Get "<URL>": <cause>' right
after the entry of the request; a reply whose body breaks off after its
headers has that partial body as its body; TLS that cannot be trusted ends
the pass before any request is written."""

import base64
import concurrent.futures
import contextlib
import ctypes
import gzip
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import urllib.parse
import zlib
from pathlib import Path

import pytest

import harness
from harness import KEY, KEY_QUOTING, progress_messages
from passes import (CHANGE_OK, DOMAIN, IP, MASK, list_body, list_url, masked, ok, record, rendered,
                    report, target, update_url)

ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY]
HOME = [record("home.example.com", "r1")]
# Long enough that half of it, plain or gzip-compressed, holds a good part of
# the JSON text.
LONG_LIST = list_body([record("host%d.example.com" % i, "id%d" % i) for i in range(60)] + HOME)
LONG_CHANGE = ('{"request":{"operation":"dnsUpdateRecord","ip":"%s"},"reply":{"code":300,'
               '"detail":"success","notes":[%s]}}'
               % (IP, ",".join('"note %d for record r1"' % i for i in range(40))))
MiB = 1 << 20
CAP = 64 * MiB


def run(registrar, run_dnspin, script, args=ARGS, reg_options=None, **kw):
    reg = registrar.start(script, **(reg_options or {}))
    result = run_dnspin(args, registrar=reg, **kw)
    assert result.stdout == b""
    return reg, result


def transport_cause(result, url=list_url(), key=KEY, entries=None):
    """The cause of the transport failure that ended the pass, after checking
    that the pass wrote `entries` (default: the list request's alone) and
    then 'panic: Get "<url, key masked>": ' as the last line."""
    assert result.rc == 2, result
    written, fatal = report(result)
    assert written == (entries if entries is not None else ["uri=" + masked(url, key)])
    head = 'panic: Get "%s": ' % masked(url, key)
    assert fatal is not None and fatal.startswith(head), fatal
    assert fatal.endswith("\n") and fatal.count("\n") == 1, fatal
    return fatal[len(head):-1]


def update_entries(change_body):
    """The entries of a pass that updates home.example.com (record r1)."""
    list_text = list_body(HOME)
    return [
        "uri=" + masked(list_url()),
        "200: %s (%s)" % (rendered([("home.example.com", "r1")]), list_text),
        "looking for host == home.example.com",
        "found home.example.com: r1 " + IP,
        "updating via " + masked(update_url("r1")),
        "<nil>: " + change_body,
    ]


def gzip_reply(data):
    return {"status": 200, "headers": [["Content-Encoding", "gzip"]],
            "body_b64": base64.b64encode(data).decode()}


@contextlib.contextmanager
def closed_port():
    """A port of 127.0.0.1 that refuses connections for as long as the block
    lasts: bound, so that no other test process running meanwhile gets it,
    and not listening."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


# ---------------------------------------------------------------------------
# Replies that end early or are not HTTP


@pytest.mark.parametrize("entry, cause", [
    ({"action": "close_before_reply"}, "Empty reply from server"),
    ({"action": "not_http", "body": "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"},
     "Received HTTP/0.9 when not allowed"),
    ({"action": "raw", "body_b64": base64.b64encode(b"HTTP/1.1 abc OK\r\n\r\n").decode(),
      "close": True}, "Unsupported HTTP version in response"),
    ({"action": "raw", "close": True, "body_b64": base64.b64encode(
        b"HTTP/1.1 200 OK\r\nContent-Length: twelve\r\n\r\n{}").decode()},
     "Invalid Content-Length: value"),
], ids=["closed before reply", "not HTTP", "bad status line", "bad Content-Length"])
def test_list_request_without_a_reply_is_a_transport_failure(registrar, run_dnspin, entry, cause):
    reg, result = run(registrar, run_dnspin, [entry, ok(list_body(HOME)), ok(CHANGE_OK)])
    assert transport_cause(result) == cause
    # A fresh connection is not retried.
    assert [r["target"] for r in reg.requests()] == [target(list_url())]
    assert reg.connections() == 1


@pytest.mark.parametrize("entry, fatal", [
    (ok(LONG_LIST, action="close_mid_body", abrupt=True), "unexpected EOF"),
    (ok(LONG_LIST, action="close_mid_body", chunked=True, chunk_size=100), "unexpected EOF"),
    (ok(LONG_LIST, action="close_mid_body", gzip=True), "unexpected EOF"),
    (ok(LONG_LIST, action="close_mid_body", gzip=True, abrupt=True), "unexpected EOF"),
    # Nothing decodes: the body is empty.
    (ok(LONG_LIST, headers=[["Content-Encoding", "gzip"]]), "EOF"),
], ids=["plain, no close_notify", "chunked", "gzip", "gzip, no close_notify", "not gzip"])
def test_list_body_that_breaks_off_is_the_body(registrar, run_dnspin, entry, fatal):
    reg, result = run(registrar, run_dnspin, [entry, ok(CHANGE_OK)])
    assert result.rc == 2
    assert report(result) == (["uri=" + masked(list_url())], "panic: %s\n" % fatal)
    assert len(reg.requests()) == 1


def test_gzip_with_a_wrong_check_value_keeps_what_it_decoded(registrar, run_dnspin):
    # The whole body decodes before the trailer turns out wrong.
    data = bytearray(gzip.compress(list_body(HOME).encode(), mtime=0))
    data[-8] ^= 0xff
    reg, result = run(registrar, run_dnspin, [gzip_reply(bytes(data)), ok(CHANGE_OK)])
    assert result.rc == 0, result
    assert result.messages() == update_entries(CHANGE_OK)
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(update_url("r1"))]


def half_gzip(body):
    """What a gzip decoder makes of the first half of `body` gzip-compressed,
    as the fake sends it."""
    wire = gzip.compress(body.encode(), mtime=0)
    return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(wire[:len(wire) // 2]).decode()


def cut_gzip(body):
    wire = gzip.compress(body.encode(), mtime=0)
    return wire[:len(wire) // 2]


def bad_check_value(body):
    data = bytearray(gzip.compress(body.encode(), mtime=0))
    data[-8] ^= 0xff
    return bytes(data)


@pytest.mark.parametrize("entry, cause", [
    (ok(LONG_CHANGE, action="close_mid_body"),
     r"^transfer closed with \d+ bytes remaining to read$"),
    (ok(LONG_CHANGE, action="close_mid_body", abrupt=True),
     r"^transfer closed with \d+ bytes remaining to read$"),
    (ok(LONG_CHANGE, action="close_mid_body", chunked=True, chunk_size=100),
     r"^transfer closed with outstanding read data remaining$"),
    (ok(LONG_CHANGE, action="close_mid_body", gzip=True),
     r"^transfer closed with \d+ bytes remaining to read$"),
    # The HTTP body is whole, the gzip stream in it is not.
    (gzip_reply(cut_gzip(LONG_CHANGE)), r"^gzip data ends early$"),
    (gzip_reply(bad_check_value(LONG_CHANGE)), r"^gzip data is broken$"),
    (gzip_reply(b"\x1f\x8b not gzip at all"), r"^gzip data is broken$"),
    # Only the connection's end delimits the body, and it ends without the
    # close_notify that would show the body whole.
    (ok(LONG_CHANGE, action="close_mid_body", content_length=False, abrupt=True),
     r"^connection ended without TLS close_notify: the body may be cut$"),
    (ok(LONG_CHANGE, content_length=False, abrupt=True),
     r"^connection ended without TLS close_notify: the body may be cut$"),
    # A transfer coding other than chunked last leaves the body to the
    # connection's end.
    (ok(LONG_CHANGE, action="close_mid_body", abrupt=True,
        headers=[["Transfer-Encoding", "identity"]]),
     r"^connection ended without TLS close_notify: the body may be cut$"),
], ids=["plain", "plain, no close_notify", "chunked", "gzip", "gzip stream cut",
        "gzip check value wrong", "gzip broken", "up to the end, cut, no close_notify",
        "up to the end, no close_notify", "identity coding, cut"])
def test_change_reply_that_breaks_off_ends_the_pass(registrar, run_dnspin, entry, cause):
    # The change was sent and answered 200, but what the registrar made of it
    # is not known: even '{"reply":{"code":280,"detail":"Res' is no success.
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), entry])
    written = update_entries(CHANGE_OK)[:-1]
    assert re.search(cause, transport_cause(result, url=update_url("r1"), entries=written))
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(update_url("r1"))]


@pytest.mark.parametrize("entry", [
    ok(CHANGE_OK, content_length=False),
    ok(CHANGE_OK, content_length=False, gzip=True),
], ids=["plain", "gzip"])
def test_change_reply_read_to_the_end_of_the_connection_is_whole_with_close_notify(
        registrar, run_dnspin, entry):
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), entry])
    assert result.rc == 0, result
    assert result.messages() == update_entries(CHANGE_OK)


def test_a_kept_connection_the_server_closed_is_replaced_before_the_change(registrar,
                                                                          run_dnspin):
    # The server closes the connection, TLS close_notify first, right after
    # the list reply. A long list keeps the pass busy while that arrives;
    # the change then goes out once, on a new connection.
    body = list_body([record("host%d.example.com" % i, "id%d" % i) for i in range(2000)] + HOME)
    reg, result = run(registrar, run_dnspin, [ok(body, close=True), ok(CHANGE_OK)])
    assert result.rc == 0, result
    assert result.messages()[-1] == "<nil>: " + CHANGE_OK
    assert [(r["conn"], r["target"]) for r in reg.requests()] == [
        (1, target(list_url())), (2, target(update_url("r1")))]


# ---------------------------------------------------------------------------
# Servers that stop answering: each run lasts until a bound ends it, so they
# all run at once, started by the first test that needs them. They run the
# program built with short handshake and request bounds (tests/CMakeLists.txt);
# its code is the shipped program's, compiled with other values.

STUCK = {
    # name: (script, registrar options, what the cause says)
    "no reply": ([{"action": "no_answer"}], {}, "timed out"),
    "no TLS": ([], {"no_tls_accept_hang": True}, "TLS handshake timeout"),
    "body trickles": ([ok(LONG_LIST, action="trickle", trickle_ms=100)], {}, "timed out"),
}


@pytest.fixture(scope="module")
def stuck_runs(certs, tmp_path_factory):
    """{name: (FakeRegistrar, future of its RunResult)} for each of STUCK."""
    binary = harness.short_bounds_bin()
    factory = harness.RegistrarFactory(certs, tmp_path_factory.mktemp("stuck"))
    pool = concurrent.futures.ThreadPoolExecutor(len(STUCK))
    try:
        runs = {}
        for name, (script, options, _) in STUCK.items():
            reg = factory.start(script, **options)
            runs[name] = (reg, pool.submit(harness.run_dnspin, ARGS, certs=certs, registrar=reg,
                                           binary=binary, timeout=120))
        yield runs
    finally:
        pool.shutdown(wait=True)
        factory.stop_all()


@pytest.mark.parametrize("name", list(STUCK))
def test_a_stuck_request_ends_at_its_bound(stuck_runs, name):
    reg, future = stuck_runs[name]
    result = future.result()
    assert result.stdout == b""
    assert STUCK[name][2] in transport_cause(result)
    requests = [r["target"] for r in reg.requests()]
    assert requests == ([] if name == "no TLS" else [target(list_url())])


# ---------------------------------------------------------------------------
# Replies too large, redirects that never end or cannot be followed


def padded_list(size):
    """A list reply of exactly `size` bytes: the JSON text after blanks."""
    body = list_body(HOME)
    return b" " * (size - len(body)) + body.encode()


@pytest.mark.parametrize("size, data", [
    (CAP, lambda: padded_list(CAP)),
    (CAP + 1, lambda: padded_list(CAP + 1)),
    (100 * MiB, lambda: bytes(100 * MiB)),
], ids=["exactly the cap", "one byte over", "100 MiB of zeros"])
def test_body_cap_counts_the_decoded_bytes(registrar, run_dnspin, size, data):
    body = data()
    assert len(body) == size
    reg, result = run(registrar, run_dnspin, [gzip_reply(gzip.compress(body, mtime=0)),
                                              ok(CHANGE_OK)], measure_rss=True)
    if size <= CAP:
        assert result.rc == 0
        entries = update_entries(CHANGE_OK)
        entries[1] = "200: %s (%s)" % (rendered([("home.example.com", "r1")]), body.decode())
        assert result.messages() == entries
        assert len(reg.requests()) == 2
    else:
        assert transport_cause(result) == "reply body larger than 64 MiB"
        assert len(reg.requests()) == 1
        # The cap holds in memory too: the body's buffer never outgrows it.
        # Allowed on top: the program's own 14 MiB or so and a chunk; a buffer
        # doubled past the cap takes twice the cap.
        if not harness.sanitizer_build():
            assert result.peak_rss < CAP + 24 * MiB, result.peak_rss


def redirect(location, status=302):
    return {"status": status, "headers": [["Location", location]], "body": "moved"}


def test_redirect_loop_stops_after_ten(registrar, run_dnspin):
    reg, result = run(registrar, run_dnspin, [redirect("/loop")] * 12)
    assert result.rc == 2
    assert report(result) == (["uri=" + masked(list_url())],
                              'panic: Get "/loop": stopped after 10 redirects\n')
    assert [r["target"] for r in reg.requests()] == [target(list_url())] + ["/loop"] * 9


@pytest.mark.parametrize("hops, location, shown, cause", [
    ([], "http://[::1/", masked(list_url()), "Bad IPv6 address"),
    (["/hop1"], "https://www.namesilo.com:99999/", "https://www.namesilo.com/hop1",
     "Port number was not a decimal number between 0 and 65535"),
    (["/hop1", "/hop2"], "/x\x01y", "https://www.namesilo.com/hop2", "Bad path"),
])
def test_location_that_is_no_url_ends_the_pass_naming_the_last_request(
        registrar, run_dnspin, hops, location, shown, cause):
    script = [redirect(h) for h in hops] + [redirect(location), ok(list_body(HOME))]
    reg, result = run(registrar, run_dnspin, script)
    assert result.rc == 2
    quoted = '"%s"' % location.replace("\x01", "\\x01")
    assert report(result) == (["uri=" + masked(list_url())],
                              'panic: Get "%s": failed to parse Location header %s: %s\n'
                              % (shown, quoted, cause))
    assert [r["target"] for r in reg.requests()] == [target(list_url())] + hops


# dict: a scheme that Debian's libcurl has and the static build's has not.
@pytest.mark.parametrize("location", ["ftp://www.namesilo.com/x", "file:///etc/passwd",
                                      "dict://www.namesilo.com/x"])
def test_redirect_to_another_scheme_is_not_followed(registrar, run_dnspin, location):
    reg, result = run(registrar, run_dnspin, [redirect(location), ok(list_body(HOME))])
    scheme = location.split(":")[0]
    assert transport_cause(result, url=location, entries=["uri=" + masked(list_url())]) == (
        'Protocol "%s" not supported or disabled in libcurl' % scheme)
    assert len(reg.requests()) == 1


HTTP_TARGET = "http://www.namesilo.com" + target(list_url())


def test_redirect_to_plain_http_is_not_followed(registrar, run_dnspin):
    # Every URL carries the key: it never leaves TLS, not even to a proxy
    # named for plain HTTP, which here is the one the registrar is behind.
    reg = registrar.start([redirect(HTTP_TARGET)])
    result = run_dnspin(ARGS, registrar=reg, env_extra={"HTTP_PROXY": reg.proxy_url,
                                                        "http_proxy": reg.proxy_url})
    assert transport_cause(result, url=HTTP_TARGET, entries=["uri=" + masked(list_url())]) == (
        "redirect leaves HTTPS; not followed")
    assert len(reg.requests()) == 1
    assert all(e["method"] == "CONNECT" for e in reg.proxy_log())


UPDATE_TARGET = target(update_url("r1"))


HOST = "https://www.namesilo.com"


# Wherever a redirect of the change points, the registrar may have carried
# the change out already, and the Location could take it, key and all, to
# any other operation: the change request goes out once, to its own URL.
@pytest.mark.parametrize("location, status", [
    (UPDATE_TARGET, 307),
    (UPDATE_TARGET, 308),
    ("/api/moved", 307),
    ("/api/moved", 301),
    ("/api/moved", 302),
    ("/api/moved", 303),
    (target(list_url()), 307),
    (UPDATE_TARGET + "&", 307),
    (UPDATE_TARGET.replace("?", "?&"), 307),
    (UPDATE_TARGET.replace("/api/", "/api//"), 307),
    (UPDATE_TARGET.replace("version=1", "version=01"), 307),
    (UPDATE_TARGET + "&rrttl=3600&utm=1", 307),
    ("https://other.test/api/dnsDeleteRecord?version=1&type=json&key=%s&domain=%s&rrid=r9"
     % (KEY, DOMAIN), 307),
    ("http://www.namesilo.com/x?key=" + KEY, 307),
], ids=["307 to itself", "308 to itself", "307 elsewhere", "301", "302", "303",
        "to the list URL", "a trailing &", "a leading ?&", "/api//", "version=01",
        "added parameters", "another operation elsewhere", "plain http"])
def test_a_redirect_of_the_change_request_is_not_followed(registrar, run_dnspin, location,
                                                          status):
    script = [ok(list_body(HOME)), redirect(location, status)] + [ok(CHANGE_OK)] * 10
    reg, result = run(registrar, run_dnspin, script)
    cause = transport_cause(result, url=update_url("r1"), entries=update_entries(CHANGE_OK)[:-1])
    assert cause == 'redirect of the change request not followed: Location "%s"' % masked(
        location)
    assert [r["target"] for r in reg.requests()] == [target(list_url()), UPDATE_TARGET]


@pytest.mark.parametrize("script, targets, connections", [
    # close_notify on the list reply: the change goes out on a live connection.
    ([ok(list_body(HOME), close=True), ok(CHANGE_OK)], [target(list_url()), UPDATE_TARGET], 2),
    # close_notify on a redirect of the list request.
    ([dict(redirect("/api/list2"), close=True), ok(list_body(HOME)), ok(CHANGE_OK)],
     [target(list_url()), "/api/list2", UPDATE_TARGET], 2),
    # The connection that replaced the closed one ends too ("Connection:
    # close", or a body read to its end): the closed one must not be the
    # next one used.
    ([dict(redirect("/api/list2"), close=True),
      ok(list_body(HOME), headers=[["Content-Type", "application/json"],
                                   ["Connection", "close"]], close=True),
      ok(CHANGE_OK)],
     [target(list_url()), "/api/list2", UPDATE_TARGET], 3),
    ([dict(redirect("/api/list2"), close=True), ok(list_body(HOME), content_length=False),
      ok(CHANGE_OK)],
     [target(list_url()), "/api/list2", UPDATE_TARGET], 3),
], ids=["list reply closes", "list redirect closes",
        "closes, then the reply says Connection: close", "closes, then a body up to the end"])
def test_no_request_goes_out_on_a_connection_the_server_closed(registrar, run_dnspin, script,
                                                               targets, connections):
    reg, result = run(registrar, run_dnspin, script)
    assert result.rc == 0, result
    assert result.messages()[-1] == "<nil>: " + CHANGE_OK
    assert [r["target"] for r in reg.requests()] == targets
    assert reg.connections() == connections


def pct(text, lower=False, plus=False):
    out = (urllib.parse.quote_plus if plus else urllib.parse.quote)(text, safe="")
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), out) if lower else out


LIST_PATH = "/api/dnsListRecords?version=1&type=json&key=%s&domain=" + DOMAIN


@pytest.mark.parametrize("script, fatal", [
    # The same request again, its URL as it went on the wire; then the
    # connection drops.
    ([redirect(target(list_url(key=KEY_QUOTING))), {"action": "close_before_reply"}],
     'Get "https://www.namesilo.com%s": Empty reply from server' % (LIST_PATH % MASK)),
    ([redirect(LIST_PATH % pct(KEY_QUOTING))] * 12,
     'Get "%s": stopped after 10 redirects' % (LIST_PATH % MASK)),
    ([redirect("https://bad host/?key=%s&again=%s" % (pct(KEY_QUOTING, lower=True),
                                                      pct(KEY_QUOTING, plus=True)))],
     'Get "%s": failed to parse Location header "https://bad host/?key=%s&again=%s": '
     % (masked(list_url(key=KEY_QUOTING), KEY_QUOTING), MASK, MASK)),
], ids=["as sent", "percent-encoded", "lower-case hex and form-encoded"])
def test_key_in_a_location_stays_masked(registrar, run_dnspin, script, fatal):
    # run_dnspin fails the test when the key shows in any of its forms; the
    # expected report shows where the mask stands.
    args = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY_QUOTING]
    reg, result = run(registrar, run_dnspin, script, args=args)
    assert result.rc == 2
    entries, report_text = report(result)
    assert entries == ["uri=" + masked(list_url(key=KEY_QUOTING), KEY_QUOTING)]
    assert report_text.startswith("panic: " + fatal), report_text


# A key as an installation configures it: 25 hex digits, long enough that a
# quote of 32 bytes can begin inside it.
HEX_KEY = "0123456789abcdef012345678"
HEX_ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", HEX_KEY]
ALL_BYTES_ENCODED = "".join("%%%02X" % b for b in HEX_KEY.encode())


@pytest.mark.parametrize("script, fatal", [
    # A syntax error right after the echoed key: the quote is cut after the
    # key is masked, so no piece of it is left.
    ([ok('{"reply":{"detail":"bad key ' + HEX_KEY + '\n"}}')],
     "panic: parse error at line 2, column 0: syntax error while parsing value - invalid "
     "string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: "
     "'\"bad key [REDACTED]<U+000A>'\n"),
    ([ok('{"reply":{"detail":"' + "k" * 40 + HEX_KEY + '\x01"}}')],
     "panic: parse error at line 1, column 86: syntax error while parsing value - invalid "
     "string: control character U+0001 (SOH) must be escaped to \\u0001; last read: "
     "'...kkkkkkkkkkkkkk[REDACTED]<U+0001>'\n"),
    # The key echoed in upper case, or with every byte percent-encoded.
    ([{"status": 403, "body": "key " + HEX_KEY.upper() + " refused"}],
     "panic: (403) key [REDACTED] refused\n"),
    ([redirect("/api/x?key=" + ALL_BYTES_ENCODED)] * 10,
     'panic: Get "/api/x?key=[REDACTED]": stopped after 10 redirects\n'),
    ([redirect("/api/x?key=" + ALL_BYTES_ENCODED.lower())] * 10,
     'panic: Get "/api/x?key=[REDACTED]": stopped after 10 redirects\n'),
], ids=["quote cut after a key", "quote cut inside a key", "upper case",
        "every byte percent-encoded", "every byte, lower-case hex"])
def test_no_spelling_or_piece_of_the_key_is_shown(registrar, run_dnspin, script, fatal):
    reg, result = run(registrar, run_dnspin, script, args=HEX_ARGS, hidden=(HEX_KEY,))
    assert result.rc == 2
    assert report(result)[1] == fatal


def test_tls_secrets_are_never_written_to_sslkeylogfile(registrar, run_dnspin, tmp_path):
    keylog = tmp_path / "keys.log"
    reg = registrar.start([ok(list_body(HOME)), ok(CHANGE_OK)])
    result = run_dnspin(ARGS, registrar=reg, env_extra={"SSLKEYLOGFILE": str(keylog)})
    assert result.rc == 0, result
    assert not keylog.exists()


# ---------------------------------------------------------------------------
# Memory: no reply under the cap takes the pass past PEAK_RSS, whatever it
# holds. A list past the bound on its entries, or a token past the bound on
# what the JSON reader holds at once, ends the pass naming that bound.

PEAK_RSS = 256 * MiB
ENTRIES_BOUND = "panic: reply.resource_record holds more than 200000 entries\n"
TOKEN_BOUND = "panic: a JSON token, or the text between two, is longer than 1 MiB\n"
LONG_TEXT = (1 << 20) - 64  # a string the reader still takes, with what follows it


def records_reply(entries, size=None):
    """A list reply body: `entries` (JSON texts), then, up to `size` bytes,
    entries whose host is a string of LONG_TEXT bytes."""
    head, tail = '{"request":{"ip":"%s"},"reply":{"resource_record":[' % IP, "]}}"
    parts = list(entries)
    if size is not None:
        left = size - len(head) - len(tail) - sum(len(p) + 1 for p in parts)
        long_entry = '{"host":"%s"}' % ("h" * LONG_TEXT)
        parts += [long_entry] * (left // (len(long_entry) + 1))
    return head + ",".join(parts) + tail


def filled(unit, size=CAP):
    """A list reply body of `size` bytes at most, its list filled with `unit`."""
    head, tail = '{"reply":{"resource_record":[', "]}}"
    return head + ",".join([unit] * ((size - len(head) - len(tail)) // (len(unit) + 1))) + tail


def realistic(count):
    return [json.dumps(record("host%d.example.com" % i, "id%d" % i)) for i in range(count)]


MEMORY = {
    # name: (script, exit status, fatal report or None)
    "21 million empty entries": (lambda: [ok(filled("{}"))], 2, ENTRIES_BOUND),
    "60 MB of null entries, gzip": (lambda: [ok(filled("null", 60 * 10**6), gzip=True)], 2,
                                    ENTRIES_BOUND),
    "100,000 records": (lambda: [ok(records_reply(realistic(100000))), ok(CHANGE_OK)], 0, None),
    "the most entries, the rest in long hosts": (
        lambda: [ok(records_reply(["{}"] * (200000 - 64), CAP)), ok(CHANGE_OK)], 0, None),
    "a 60 MiB host": (lambda: [ok(records_reply(['{"host":"%s"}' % ("h" * 60 * MiB)]))], 2,
                      TOKEN_BOUND),
    "60 MiB of blanks inside the list": (lambda: [ok(records_reply([" " * 60 * MiB]))], 2,
                                         TOKEN_BOUND),
    "syntax error at the end of long texts": (
        lambda: [ok(records_reply([], CAP - MiB)[:-3] + ',{"host":"%s\n"}]}}' % ("h" * LONG_TEXT))],
        2, "panic: parse error at line 2, column 0: syntax error while parsing value - invalid "
           "string: control character U+000A (LF) must be escaped to \\u000A or \\n; "
           "last read: '...%s<U+000A>'\n" % ("h" * 24)),
    "status 404 and a body at the cap": (lambda: [{"status": 404, "body": "x" * CAP}], 2,
                                         "panic: (404) " + "x" * CAP + "\n"),
    # The most entries, each text one byte past a growth step of the
    # reader's buffer, which a stored text must not keep; the rest in long
    # hosts.
    "the most entries, texts just past a growth step": (
        lambda: [ok(records_reply(['{"host":"%s","record_id":"%s"}' % ("h" * 121, "r" * 121)]
                                  * (200000 - 64), CAP)), ok(CHANGE_OK)], 0, None),
    "list and change reply at the cap": (
        lambda: [ok(records_reply(["{}"] * (200000 - 64), CAP)),
                 ok(records_reply([], CAP - 64)[:-2] + ',"code":300}}')],
        0, None),
}


@pytest.mark.parametrize("name", list(MEMORY))
def test_memory_stays_bounded_for_any_reply_under_the_cap(registrar, run_dnspin, name):
    make_script, rc, fatal = MEMORY[name]
    reg, result = run(registrar, run_dnspin, make_script(), measure_rss=True)
    assert result.rc == rc, report(result)[1]
    assert report(result)[1] == fatal
    assert len(reg.requests()) == (2 if rc == 0 else 1)
    if not harness.sanitizer_build():
        assert result.peak_rss <= PEAK_RSS, "peak RSS %.1f MiB" % (result.peak_rss / MiB)


@pytest.mark.parametrize("limit_mib", [96, 128, 192])
def test_memory_running_out_ends_the_pass_with_status_2(registrar, run_dnspin, limit_mib):
    # Wherever the allocation fails (a callback, the decoder, libcurl), the
    # pass ends with its report and status 2, never with an abort. At 96 MiB
    # libcurl's own allocation fails, above it the decoder's. A static build
    # (no shared objects, no resolver thread with its stack and its malloc
    # arena) needs some 100 MiB less address space: at 256 its pass has all
    # it needs.
    if harness.sanitizer_build() or harness.emulator():
        pytest.skip("a sanitizer's or an emulator's own mappings need more address space")
    import resource

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit_mib << 20, limit_mib << 20))

    script = MEMORY["the most entries, texts just past a growth step"][0]()
    reg, result = run(registrar, run_dnspin, script, preexec_fn=limit_address_space)
    assert result.rc == 2, result
    assert report(result)[1] is not None and report(result)[1].startswith("panic: ")


# ---------------------------------------------------------------------------
# TLS that cannot be trusted: refused before any request is written


@pytest.mark.parametrize("options, cause", [
    ({"cert": "wrongname"},
     r"^SSL: no alternative certificate subject name matches target host name "
     r"'www\.namesilo\.com'$"),
    ({"cert": "expired"}, r"^SSL certificate problem: certificate has expired$"),
    ({"cert": "selfsigned"}, r"^SSL certificate problem: self.signed certificate$"),
    ({"tls_max": "1.0"}, r"alert protocol version"),
    ({"tls_max": "1.1"}, r"alert protocol version"),
], ids=["other name", "expired", "self-signed", "TLS 1.0 only", "TLS 1.1 only"])
def test_untrusted_tls_is_refused_before_any_request(registrar, run_dnspin, options, cause):
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), ok(CHANGE_OK)],
                      reg_options=options)
    assert re.search(cause, transport_cause(result)), result
    # Not a byte of HTTP reached the server, encrypted or in the clear.
    assert reg.requests() == []
    assert not [e for e in reg.events() if "HTTP_REQUEST" in e.get("error", "")], reg.events()
    assert [p["method"] for p in reg.proxy_log()] == ["CONNECT"]


@pytest.fixture
def trust_paths(tmp_path, certs):
    """Trust files and directories to name in SSL_CERT_FILE and SSL_CERT_DIR:
    {tmp} the test's directory, {ca} the test CA's file, {hashed} a directory
    holding the test CA under its subject-hash name, as `openssl rehash` links
    it, {empty} an empty directory, {empty_pem} an empty file and
    {not_pem} a file of text that holds no certificate."""
    ca = Path(certs) / "ca.pem"
    hashed = tmp_path / "hashed"
    hashed.mkdir()
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(ca)],
                                  check=True, capture_output=True, text=True).stdout.strip()
    (hashed / (subject_hash + ".0")).symlink_to(ca)
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty.pem").write_bytes(b"")
    (tmp_path / "not.pem").write_text("a certificate was meant to be here\n")
    paths = {"tmp": tmp_path, "ca": ca, "hashed": hashed, "empty": tmp_path / "empty",
             "empty_pem": tmp_path / "empty.pem", "not_pem": tmp_path / "not.pem"}
    return lambda text: text.format_map({k: str(v) for k, v in paths.items()})


NO_FILE = "No such file or directory"
NO_CERT = "no certificate or crl found"


# A trust file or directory named by the environment that cannot be loaded
# ends the pass before anything is sent, naming it; a variable set to the
# empty text names the path "".
@pytest.mark.parametrize("env, what, path, reason", [
    ({"SSL_CERT_FILE": "/nonexistent/ca.pem"}, "file", "/nonexistent/ca.pem", NO_FILE),
    ({"SSL_CERT_FILE": ""}, "file", "", NO_FILE),
    ({"SSL_CERT_FILE": "{empty_pem}"}, "file", "{empty_pem}", NO_CERT),
    ({"SSL_CERT_FILE": "{not_pem}"}, "file", "{not_pem}", NO_CERT),
    ({"SSL_CERT_FILE": "{hashed}"}, "file", "{hashed}", "Is a directory"),
    ({"SSL_CERT_FILE": "{empty_pem}/ca.pem"}, "file", "{empty_pem}/ca.pem", "Not a directory"),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "/nonexistent/certs"}, "directory",
     "/nonexistent/certs", NO_FILE),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": ""}, "directory", "", NO_FILE),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": ":"}, "directory", ":", NO_FILE),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "{ca}"}, "directory", "{ca}", "Not a directory"),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "{hashed}:/nonexistent/certs"}, "directory",
     "/nonexistent/certs", NO_FILE),
    # The file is named first; a good file does not make up for a bad directory.
    ({"SSL_CERT_FILE": "/nonexistent/ca.pem", "SSL_CERT_DIR": "/nonexistent/certs"}, "file",
     "/nonexistent/ca.pem", NO_FILE),
    ({"SSL_CERT_DIR": "/nonexistent/certs"}, "directory", "/nonexistent/certs", NO_FILE),
], ids=["file missing", "file empty name", "file empty", "file not PEM", "file a directory",
        "file below a file", "dir missing", "dir empty name", "dir list of none", "dir a file",
        "dir second of list", "both missing", "good file, dir missing"])
def test_trust_store_that_cannot_be_loaded_ends_the_pass_before_any_request(
        registrar, run_dnspin, trust_paths, env, what, path, reason):
    variable = "SSL_CERT_FILE" if what == "file" else "SSL_CERT_DIR"
    env = {k: (trust_paths(v) if v is not None else None) for k, v in env.items()}
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), ok(CHANGE_OK)], env_extra=env)
    assert transport_cause(result) == 'trust %s "%s" named by %s cannot be loaded: %s' % (
        what, trust_paths(path), variable, reason)
    assert reg.requests() == [] and reg.proxy_log() == [] and reg.connections() == 0


# Trust the environment names that loads: the pass runs, changing the record.
@pytest.mark.parametrize("env", [
    {"SSL_CERT_FILE": None, "SSL_CERT_DIR": "{hashed}"},
    {"SSL_CERT_FILE": None, "SSL_CERT_DIR": ":{empty}::{hashed}:"},
    {"SSL_CERT_FILE": "{ca}", "SSL_CERT_DIR": "{empty}"},
], ids=["hashed dir", "list with empty entries", "file and empty dir"])
def test_trust_store_named_by_the_environment_is_used(registrar, run_dnspin, trust_paths, env):
    env = {k: (trust_paths(v) if v is not None else None) for k, v in env.items()}
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), ok(CHANGE_OK)], env_extra=env)
    assert result.rc == 0, result
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(update_url("r1"))]


# ---------------------------------------------------------------------------
# The proxy


@pytest.mark.parametrize("status", [403, 407, 502])
def test_proxy_refusing_connect_ends_the_pass(registrar, run_dnspin, status):
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME))],
                      reg_options={"proxy_refuse": status})
    assert transport_cause(result) == "CONNECT tunnel failed, response %d" % status
    assert [p["target"] for p in reg.proxy_log()] == ["www.namesilo.com:443"]
    assert reg.connections() == 0


def test_unreachable_proxy_ends_the_pass(run_dnspin):
    with closed_port() as port:
        result = run_dnspin(ARGS, env_extra={"HTTPS_PROXY": "http://127.0.0.1:%d" % port})
    assert result.stdout == b""
    cause = transport_cause(result)
    assert cause.startswith("Failed to connect to 127.0.0.1 port %d " % port), cause
    assert cause.endswith(": Couldn't connect to server"), cause


# ---------------------------------------------------------------------------
# stderr that takes no entries: a failed write is not reported and the entry
# is lost; a pipe without reader raises SIGPIPE, which ends the process
# unless its parent left SIGPIPE ignored.


def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


@pytest.mark.parametrize("stderr, sigpipe, reply, rc, requests, connections", [
    ("closed", None, ok(CHANGE_OK), 0, 2, 1),
    # The change that fails is lost with its connection and not sent again;
    # the report is lost, the status is not.
    ("closed", None, {"action": "close_before_reply"}, 2, 2, 1),
    # The first entry, written before any request, ends the process.
    ("pipe without reader", None, ok(CHANGE_OK), -signal.SIGPIPE, 0, 0),
    ("pipe without reader", ignore_sigpipe, ok(CHANGE_OK), 0, 2, 1),
], ids=["closed", "closed, change fails", "pipe without reader",
        "pipe without reader, SIGPIPE ignored"])
def test_stderr_that_takes_no_entries(registrar, run_dnspin, stderr, sigpipe, reply, rc,
                                      requests, connections):
    script = [ok(list_body(HOME)), reply, reply]
    if stderr == "closed":
        reg, result = run(registrar, run_dnspin, script, stderr="closed", preexec_fn=sigpipe)
    else:
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            reg, result = run(registrar, run_dnspin, script, stderr=write_end,
                              preexec_fn=sigpipe)
        finally:
            os.close(write_end)
    assert result.rc == rc
    expected = [target(list_url())] + [target(update_url("r1"))] * (requests - 1)
    assert [r["target"] for r in reg.requests()] == (expected if requests else [])
    assert reg.connections() == connections
    assert not [e for e in reg.events() if e["event"] in ("handshake_failed", "bad_request")]


# ---------------------------------------------------------------------------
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
    if subprocess.run([unshare] + namespaces + ["true"], capture_output=True).returncode != 0:
        pytest.skip("no network and mount namespace can be made here")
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


# ---------------------------------------------------------------------------
# Secrets beside the key: the proxy's password never shows, and the process
# cannot be dumped or traced to read either from its memory.


@pytest.mark.parametrize("proxy", [
    "http://user:Pr0xyS3cret@bad host:1",
    "user:Pr0xyS3cret@bad host:1",
])
def test_proxy_password_stays_masked(run_dnspin, proxy):
    result = run_dnspin(ARGS, env_extra={"HTTPS_PROXY": proxy}, hidden=("Pr0xyS3cret",))
    assert transport_cause(result) == "Unsupported proxy syntax in '%s'" % proxy.replace(
        "Pr0xyS3cret", MASK)


NOBODY = 65534


def searchable_by_nobody(directory):
    """Whether uid 65534, in no group, may pass through `directory` by its mode bits."""
    st = os.stat(directory)
    return bool(st.st_mode & 0o001 or (st.st_uid == NOBODY and st.st_mode & 0o100)
                or (st.st_gid == NOBODY and st.st_mode & 0o010))


def first_closed_to_nobody(path):
    """The first directory on the way to `path` that uid 65534 cannot pass, or None."""
    directory = "/"
    for part in Path(path).resolve().parent.parts[1:]:
        directory = os.path.join(directory, part)
        if not searchable_by_nobody(directory):
            return directory
    return None


def become_nobody(closed):
    """A preexec_fn that makes the child uid 65534. When the compiled-in
    settings file lies below `closed`, a directory uid 65534 cannot pass (a
    checkout under /root), the child first gets a mount namespace of its own
    with an empty tmpfs over `closed`: there the settings file is absent, as
    it is for every run of these tests, rather than unreadable."""
    def setup():
        if closed is not None:
            libc = ctypes.CDLL(None, use_errno=True)
            ms_rec, ms_private, clone_newns = 0x4000, 0x40000, 0x20000
            if (libc.unshare(clone_newns) != 0
                    or libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0
                    or libc.mount(b"tmpfs", closed.encode(), b"tmpfs", 0, b"mode=0755") != 0):
                raise OSError(ctypes.get_errno(), "cannot hide %s" % closed)
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return setup


def test_process_is_not_dumpable(run_dnspin):
    # While the pass waits on a proxy that never answers, its /proc entries
    # belong to root, as the kernel has them for a process that is not
    # dumpable, though it runs as another user.
    binary = harness.dnspin_bin()
    as_user = None
    if os.getuid() == 0:
        # A copy of the binary where uid 65534 can run it, wherever the build is.
        runnable = tempfile.mkdtemp(prefix="dnspin-nobody-", dir="/tmp")
        os.chmod(runnable, 0o755)
        binary = shutil.copy(binary, runnable)
        closed = first_closed_to_nobody(harness.settings_path() or binary)
        as_user = become_nobody(closed)
        probe = subprocess.run([harness.PYTHON, "-I", "-c", "import os, sys; os.stat(sys.argv[1])",
                                binary], preexec_fn=as_user, capture_output=True, text=True)
        if probe.returncode != 0:
            shutil.rmtree(runnable)
            pytest.skip("uid 65534 cannot run the binary with the settings file below %s "
                        "hidden: %s" % (closed, probe.stderr.strip().splitlines()[-1:]))
    owners = {}

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as proxy:
        proxy.bind(("127.0.0.1", 0))
        proxy.listen(1)
        proxy.settimeout(10)

        def look(proc):
            conn, _ = proxy.accept()
            with conn:
                owners["/proc entry"] = os.stat("/proc/%d/environ" % proc.pid).st_uid
                owners["process"] = int(
                    re.search(r"^Uid:\t(\d+)", open("/proc/%d/status" % proc.pid).read(),
                              re.M).group(1))
                harness.stop_process(proc)

        # The test CA's file may lie where uid 65534 cannot read it, which
        # would end the pass before it connects; no certificate is looked at
        # here, so OpenSSL's default store stands in.
        try:
            result = run_dnspin(ARGS, binary=binary, preexec_fn=as_user, on_start=look,
                                env_extra={"HTTPS_PROXY": "http://127.0.0.1:%d"
                                           % proxy.getsockname()[1], "SSL_CERT_FILE": None})
        finally:
            if as_user is not None:
                shutil.rmtree(os.path.dirname(binary))
    assert result.rc == -signal.SIGTERM
    assert owners == {"/proc entry": 0, "process": NOBODY if as_user else os.getuid()}
    assert owners["process"] != 0
