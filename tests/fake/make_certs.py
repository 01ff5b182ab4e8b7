#!/usr/bin/python3
"""Throwaway certificate authority and server certificates for the fake registrar.

Everything is made with the openssl command-line tool (EC P-256 keys, so it
takes a fraction of a second).  Files written into the target directory:

    ca.pem / ca.key                  test CA, the only trust anchor the tests use
    good.pem / good.key              www.namesilo.com, serverAuth, signed by the CA
    wrongname.pem / wrongname.key    other.example, signed by the same CA
    expired.pem / expired.key        www.namesilo.com, signed by the CA, validity
                                     entirely in the past
    selfsigned.pem / selfsigned.key  www.namesilo.com, self-signed (not from the CA)
    localhost.pem / localhost.key    localhost, signed by the CA: for a server reached
                                     directly, not through the proxy

Usage: make_certs.py DIR
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

API_HOST = "www.namesilo.com"
OPENSSL = os.environ.get("OPENSSL", "openssl")

# Names of the server certificates make_certs() produces; each NAME has NAME.pem
# and NAME.key.
SERVER_CERTS = ("good", "wrongname", "expired", "selfsigned", "localhost")

_REQ = """\
[req]
distinguished_name = dn
[dn]
"""

_CA_EXT = _REQ + """\
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
"""

_LEAF_EXT = """\
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:{name}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

# Minimal configuration for `openssl ca`, the one OpenSSL 3.0 command that can
# sign with an explicit notBefore/notAfter.
_CA_CONF = """\
[ca]
default_ca = testca

[testca]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
certificate = {ca_pem}
private_key = {ca_key}
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
email_in_dn = no

[anything]
commonName = supplied

""" + _LEAF_EXT


def _openssl(*args, cwd=None):
    proc = subprocess.run([OPENSSL, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed (%d):\n%s" % (
            " ".join(args), proc.returncode, proc.stderr.decode(errors="replace")))
    return proc.stdout


def _ec_key(path):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", str(path))
    os.chmod(path, 0o600)


def _csr(key, cn, out):
    _openssl("req", "-new", "-key", str(key), "-subj", "/CN=" + cn, "-out", str(out))


def _sign_with_ca(out_dir, work, name, cn, dns):
    key = out_dir / (name + ".key")
    csr = work / (name + ".csr")
    ext = work / (name + ".ext")
    _ec_key(key)
    _csr(key, cn, csr)
    ext.write_text(_LEAF_EXT.format(name=dns))
    _openssl("x509", "-req", "-in", str(csr), "-CA", str(out_dir / "ca.pem"),
             "-CAkey", str(out_dir / "ca.key"), "-CAcreateserial",
             "-CAserial", str(work / "ca.srl"), "-days", "30", "-sha256",
             "-extfile", str(ext), "-extensions", "leaf", "-out", str(out_dir / (name + ".pem")))


def _sign_expired(out_dir, work, name, dns):
    key = out_dir / (name + ".key")
    csr = work / (name + ".csr")
    _ec_key(key)
    _csr(key, dns, csr)
    cadir = work / "ca"
    (cadir / "newcerts").mkdir(parents=True)
    (cadir / "index.txt").write_text("")
    (cadir / "serial").write_text("5EED01\n")
    conf = work / "ca.cnf"
    conf.write_text(_CA_CONF.format(dir=cadir, ca_pem=out_dir / "ca.pem",
                                    ca_key=out_dir / "ca.key", name=dns))
    _openssl("ca", "-batch", "-notext", "-config", str(conf), "-extensions", "leaf",
             "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
             "-in", str(csr), "-out", str(out_dir / (name + ".pem")))


def make_certs(out_dir):
    """Write the CA and all server certificates into out_dir; return it as a Path."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="dnspin-certs-") as tmp:
        work = Path(tmp)
        ca_ext = work / "ca.ext"
        ca_ext.write_text(_CA_EXT)
        _ec_key(out_dir / "ca.key")
        _openssl("req", "-new", "-x509", "-key", str(out_dir / "ca.key"),
                 "-subj", "/CN=dnspin test CA", "-days", "30", "-sha256",
                 "-config", str(ca_ext), "-extensions", "v3_ca",
                 "-out", str(out_dir / "ca.pem"))

        _sign_with_ca(out_dir, work, "good", API_HOST, API_HOST)
        _sign_with_ca(out_dir, work, "wrongname", "other.example", "other.example")
        _sign_expired(out_dir, work, "expired", API_HOST)
        _sign_with_ca(out_dir, work, "localhost", "localhost", "localhost")

        ss_ext = work / "selfsigned.ext"
        ss_ext.write_text(_REQ + _LEAF_EXT.format(name=API_HOST).replace(
            "authorityKeyIdentifier = keyid\n", ""))
        _ec_key(out_dir / "selfsigned.key")
        _openssl("req", "-new", "-x509", "-key", str(out_dir / "selfsigned.key"),
                 "-subj", "/CN=" + API_HOST, "-days", "30", "-sha256",
                 "-config", str(ss_ext), "-extensions", "leaf",
                 "-out", str(out_dir / "selfsigned.pem"))
    return out_dir


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_certs.py DIR\n")
        return 2
    make_certs(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
