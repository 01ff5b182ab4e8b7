"""A stateful fake registrar for the fault explorer.

It holds a zone (zone.Zone): dnsListRecords answers with the zone's records,
dnsUpdateRecord and dnsAddRecord change it, count each change applied and
answer code 300.  It checks the key and the domain of every request.  The
faults of the trial's schedule (schedule.py) decide how each reply goes on
the wire; the bytes themselves are written by tests/fake/registrar.py's
Connection, so the explorer and the hand-written tests share one wire.

Runs inside the explorer's worker process, on threads: the worker installs a
Trial before each run of the program and reads it afterwards.  Every change
to the zone is made before the reply that reports it is sent, so when the
program has ended, the Trial is final.
"""

import base64
import gzip
import json
import socket
import ssl
import threading
import time
import urllib.parse

import registrar
from fakeio import serve
from zone import Zone

# Far enough that no worker lives to see it.
FOREVER = 10 * 24 * 3600.0

API_BASE = "https://www.namesilo.com"
REDIRECTED = "/api/r/"  # where redirects of either stage point
CHANGE_OPERATIONS = ("dnsUpdateRecord", "dnsAddRecord")
TRICKLE_BYTES = 2000  # the longest body a slow reply sends byte by byte

# The list faults after which the list reply is whole, 200 and carries code
# 300 or none: the program holds a list it may act on.
GOOD_LIST = {"none", "no_code", "slow", "redirect"}
# The change faults whose final reply applies the change.
APPLIED = {"none", "applied_drop", "applied_cut", "garbage", "no_code", "unconfirmed",
           "confirmed_oddly", "redirect", "redirect_same", "slow"}
# The change faults whose final reply, when whole and 200, confirms the change.
CONFIRMING = {"none", "applied_drop", "applied_cut", "confirmed_oddly", "redirect",
              "redirect_same", "slow"}


class Trial:
    """What one trial asks of the registrar, and what the registrar saw."""

    def __init__(self, schedule, confirm_without_apply=False):
        self.schedule = schedule
        self.zone = Zone(schedule["domain"], schedule["records"])
        # A deliberately wrong registrar, for the explorer's self-check.
        self.confirm_without_apply = confirm_without_apply
        self.lock = threading.Lock()
        self.requests = []        # {"conn", "target", "operation"} in arrival order
        self.list_good = False    # a list reply the program may act on was sent whole
        self.list_done = False    # the first list exchange has had its final reply
        self.change_done = False  # the first change exchange has had its final reply
        self.change_replies = []  # {"status", "whole", "confirming", "applied"} per final reply
        self.plain_http = []      # requests that reached the proxy in clear (not CONNECT)
        self.active = 0           # connections still open
        self.idle = threading.Condition(self.lock)

    def wait_idle(self, timeout):
        """Waits until every connection of this trial has ended, or `timeout` s."""
        deadline = time.monotonic() + timeout
        with self.idle:
            while self.active:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.idle.wait(left)
        return True


def _query(target):
    split = urllib.parse.urlsplit(target)
    fields = urllib.parse.parse_qs(split.query, keep_blank_values=True)
    return split.path, split.query, {k: v[-1] for k, v in fields.items()}


def _json_reply(operation, ip, code, detail, **extra):
    reply = dict({"code": code, "detail": detail}, **extra)
    if code is None:
        del reply["code"]
    return json.dumps({"request": {"operation": operation, "ip": ip}, "reply": reply})


def _listed_host(host, domain, listing):
    """A zone host as the list names it: in full, or relative to `domain`
    ("@" for the domain itself); a name outside the domain stays in full."""
    if listing == "full":
        return host
    if host == domain:
        return "@"
    return host[:-len(domain) - 1] if host.endswith("." + domain) else host


def _listed_records(zone, plan):
    """The zone's records as the list reply's resource_record shows them."""
    records = [_listed(r, zone.domain, plan) for r in zone.records]
    if len(records) == 1 and plan.get("lone_object"):
        return records[0]
    return records


def _listed(record, domain, plan):
    """A zone record as the list reply shows it."""
    host = _listed_host(record["host"], domain, plan.get("listing", "full"))
    entry = {"record_id": record["id"], "type": record["type"], "host": host,
             "value": record["value"], "ttl": record["ttl"], "distance": 0}
    if record["id"] in plan.get("untyped", ()):
        del entry["type"]
    if plan.get("ttl_text"):
        entry["ttl"] = str(record["ttl"])
    return entry


