"""Pieces the fake registrar and the CONNECT proxy share: their JSON-lines
log, the port file they announce themselves with, their listening socket,
and TCP_NODELAY on every connection they accept or open."""

import json
import os
import signal
import socket
import ssl
import threading
import time


class Log:
    """Appends one JSON object per line, flushed at once, from any thread."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, obj):
        if self._file is None:
            return
        line = json.dumps(obj, ensure_ascii=True) + "\n"
        with self._lock:
            self._file.write(line)
            self._file.flush()


def write_port_file(path, port):
    """Writes the port atomically, so a reader never sees half a number."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def listen(bind, port_file):
    """Exits at once on SIGTERM/SIGINT, listens on an ephemeral port of `bind`
    and announces it in `port_file`; returns the listening socket."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: os._exit(0))
    family = socket.AF_INET6 if ":" in bind else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((bind, 0))
    listener.listen(64)
    write_port_file(port_file, listener.getsockname()[1])
    return listener


def no_delay(sock):
    """Turns Nagle's algorithm off on `sock` and returns it.

    A fake writes small replies right after other small writes whose ACK is
    still out: the registrar's first reply follows its TLS 1.3 session
    tickets, the proxy relays a handshake in pieces.  With Nagle on, such a
    write waits for the peer's delayed ACK, up to 40 ms, which a test or the
    benchmark would then blame on the client.  Servers for small requests turn
    it off for that reason (nginx's tcp_nodelay, for one).
    """
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def accept(listener):
    """listener.accept(), the connection with TCP_NODELAY on."""
    sock, address = listener.accept()
    try:
        no_delay(sock)
    except OSError:
        pass  # only a connection already gone refuses it; its handler finds out
    return sock, address


def connect(address, timeout):
    """socket.create_connection(), the connection with TCP_NODELAY on."""
    sock = socket.create_connection(address, timeout=timeout)
    try:
        return no_delay(sock)
    except OSError:
        sock.close()
        raise


def serve(listener, deadline, handle):
    """Accepts connections until `deadline` (time.monotonic()) and hands each,
    with TCP_NODELAY on, to handle(sock, conn_id) on a thread of its own;
    connections are numbered from 1 in the order they arrive."""
    listener.settimeout(0.2)
    conn_id = 0
    while time.monotonic() < deadline:
        try:
            sock, _ = accept(listener)
        except socket.timeout:
            continue
        conn_id += 1
        threading.Thread(target=handle, args=(sock, conn_id), daemon=True).start()


def close_notify(tls, corked):
    """Ends the TLS connection `tls` with its close_notify, and waits, for a
    second at most, for the peer's. A `corked` connection (TCP_CORK set, the
    last reply held back) gets the close_notify queued behind that reply, and
    then both go out in one segment."""
    if corked:
        try:
            tls.setblocking(False)
            tls.unwrap()
        except (ssl.SSLError, OSError, ValueError):
            pass
        try:
            tls.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
        except OSError:
            pass
    try:
        tls.settimeout(1.0)
        tls.unwrap()
    except (ssl.SSLError, OSError, ValueError):
        pass
