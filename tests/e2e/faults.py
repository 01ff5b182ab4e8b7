"""Shared pieces of the whole-binary tests of faults: the pass's command
line, long replies, and how a transport failure's report is read."""

import base64
import contextlib
import re
import signal
import socket
import subprocess

from harness import KEY
from passes import (DOMAIN, IP, list_body, list_url, masked, record, rendered, report, target,
                    update_url)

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


def h2_ok(body, **more):
    """An entry of the HTTP/2 fake (tests/fake/h2_registrar.py), which the
    registrar options H2 start."""
    return dict({"headers": [["content-type", "application/json"]], "body": body}, **more)


H2 = {"h2": True}


def raw_reply(data, **more):
    """A reply of exactly the bytes `data`, after which the connection ends."""
    return dict({"action": "raw", "body_b64": base64.b64encode(data).decode(), "close": True},
                **more)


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


UPDATE_TARGET = target(update_url("r1"))

# A key as an installation configures it: 25 hex digits, long enough that a
# quote of 32 bytes can begin inside it.
HEX_KEY = "0123456789abcdef012345678"
HEX_ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", HEX_KEY]


def redirect(location, status=302):
    return {"status": status, "headers": [["Location", location]], "body": "moved"}


def ignore_sigpipe():
    """For a preexec_fn: the child starts with SIGPIPE ignored."""
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


# A transport failure whose cause is libcurl's own words, which differ from
# one version to the next: its form, URL and masking are checked, not them.
LIBCURL = "libcurl's words"


def libcurl_major():
    """The major version of the system's libcurl, as curl names it."""
    out = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout
    m = re.search(r"libcurl/(\d+)\.", out)
    assert m, out
    return int(m.group(1))
