"""Secrets beside the key: the proxy's password never shows, and the
process cannot be dumped or traced to read either from its memory."""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
from pathlib import Path

import pytest

import harness
from passes import MASK
from faults import ARGS, transport_cause


# Secrets beside the key: the proxy's password never shows, and the process
# cannot be dumped or traced to read either from its memory.


@pytest.mark.parametrize("proxy", [
    "http://user:Pr0xyS3cret@bad host:1",
    "user:Pr0xyS3cret@bad host:1",
])
def test_proxy_password_stays_masked(run_dnspin, proxy):
    result = run_dnspin(ARGS, env_extra={"HTTPS_PROXY": proxy}, hidden=("Pr0xyS3cret",))
    # libcurl 8.14 adds ": Malformed input to a URL function" to 7.88's words.
    cause = transport_cause(result)
    assert cause.startswith("Unsupported proxy syntax in '%s'" % proxy.replace(
        "Pr0xyS3cret", MASK)), cause


NOBODY = 65534


def searchable_by_nobody(directory):
    """Whether uid 65534, in no group, may pass through `directory` by its mode bits."""
    st = os.stat(directory)
    return bool(st.st_mode & 0o001 or (st.st_uid == NOBODY and st.st_mode & 0o100)
                or (st.st_gid == NOBODY and st.st_mode & 0o010))


def first_closed_to_nobody(path):
    """The first directory on the way to `path` that uid 65534 cannot pass, or None."""
    directory = "/"
    for part in Path(path).resolve().parent.parts[1:]:
        directory = os.path.join(directory, part)
        if not searchable_by_nobody(directory):
            return directory
    return None


def become_nobody(closed):
    """A preexec_fn that makes the child uid 65534. When the compiled-in
    settings file lies below `closed`, a directory uid 65534 cannot pass (a
    checkout under /root), the child first gets a mount namespace of its own
    with an empty tmpfs over `closed`: there the settings file is absent, as
    it is for every run of these tests, rather than unreadable."""
    def setup():
        if closed is not None:
            libc = ctypes.CDLL(None, use_errno=True)
            ms_rec, ms_private, clone_newns = 0x4000, 0x40000, 0x20000
            if (libc.unshare(clone_newns) != 0
                    or libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0
                    or libc.mount(b"tmpfs", closed.encode(), b"tmpfs", 0, b"mode=0755") != 0):
                raise OSError(ctypes.get_errno(), "cannot hide %s" % closed)
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return setup


def test_process_is_not_dumpable(run_dnspin):
    # While the pass waits on a proxy that never answers, its /proc entries
    # belong to root, as the kernel has them for a process that is not
    # dumpable, though it runs as another user.
    binary = harness.dnspin_bin()
    as_user = None
    if os.getuid() == 0:
        # A copy of the binary where uid 65534 can run it, wherever the build is.
        runnable = tempfile.mkdtemp(prefix="dnspin-nobody-", dir="/tmp")
        os.chmod(runnable, 0o755)
        binary = shutil.copy(binary, runnable)
        closed = first_closed_to_nobody(harness.settings_path() or binary)
        as_user = become_nobody(closed)
        try:
            probe = subprocess.run([harness.PYTHON, "-I", "-c",
                                    "import os, sys; os.stat(sys.argv[1])", binary],
                                   preexec_fn=as_user, capture_output=True, text=True)
            why = probe.stderr.strip().splitlines()[-1:] if probe.returncode != 0 else None
        except subprocess.SubprocessError as e:
            # The hiding itself failed: in a chroot whose / is no mount point,
            # / cannot be made private.
            why = str(e)
        if why is not None:
            shutil.rmtree(runnable)
            pytest.skip("uid 65534 cannot run the binary with the settings file below %s "
                        "hidden: %s" % (closed, why))
    owners = {}

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as proxy:
        proxy.bind(("127.0.0.1", 0))
        proxy.listen(1)
        proxy.settimeout(10)

        def look(proc):
            conn, _ = proxy.accept()
            with conn:
                owners["/proc entry"] = os.stat("/proc/%d/environ" % proc.pid).st_uid
                owners["process"] = int(
                    re.search(r"^Uid:\t(\d+)", open("/proc/%d/status" % proc.pid).read(),
                              re.M).group(1))
                harness.stop_process(proc)

        # The test CA's file may lie where uid 65534 cannot read it, which
        # would end the pass before it connects; no certificate is looked at
        # here, so OpenSSL's default store stands in.
        try:
            result = run_dnspin(ARGS, binary=binary, preexec_fn=as_user, on_start=look,
                                env_extra={"HTTPS_PROXY": "http://127.0.0.1:%d"
                                           % proxy.getsockname()[1], "SSL_CERT_FILE": None})
        finally:
            if as_user is not None:
                shutil.rmtree(os.path.dirname(binary))
    assert result.rc == -signal.SIGTERM
    assert owners == {"/proc entry": 0, "process": NOBODY if as_user else os.getuid()}
    assert owners["process"] != 0
