"""The system's trust store, found wherever the system keeps it: the real
binary in a root directory of its own (chroot), which holds the program, the
shared objects it needs, if any, /proc and trust files laid out as one system
or another lays them out, with SSL_CERT_FILE and SSL_CERT_DIR unset. The fake
registrar and its proxy run outside, on 127.0.0.1, which the program reaches
from inside as well."""

import ctypes
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import dnspin_bin, emulator, static_build
from passes import (CHANGE_OK, DOMAIN, KEY, list_body, list_url, masked, ok, record, report,
                    target, update_url)

ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY]
SCRIPT = [ok(list_body([record("home.example.com", "r1")])), ok(CHANGE_OK)]
NO_STORE = ("no trust store found where systems keep it; "
            "SSL_CERT_FILE or SSL_CERT_DIR can name one")


def subject_hash(cert):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(cert)], check=True,
                          capture_output=True, text=True).stdout.strip()


def shared_objects(binary):
    """The shared objects that a dynamic `binary` loads, as ldd lists them."""
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"(?:=> |^\s*)(/\S+) \(0x", out, re.M)]


@pytest.fixture
def bare_root(tmp_path, certs):
    """Factory: bare_root(layout) makes a root directory that holds the binary
    under test and the shared objects it needs (a cross build's: its
    emulator, statically linked) and, for each `path: what` of `layout`, at
    `path`: "ca" the test CA's file, "other" another CA's, "hashed ca" or
    "hashed other" a directory of that certificate under its subject-hash
    name, "empty" an empty file, "-> TARGET" a symbolic link. Returns the
    root and the program's path inside it."""
    if os.geteuid() != 0:
        pytest.skip("chroot needs root")
    binary = dnspin_bin()
    static = static_build(binary)
    if emulator() and not static:
        pytest.skip("a dynamic program of another architecture needs its shared objects "
                    "in the root")
    sources = {"ca": Path(certs) / "ca.pem", "other": Path(certs) / "selfsigned.pem"}

    def make(layout):
        root = tmp_path / "root"
        (root / "proc").mkdir(parents=True)
        inside = lambda path: root / path.lstrip("/")  # noqa: E731
        copies = [(binary, "/dnspin")]
        if not static:
            copies += [(so, so) for so in shared_objects(binary)]
        if emulator():
            qemu = shutil.which(emulator()[0])
            copies.append((qemu, "/usr/bin/" + os.path.basename(qemu)))
        for source, path in copies:
            inside(path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source, inside(path))
        for path, what in layout.items():
            place = inside(path)
            place.parent.mkdir(parents=True, exist_ok=True)
            if what.startswith("-> "):
                place.symlink_to(what[3:])
            elif what.startswith("hashed "):
                place.mkdir(exist_ok=True)
                cert = sources[what.split()[1]]
                shutil.copy(cert, place / "cert.pem")
                (place / (subject_hash(cert) + ".0")).symlink_to("cert.pem")
            elif what == "empty":
                place.write_bytes(b"")
            else:
                shutil.copy(sources[what], place)
        return root, "/dnspin"

    return make


def enter_root(root):
    """In the child, before the exec: a mount namespace of its own, where the
    root's /proc is the system's (a sanitizer build reads /proc/self), then
    the root."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_bind, ms_rec, ms_private = 0x20000, 0x1000, 0x4000, 0x40000
    if (libc.unshare(clone_newns) != 0
            or libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0
            or libc.mount(b"/proc", bytes(root / "proc"), None, ms_bind | ms_rec, None) != 0):
        raise OSError(ctypes.get_errno(), "cannot mount /proc in " + str(root))
    os.chroot(root)
    os.chdir("/")


def run_in(run_dnspin, registrar, root, program):
    reg = registrar.start(SCRIPT)

    result = run_dnspin(ARGS, registrar=reg, binary=program,
                        preexec_fn=lambda: enter_root(root),
                        env_extra={"SSL_CERT_FILE": None, "SSL_CERT_DIR": None})
    assert result.stdout == b""
    return reg, result


def passed(reg, result):
    assert result.rc == 0, result
    assert [r["target"] for r in reg.requests()] == [target(list_url()),
                                                     target(update_url("r1"))]


# Each place alone, holding the test CA.
@pytest.mark.parametrize("path, what", [
    ("/usr/lib/ssl/certs", "hashed ca"),
    ("/etc/ssl/certs", "hashed ca"),
    ("/etc/pki/ca-trust/extracted/pem/directory-hash", "hashed ca"),
    ("/etc/ssl/certs/ca-certificates.crt", "ca"),
    ("/etc/pki/tls/certs/ca-bundle.crt", "ca"),
    ("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "ca"),
    ("/etc/ssl/ca-bundle.pem", "ca"),
    ("/etc/ssl/cert.pem", "ca"),
], ids=["OpenSSL's directory on Debian", "hashed: Debian, Ubuntu, Alpine, Arch, openSUSE, OpenWrt",
        "hashed: Fedora, RHEL 9", "bundle: Debian, Ubuntu, Alpine, Arch, OpenWrt",
        "bundle: Fedora, RHEL, CentOS", "bundle: Fedora, RHEL (extracted)", "bundle: openSUSE",
        "bundle: Alpine, Arch"])
def test_system_store_is_found_where_the_system_keeps_it(bare_root, registrar, run_dnspin,
                                                         path, what):
    passed(*run_in(run_dnspin, registrar, *bare_root({path: what})))


@pytest.mark.parametrize("layout", [
    # Fedora: /etc/ssl/certs is a link to a directory with the bundle and no
    # hashed links, which is passed over for the bundle.
    {"/etc/pki/tls/certs/ca-bundle.crt": "ca", "/etc/ssl/certs": "-> ../pki/tls/certs"},
    # A bundle that holds no certificate is passed over.
    {"/etc/ssl/certs/ca-certificates.crt": "empty", "/etc/ssl/cert.pem": "ca"},
], ids=["Fedora's layout", "empty bundle"])
def test_system_store_is_the_first_place_that_holds_certificates(bare_root, registrar,
                                                                 run_dnspin, layout):
    passed(*run_in(run_dnspin, registrar, *bare_root(layout)))


def test_a_later_place_does_not_add_to_the_first(bare_root, registrar, run_dnspin):
    reg, result = run_in(run_dnspin, registrar, *bare_root(
        {"/etc/ssl/certs": "hashed other", "/etc/pki/tls/certs/ca-bundle.crt": "ca"}))
    assert result.rc == 2, result
    assert report(result)[1].endswith(": SSL certificate problem: unable to get local issuer "
                                      "certificate\n"), result
    assert reg.requests() == []


def test_no_system_store_ends_the_pass_before_any_request(bare_root, registrar, run_dnspin):
    reg, result = run_in(run_dnspin, registrar, *bare_root({"/etc/ssl/certs": "-> nowhere"}))
    assert result.rc == 2, result
    assert report(result)[1] == 'panic: Get "%s": %s\n' % (
        masked(list_url()), NO_STORE)
    assert reg.requests() == [] and reg.proxy_log() == [] and reg.connections() == 0
