"""pytest fixtures for whole-binary tests of dnspin (helpers live in harness.py).

Environment:
    DNSPIN_BIN             the binary under test (tests skip when unset)
    DNSPIN_SETTINGS_FILE   settings path compiled into that binary
    DNSPIN_TEST_BUILD_DIR  build directory; the settings file is written only
                           when it lies inside it
    DNSPIN_EMULATOR        for a cross build, the command that runs the binary
                           (qemu-user with its arguments, blank-separated)
"""

import functools

import pytest

import harness


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "slow: waits out the shipped hard limit; run once, as ctest's e2e_slow")


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    """Directory with ca.pem and the server certificates from make_certs()."""
    return harness.make_certs(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def registrar(certs, tmp_path):
    """Factory: registrar.start(script, cert="good", tls_max=None,
    proxy_refuse=None, proxy_delay_ms=None, **more) -> FakeRegistrar.
    Everything it started is stopped at teardown."""
    factory = harness.RegistrarFactory(certs, tmp_path)
    yield factory
    factory.stop_all()


@pytest.fixture
def run_dnspin(certs):
    """harness.run_dnspin with the session's certificates trusted."""
    return functools.partial(harness.run_dnspin, certs=certs)
