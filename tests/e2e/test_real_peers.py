"""One pass against real servers instead of the scripted fake: Debian's nginx as
the registrar (TLS with the test certificates, HTTP/2, gzip) and Debian's
tinyproxy as the CONNECT proxy.

The API host is fixed and may not be looked up for real, so tinyproxy hands
every tunnel to tests/fake/connect_proxy.py as its upstream proxy, and that
one connects the tunnel to nginx on 127.0.0.1:

    dnspin -> tinyproxy -> connect_proxy.py -> nginx

Every server runs in the foreground from a configuration written here, on a
free port of 127.0.0.1, and is stopped by its PID."""

import json
import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

import pytest

import harness
from harness import KEY
from passes import (CHANGE_OK, DOMAIN, IP, list_body, list_url, masked, record, rendered, report,
                    target, update_url)

SEARCH_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
NGINX = shutil.which("nginx", path=SEARCH_PATH)
TINYPROXY = shutil.which("tinyproxy", path=SEARCH_PATH)

pytestmark = pytest.mark.skipif(
    NGINX is None or TINYPROXY is None,
    reason="nginx and tinyproxy are needed (Debian packages nginx, tinyproxy: "
           "tools/deps nginx tinyproxy)")

ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY]
LISTEN_WAIT = 10.0
LOG_WAIT = 5.0

# Replies by request path, served as static files.
LIST = list_body([record(DOMAIN, "mx1", "MX", "mx.example.net"),
                  record("home.example.com", "r1")])
REPLIES = {"dnsListRecords": LIST, "dnsUpdateRecord": CHANGE_OK, "dnsAddRecord": CHANGE_OK}

# One JSON object per request.
ACCESS_LOG_FORMAT = json.dumps({
    "connection": "$connection", "request": "$request", "user_agent": "$http_user_agent",
    "protocol": "$server_protocol", "accept_encoding": "$http_accept_encoding",
    "ssl_protocol": "$ssl_protocol", "status": "$status",
    "content_encoding": "$sent_http_content_encoding",
})

NGINX_CONF = """\
{user}
master_process off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log info;
events {{ worker_connections 64; }}
http {{
    log_format probe escape=json '{log_format}';
    access_log {prefix}/access.log probe;
    client_body_temp_path {prefix}/temp/body;
    proxy_temp_path {prefix}/temp/proxy;
    fastcgi_temp_path {prefix}/temp/fastcgi;
    uwsgi_temp_path {prefix}/temp/uwsgi;
    scgi_temp_path {prefix}/temp/scgi;
    types {{ }}
    default_type application/json;
    gzip on;
    gzip_types application/json;
    gzip_min_length 0;
    server {{
        listen 127.0.0.1:{port} ssl{http2};
        server_name www.namesilo.com;
        ssl_certificate {certs}/good.pem;
        ssl_certificate_key {certs}/good.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root {prefix}/replies;
        location = /api/dnsListRecords {{ try_files /dnsListRecords.json =404; }}
        location = /api/dnsUpdateRecord {{ try_files /dnsUpdateRecord.json =404; }}
        location = /api/dnsAddRecord {{ try_files /dnsAddRecord.json =404; }}
        location / {{ return 404; }}
    }}
}}
"""

TINYPROXY_CONF = """\
Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 16
LogFile "{prefix}/tinyproxy.log"
LogLevel Connect
PidFile "{prefix}/tinyproxy.pid"
Allow 127.0.0.1
ConnectPort {connect_port}
Upstream http 127.0.0.1:{upstream_port}
"""


