#!/usr/bin/python3
"""Runs two dnspin passes, an update and then an add, against the bundled
fake registrar on 127.0.0.1, which lists hosts relative to the domain
("home", "@"), as the registrar does.

The fake serves a certificate for the registrar's host from a throwaway CA,
behind a local CONNECT proxy, exactly as the whole-binary tests reach it: the
binary is the real one, with HTTPS_PROXY and SSL_CERT_FILE set, and the domain
and a made-up key given on its command line. Any binary will do, a build's or
an installed one: nothing it sends leaves this machine.

Usage: demo.py PATH/TO/dnspin
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402

DEMO_KEY = "0123456789abcdef012345678"


def list_reply(records):
    import json
    return json.dumps({
        "request": {"operation": "dnsListRecords", "ip": "203.0.113.7"},
        "reply": {"code": 300, "detail": "success", "resource_record": records},
    })


CHANGE_OK = '{"request":{"operation":"dnsUpdateRecord","ip":"203.0.113.7"},' \
            '"reply":{"code":300,"detail":"success","record_id":"1a2b3c"}}'

PASSES = [
    ("home.example.com has an A record: it is updated", [
        {"status": 200, "gzip": True, "headers": [["Content-Type", "application/json"]],
         "body": list_reply([
             {"record_id": "9f8e7d", "type": "MX", "host": "@", "value": "mx.example.net",
              "ttl": "3600", "distance": 10},
             {"record_id": "1a2b3c", "type": "A", "host": "home",
              "value": "198.51.100.23", "ttl": "3600", "distance": 0}])},
        {"status": 200, "headers": [["Content-Type", "application/json"]], "body": CHANGE_OK},
    ]),
    ("home.example.com has no record yet: an A record is added", [
        {"status": 200, "headers": [["Content-Type", "application/json"]],
         "body": list_reply([])},
        {"status": 200, "headers": [["Content-Type", "application/json"]],
         "body": CHANGE_OK.replace("dnsUpdateRecord", "dnsAddRecord")},
    ]),
]


def main():
    binary = sys.argv[1]
    status = 0
    with tempfile.TemporaryDirectory(prefix="dnspin-demo-") as tmp:
        certs = harness.make_certs(Path(tmp) / "certs")
        for n, (title, script) in enumerate(PASSES):
            with harness.FakeRegistrar(certs, script, Path(tmp) / ("registrar%d" % n)) as reg:
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HTTPS_PROXY": reg.proxy_url,
                       "SSL_CERT_FILE": str(Path(certs) / "ca.pem")}
                if "TZ" in os.environ:
                    env["TZ"] = os.environ["TZ"]
                argv = [binary, "-domain", "example.com", "-prefix", "home.", "-apikey", DEMO_KEY]
                sys.stderr.write("\n== %s\n$ HTTPS_PROXY=%s %s\n" % (title, reg.proxy_url,
                                                                     " ".join(argv)))
                sys.stderr.flush()
                rc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL).returncode
                sys.stderr.write("(exit status %d; the fake registrar received:)\n" % rc)
                for r in reg.requests():
                    sys.stderr.write("  GET %s\n" % r["target"].replace(DEMO_KEY, "<the key>"))
                status = status or rc
    return status


if __name__ == "__main__":
    sys.exit(main())
