"""Put on PYTHONPATH by bench/run for the fake registrar and its CONNECT proxy
only: every TCP socket they accept or open gets TCP_NODELAY.

Without it the fake registrar's first reply on a connection waits for the
peer's delayed ACK: its TLS 1.3 session tickets are still unacknowledged when
the reply is written, so Nagle's algorithm holds the reply until the proxy's
kernel acknowledges the tickets, up to 40 ms later. Servers that answer
small requests (nginx's tcp_nodelay, for one) turn Nagle off for that reason;
the benchmark should time the client, not that stall.
"""

import socket

_accept = socket.socket.accept
_create_connection = socket.create_connection


def _no_delay(sock):
    if sock.family in (socket.AF_INET, socket.AF_INET6) and sock.type == socket.SOCK_STREAM:
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
    return sock


def accept(self):
    conn, address = _accept(self)
    return _no_delay(conn), address


def create_connection(*args, **kwargs):
    return _no_delay(_create_connection(*args, **kwargs))


socket.socket.accept = accept
socket.create_connection = create_connection
