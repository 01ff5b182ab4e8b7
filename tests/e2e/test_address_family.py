"""Direct connections go over IPv4: the registrar reports the address the
request came from, and it goes into an A record."""

import pytest

from harness import KEY
from passes import CHANGE_OK, DOMAIN, add_url, list_body, ok, report, target

ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY]


@pytest.mark.parametrize("bind, reached", [("127.0.0.1", True), ("::1", False)])
def test_a_host_reached_directly_is_reached_over_ipv4_only(registrar, run_dnspin, bind,
                                                           reached):
    # The list request goes through the proxy and is redirected to "localhost",
    # which NO_PROXY names: that hop is direct. localhost has both 127.0.0.1
    # and ::1; a registrar listening on ::1 alone must stay unreached.
    direct = registrar.start([ok(list_body([]))], cert="localhost", bind=bind)
    location = "https://localhost:%d/api/dnsListRecords?direct=1" % direct.port
    proxied = registrar.start([{"status": 302, "headers": [["Location", location]]},
                               ok(CHANGE_OK)])
    result = run_dnspin(ARGS, registrar=proxied, env_extra={"NO_PROXY": "localhost"})
    if reached:
        assert result.rc == 0, result
        assert [r["target"] for r in direct.requests()] == ["/api/dnsListRecords?direct=1"]
        assert [r["target"] for r in proxied.requests()][1] == target(add_url())
    else:
        assert result.rc == 2
        fatal = report(result)[1]
        assert fatal.startswith('panic: Get "%s": ' % location), fatal
        assert direct.events() == []
        assert len(proxied.requests()) == 1
