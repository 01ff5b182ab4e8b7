"""Replies that end early, are not HTTP, or are framed so that a cut body
could pass for a whole one, over HTTP/1.1 and HTTP/2, through the real
binary: how the pass ends, what it wrote, and what reached the registrar."""

import base64
import gzip
import re
import zlib

import pytest

from passes import CHANGE_OK, list_body, list_url, masked, ok, record, report, target, update_url
from faults import (H2, HOME, LIBCURL, LONG_CHANGE, LONG_LIST, UPDATE_TARGET, gzip_reply, h2_ok,
                    libcurl_major, raw_reply, run, transport_cause, update_entries)


# Replies that end early or are not HTTP


# The causes are libcurl's words, which differ from one version to the next
# (the bad status line: "Unsupported HTTP version in response" from 7.88,
# "Unsupported HTTP/1 subversion in response" from 8.14): the report's form,
# its URL and the requests are what is checked.
@pytest.mark.parametrize("entry", [
    {"action": "close_before_reply"},
    {"action": "not_http", "body": "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"},
    {"action": "raw", "body_b64": base64.b64encode(b"HTTP/1.1 abc OK\r\n\r\n").decode(),
     "close": True},
    {"action": "raw", "close": True, "body_b64": base64.b64encode(
        b"HTTP/1.1 200 OK\r\nContent-Length: twelve\r\n\r\n{}").decode()},
], ids=["closed before reply", "not HTTP", "bad status line", "bad Content-Length"])
def test_list_request_without_a_reply_is_a_transport_failure(registrar, run_dnspin, entry):
    reg, result = run(registrar, run_dnspin, [entry, ok(list_body(HOME)), ok(CHANGE_OK)])
    assert transport_cause(result)
    # A fresh connection is not retried.
    assert [r["target"] for r in reg.requests()] == [target(list_url())]
    assert reg.connections() == 1


@pytest.mark.parametrize("entry, options, fatal", [
    (ok(LONG_LIST, action="close_mid_body", abrupt=True), {}, "unexpected EOF"),
    (ok(LONG_LIST, action="close_mid_body", chunked=True, chunk_size=100), {}, "unexpected EOF"),
    (ok(LONG_LIST, action="close_mid_body", gzip=True), {}, "unexpected EOF"),
    (ok(LONG_LIST, action="close_mid_body", gzip=True, abrupt=True), {}, "unexpected EOF"),
    # Nothing decodes: the body is empty.
    (ok(LONG_LIST, headers=[["Content-Encoding", "gzip"]]), {}, "EOF"),
    # HTTP/2 (see below): a session that libcurl ended over a PUSH_PROMISE
    # before the body, and a stream cut by the connection's end.
    (h2_ok(LONG_LIST, content_length=False, end="push_promise"), H2, "EOF"),
    (h2_ok(LONG_LIST, content_length=False, end="goaway"), H2, "unexpected EOF"),
], ids=["plain, no close_notify", "chunked", "gzip", "gzip, no close_notify", "not gzip",
        "HTTP/2 PUSH_PROMISE", "HTTP/2 cut, GOAWAY"])
def test_list_body_that_breaks_off_is_the_body(registrar, run_dnspin, entry, options, fatal):
    reg, result = run(registrar, run_dnspin, [entry, ok(CHANGE_OK)], reg_options=options)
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


