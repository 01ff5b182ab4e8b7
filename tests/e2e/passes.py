"""Shared pieces of the whole-binary tests: URLs, replies, and reading stderr."""

import json

from harness import KEY, progress_messages

MASK = "[REDACTED]"
BASE = "https://www.namesilo.com/api/"
IP = "203.0.113.7"
DOMAIN = "example.com"


def list_url(key=KEY, domain=DOMAIN):
    return BASE + "dnsListRecords?version=1&type=json&key=%s&domain=%s" % (key, domain)


def update_url(record_id, host="home", ip=IP, key=KEY, domain=DOMAIN):
    return (BASE + "dnsUpdateRecord?version=1&type=json&key=%s&domain=%s&rrid=%s&rrhost=%s"
            "&rrvalue=%s&rrttl=3600" % (key, domain, record_id, host, ip))


def add_url(host="home", ip=IP, key=KEY, domain=DOMAIN):
    return (BASE + "dnsAddRecord?version=1&type=json&key=%s&domain=%s&rrtype=A&rrhost=%s"
            "&rrvalue=%s&rrttl=3600" % (key, domain, host, ip))


def target(url):
    """The request target of `url` as it goes on the wire."""
    return url[len("https://www.namesilo.com"):].replace(" ", "%20")


def masked(text, key=KEY):
    return text.replace(key, MASK)


def list_body(records, ip=IP, **reply):
    return json.dumps({"request": {"operation": "dnsListRecords", "ip": ip},
                       "reply": dict({"code": 300, "detail": "success",
                                      "resource_record": records}, **reply)})


def record(host, record_id, type_="A", value="198.51.100.1", ttl="7207"):
    return {"record_id": record_id, "type": type_, "host": host, "value": value, "ttl": ttl}


def ok(body, **more):
    return dict({"status": 200, "headers": [["Content-Type", "application/json"]],
                 "body": body}, **more)


CHANGE_OK = json.dumps({"request": {"operation": "dnsUpdateRecord", "ip": IP},
                        "reply": {"code": 300, "detail": "success"}})


def rendered(records, ip=IP):
    """What the "%+v" rendering of a decoded list reply looks like."""
    items = " ".join("{Host:%s RecordID:%s}" % r for r in records)
    return "{Request:{IP:%s} Reply:{ResourceRecord:[%s]}}" % (ip, items)


def report(result):
    """Splits stderr into (progress messages, fatal report or None)."""
    err = result.stderr.decode("utf-8", "surrogateescape")
    at = err.find("panic: ")
    if at < 0:
        return progress_messages(result.stderr), None
    assert at == 0 or err[at - 1] == "\n", err
    return progress_messages(err[:at]), err[at:]