def _echo(schedule, text):
    """`text` with the schedule's key echoed in it, as a registrar may quote a request."""
    form = schedule.get("echo", "none")
    key = schedule["key"]
    shown = {"none": None, "plain": key, "upper": key.upper(),
             "percent": "".join("%%%02X" % b for b in key.encode())}[form]
    return text if shown is None else "%s (key %s)" % (text, shown)


def _reshaped(body, form):
    """The change reply `body` (code 300) in `form`: UNCONFIRMED_FORMS or
    CONFIRMED_FORMS of schedule.py. Returns the entry's body keys."""
    code = '"code": 300'
    texts = {
        "cut": body[:-2],
        "trailing_comma": body[:-2] + ",}}",
        "nan": body[:-2] + ', "x": NaN}}',
        "control_byte": body[:-2] + ', "x": "\x01"}}',
        "hex_code": body.replace(code, '"code": "0x12C"'),
        "rounded_code": body.replace(code, '"code": 300.0000000000000001'),
        "bom_refused": "\ufeff" + body.replace(code, '"code": 110'),
        "bom": "\ufeff" + body,
        "bom_blanks": "\ufeff \r\n\t" + body,
        "exponent": body.replace(code, '"code": 3e2'),
        "string": body.replace(code, '"code": "300"'),
    }
    if form == "utf16":
        return {"body_b64": base64.b64encode(body.encode("utf-16")).decode()}
    if form == "x_gzip":
        return {"body_b64": base64.b64encode(gzip.compress(body.encode(), mtime=0)).decode(),
                "headers": [["Content-Encoding", "x-gzip"]]}
    return {"body": texts[form]}


def _wire(entry, encoding, connection, cut=False):
    """Puts the encoding and connection behaviour of the schedule into `entry`."""
    headers = entry.setdefault("headers", [])
    if encoding in ("gzip", "gzip_chunked"):
        entry["gzip"] = True
    if encoding in ("chunked", "gzip_chunked"):
        entry["chunked"] = True
        entry["chunk_size"] = 7
    if connection == "close_header":
        headers.append(["Connection", "close"])
        entry["close"] = True
    elif connection in ("close_notify", "close_abrupt"):
        entry["close"] = True
        entry["abrupt"] = connection == "close_abrupt"
    if encoding == "close_delimited":
        entry["content_length"] = False
        # The body ends where the connection does: only a TLS close_notify
        # tells a whole body from a cut one, so a whole body gets one and a
        # cut body never does.
        entry["abrupt"] = cut
    return entry


def _apply_fault(entry, fault, plan):
    """Changes `entry` for a wire fault; returns the delay before the reply."""
    if fault == "http5xx":
        entry["status"] = plan["status"]
    elif fault in ("drop_before", "dropped", "applied_drop"):
        entry["action"] = "close_before_reply"
        entry["abrupt"] = plan.get("abrupt", False)
    elif fault in ("drop_mid", "applied_cut"):
        entry["action"] = "close_mid_body"
        entry["abrupt"] = plan.get("abrupt", False) or entry.get("content_length") is False
    elif fault == "garbage":
        entry["body"] = plan["garbage"]
    elif fault == "slow":
        # A body trickles byte by byte only while that stays well within the
        # 60 s request bound; a longer one (a large zone) waits instead.
        if plan.get("trickle_ms") and len(entry.get("body", "")) <= TRICKLE_BYTES:
            entry["action"] = "trickle"
            entry["trickle_ms"] = plan["trickle_ms"]
        elif plan.get("trickle_ms"):
            return 0.5
        return plan.get("delay_ms", 0) / 1000.0
    return 0.0


