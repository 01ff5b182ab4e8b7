"""A proxy that refuses or cannot be reached ends the pass of the real
binary."""


import pytest

from passes import list_body, ok
from faults import ARGS, HOME, closed_port, run, transport_cause


# The proxy


@pytest.mark.parametrize("status", [403, 407, 502])
def test_proxy_refusing_connect_ends_the_pass(registrar, run_dnspin, status):
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME))],
                      reg_options={"proxy_refuse": status})
    assert transport_cause(result) == "CONNECT tunnel failed, response %d" % status
    assert [p["target"] for p in reg.proxy_log()] == ["www.namesilo.com:443"]
    assert reg.connections() == 0


def test_unreachable_proxy_ends_the_pass(run_dnspin):
    with closed_port() as port:
        result = run_dnspin(ARGS, env_extra={"HTTPS_PROXY": "http://127.0.0.1:%d" % port})
    assert result.stdout == b""
    # libcurl's words after the port: "Couldn't connect to server" from 7.88,
    # "Could not connect to server" from 8.14.
    cause = transport_cause(result)
    assert cause.startswith("Failed to connect to 127.0.0.1 port %d " % port), cause
