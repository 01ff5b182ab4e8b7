"""Pieces the fake registrar and the CONNECT proxy share: their JSON-lines
log, the port file they announce themselves with, and their listening socket."""

import json
import os
import signal
import socket
import threading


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