class BatchedTLS:
    """A server-side TLS connection whose last reply leaves with its end.

    The program replaces a kept connection whose close has arrived by the
    time the next request is due; a close that is still on its way when the
    request goes out fails the pass, rightly, as the request may have been
    read.  So that a trial never depends on which comes first, a reply after
    which the connection ends is held back (hold) and sent in one TCP segment
    with the TLS close_notify, when there is one, and the FIN.  Offers what
    registrar.Connection uses of a socket: settimeout, recv, sendall.
    """

    def __init__(self, ctx, raw):
        self.raw = raw
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.hold = False

    def settimeout(self, seconds):
        self.raw.settimeout(seconds)

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.raw.sendall(data)

    def _fill(self):
        self._flush()
        data = self.raw.recv(65536)
        if data:
            self.incoming.write(data)
        else:
            self.incoming.write_eof()

    def do_handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._fill()

    def recv(self, size):
        while True:
            try:
                return self.tls.read(size)
            except ssl.SSLWantReadError:
                self._fill()
            except ssl.SSLZeroReturnError:
                return b""

    def sendall(self, data):
        self.tls.write(data)
        if not self.hold:
            self._flush()

    def end(self, close_notify):
        """Sends what is held, the close_notify if asked, and the FIN, corked
        into one segment; then reads until the peer leaves (at most 1 s), so
        that nothing it sends meanwhile turns the FIN into a reset."""
        try:
            if close_notify:
                try:
                    self.tls.unwrap()
                except (ssl.SSLWantReadError, ssl.SSLError):
                    pass
            self.raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
            self._flush()
            self.raw.shutdown(socket.SHUT_WR)
            self.raw.settimeout(1.0)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline and self.raw.recv(65536):
                pass
        except OSError:
            pass


class ChaosConnection(registrar.Connection):
    """One TLS connection, answered from the zone of the Trial it arrived in."""

    def __init__(self, server, sock, conn_id, trial):
        super().__init__(server, sock, conn_id)
        self.trial = trial
        self.writes_left = None  # writes of a trickled reply still to come

    def serve(self):
        while True:
            request = self.read_request()
            if request is None:
                return
            method, target, _version, headers, _body = request
            entry, delay = self.server.respond(self.trial, self.conn, target)
            if delay:
                time.sleep(delay)
            action = entry.get("action", "normal")
            closes = (entry.get("close") or entry.get("content_length") is False
                      or action == "close_mid_body")
            self.sock.hold = closes and action in ("normal", "close_mid_body")
            # A trickled reply goes out a byte per write, the head first: its
            # last byte is held to leave with the connection's end.
            self.writes_left = None
            if closes and action == "trickle":
                self.writes_left = 1 + len(self.build(entry, method)[1])
            if not self.answer(entry, method, headers):
                return

    def send(self, data):
        if self.writes_left is not None:
            self.writes_left -= 1
            self.sock.hold = self.writes_left == 0
        super().send(data)


class _NoLog:
    def write(self, _obj):
        pass


