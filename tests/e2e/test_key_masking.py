"""The API key shows in no spelling and no piece on stderr, wherever a reply
or a redirect echoes it, through the real binary."""

import re
import urllib.parse

import pytest

from harness import KEY_QUOTING
from passes import CHANGE_OK, DOMAIN, MASK, list_body, list_url, masked, ok, record, report, target
from faults import ARGS, HEX_ARGS, HEX_KEY, HOME, redirect, run


def pct(text, lower=False, plus=False):
    out = (urllib.parse.quote_plus if plus else urllib.parse.quote)(text, safe="")
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), out) if lower else out


LIST_PATH = "/api/dnsListRecords?version=1&type=json&key=%s&domain=" + DOMAIN


@pytest.mark.parametrize("script, fatal", [
    # The same request again, its URL as it went on the wire; then the
    # connection drops.
    ([redirect(target(list_url(key=KEY_QUOTING))), {"action": "close_before_reply"}],
     'Get "https://www.namesilo.com%s": Empty reply from server' % (LIST_PATH % MASK)),
    ([redirect(LIST_PATH % pct(KEY_QUOTING))] * 12,
     'Get "%s": stopped after 10 redirects' % (LIST_PATH % MASK)),
    ([redirect("https://bad host/?key=%s&again=%s" % (pct(KEY_QUOTING, lower=True),
                                                      pct(KEY_QUOTING, plus=True)))],
     'Get "%s": failed to parse Location header "https://bad host/?key=%s&again=%s": '
     % (masked(list_url(key=KEY_QUOTING), KEY_QUOTING), MASK, MASK)),
], ids=["as sent", "percent-encoded", "lower-case hex and form-encoded"])
def test_key_in_a_location_stays_masked(registrar, run_dnspin, script, fatal):
    # run_dnspin fails the test when the key shows in any of its forms; the
    # expected report shows where the mask stands.
    args = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY_QUOTING]
    reg, result = run(registrar, run_dnspin, script, args=args)
    assert result.rc == 2
    entries, report_text = report(result)
    assert entries == ["uri=" + masked(list_url(key=KEY_QUOTING), KEY_QUOTING)]
    assert report_text.startswith("panic: " + fatal), report_text


ALL_BYTES_ENCODED = "".join("%%%02X" % b for b in HEX_KEY.encode())


@pytest.mark.parametrize("script, fatal", [
    # A syntax error right after the echoed key: the quote is cut after the
    # key is masked, so no piece of it is left.
    ([ok('{"reply":{"detail":"bad key ' + HEX_KEY + '\n"}}')],
     "panic: parse error at line 2, column 0: syntax error while parsing value - invalid "
     "string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: "
     "'\"bad key [REDACTED]<U+000A>'\n"),
    ([ok('{"reply":{"detail":"' + "k" * 40 + HEX_KEY + '\x01"}}')],
     "panic: parse error at line 1, column 86: syntax error while parsing value - invalid "
     "string: control character U+0001 (SOH) must be escaped to \\u0001; last read: "
     "'...kkkkkkkkkkkkkk[REDACTED]<U+0001>'\n"),
    # The key echoed in upper case, or with every byte percent-encoded.
    ([{"status": 403, "body": "key " + HEX_KEY.upper() + " refused"}],
     "panic: (403) key [REDACTED] refused\n"),
    ([redirect("/api/x?key=" + ALL_BYTES_ENCODED)] * 10,
     'panic: Get "/api/x?key=[REDACTED]": stopped after 10 redirects\n'),
    ([redirect("/api/x?key=" + ALL_BYTES_ENCODED.lower())] * 10,
     'panic: Get "/api/x?key=[REDACTED]": stopped after 10 redirects\n'),
    # Each byte its own way: some percent-encoded, some not, letters in
    # either case; JSON escapes in a raw body.
    ([redirect("/api/x?key=0123%34%356789ABC%64ef01234567%38")] * 10,
     'panic: Get "/api/x?key=[REDACTED]": stopped after 10 redirects\n'),
    ([{"status": 403, "body": r'{"detail":"key \u0030123456789abcdef01234567\u0038 refused"}'}],
     'panic: (403) {"detail":"key [REDACTED] refused"}\n'),
    # A piece of the key: a quote that ends 24 characters into it, and
    # pieces in the bodies and the records of a pass that completes.
    ([ok('{"reply":{"detail":"' + HEX_KEY[:24] + '\\q"}}')],
     "panic: parse error at line 1, column 46: syntax error while parsing value - invalid "
     "string: forbidden character after backslash; last read: '\"[REDACTED]\\q'\n"),
    ([ok(list_body([record("h" + HEX_KEY[3:12] + ".example.com", HEX_KEY[:6].upper())])),
      ok(CHANGE_OK.replace("success", "done for %" + "%".join("%02X" % ord(c)
                                                              for c in HEX_KEY[9:16])))],
     None),
], ids=["quote cut after a key", "quote cut inside a key", "upper case",
        "every byte percent-encoded", "every byte, lower-case hex", "mixed percent-encoding",
        "JSON escapes in a body", "quote cut 24 bytes into the key",
        "pieces in the replies of a pass"])
def test_no_spelling_or_piece_of_the_key_is_shown(registrar, run_dnspin, script, fatal):
    reg, result = run(registrar, run_dnspin, script, args=HEX_ARGS, hidden=(HEX_KEY,))
    assert result.rc == (2 if fatal else 0), result
    assert report(result)[1] == fatal
    shown = result.stderr.decode().lower()
    for i in range(len(HEX_KEY) - 5):
        assert HEX_KEY[i:i + 6] not in shown, (HEX_KEY[i:i + 6], shown)


def test_tls_secrets_are_never_written_to_sslkeylogfile(registrar, run_dnspin, tmp_path):
    keylog = tmp_path / "keys.log"
    reg = registrar.start([ok(list_body(HOME)), ok(CHANGE_OK)])
    result = run_dnspin(ARGS, registrar=reg, env_extra={"SSLKEYLOGFILE": str(keylog)})
    assert result.rc == 0, result
    assert not keylog.exists()
