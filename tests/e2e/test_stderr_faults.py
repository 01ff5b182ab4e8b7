"""stderr that takes no entries: a failed write is not reported and the
entry is lost; a pipe without reader raises SIGPIPE."""

import os
import signal

import pytest

from passes import CHANGE_OK, list_body, list_url, ok, target, update_url
from faults import HOME, ignore_sigpipe, run


# stderr that takes no entries: a failed write is not reported and the entry
# is lost; a pipe without reader raises SIGPIPE, which ends the process
# unless its parent left SIGPIPE ignored.


@pytest.mark.parametrize("stderr, sigpipe, reply, rc, requests, connections", [
    ("closed", None, ok(CHANGE_OK), 0, 2, 1),
    # The change that fails is lost with its connection and not sent again;
    # the report is lost, the status is not.
    ("closed", None, {"action": "close_before_reply"}, 2, 2, 1),
    # The first entry, written before any request, ends the process.
    ("pipe without reader", None, ok(CHANGE_OK), -signal.SIGPIPE, 0, 0),
    ("pipe without reader", ignore_sigpipe, ok(CHANGE_OK), 0, 2, 1),
], ids=["closed", "closed, change fails", "pipe without reader",
        "pipe without reader, SIGPIPE ignored"])
def test_stderr_that_takes_no_entries(registrar, run_dnspin, stderr, sigpipe, reply, rc,
                                      requests, connections):
    script = [ok(list_body(HOME)), reply, reply]
    if stderr == "closed":
        reg, result = run(registrar, run_dnspin, script, stderr="closed", preexec_fn=sigpipe)
    else:
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            reg, result = run(registrar, run_dnspin, script, stderr=write_end,
                              preexec_fn=sigpipe)
        finally:
            os.close(write_end)
    assert result.rc == rc
    expected = [target(list_url())] + [target(update_url("r1"))] * (requests - 1)
    assert [r["target"] for r in reg.requests()] == (expected if requests else [])
    assert reg.connections() == connections
    assert not [e for e in reg.events() if e["event"] in ("handshake_failed", "bad_request")]