class ZoneRegistrar:
    """The TLS server: listens on 127.0.0.1 from construction until the process ends."""

    def __init__(self, cert, key):
        self.deadline = time.monotonic() + FOREVER
        self.log = _NoLog()
        self.trial = None
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.ctx.set_alpn_protocols(["http/1.1"])
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=serve, args=(self.listener, self.deadline, self.handle),
                         daemon=True).start()

    def handle(self, raw, conn_id):
        trial = self.trial
        with trial.lock:
            trial.active += 1
        try:
            raw.settimeout(30)
            tls = BatchedTLS(self.ctx, raw)
            try:
                tls.do_handshake()
            except (ssl.SSLError, OSError):
                return
            conn = ChaosConnection(self, tls, conn_id, trial)
            try:
                conn.serve()
            except registrar.ClientGone:
                conn.abrupt = True
            tls.end(close_notify=not conn.abrupt)
        finally:
            try:
                raw.close()
            except OSError:
                pass
            with trial.idle:
                trial.active -= 1
                trial.idle.notify_all()

    # --- answers ---------------------------------------------------------

    def respond(self, trial, conn, target):
        """The registrar.py script entry answering `target`, and the delay before it."""
        schedule = trial.schedule
        path, query, fields = _query(target)
        operation = path.rsplit("/", 1)[-1]
        with trial.lock:
            trial.requests.append({"conn": conn, "target": target, "operation": operation})
            refusal = self._refusal(schedule, operation, fields)
            if refusal is not None:
                return refusal, 0.0
            if operation == "dnsListRecords":
                return self._list(trial, path, query)
            if operation in CHANGE_OPERATIONS:
                return self._change(trial, operation, path, query, target, fields)
        return {"status": 404, "body": "no such operation"}, 0.0

    @staticmethod
    def _refusal(schedule, operation, fields):
        """The reply to a request with the wrong key or domain, else None."""
        ip = schedule["ip"]
        if fields.get("key") != schedule["key"]:
            body = _json_reply(operation, ip, 110, "Invalid API Key")
        elif fields.get("domain", "").lower() != schedule["domain"].lower():
            body = _json_reply(operation, ip, 200, "Domain is not active, or does not "
                               "belong to this user")
        else:
            return None
        return {"headers": [["Content-Type", "application/json"]], "body": body}

    @staticmethod
    def _redirect(status, location, connection):
        entry = {"status": status, "headers": [["Location", location]], "body": "moved"}
        return _wire(entry, "length", connection)

    def _list(self, trial, path, query):
        schedule = trial.schedule
        plan = schedule["list"]
        fault = "none" if trial.list_done else plan["fault"]
        connection = schedule["conn_list"]
        if fault in ("redirect", "redirect_http") and not path.startswith(REDIRECTED):
            scheme = "http://www.namesilo.com" if fault == "redirect_http" else API_BASE
            location = scheme + REDIRECTED + "dnsListRecords?" + query
            if fault == "redirect_http":
                trial.list_done = True
            return self._redirect(plan["status"], location, connection), 0.0
        trial.list_done = True
        code = {"code": plan.get("code"), "no_code": None}.get(fault, 300)
        detail = _echo(schedule, plan.get("detail", "success"))
        records = _listed_records(trial.zone, plan)
        body = _json_reply("dnsListRecords", schedule["ip"], code, detail,
                           resource_record=records)
        entry = {"headers": [["Content-Type", "application/json"]], "body": body}
        _wire(entry, schedule["enc_list"], connection, cut=fault == "drop_mid")
        delay = _apply_fault(entry, fault, plan)
        if fault in GOOD_LIST:
            trial.list_good = True
        return entry, delay

    def _change(self, trial, operation, path, query, target, fields):
        schedule = trial.schedule
        plan = schedule["change"]
        fault = "none" if trial.change_done else plan["fault"]
        first_hop = not path.startswith(REDIRECTED) and not any(
            r["target"] == target for r in trial.requests[:-1])
        if fault in ("redirect", "redirect_same", "redirect_http") and first_hop:
            if fault == "redirect_same":
                location = API_BASE + target
            else:
                scheme = "http://www.namesilo.com" if fault == "redirect_http" else API_BASE
                location = scheme + REDIRECTED + operation + "?" + query
            if fault == "redirect_http":
                trial.change_done = True
            return self._redirect(plan["status"], location, schedule["conn_change"]), 0.0
        trial.change_done = True
        applied = False
        code, detail = 300, "success"
        if fault in APPLIED:
            applied = self._apply(trial, operation, fields)
            if not applied:
                code, detail = 280, "Resource record could not be found"
        elif fault == "refused":
            code, detail = plan["code"], plan["detail"]
        if fault == "no_code" and applied:
            code = None
        body = _json_reply(operation, schedule["ip"], code, _echo(schedule, detail))
        entry = {"headers": [["Content-Type", "application/json"]], "body": body}
        if fault in ("unconfirmed", "confirmed_oddly") and applied:
            reshaped = _reshaped(body, plan["form"])
            entry["headers"] += reshaped.pop("headers", [])
            del entry["body"]
            entry.update(reshaped)
        _wire(entry, schedule["enc_change"], "keep", cut=fault == "applied_cut")
        delay = _apply_fault(entry, fault, plan)
        whole = entry.get("action", "normal") in ("normal", "trickle")
        status = entry.get("status", 200)
        trial.change_replies.append({
            "status": status, "whole": whole, "applied": applied,
            "confirming": status == 200 and code == 300 and fault in CONFIRMING})
        return entry, delay

    @staticmethod
    def _apply(trial, operation, fields):
        """Applies the change `fields` ask for; False when it cannot be applied."""
        if trial.confirm_without_apply:
            return True
        try:
            ttl = int(fields.get("rrttl", ""))
        except ValueError:
            return False
        if operation == "dnsUpdateRecord":
            return trial.zone.update(fields.get("rrid", ""), fields.get("rrhost", ""),
                                     fields.get("rrvalue", ""), ttl)
        trial.zone.add(fields.get("rrtype", ""), fields.get("rrhost", ""),
                       fields.get("rrvalue", ""), ttl)
        return True
