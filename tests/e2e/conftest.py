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


def pytest_addoption(parser):
    parser.addoption("--part", metavar="K/N",
                     help="run only the K-th of N parts of the tests selected, every N-th "
                          "from the K-th on (ctest splits a long group of cases with it)")
    parser.addoption("--leave-out", metavar="FILE::FUNCTION", action="append", default=[],
                     help="leave out the cases of this test function, and no other (ctest "
                          "runs them as an entry of their own); unlike --deselect, which "
                          "takes a prefix, it leaves FUNCTION_MORE in")


def pytest_collection_modifyitems(config, items):
    left_out = set(config.getoption("--leave-out"))
    part = config.getoption("--part")
    if part:
        k, n = (int(x) for x in part.split("/"))
        if not 1 <= k <= n:
            raise pytest.UsageError("--part=%s: K must lie between 1 and N" % part)
    kept, dropped = [], []
    for i, item in enumerate(items):
        function = item.nodeid.split("[", 1)[0]
        if function in left_out or (part and i % n != k - 1):
            dropped.append(item)
        else:
            kept.append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept


def pytest_sessionfinish(session, exitstatus):
    # A part of a short file may hold no test at all, which is no failure.
    if session.config.getoption("--part") and exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.OK
