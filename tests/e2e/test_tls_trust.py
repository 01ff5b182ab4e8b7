"""TLS that cannot be trusted, and trust stores that cannot be loaded: the
pass of the real binary ends before any request is written."""

import re
import subprocess
from pathlib import Path

import pytest

from passes import CHANGE_OK, list_body, list_url, ok, target, update_url
from faults import HOME, run, transport_cause


# TLS that cannot be trusted: refused before any request is written


# The causes are libcurl's and OpenSSL's words; for the name, libcurl 7.88
# writes "target host name", 8.14 "target hostname", before it.
@pytest.mark.parametrize("options, cause", [
    ({"cert": "wrongname"}, r"^SSL: .* 'www\.namesilo\.com'$"),
    ({"cert": "expired"}, r"^SSL certificate problem: certificate has expired$"),
    ({"cert": "selfsigned"}, r"^SSL certificate problem: self.signed certificate$"),
    ({"tls_max": "1.0"}, r"alert protocol version"),
    ({"tls_max": "1.1"}, r"alert protocol version"),
], ids=["other name", "expired", "self-signed", "TLS 1.0 only", "TLS 1.1 only"])
def test_untrusted_tls_is_refused_before_any_request(registrar, run_dnspin, options, cause):
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), ok(CHANGE_OK)],
                      reg_options=options)
    assert re.search(cause, transport_cause(result)), result
    # Not a byte of HTTP reached the server, encrypted or in the clear.
    assert reg.requests() == []
    assert not [e for e in reg.events() if "HTTP_REQUEST" in e.get("error", "")], reg.events()
    assert [p["method"] for p in reg.proxy_log()] == ["CONNECT"]


@pytest.fixture
def trust_paths(tmp_path, certs):
    """Trust files and directories to name in SSL_CERT_FILE and SSL_CERT_DIR:
    {tmp} the test's directory, {ca} the test CA's file, {hashed} a directory
    holding the test CA under its subject-hash name, as `openssl rehash` links
    it, {empty} an empty directory, {empty_pem} an empty file and
    {not_pem} a file of text that holds no certificate."""
    ca = Path(certs) / "ca.pem"
    hashed = tmp_path / "hashed"
    hashed.mkdir()
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(ca)],
                                  check=True, capture_output=True, text=True).stdout.strip()
    (hashed / (subject_hash + ".0")).symlink_to(ca)
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty.pem").write_bytes(b"")
    (tmp_path / "not.pem").write_text("a certificate was meant to be here\n")
    paths = {"tmp": tmp_path, "ca": ca, "hashed": hashed, "empty": tmp_path / "empty",
             "empty_pem": tmp_path / "empty.pem", "not_pem": tmp_path / "not.pem"}
    return lambda text: text.format_map({k: str(v) for k, v in paths.items()})


NO_FILE = "No such file or directory"
NO_CERT = "no certificate or crl found"


# A trust file or directory named by the environment that cannot be loaded
# ends the pass before anything is sent, naming it; a variable set to the
# empty text names the path "".
@pytest.mark.parametrize("env, what, path, reason", [
    ({"SSL_CERT_FILE": "/nonexistent/ca.pem"}, "file", "/nonexistent/ca.pem", NO_FILE),
    ({"SSL_CERT_FILE": ""}, "file", "", NO_FILE),
    ({"SSL_CERT_FILE": "{empty_pem}"}, "file", "{empty_pem}", NO_CERT),
    ({"SSL_CERT_FILE": "{not_pem}"}, "file", "{not_pem}", NO_CERT),
    ({"SSL_CERT_FILE": "{hashed}"}, "file", "{hashed}", "Is a directory"),
    ({"SSL_CERT_FILE": "{empty_pem}/ca.pem"}, "file", "{empty_pem}/ca.pem", "Not a directory"),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "/nonexistent/certs"}, "directory",
     "/nonexistent/certs", NO_FILE),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": ""}, "directory", "", NO_FILE),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": ":"}, "directory", ":", NO_FILE),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "{ca}"}, "directory", "{ca}", "Not a directory"),
    ({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "{hashed}:/nonexistent/certs"}, "directory",
     "/nonexistent/certs", NO_FILE),
    # The file is named first; a good file does not make up for a bad directory.
    ({"SSL_CERT_FILE": "/nonexistent/ca.pem", "SSL_CERT_DIR": "/nonexistent/certs"}, "file",
     "/nonexistent/ca.pem", NO_FILE),
    ({"SSL_CERT_DIR": "/nonexistent/certs"}, "directory", "/nonexistent/certs", NO_FILE),
], ids=["file missing", "file empty name", "file empty", "file not PEM", "file a directory",
        "file below a file", "dir missing", "dir empty name", "dir list of none", "dir a file",
        "dir second of list", "both missing", "good file, dir missing"])
def test_trust_store_that_cannot_be_loaded_ends_the_pass_before_any_request(
        registrar, run_dnspin, trust_paths, env, what, path, reason):
    variable = "SSL_CERT_FILE" if what == "file" else "SSL_CERT_DIR"
    env = {k: (trust_paths(v) if v is not None else None) for k, v in env.items()}
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), ok(CHANGE_OK)], env_extra=env)
    assert transport_cause(result) == 'trust %s "%s" named by %s cannot be loaded: %s' % (
        what, trust_paths(path), variable, reason)
    assert reg.requests() == [] and reg.proxy_log() == [] and reg.connections() == 0


# Trust the environment names that loads: the pass runs, changing the record.
@pytest.mark.parametrize("env", [
    {"SSL_CERT_FILE": None, "SSL_CERT_DIR": "{hashed}"},
    {"SSL_CERT_FILE": None, "SSL_CERT_DIR": ":{empty}::{hashed}:"},
    {"SSL_CERT_FILE": "{ca}", "SSL_CERT_DIR": "{empty}"},
], ids=["hashed dir", "list with empty entries", "file and empty dir"])
def test_trust_store_named_by_the_environment_is_used(registrar, run_dnspin, trust_paths, env):
    env = {k: (trust_paths(v) if v is not None else None) for k, v in env.items()}
    reg, result = run(registrar, run_dnspin, [ok(list_body(HOME)), ok(CHANGE_OK)], env_extra=env)
    assert result.rc == 0, result
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(update_url("r1"))]