def free_port():
    """A TCP port of 127.0.0.1 that nothing listened on a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what, log_path):
    deadline = time.monotonic() + LISTEN_WAIT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return
        except OSError:
            time.sleep(0.05)
    log = Path(log_path).read_text(errors="replace") if os.path.exists(log_path) else ""
    raise RuntimeError("%s is not listening on 127.0.0.1:%d (exit %s):\n%s"
                       % (what, port, proc.poll(), log))


class Servers:
    """Starts processes for one test and stops them all, by PID, at the end."""

    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.procs = []

    def start(self, cmd, port, what):
        out = self.tmp_path / (what + ".out")
        with open(out, "wb") as f:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=f, stderr=f)
        self.procs.append(proc)
        wait_listening(port, proc, what, out)
        return proc

    def stop_all(self):
        for proc in reversed(self.procs):
            harness.stop_process(proc)


@pytest.fixture
def servers(tmp_path):
    s = Servers(tmp_path)
    yield s
    s.stop_all()


# A port that free_port() found free may be taken by another test process
# before the server binds it; the server then exits, and another port is tried.
START_TRIES = 5


def start_on_a_free_port(servers, command_for, what):
    """Starts command_for(port) on a free port; returns the port."""
    for attempt in range(START_TRIES):
        port = free_port()
        try:
            servers.start(command_for(port), port, what)
            return port
        except RuntimeError:
            if attempt == START_TRIES - 1 or servers.procs[-1].poll() is None:
                raise


def start_nginx(servers, certs, prefix, http2):
    prefix.mkdir()
    (prefix / "temp").mkdir()
    (prefix / "replies").mkdir()
    for name, body in REPLIES.items():
        (prefix / "replies" / (name + ".json")).write_text(body)
    conf = prefix / "nginx.conf"

    def command(port):
        conf.write_text(NGINX_CONF.format(
            user="user root;" if os.geteuid() == 0 else "", prefix=prefix, port=port,
            http2=" http2" if http2 else "", certs=certs, log_format=ACCESS_LOG_FORMAT))
        return [NGINX, "-e", str(prefix / "error.log"), "-c", str(conf), "-p", str(prefix),
                "-g", "daemon off;"]

    return start_on_a_free_port(servers, command, "nginx")


def start_connect_proxy(servers, workdir, target_port):
    """tests/fake/connect_proxy.py, tunnelling everything to 127.0.0.1:target_port."""
    port_file = workdir / "connect_proxy.port"
    log = workdir / "connect_proxy.log"
    cmd = [harness.PYTHON, str(harness.FAKE_DIR / "connect_proxy.py"),
           "--port-file", str(port_file), "--target-port", str(target_port), "--log", str(log),
           "--max-seconds", "120"]
    out = workdir / "connect_proxy.out"
    with open(out, "wb") as f:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=f, stderr=f)
    servers.procs.append(proc)
    return harness._wait_port_file(port_file, proc, "connect_proxy", out), log


def start_tinyproxy(servers, prefix, upstream_port, connect_port=443):
    prefix.mkdir()
    conf = prefix / "tinyproxy.conf"

    def command(port):
        conf.write_text(TINYPROXY_CONF.format(port=port, prefix=prefix, connect_port=connect_port,
                                              upstream_port=upstream_port))
        return [TINYPROXY, "-d", "-c", str(conf)]

    return start_on_a_free_port(servers, command, "tinyproxy")


def read_lines(path, count):
    """The first `count` lines of `path`, waiting a bounded time for a server
    that writes its log entry just after the reply went out."""
    deadline = time.monotonic() + LOG_WAIT
    while True:
        text = Path(path).read_text(errors="replace") if os.path.exists(path) else ""
        lines = text.splitlines()
        if len(lines) >= count or time.monotonic() > deadline:
            return lines


def chain(servers, certs, tmp_path, http2=True, connect_port=443):
    """nginx behind connect_proxy.py behind tinyproxy; returns (proxy url, nginx
    prefix, connect_proxy log, tinyproxy prefix)."""
    nginx_prefix = tmp_path / "nginx"
    nginx_port = start_nginx(servers, certs, nginx_prefix, http2)
    upstream_port, upstream_log = start_connect_proxy(servers, tmp_path, nginx_port)
    tiny_prefix = tmp_path / "tinyproxy"
    tiny_port = start_tinyproxy(servers, tiny_prefix, upstream_port, connect_port)
    return "http://127.0.0.1:%d" % tiny_port, nginx_prefix, upstream_log, tiny_prefix


@pytest.mark.parametrize("http2, protocol, agent", [
    (True, "HTTP/2.0", "dnspin/2.0"),
    (False, "HTTP/1.1", "dnspin/1.1"),
])
def test_pass_through_tinyproxy_to_nginx(servers, certs, tmp_path, run_dnspin, http2, protocol,
                                         agent):
    proxy_url, nginx_prefix, upstream_log, tiny_prefix = chain(servers, certs, tmp_path, http2)
    result = run_dnspin(ARGS, env_extra={"HTTPS_PROXY": proxy_url})
    assert result.rc == 0, result
    assert result.stdout == b""
    # nginx sent both replies gzip-encoded; the log shows them decoded.
    assert result.messages() == [
        "uri=" + masked(list_url()),
        "200: %s (%s)" % (rendered([(DOMAIN, "mx1"), ("home.example.com", "r1")]), LIST),
        "looking for host == home.example.com",
        "found home.example.com: r1 " + IP,
        "updating via " + masked(update_url("r1")),
        "<nil>: " + CHANGE_OK,
    ]

    access = [json.loads(line) for line in read_lines(nginx_prefix / "access.log", 2)]
    assert [(a["request"], a["status"]) for a in access] == [
        ("GET %s %s" % (target(list_url()), protocol), "200"),
        ("GET %s %s" % (target(update_url("r1")), protocol), "200"),
    ]
    for a in access:
        assert (a["protocol"], a["user_agent"], a["accept_encoding"], a["ssl_protocol"],
                a["content_encoding"]) == (protocol, agent, "gzip", "TLSv1.3", "gzip"), a
    assert access[0]["connection"] == access[1]["connection"], \
        "the change request reuses the list request's connection"

    # Both requests went through one tunnel of each proxy.
    connects = [e for e in harness._read_jsonl(upstream_log) if "event" not in e]
    assert [(c["method"], c["target"]) for c in connects] == [("CONNECT", "www.namesilo.com:443")]
    tiny_log = (tiny_prefix / "tinyproxy.log").read_text(errors="replace")
    assert tiny_log.count("CONNECT www.namesilo.com:443") == 1, tiny_log


def test_tinyproxy_refusing_the_port_ends_the_pass_before_any_request(servers, certs, tmp_path,
                                                                     run_dnspin):
    # A proxy that allows CONNECT to another port only answers 403.
    proxy_url, nginx_prefix, upstream_log, tiny_prefix = chain(servers, certs, tmp_path,
                                                               connect_port=8443)
    result = run_dnspin(ARGS, env_extra={"HTTPS_PROXY": proxy_url})
    assert result.rc == 2
    entries, fatal = report(result)
    assert entries == ["uri=" + masked(list_url())]
    assert fatal == 'panic: Get "%s": CONNECT tunnel failed, response 403\n' % masked(list_url())
    assert harness._read_jsonl(upstream_log) == []
    assert read_lines(nginx_prefix / "access.log", 0) == []
