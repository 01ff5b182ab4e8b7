#!/usr/bin/python3
"""Scripted TLS HTTP/1.1 server standing in for the registrar's API in whole-binary tests.

Listens on 127.0.0.1 (ephemeral port, written to --port-file once listening).
Each request received, on any connection, takes the next entry of the --script
JSON list and is answered as that entry says; once the list is used up every
request gets "500 script exhausted".  Connections are kept alive between
requests unless an entry says otherwise.

Script entry keys (all optional):
    status        int, default 200
    reason        reason phrase, default the standard one for the status
    headers       [[name, value], ...] sent in this order, exactly as given
    body          text (UTF-8 on the wire), or body_b64 for raw bytes
    gzip          compress the body and add "Content-Encoding: gzip", unless
                  headers already carry a Content-Encoding
    content_length  default true; false: no Content-Length, close after the body
    chunked       send the body with Transfer-Encoding: chunked
                  (chunk_size bytes per chunk, default 16)
    close         close the connection after this reply
    abrupt        when this reply ends the connection, drop the TCP connection
                  without a TLS close_notify (default: send close_notify)
    action        normal | close_before_reply | close_mid_body | no_answer |
                  trickle (trickle_ms per byte, default 500) | not_http | raw |
                  hold_body (the status line and headers, then nothing until the
                  client leaves)
Content-Length and Transfer-Encoding are added only when headers do not
already name them.

Log (--log, one JSON object per line, flushed at once):
    {"event": "connection", "conn": N}
    {"event": "handshake", "conn": N, "version": "TLSv1.3", "alpn": "http/1.1" | null}
    {"event": "handshake_failed", "conn": N, "error": "..."}
    {"event": "bad_request", "conn": N, "data": "..."}
    {"conn": N, "method": ..., "target": ..., "version": ..., "headers": [[n, v], ...]}
      (a request; "body" is added when the request carried one)

Stops on SIGTERM/SIGINT, and by itself after --max-seconds.
"""

import argparse
import base64
import gzip as gziplib
import http
import json
import os
import socket
import ssl
import sys
import threading
import time
import warnings

from fakeio import Log, close_notify, listen, serve

MAX_HEAD = 64 * 1024
ENTRY_KEYS = {
    "status", "reason", "headers", "body", "body_b64", "gzip", "content_length",
    "chunked", "chunk_size", "close", "abrupt", "action", "trickle_ms",
}
ACTIONS = {
    "normal", "close_before_reply", "close_mid_body", "no_answer", "trickle",
    "not_http", "raw", "hold_body",
}
EXHAUSTED = {"status": 500, "body": "script exhausted", "close": False}

# Old protocol versions are exactly what some tests need.
warnings.filterwarnings("ignore", category=DeprecationWarning)

TLS_VERSIONS = {
    "1.0": ssl.TLSVersion.TLSv1,
    "1.1": ssl.TLSVersion.TLSv1_1,
    "1.2": ssl.TLSVersion.TLSv1_2,
    "1.3": ssl.TLSVersion.TLSv1_3,
}


class Script:
    def __init__(self, entries):
        self._entries = list(entries)
        self._next = 0
        self._lock = threading.Lock()

    def take(self):
        with self._lock:
            if self._next < len(self._entries):
                entry = self._entries[self._next]
                self._next += 1
                return entry
        return dict(EXHAUSTED)


def load_script(path):
    if not path:
        return []
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    if not isinstance(entries, list):
        raise SystemExit("script must be a JSON list")
    for i, e in enumerate(entries):
        if not isinstance(e, dict):
            raise SystemExit("script entry %d is not an object" % i)
        unknown = set(e) - ENTRY_KEYS
        if unknown:
            raise SystemExit("script entry %d has unknown keys %s" % (i, sorted(unknown)))
        if e.get("action", "normal") not in ACTIONS:
            raise SystemExit("script entry %d has unknown action %r" % (i, e["action"]))
        if "body" in e and "body_b64" in e:
            raise SystemExit("script entry %d has both body and body_b64" % i)
    return entries


class ClientGone(Exception):
    pass


