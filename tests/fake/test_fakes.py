"""Checks that the fake registrar, the CONNECT proxy and the test certificates
behave as whole-binary tests expect, using the curl command-line client."""

import gzip
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import harness  # noqa: E402

CURL = shutil.which("curl", path="/usr/bin:/bin")
pytestmark = pytest.mark.skipif(CURL is None, reason="curl is not installed")

LIST_PATH = "/api/dnsListRecords?version=1&type=json&key=k&domain=example.com"
LIST_URL = "https://www.namesilo.com" + LIST_PATH


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return harness.make_certs(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def registrar(certs, tmp_path):
    factory = harness.RegistrarFactory(certs, tmp_path)
    yield factory
    factory.stop_all()


def curl(reg, *args, url=LIST_URL, certs=None):
    """Run curl through reg's proxy, trusting only the test CA."""
    cmd = [CURL, "-q", "-sS", "--cacert", str((certs or reg.certs) / "ca.pem"),
           "--proxy", reg.proxy_url, "--suppress-connect-headers", "--max-time", "20", *args]
    if url:
        cmd.append(url)
    return subprocess.run(cmd, env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent"},
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


@pytest.mark.parametrize("delay_ms", [None, 20])
def test_good_certificate_through_proxy(registrar, delay_ms):
    reg = registrar.start([{"status": 200, "headers": [["X-B", "1"], ["x-a", "two words"]],
                            "body": '{"reply":{"code":300}}'}], proxy_delay_ms=delay_ms)
    r = curl(reg, "-D", "-")
    assert r.returncode == 0, r.stderr
    head, body = r.stdout.split(b"\r\n\r\n", 1)
    assert body == b'{"reply":{"code":300}}'
    assert head.split(b"\r\n")[1:] == [b"X-B: 1", b"x-a: two words", b"Content-Length: 22"]

    [req] = reg.requests()
    assert (req["conn"], req["method"], req["target"], req["version"]) == \
        (1, "GET", LIST_PATH, "HTTP/1.1")
    assert ["Host", "www.namesilo.com"] in req["headers"]
    [hs] = [e for e in reg.events() if e["event"] == "handshake"]
    assert hs["alpn"] == "http/1.1" and hs["version"] == "TLSv1.3"
    [connect] = reg.proxy_log()
    assert connect["request_line"] == "CONNECT www.namesilo.com:443 HTTP/1.1"


@pytest.mark.parametrize("cert", ["wrongname", "expired", "selfsigned"])
def test_bad_certificates_are_refused(registrar, cert):
    reg = registrar.start([{"body": "x"}], cert=cert)
    r = curl(reg)
    assert r.returncode == 60, r.stderr
    assert reg.requests() == []


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_tls_max_1_1(registrar, certs):
    reg = registrar.start([{"body": "x"}], tls_max="1.1")
    r = curl(reg, "--tlsv1.2")
    assert r.returncode == 35, r.stderr
    assert reg.requests() == []

    # The server does complete a TLS 1.1 handshake with a client that allows it.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(str(certs / "ca.pem"))
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    with socket.create_connection(("127.0.0.1", reg.port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname="www.namesilo.com") as tls:
            assert tls.version() == "TLSv1.1"


def test_keep_alive_counts_one_connection(registrar):
    reg = registrar.start([{"body": "first"}, {"body": "second"}])
    r = curl(reg, LIST_URL, url=LIST_URL.replace("dnsListRecords", "dnsAddRecord"))
    assert r.returncode == 0, r.stderr
    assert r.stdout == b"firstsecond"
    assert [(q["conn"], q["target"].split("?")[0]) for q in reg.requests()] == \
        [(1, "/api/dnsListRecords"), (1, "/api/dnsAddRecord")]
    assert reg.connections() == 1
    assert len(reg.proxy_log()) == 1


def test_gzip_reply(registrar):
    body = '{"reply":{"code":300,"detail":"success"}}'
    reg = registrar.start([{"body": body, "gzip": True}, {"body": body, "gzip": True}])
    r = curl(reg, "--compressed")
    assert (r.returncode, r.stdout) == (0, body.encode()), r.stderr
    r = curl(reg, "-D", "-")
    assert r.returncode == 0, r.stderr
    head, raw = r.stdout.split(b"\r\n\r\n", 1)
    assert b"\r\nContent-Encoding: gzip\r\n" in head + b"\r\n"
    assert gzip.decompress(raw) == body.encode()


def test_proxy_refuses(registrar):
    reg = registrar.start([{"body": "x"}], proxy_refuse=403)
    r = curl(reg)
    assert r.returncode == 56, r.stderr
    assert reg.proxy_log()[0]["method"] == "CONNECT"
    assert reg.connections() == 0


def test_proxy_answers_other_methods_with_405(registrar):
    reg = registrar.start([])
    r = curl(reg, "-o", "/dev/null", "-w", "%{http_code}", url="http://www.namesilo.com/")
    assert r.stdout == b"405"
    assert reg.connections() == 0


# entry, extra curl arguments, expected curl exit code (or codes), expected stdout (None: any)
ACTIONS = [
    ({"body": "abcdefghijklmnopqrstuvwxyz", "chunked": True, "chunk_size": 5}, [], 0,
     b"abcdefghijklmnopqrstuvwxyz"),
    ({"body": "until close", "content_length": False}, [], 0, b"until close"),
    ({"body": "slow", "action": "trickle", "trickle_ms": 5}, [], 0, b"slow"),
    ({"action": "raw", "body_b64": "SFRUUC8xLjEgMjA0IE5vIENvbnRlbnQNCg0K"},
     ["-w", "%{http_code}"], 0, b"204"),
    ({"body": "0123456789" * 10, "action": "close_mid_body"}, [], 18, None),
    # Without close_notify, curl 7.88 takes the end for the end and finds the
    # body short (18); 8.14 reports OpenSSL's unexpected EOF (56).
    ({"body": "0123456789" * 10, "action": "close_mid_body", "abrupt": True}, [], (18, 56), None),
    ({"action": "close_before_reply"}, [], 52, b""),
    ({"action": "not_http", "body": "hello there\r\n\r\n"}, [], 1, b""),
    ({"action": "no_answer"}, ["--max-time", "3"], 28, b""),
    ({"status": 500, "body": "held back", "action": "hold_body"},
     ["--max-time", "3", "-w", "%{http_code}"], 28, b"500"),
]


@pytest.mark.parametrize("entry,args,rc,stdout", ACTIONS,
                         ids=[e.get("action", "normal") + ("-" + k if k else "")
                              for e, _, _, _ in ACTIONS
                              for k in [next((k for k in ("chunked", "content_length", "abrupt")
                                              if k in e), "")]])
def test_reply_actions(registrar, entry, args, rc, stdout):
    reg = registrar.start([entry])
    r = curl(reg, *args)
    assert r.returncode in (rc if isinstance(rc, tuple) else (rc,)), r.stderr
    if stdout is not None:
        assert r.stdout == stdout
    assert len(reg.requests()) == 1


def curl_major():
    out = subprocess.run([CURL, "--version"], capture_output=True, text=True).stdout
    return int(re.search(r"libcurl/(\d+)\.", out).group(1))


# The HTTP/2 fake's ends of a reply, as curl's libcurl takes them. 7.88
# reports no error for a session that it ended itself over a PUSH_PROMISE;
# 8.x reports the frame (92, CURLE_HTTP2_STREAM).
@pytest.mark.parametrize("entry, rc, stdout", [
    ({"body": "whole"}, 0, b"whole"),
    ({"body": "whole", "content_length": False, "end": "goaway_first"}, 0, b"whole"),
    ({"body": "whole", "content_length": False, "end": "push_promise"},
     0 if curl_major() < 8 else 92, b""),
    ({"body": "0123456789", "content_length": False, "end": "close"}, 18, b"01234"),
], ids=["end_stream", "goaway_first", "push_promise", "close"])
def test_h2_reply_ends(registrar, entry, rc, stdout):
    reg = registrar.start([entry], h2=True)
    r = curl(reg, "--http2")
    assert (r.returncode, r.stdout) == (rc, stdout), r.stderr
    [req] = reg.requests()
    assert (req["method"], req["target"], req["version"]) == ("GET", LIST_PATH, "HTTP/2")
    [hs] = [e for e in reg.events() if e["event"] == "handshake"]
    assert hs["alpn"] == "h2"


def test_script_exhausted(registrar):
    reg = registrar.start([])
    r = curl(reg, "-w", " %{http_code}")
    assert (r.returncode, r.stdout) == (0, b"script exhausted 500"), r.stderr


def test_no_tls_accept_hang(registrar):
    reg = registrar.start([], no_tls_accept_hang=True)
    r = curl(reg, "--connect-timeout", "3")
    assert r.returncode == 28, r.stderr
    assert [e["event"] for e in reg.events()] == ["connection"]


def test_fakes_stop_on_sigterm_and_by_themselves(registrar):
    reg = registrar.start([])
    reg.stop()
    assert [p.returncode for p in reg._procs] == [0, 0]

    reg = registrar.start([], max_seconds=1)
    for p in reg._procs:
        p.wait(timeout=15)
    assert [p.returncode for p in reg._procs] == [0, 0]


def test_fake_connections_have_nagle_off():
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import fakeio

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with fakeio.connect(listener.getsockname(), timeout=10) as out:
            accepted, _ = fakeio.accept(listener)
            with accepted:
                for sock in (out, accepted):
                    assert sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0
    # Both fakes take their connections through these helpers only.
    here = Path(__file__).resolve().parent
    for name in ("registrar.py", "connect_proxy.py"):
        source = (here / name).read_text()
        assert "listener.accept()" not in source and "create_connection(" not in source, name
        assert "serve(listener" in source, name  # fakeio.serve() accepts with accept()
    assert "connect((" in (here / "connect_proxy.py").read_text()


# --- harness.run_dnspin and output helpers, run on system programs ---------

def test_run_environment_is_clean(registrar, monkeypatch):
    monkeypatch.setenv("SOME_OUTSIDE_VARIABLE", "1")
    monkeypatch.delenv("DNSPIN_SETTINGS_FILE", raising=False)
    # The sanitizer options are let through from outside; a sanitizer run of
    # the suite sets them all, so here they are fixed.
    for name in harness._PASSTHROUGH:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("ASAN_OPTIONS", "detect_leaks=1")
    reg = registrar.start([])
    for kwargs in ({}, {"empty_argv": True}):
        r = harness.run_dnspin([], registrar=reg, binary="/usr/bin/env",
                               env_extra={"X_EXTRA": "a b", "TZ": None}, **kwargs)
        env = dict(line.split("=", 1) for line in r.stdout.decode().splitlines())
        assert env.pop("HOME").startswith("/")
        assert env == {"PATH": "/usr/local/bin:/usr/bin:/bin",
                       "SSL_CERT_FILE": str(reg.certs / "ca.pem"),
                       "HTTPS_PROXY": reg.proxy_url, "X_EXTRA": "a b",
                       "ASAN_OPTIONS": "detect_leaks=1"}


def test_run_with_argv0(monkeypatch):
    monkeypatch.delenv("DNSPIN_SETTINGS_FILE", raising=False)
    r = harness.run_dnspin(["--no-such-option"], argv0="renamed", binary="/bin/ls")
    assert r.rc != 0 and r.stderr.startswith(b"renamed: ")


def test_settings_file_lifecycle(tmp_path, monkeypatch):
    path = tmp_path / "etc" / "dnspin.conf"
    monkeypatch.setenv("DNSPIN_SETTINGS_FILE", str(path))
    monkeypatch.setenv("DNSPIN_TEST_BUILD_DIR", str(tmp_path))
    r = harness.run_dnspin(["-c", "%a %s", str(path)], settings="domain=x\n", mode=0o640,
                           binary="/usr/bin/stat")
    assert r.stdout == b"640 9\n"
    assert not path.exists()
    r = harness.run_dnspin(["!", "-e", str(path)], binary="/usr/bin/test")
    assert r.rc == 0  # the file is gone before the next run

    path.write_text("left over")
    with pytest.raises(pytest.fail.Exception):
        harness.run_dnspin([], binary="/bin/true")

    monkeypatch.setenv("DNSPIN_TEST_BUILD_DIR", str(tmp_path / "elsewhere"))
    with pytest.raises(pytest.skip.Exception):
        harness.run_dnspin([], settings="x", binary="/bin/true")
    assert path.read_text() == "left over"


@pytest.mark.parametrize("log,messages", [
    (b"", []),
    (b"2024/01/02 03:04:05 hello  x\n2024/01/02 03:04:06 \n", ["hello  x", ""]),
    (b"2024/01/02 03:04:05 hello", None),
    (b"2024/01/02 03:04:05 hello\nmore\n", None),
    (b"2024-01-02 03:04:05 hello\n", None),
    (b"2024/01/02 3:04:05 hello\n", None),
])
def test_progress_messages(log, messages):
    if messages is not None:
        assert harness.progress_messages(log) == messages
    else:
        with pytest.raises(AssertionError):
            harness.progress_messages(log)


@pytest.mark.parametrize("leak", [
    'zq9K"E\\Y x7', 'zq9K\\"E\\\\Y x7', 'zq9K"E\\Y%20x7', "zq9K%22E%5CY%20x7",
    "zq9K%22E%5cY%20x7", "zq9K%22E%5CY+x7",
])
def test_assert_no_key_catches_each_form(leak):
    harness.assert_no_key(b"key=zq9K E Y x7 zq9K\\E", harness.KEY_QUOTING)
    with pytest.raises(AssertionError):
        harness.assert_no_key(("before " + leak + " after").encode(), harness.KEY_QUOTING)


@pytest.mark.parametrize("text, kwargs, leaks", [
    (harness.KEY, {}, True),
    ("key=zq9K%22E%5CY%20x7", {}, True),
    ("other secret", {"hidden": ["other secret"]}, True),
    ("other secret", {}, False),
    (harness.KEY, {"key_may_show": True}, False),
])
@pytest.mark.parametrize("redirect", ["", ">&2"], ids=["stdout", "stderr"])
def test_every_run_is_checked_for_keys(monkeypatch, text, kwargs, leaks, redirect):
    monkeypatch.delenv("DNSPIN_SETTINGS_FILE", raising=False)
    args = ["-c", 'printf %s "$1" ' + redirect, "sh", text]
    if leaks:
        with pytest.raises(AssertionError):
            harness.run_dnspin(args, binary="/bin/sh", **kwargs)
    else:
        harness.run_dnspin(args, binary="/bin/sh", **kwargs)


def test_run_with_stderr_closed_or_given(monkeypatch):
    monkeypatch.delenv("DNSPIN_SETTINGS_FILE", raising=False)
    # /proc/self is the program run: its descriptor 2 is closed.
    r = harness.run_dnspin(["!", "-e", "/proc/self/fd/2"], binary="/usr/bin/test",
                           stderr="closed")
    assert (r.rc, r.stderr) == (0, None)
    read_end, write_end = os.pipe()
    try:
        r = harness.run_dnspin(["-c", "echo to stderr >&2"], binary="/bin/sh", stderr=write_end)
        os.close(write_end)
        write_end = None
        assert (r.rc, r.stderr, os.read(read_end, 100)) == (0, None, b"to stderr\n")
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