# A cause of None is libcurl's words (a body short of its Content-Length:
# "transfer closed with 12 bytes remaining to read" from 7.88, "end of
# response with 12 bytes missing" from 8.14), where the report's form and URL
# are checked; the others are the client's own.
@pytest.mark.parametrize("entry, cause", [
    (ok(LONG_CHANGE, action="close_mid_body"), None),
    (ok(LONG_CHANGE, action="close_mid_body", abrupt=True), None),
    (ok(LONG_CHANGE, action="close_mid_body", chunked=True, chunk_size=100), None),
    (ok(LONG_CHANGE, action="close_mid_body", gzip=True), None),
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
    # connection's end with libcurl 7.88, which gives the client's own cause;
    # 8.14 goes by the Content-Length beside it, and gives its own words.
    (ok(LONG_CHANGE, action="close_mid_body", abrupt=True,
        headers=[["Transfer-Encoding", "identity"]]), None),
    # HTTP/1.1 is what ALPN settled, whatever version the status line names.
    (raw_reply(b"HTTP/2 200\r\n\r\n" + LONG_CHANGE[:len(LONG_CHANGE) // 2].encode(),
               abrupt=True),
     r"^connection ended without TLS close_notify: the body may be cut$"),
], ids=["plain", "plain, no close_notify", "chunked", "gzip", "gzip stream cut",
        "gzip check value wrong", "gzip broken", "up to the end, cut, no close_notify",
        "up to the end, no close_notify", "identity coding, cut",
        "HTTP/2 status line on HTTP/1.1, cut"])
def test_change_reply_that_breaks_off_ends_the_pass(registrar, run_dnspin, entry, cause):
    # The change was sent and answered 200, but what the registrar made of it
    # is not known: even '{"reply":{"code":280,"detail":"Res' is no success.
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), entry])
    written = update_entries(CHANGE_OK)[:-1]
    shown = transport_cause(result, url=update_url("r1"), entries=written)
    assert (re.search(cause, shown) if cause else shown), shown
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
# HTTP/2, where ALPN settled on it: a body is whole when its stream ended with
# END_STREAM, or when the length it declared has arrived. The HTTP/2 fake
# (tests/fake/h2_registrar.py) ends the reply as "end" says; half of the body
# goes out where the stream does not end.


NOT_WHOLE = r"^HTTP/2 connection closed without TLS close_notify: the body may be cut$"
# libcurl 7.88 reports no error for a session that it ended itself over a
# PUSH_PROMISE, and the client's own check ends the pass; 8.x reports the
# frame ("received invalid frame: FRAME[PUSH_PROMISE, ...]").
PUSHED = NOT_WHOLE if libcurl_major() < 8 else LIBCURL


@pytest.mark.parametrize("entry, cause", [
    (h2_ok(CHANGE_OK), None),
    (h2_ok(CHANGE_OK, content_length=False), None),
    # The server's GOAWAY, then the reply, then its close_notify.
    (h2_ok(CHANGE_OK, content_length=False, end="goaway_first"), None),
    (h2_ok(CHANGE_OK, end="goaway_first"), None),
    # A PUSH_PROMISE, never enabled, makes libcurl end the session.
    (h2_ok(CHANGE_OK, content_length=False, end="push_promise"), PUSHED),
    # The rest in libcurl's words: from 7.88 "transfer closed with N bytes
    # remaining to read", "HTTP/2 stream N was not closed cleanly before end
    # of the underlying stream" or "Empty reply from server"; from 8.14 also
    # "end of response with N bytes missing", "Transferred a partial file".
    (h2_ok(CHANGE_OK, end="push_promise"), LIBCURL),
    (h2_ok(LONG_CHANGE, content_length=False, end="goaway"), LIBCURL),
    (h2_ok(LONG_CHANGE, end="goaway"), LIBCURL),
    (h2_ok(LONG_CHANGE, content_length=False, end="close"), LIBCURL),
    (h2_ok(LONG_CHANGE, end="rst"), LIBCURL),
], ids=["END_STREAM", "END_STREAM, no length", "GOAWAY first, no length", "GOAWAY first",
        "PUSH_PROMISE, no length", "PUSH_PROMISE", "cut, GOAWAY, no length", "cut, GOAWAY",
        "cut, closed, no length", "cut, RST_STREAM"])
def test_http2_change_reply_is_whole_only_with_its_stream_end(registrar, run_dnspin, entry,
                                                              cause):
    reg, result = run(registrar, run_dnspin, [h2_ok(list_body(HOME)), entry], reg_options=H2)
    if cause is None:
        assert result.rc == 0, result
        assert result.messages() == update_entries(CHANGE_OK)
    else:
        written = update_entries(CHANGE_OK)[:-1]
        shown = transport_cause(result, url=update_url("r1"), entries=written)
        assert cause == LIBCURL or re.search(cause, shown), shown
    assert [r["target"] for r in reg.requests()] == [target(list_url()), UPDATE_TARGET]
