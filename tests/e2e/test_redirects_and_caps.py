"""Replies too large, redirects that never end or cannot be followed, and
connections the server closed, through the real binary."""

import gzip
import re

import pytest

import harness
from harness import KEY
from passes import (CHANGE_OK, DOMAIN, list_body, list_url, masked, ok, rendered, report, target,
                    update_url)
from faults import (ARGS, CAP, HOME, UPDATE_TARGET, gzip_reply, MiB, raw_reply, redirect, run,
                    transport_cause, update_entries)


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


def test_redirect_loop_stops_after_ten(registrar, run_dnspin):
    reg, result = run(registrar, run_dnspin, [redirect("/loop")] * 12)
    assert result.rc == 2
    assert report(result) == (["uri=" + masked(list_url())],
                              'panic: Get "/loop": stopped after 10 redirects\n')
    assert [r["target"] for r in reg.requests()] == [target(list_url())] + ["/loop"] * 9


# The reason after the Location is libcurl's ("Bad IPv6 address", "Port number
# was not a decimal number between 0 and 65535"). A control byte in a relative
# Location, which libcurl 8 would percent-encode and follow, is refused as
# libcurl 7.88 refuses it.
@pytest.mark.parametrize("hops, location, shown", [
    ([], "http://[::1/", masked(list_url())),
    (["/hop1"], "https://www.namesilo.com:99999/", "https://www.namesilo.com/hop1"),
    (["/hop1", "/hop2"], "/x\x01y", "https://www.namesilo.com/hop2"),
])
def test_location_that_is_no_url_ends_the_pass_naming_the_last_request(
        registrar, run_dnspin, hops, location, shown):
    script = [redirect(h) for h in hops] + [redirect(location), ok(list_body(HOME))]
    reg, result = run(registrar, run_dnspin, script)
    assert result.rc == 2
    quoted = '"%s"' % location.replace("\x01", "\\x01")
    entries, fatal = report(result)
    assert entries == ["uri=" + masked(list_url())]
    assert re.fullmatch('panic: Get "%s": failed to parse Location header %s: [^\n]+\n'
                        % (re.escape(shown), re.escape(quoted)), fatal), fatal
    assert [r["target"] for r in reg.requests()] == [target(list_url())] + hops


# dict: a scheme that Debian's libcurl has and the static build's has not.
@pytest.mark.parametrize("location", ["ftp://www.namesilo.com/x", "file:///etc/passwd",
                                      "dict://www.namesilo.com/x"])
def test_redirect_to_another_scheme_is_not_followed(registrar, run_dnspin, location):
    reg, result = run(registrar, run_dnspin, [redirect(location), ok(list_body(HOME))])
    # libcurl's refusal: 'Protocol "ftp" not supported or disabled in libcurl'
    # from 7.88, 'Protocol "ftp" disabled' from 8.14.
    scheme = location.split(":")[0]
    cause = transport_cause(result, url=location, entries=["uri=" + masked(list_url())])
    assert '"%s"' % scheme in cause, cause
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


HOST = "https://www.namesilo.com"


# Wherever a redirect of the change points, the registrar may have carried
# the change out already, and the Location could take it, key and all, to
# any other operation: the change request goes out once, to its own URL.
@pytest.mark.parametrize("location, status, more", [
    (UPDATE_TARGET, 307, {}),
    (UPDATE_TARGET, 308, {}),
    ("/api/moved", 307, {}),
    ("/api/moved", 301, {}),
    ("/api/moved", 302, {}),
    ("/api/moved", 303, {}),
    (target(list_url()), 307, {}),
    (UPDATE_TARGET + "&", 307, {}),
    (UPDATE_TARGET.replace("?", "?&"), 307, {}),
    (UPDATE_TARGET.replace("/api/", "/api//"), 307, {}),
    (UPDATE_TARGET.replace("version=1", "version=01"), 307, {}),
    (UPDATE_TARGET + "&rrttl=3600&utm=1", 307, {}),
    ("https://other.test/api/dnsDeleteRecord?version=1&type=json&key=%s&domain=%s&rrid=r9"
     % (KEY, DOMAIN), 307, {}),
    ("http://www.namesilo.com/x?key=" + KEY, 307, {}),
    # Its headers are the verdict: a body that never comes holds up nothing.
    ("/api/moved", 307, {"action": "hold_body"}),
], ids=["307 to itself", "308 to itself", "307 elsewhere", "301", "302", "303",
        "to the list URL", "a trailing &", "a leading ?&", "/api//", "version=01",
        "added parameters", "another operation elsewhere", "plain http",
        "body held back"])
def test_a_redirect_of_the_change_request_is_not_followed(registrar, run_dnspin, location,
                                                          status, more):
    script = [ok(list_body(HOME)), dict(redirect(location, status), **more)]
    script += [ok(CHANGE_OK)] * 10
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
    # A status line that names HTTP/2 on an HTTP/1.1 connection.
    ([raw_reply(("HTTP/2 200\r\nContent-Length: %d\r\n\r\n%s"
                 % (len(list_body(HOME)), list_body(HOME))).encode()), ok(CHANGE_OK)],
     [target(list_url()), UPDATE_TARGET], 2),
], ids=["list reply closes", "list redirect closes",
        "closes, then the reply says Connection: close", "closes, then a body up to the end",
        "list reply closes, its status line naming HTTP/2"])
def test_no_request_goes_out_on_a_connection_the_server_closed(registrar, run_dnspin, script,
                                                               targets, connections):
    reg, result = run(registrar, run_dnspin, script)
    assert result.rc == 0, result
    assert result.messages()[-1] == "<nil>: " + CHANGE_OK
    assert [r["target"] for r in reg.requests()] == targets
    assert reg.connections() == connections
