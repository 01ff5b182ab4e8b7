"""Servers that stop answering: each pass ends at its bound, through the
real binary."""

import concurrent.futures

import pytest

import harness
from passes import list_url, ok, target
from faults import ARGS, LONG_LIST, transport_cause


# Servers that stop answering: each run lasts until a bound ends it, so they
# all run at once, started by the first test that needs them. They run the
# program built with short handshake and request bounds (tests/CMakeLists.txt);
# its code is the shipped program's, compiled with other values.

STUCK = {
    # name: (script, registrar options, what the cause says)
    "no reply": ([{"action": "no_answer"}], {}, "timed out"),
    "no TLS": ([], {"no_tls_accept_hang": True}, "TLS handshake timeout"),
    "body trickles": ([ok(LONG_LIST, action="trickle", trickle_ms=100)], {}, "timed out"),
}


@pytest.fixture(scope="module")
def stuck_runs(certs, tmp_path_factory):
    """{name: (FakeRegistrar, future of its RunResult)} for each of STUCK."""
    binary = harness.short_bounds_bin()
    factory = harness.RegistrarFactory(certs, tmp_path_factory.mktemp("stuck"))
    pool = concurrent.futures.ThreadPoolExecutor(len(STUCK))
    try:
        runs = {}
        for name, (script, options, _) in STUCK.items():
            reg = factory.start(script, **options)
            runs[name] = (reg, pool.submit(harness.run_dnspin, ARGS, certs=certs, registrar=reg,
                                           binary=binary, timeout=120))
        yield runs
    finally:
        pool.shutdown(wait=True)
        factory.stop_all()


@pytest.mark.parametrize("name", list(STUCK))
def test_a_stuck_request_ends_at_its_bound(stuck_runs, name):
    reg, future = stuck_runs[name]
    result = future.result()
    assert result.stdout == b""
    assert STUCK[name][2] in transport_cause(result)
    requests = [r["target"] for r in reg.requests()]
    assert requests == ([] if name == "no TLS" else [target(list_url())])
