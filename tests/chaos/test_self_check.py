"""The explorer checks itself: each deliberately wrong client is caught by the
invariant it breaks, on a schedule that the real program passes."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from explorer import Worker  # noqa: E402
from make_certs import make_certs  # noqa: E402
from schedule import draw  # noqa: E402

ROOT = HERE.parent.parent

pytestmark = [
    pytest.mark.skipif(not os.environ.get("DNSPIN_BIN"), reason="DNSPIN_BIN is not set"),
    pytest.mark.skipif(bool(os.environ.get("DNSPIN_EMULATOR", "").strip()),
                       reason="the explorer runs the binary itself, not under an emulator"),
    pytest.mark.skipif(shutil.which("tinyproxy", path="/usr/bin:/usr/sbin") is None,
                       reason="tinyproxy is needed (tools/deps tinyproxy)"),
]

KEY = "0123456789abcdef012345678"
IP = "203.0.113.7"


def schedule(list_fault="none", change_fault="none", proxy="connect_proxy"):
    """A plain schedule: home.example.com holds another address, beside the
    domain's MX record; the faults as given, everything else at its simplest."""
    s = draw("self-check", 0)
    s.update({
        "zone": "other_address", "domain": "example.com", "prefix": "home.", "key": KEY,
        "ip": IP, "name": "home.example.com",
        "records": [{"id": "mx1", "type": "MX", "host": "example.com",
                     "value": "mx.example.net", "ttl": 7207},
                    {"id": "r1", "type": "A", "host": "home.example.com",
                     "value": "198.51.100.1", "ttl": 7207}],
        "list": {"fault": list_fault, "code": 110, "detail": "Invalid API Key"},
        "change": {"fault": change_fault},
        "enc_list": "length", "enc_change": "length",
        "conn_list": "keep", "conn_change": "keep", "proxy": proxy, "echo": "none",
        "argv": ["-domain", "example.com", "-prefix", "home.", "-apikey", KEY],
    })
    return s


def wrapper(directory, name, body):
    """A shell script that runs the real program as `body` says ($REAL "$@")."""
    path = Path(directory) / name
    path.write_text("#!/bin/sh\nREAL='%s'\n%s\n" % (os.environ["DNSPIN_BIN"], body))
    path.chmod(0o755)
    return str(path)


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    directory = tmp_path_factory.mktemp("chaos")
    make_certs(str(directory / "certs"))
    return directory


@pytest.fixture(scope="module")
def worker(scratch):
    w = Worker(scratch / "certs", scratch / "worker", os.environ["DNSPIN_BIN"])
    yield w
    w.stop()


def invariants(worker, binary, s, confirm_without_apply=False):
    worker.binary = binary
    try:
        _run, _trial, found = worker.run(s, confirm_without_apply)
    finally:
        worker.binary = os.environ["DNSPIN_BIN"]
    return {name for name, _detail in found}


# (wrong client, its script or None for the real program, schedule, what the
# registrar does wrong, the invariant that must catch it)
WRONG_CLIENTS = [
    ("always exits 0", '"$REAL" "$@"\nexit 0', dict(list_fault="code"), False,
     "exit0_holds"),
    ("retries a failed pass", '"$REAL" "$@" || exec "$REAL" "$@"',
     dict(change_fault="dropped"), False, "request_once"),
    ("shows its command line", 'echo "$@" >&2\nexec "$REAL" "$@"', dict(), False,
     "key_hidden"),
    ("writes to stdout", 'echo done\nexec "$REAL" "$@"', dict(), False, "stdout_empty"),
    ("hides a failure behind another status", '"$REAL" "$@" || exit 1',
     dict(change_fault="refused"), False, "exit_status"),
    ("registrar confirms without applying", None, dict(), True, "exit0_holds"),
]


@pytest.mark.parametrize("name, script, faults, confirm_without_apply, invariant",
                         WRONG_CLIENTS, ids=[c[0] for c in WRONG_CLIENTS])
@pytest.mark.parametrize("proxy", ["connect_proxy", "tinyproxy"])
def test_a_wrong_client_is_caught_by_the_invariant_it_breaks(
        worker, scratch, name, script, faults, confirm_without_apply, invariant, proxy):
    s = schedule(proxy=proxy, **faults)
    if s["change"]["fault"] == "refused":
        s["change"].update(code=280, detail="Resource record could not be added")
    assert invariants(worker, os.environ["DNSPIN_BIN"], s) == set(), \
        "the real program fails this schedule itself"
    binary = (wrapper(scratch, name.replace(" ", "_"), script) if script
              else os.environ["DNSPIN_BIN"])
    assert invariant in invariants(worker, binary, s, confirm_without_apply)


def test_the_command_line_reports_violations_and_fails(scratch):
    """tools/chaos names each violation with its seed, trial and schedule, never
    the key, ends with the count and exits 1."""
    lying = wrapper(scratch, "lying", '"$REAL" "$@"\nexit 0')
    result = subprocess.run([sys.executable, str(ROOT / "tools" / "chaos"), "--binary", lying,
                             "--seed", "self-check", "--trials", "24", "--jobs", "2"],
                            capture_output=True, text=True, timeout=600)
    lines = result.stdout.splitlines()
    assert result.returncode == 1, result.stdout + result.stderr
    violations = [l for l in lines if l.startswith("violation: ")]
    assert violations
    assert all(l.startswith("violation: seed=self-check trial=") and " | schedule: zone=" in l
               for l in violations)
    assert KEY not in result.stdout
    assert lines[-1] == "chaos: 24 schedules, %d violations" % len(violations)