class Connection:
    def __init__(self, server, sock, conn_id):
        self.server = server
        self.sock = sock
        self.conn = conn_id
        self.buf = b""
        # Set when the connection must end without a TLS close_notify.
        self.abrupt = False
        # Set when the last reply is held back in the kernel (TCP_CORK) so
        # that it leaves together with the close_notify after it.
        self.corked = False

    # --- socket helpers -------------------------------------------------

    def _remaining(self):
        return max(0.05, self.server.deadline - time.monotonic())

    def recv_some(self):
        self.sock.settimeout(self._remaining())
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, OSError, ssl.SSLError) as e:
            raise ClientGone(str(e))
        if not data:
            raise ClientGone("eof")
        return data

    def send(self, data):
        self.sock.settimeout(self._remaining())
        try:
            self.sock.sendall(data)
        except (socket.timeout, OSError, ssl.SSLError) as e:
            raise ClientGone(str(e))

    def hold_until_client_leaves(self):
        """Keep the socket open, discarding input, until EOF or the deadline."""
        while time.monotonic() < self.server.deadline:
            try:
                self.recv_some()
            except ClientGone:
                return

    # --- request parsing ------------------------------------------------

    def read_request(self):
        """Return (method, target, version, headers, body) or None at clean EOF."""
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > MAX_HEAD:
                self.server.log.write({"event": "bad_request", "conn": self.conn,
                                       "data": self.buf[:200].decode("latin-1")})
                return None
            try:
                self.buf += self.recv_some()
            except ClientGone:
                if self.buf:
                    self.server.log.write({"event": "bad_request", "conn": self.conn,
                                           "data": self.buf[:200].decode("latin-1")})
                return None
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            self.server.log.write({"event": "bad_request", "conn": self.conn, "data": lines[0]})
            self.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return None
        headers = []
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            headers.append([name, value.strip(" \t")] if sep else [line, None])
        body = b""
        length = [v for n, v in headers if n.lower() == "content-length"]
        if length:
            try:
                n = int(length[0])
            except (TypeError, ValueError):
                n = 0
            while len(self.buf) < n:
                try:
                    self.buf += self.recv_some()
                except ClientGone:
                    break
            body, self.buf = self.buf[:n], self.buf[n:]
        return parts[0], parts[1], parts[2], headers, body

    # --- replies ---------------------------------------------------------

    @staticmethod
    def _has(headers, name):
        return any(h[0].lower() == name for h in headers)

    def build(self, entry, method):
        """Return (head bytes, body bytes as it goes on the wire, close afterwards)."""
        status = int(entry.get("status", 200))
        reason = entry.get("reason")
        if reason is None:
            try:
                reason = http.HTTPStatus(status).phrase
            except ValueError:
                reason = "Unknown"
        headers = [list(h) for h in entry.get("headers", [])]
        if "body_b64" in entry:
            body = base64.b64decode(entry["body_b64"])
        else:
            body = entry.get("body", "").encode("utf-8")
        if entry.get("gzip"):
            body = gziplib.compress(body, mtime=0)
            if not self._has(headers, "content-encoding"):
                headers.append(["Content-Encoding", "gzip"])
        close = bool(entry.get("close", False))
        if entry.get("chunked"):
            if not self._has(headers, "transfer-encoding"):
                headers.append(["Transfer-Encoding", "chunked"])
            size = max(1, int(entry.get("chunk_size", 16)))
            wire = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
                            for i in range(0, len(body), size)) + b"0\r\n\r\n"
        else:
            wire = body
            if entry.get("content_length", True):
                if not self._has(headers, "content-length"):
                    headers.append(["Content-Length", str(len(body))])
            else:
                close = True
        if method == "HEAD":
            wire = b""
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "".join("%s: %s\r\n" % (n, v) for n, v in headers)
        head += "\r\n"
        return head.encode("utf-8"), wire, close

    def answer(self, entry, method, request_headers):
        """Answer one request; return True to keep the connection open."""
        action = entry.get("action", "normal")
        self.abrupt = bool(entry.get("abrupt", False))
        client_close = any(n.lower() == "connection" and v and v.lower() == "close"
                           for n, v in request_headers)
        if action == "close_before_reply":
            return False
        if action == "no_answer":
            self.hold_until_client_leaves()
            return False
        if action == "not_http":
            self.send(entry.get("body", "").encode("utf-8"))
            return False
        if action == "raw":
            if entry.get("close", False):
                self.cork_before_close()
            self.send(base64.b64decode(entry.get("body_b64", "")))
            return not entry.get("close", False) and not client_close
        head, wire, close = self.build(entry, method)
        if action == "close_mid_body":
            self.send(head + wire[:len(wire) // 2])
            return False
        if action == "hold_body":
            self.send(head)
            self.hold_until_client_leaves()
            return False
        if action == "trickle":
            self.send(head)
            delay = float(entry.get("trickle_ms", 500)) / 1000.0
            for i in range(len(wire)):
                if time.monotonic() >= self.server.deadline:
                    return False
                time.sleep(delay)
                self.send(wire[i:i + 1])
        else:
            if close:
                self.cork_before_close()
            self.send(head + wire)
        return not close and not client_close

    def cork_before_close(self):
        """Holds back the reply about to be sent, which ends the connection,
        so that it and the close_notify after it leave in one segment: a
        client that has read the reply always finds the close waiting,
        however fast it goes on. (A socket stand-in that batches its end
        itself has no setsockopt.)"""
        if not self.abrupt and hasattr(self.sock, "setsockopt"):
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
            self.corked = True

    def serve(self):
        while time.monotonic() < self.server.deadline:
            req = self.read_request()
            if req is None:
                return
            method, target, version, headers, body = req
            record = {"conn": self.conn, "method": method, "target": target,
                      "version": version, "headers": headers}
            if body:
                record["body"] = body.decode("latin-1")
            self.server.log.write(record)
            if not self.answer(self.server.script.take(), method, headers):
                return


class Server:
    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.max_seconds
        self.log = Log(args.log)
        self.script = Script(load_script(args.script))
        self.ctx = None if args.no_tls_accept_hang else self._context(args)

    @staticmethod
    def _context(args):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        if args.tls_min:
            ctx.minimum_version = TLS_VERSIONS[args.tls_min]
        if args.tls_max:
            ctx.maximum_version = TLS_VERSIONS[args.tls_max]
            if args.tls_max in ("1.0", "1.1"):
                ctx.minimum_version = ssl.TLSVersion.TLSv1
                # OpenSSL 3 refuses TLS 1.0/1.1 above security level 0.
                ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        alpn = [p for p in args.alpn.split(",") if p] if args.alpn != "none" else []
        if alpn:
            ctx.set_alpn_protocols(alpn)
        return ctx

    def handle(self, raw, conn_id):
        try:
            self.log.write({"event": "connection", "conn": conn_id})
            if self.ctx is None:
                Connection(self, raw, conn_id).hold_until_client_leaves()
                return
            raw.settimeout(max(0.05, self.deadline - time.monotonic()))
            try:
                tls = self.ctx.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
                tls.do_handshake()
            except (ssl.SSLError, OSError, socket.timeout) as e:
                self.log.write({"event": "handshake_failed", "conn": conn_id, "error": str(e)})
                return
            self.log.write({"event": "handshake", "conn": conn_id, "version": tls.version(),
                            "alpn": tls.selected_alpn_protocol()})
            conn = Connection(self, tls, conn_id)
            try:
                conn.serve()
            except ClientGone:
                conn.abrupt = True
            if not conn.abrupt:
                close_notify(tls, conn.corked)
            tls.close()
        finally:
            try:
                raw.close()
            except OSError:
                pass

    def run(self, listener):
        serve(listener, self.deadline, self.handle)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port-file", required=True)
    p.add_argument("--script")
    p.add_argument("--log")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--tls-max", choices=sorted(TLS_VERSIONS))
    p.add_argument("--tls-min", choices=sorted(TLS_VERSIONS))
    p.add_argument("--alpn", default="http/1.1",
                   help="comma-separated ALPN protocols to offer, or 'none'")
    p.add_argument("--no-tls-accept-hang", action="store_true",
                   help="accept TCP connections and never start TLS")
    p.add_argument("--max-seconds", type=float, default=300.0)
    args = p.parse_args(argv)
    if not args.no_tls_accept_hang and not (args.cert and args.key):
        p.error("--cert and --key are required")
    return args


def main(argv):
    args = parse_args(argv)
    server = Server(args)
    server.run(listen(args.bind, args.port_file))
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
