#!/usr/bin/python3
"""Scripted TLS HTTP/2 server standing in for the registrar's API where the
framing of HTTP/2 itself is under test.

Listens on 127.0.0.1 (ephemeral port, written to --port-file once listening)
and offers only h2 in ALPN. Each request received, on any connection, takes
the next entry of the --script JSON list; once the list is used up every
request gets "500 script exhausted". Connections are kept alive between
requests unless an entry ends them.

Script entry keys (all optional):
    status          int, default 200
    headers         [[name, value], ...] sent after :status, in this order
                    (lower-case names, as HTTP/2 has them)
    body            text (UTF-8 on the wire)
    content_length  default true: a content-length with the body's length
    end             how the reply ends:
        end_stream    the whole body, END_STREAM on its last frame (default)
        goaway_first  a GOAWAY (NO_ERROR, this stream the last) before the
                      headers, then the reply as end_stream; the connection
                      then closes
        push_promise  the headers, a PUSH_PROMISE, then the body as end_stream;
                      the connection is then held until the client leaves and
                      dropped without a close_notify
        rst           half the body, then RST_STREAM (NO_ERROR)
        goaway        half the body, then a GOAWAY (NO_ERROR, this stream the
                      last); the connection then closes
        close         half the body; the connection then closes
    A connection that closes sends its last frames and its TLS close_notify
    together.

Log (--log, one JSON object per line, flushed at once):
    {"event": "connection", "conn": N}
    {"event": "handshake", "conn": N, "version": "TLSv1.3", "alpn": "h2" | null}
    {"event": "handshake_failed", "conn": N, "error": "..."}
    {"event": "goaway_received", "conn": N, "error_code": N}
    {"conn": N, "method": ..., "target": ..., "version": "HTTP/2", "headers": [[n, v], ...]}

Stops on SIGTERM/SIGINT, and by itself after --max-seconds.
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import hyperframe.frame

from fakeio import Log, close_notify, listen, serve

ENTRY_KEYS = {"status", "headers", "body", "content_length", "end"}
ENDS = {"end_stream", "goaway_first", "push_promise", "rst", "goaway", "close"}
EXHAUSTED = {"status": 500, "body": "script exhausted"}
# A pushed request's header block from HPACK's static table and a literal
# :authority, so that the encoder's table stays as it is.
PUSHED_REQUEST = b"\x82\x87\x84\x01\x10www.namesilo.com"


class Script:
    def __init__(self, entries):
        self._entries = list(entries)
        self._lock = threading.Lock()

    def take(self):
        with self._lock:
            return self._entries.pop(0) if self._entries else dict(EXHAUSTED)


def load_script(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    for i, e in enumerate(entries):
        unknown = set(e) - ENTRY_KEYS
        if unknown:
            raise SystemExit("script entry %d has unknown keys %s" % (i, sorted(unknown)))
        if e.get("end", "end_stream") not in ENDS:
            raise SystemExit("script entry %d has unknown end %r" % (i, e["end"]))
    return entries


class ClientGone(Exception):
    pass


class Connection:
    def __init__(self, server, sock, conn_id):
        self.server = server
        self.sock = sock
        self.conn = conn_id
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(
            client_side=False, header_encoding="utf-8"))
        # What the last reply left the connection to: "keep" it, "close" it
        # (its last frames leave together with the close_notify after them),
        # or "hold" it until the client leaves, then drop it without one.
        self.ending = "keep"

    def _timeout(self):
        return max(0.05, self.server.deadline - time.monotonic())

    def flush(self, extra=b""):
        data = self.h2.data_to_send() + extra
        if not data:
            return
        if self.ending == "close":
            # The reply and the close_notify that ends the connection leave
            # in one segment: a client that has read the reply always finds
            # the close waiting, however fast it goes on.
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        self.sock.settimeout(self._timeout())
        try:
            self.sock.sendall(data)
        except (socket.timeout, OSError) as e:
            raise ClientGone(str(e))

    def events(self):
        self.sock.settimeout(self._timeout())
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, OSError) as e:
            raise ClientGone(str(e))
        if not data:
            raise ClientGone("eof")
        return self.h2.receive_data(data)

    def serve(self):
        self.h2.initiate_connection()
        self.flush()
        while time.monotonic() < self.server.deadline:
            for event in self.events():
                if isinstance(event, h2.events.ConnectionTerminated):
                    self.server.log.write({"event": "goaway_received", "conn": self.conn,
                                           "error_code": int(event.error_code)})
                    return
                if isinstance(event, h2.events.RequestReceived):
                    self.answer(event.stream_id, event.headers)
                    if self.ending == "close":
                        return
            self.flush()

    def answer(self, stream, headers):
        pseudo = dict(headers)
        self.server.log.write({"conn": self.conn, "method": pseudo.get(":method"),
                               "target": pseudo.get(":path"), "version": "HTTP/2",
                               "headers": [[n, v] for n, v in headers if not n.startswith(":")]})
        entry = self.server.script.take()
        end = entry.get("end", "end_stream")
        body = entry.get("body", "").encode("utf-8")
        head = [(":status", str(entry.get("status", 200)))]
        head += [(n, v) for n, v in entry.get("headers", [])]
        if entry.get("content_length", True):
            head.append(("content-length", str(len(body))))
        if end == "goaway_first":
            # The h2 package sends nothing after a GOAWAY of its own.
            goaway = hyperframe.frame.GoAwayFrame(0, last_stream_id=stream, error_code=0)
            self.flush(goaway.serialize())
        self.ending = {"goaway_first": "close", "goaway": "close", "close": "close",
                       "push_promise": "hold"}.get(end, "keep")
        self.h2.send_headers(stream, head)
        if end == "push_promise":
            push = hyperframe.frame.PushPromiseFrame(stream, promised_stream_id=2,
                                                     data=PUSHED_REQUEST, flags=["END_HEADERS"])
            self.flush(push.serialize())
        if end in ("end_stream", "goaway_first", "push_promise"):
            self.h2.send_data(stream, body, end_stream=True)
        else:
            self.h2.send_data(stream, body[:len(body) // 2])
        if end == "rst":
            self.h2.reset_stream(stream)
        if end == "goaway":
            self.h2.close_connection(last_stream_id=stream)
        self.flush()

    def drain(self):
        """Reads and drops what comes until the client leaves or the deadline."""
        while time.monotonic() < self.server.deadline:
            self.sock.settimeout(self._timeout())
            try:
                if not self.sock.recv(65536):
                    return
            except (socket.timeout, OSError):
                return


class Server:
    def __init__(self, args):
        self.deadline = time.monotonic() + args.max_seconds
        self.log = Log(args.log)
        self.script = Script(load_script(args.script))
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(args.cert, args.key)
        self.ctx.set_alpn_protocols(["h2"])

    def handle(self, raw, conn_id):
        try:
            self.log.write({"event": "connection", "conn": conn_id})
            raw.settimeout(max(0.05, self.deadline - time.monotonic()))
            try:
                tls = self.ctx.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.log.write({"event": "handshake_failed", "conn": conn_id, "error": str(e)})
                return
            self.log.write({"event": "handshake", "conn": conn_id, "version": tls.version(),
                            "alpn": tls.selected_alpn_protocol()})
            conn = Connection(self, tls, conn_id)
            try:
                conn.serve()
            except (ClientGone, h2.exceptions.ProtocolError):
                pass
            if conn.ending == "hold":
                conn.drain()
            else:
                close_notify(tls, corked=conn.ending == "close")
            tls.close()
        finally:
            try:
                raw.close()
            except OSError:
                pass

    def run(self, listener):
        serve(listener, self.deadline, self.handle)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port-file", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--log")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--max-seconds", type=float, default=300.0)
    args = p.parse_args(argv)
    server = Server(args)
    server.run(listen("127.0.0.1", args.port_file))
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
