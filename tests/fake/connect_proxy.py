#!/usr/bin/python3
"""HTTP CONNECT proxy that sends every tunnel to the fake registrar on 127.0.0.1.

Whatever host:port a client asks for, the tunnel goes to 127.0.0.1:--target-port,
so a client told to use this proxy believes it reached www.namesilo.com:443.
Listens on 127.0.0.1 (ephemeral port, written to --port-file once listening).

    --refuse STATUS   answer CONNECT with STATUS and close, no tunnel
    --delay-ms N      hold each chunk relayed, in each direction, for N ms
                      (order kept; one direction never waits on the other)
    --max-seconds S   exit by itself after S seconds (default 300)
Requests other than CONNECT get 405 and the connection is closed.

Log (--log, one JSON object per line, flushed at once):
    {"event": "connection", "conn": N}
    {"conn": N, "request_line": "...", "method": ..., "target": ..., "version": ...,
     "headers": [[name, value], ...]}
    {"event": "tunnel_failed", "conn": N, "error": "..."}
    {"event": "tunnel_closed", "conn": N, "up": BYTES, "down": BYTES}
"""

import argparse
import collections
import http
import os
import socket
import sys
import threading
import time

from fakeio import Log, connect, listen, serve

MAX_HEAD = 64 * 1024


class DelayedPipe:
    """Relays src -> dst; each chunk leaves no earlier than delay after it arrived.

    A reader thread timestamps chunks into a queue and a writer thread sends
    them when due, so a slow chunk never holds back reading, and the two
    directions of a tunnel run independently.
    """

    def __init__(self, src, dst, delay, deadline, on_done):
        self.src, self.dst = src, dst
        self.delay = delay
        self.deadline = deadline
        self.on_done = on_done
        self.count = 0
        self._queue = collections.deque()
        self._cond = threading.Condition()
        self._broken = False

    def start(self):
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._write, daemon=True).start()

    def _push(self, item):
        with self._cond:
            self._queue.append((time.monotonic() + self.delay, item))
            self._cond.notify()

    def _read(self):
        while not self._broken:
            timeout = self.deadline - time.monotonic()
            if timeout <= 0:
                break
            self.src.settimeout(timeout)
            try:
                data = self.src.recv(65536)
            except (socket.timeout, OSError):
                data = b""
            if not data:
                break
            self._push(data)
        self._push(None)

    def _write(self):
        try:
            while True:
                with self._cond:
                    while not self._queue:
                        left = self.deadline - time.monotonic()
                        if left <= 0:
                            return
                        self._cond.wait(left)
                    due, item = self._queue.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if item is None:
                    try:
                        self.dst.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                try:
                    self.dst.sendall(item)
                except OSError:
                    self._broken = True
                    return
                self.count += len(item)
        finally:
            self.on_done(self)


class Proxy:
    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.max_seconds
        self.log = Log(args.log)

    @staticmethod
    def _reply(sock, status, extra=""):
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
        try:
            sock.sendall(("HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                          % (status, reason, extra)).encode("latin-1"))
        except OSError:
            pass

    def _read_head(self, sock):
        buf = b""
        while b"\r\n\r\n" not in buf:
            if len(buf) > MAX_HEAD:
                return None, b""
            sock.settimeout(max(0.05, self.deadline - time.monotonic()))
            try:
                data = sock.recv(65536)
            except (socket.timeout, OSError):
                return None, b""
            if not data:
                return None, b""
            buf += data
        head, rest = buf.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def handle(self, client, conn_id):
        upstream = None
        handed_over = False
        try:
            self.log.write({"event": "connection", "conn": conn_id})
            head, rest = self._read_head(client)
            if head is None:
                return
            lines = head.split("\r\n")
            parts = lines[0].split(" ")
            headers = []
            for line in lines[1:]:
                name, sep, value = line.partition(":")
                headers.append([name, value.strip(" \t")] if sep else [line, None])
            method = parts[0] if parts else ""
            self.log.write({"conn": conn_id, "request_line": lines[0], "method": method,
                            "target": parts[1] if len(parts) > 1 else None,
                            "version": parts[2] if len(parts) > 2 else None,
                            "headers": headers})
            if method != "CONNECT" or len(parts) != 3:
                self._reply(client, 405, "Allow: CONNECT\r\n")
                return
            if self.args.refuse:
                self._reply(client, self.args.refuse)
                return
            try:
                upstream = connect(("127.0.0.1", self.args.target_port), timeout=10)
            except OSError as e:
                self.log.write({"event": "tunnel_failed", "conn": conn_id, "error": str(e)})
                self._reply(client, 502)
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            self._tunnel(client, upstream, conn_id, len(rest))
            handed_over = True
        except OSError:
            pass
        finally:
            if not handed_over:
                for s in (client, upstream):
                    if s is not None:
                        s.close()

    def _tunnel(self, client, upstream, conn_id, early):
        done = []
        lock = threading.Lock()

        def finished(pipe):
            with lock:
                done.append(pipe)
                if len(done) < 2 and not pipe._broken:
                    return
                if len(done) == 2:
                    self.log.write({"event": "tunnel_closed", "conn": conn_id,
                                    "up": up.count + early, "down": down.count})
            # Both directions ended, or one broke: tear the tunnel down.
            for s in (client, upstream):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            if len(done) == 2:
                client.close()
                upstream.close()

        delay = self.args.delay_ms / 1000.0
        up = DelayedPipe(client, upstream, delay, self.deadline, finished)
        down = DelayedPipe(upstream, client, delay, self.deadline, finished)
        up.start()
        down.start()

    def run(self, listener):
        serve(listener, self.deadline, self.handle)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port-file", required=True)
    p.add_argument("--target-port", type=int, required=True)
    p.add_argument("--log")
    p.add_argument("--refuse", type=int)
    p.add_argument("--delay-ms", type=float, default=0.0)
    p.add_argument("--max-seconds", type=float, default=300.0)
    args = p.parse_args(argv)
    proxy = Proxy(args)
    proxy.run(listen("127.0.0.1", args.port_file))
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
