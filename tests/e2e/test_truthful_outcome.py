"""The registrar's own verdict, record types, no-op updates: a refused operation
is a failure, a record of another type is never overwritten, and a record that
is already current is left alone."""

import base64
import gzip
import json
import zlib

import pytest

from harness import KEY, assert_no_key
from passes import (CHANGE_OK, DOMAIN, IP, add_url, list_body, list_url, masked, ok, record,
                    rendered, report, target, update_url)

ARGS = ["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY]


def run(registrar, run_dnspin, script, args=ARGS):
    reg = registrar.start(script)
    result = run_dnspin(args, registrar=reg)
    assert result.stdout == b""
    assert_no_key(result.stderr, KEY)
    return reg, result


def refusal(code, detail):
    return json.dumps({"request": {"operation": "dnsListRecords", "ip": IP},
                       "reply": {"code": code, "detail": detail}})


@pytest.mark.parametrize("code, detail, fatal", [
    (110, "Invalid API Key", "dnsListRecords failed with code 110: Invalid API Key"),
    ("200", "Domain is not active, or does not belong to this user",
     "dnsListRecords failed with code 200: Domain is not active, or does not belong to this user"),
    (113, "key %s is not allowed" % KEY, "dnsListRecords failed with code 113: key [REDACTED] is not allowed"),
])
def test_refused_list_ends_the_pass_without_a_change(registrar, run_dnspin, code, detail, fatal):
    body = refusal(code, detail)
    reg, result = run(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 2
    entries, report_text = report(result)
    assert entries == ["uri=" + masked(list_url()),
                       "200: %s (%s)" % (rendered([]), masked(body))]
    assert report_text == "panic: " + fatal + "\n"
    assert len(reg.requests()) == 1


@pytest.mark.parametrize("code", [300, "300"])
def test_code_300_as_number_or_text_passes(registrar, run_dnspin, code):
    body = list_body([record("home.example.com", "r1")], code=code)
    change = json.dumps({"reply": {"code": code, "detail": "success"}})
    reg, result = run(registrar, run_dnspin, [ok(body), ok(change)])
    assert result.rc == 0, result
    assert result.messages()[-1] == "<nil>: " + change


def test_a_record_of_another_type_is_never_the_match(registrar, run_dnspin):
    body = list_body([record("home.example.com", "txt1", "TXT", "v=spf1 -all"),
                      record("home.example.com", "aaaa1", "AAAA", "2001:db8::1"),
                      record("home.example.com", "a1", "A", "198.51.100.1")])
    reg, result = run(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0
    assert result.messages()[3] == "found home.example.com: a1 " + IP
    assert reg.requests()[1]["target"] == target(update_url("a1"))


def test_domain_apex_mx_and_txt_stay_and_an_a_record_is_added(registrar, run_dnspin):
    body = list_body([record(DOMAIN, "mx1", "MX", "mx.example.net"),
                      record(DOMAIN, "txt1", "TXT", "v=spf1 mx -all")])
    reg, result = run(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)],
                      args=["-domain", DOMAIN, "-prefix=", "-apikey", KEY])
    assert result.rc == 0
    assert reg.requests()[1]["target"] == target(add_url(host=""))


@pytest.mark.parametrize("ttl", ["3600", 3600])
def test_a_current_record_gets_no_change_request(registrar, run_dnspin, ttl):
    body = list_body([record("home.example.com", "r1", "A", IP, ttl)])
    reg, result = run(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0
    assert result.messages()[2:] == [
        "looking for host == home.example.com",
        "found home.example.com: r1 " + IP,
        "already current: home.example.com has %s with ttl 3600, no change sent" % IP,
    ]
    assert len(reg.requests()) == 1


@pytest.mark.parametrize("value, ttl", [(IP, "7207"), ("198.51.100.1", "3600"), (IP, None)])
def test_a_record_that_differs_is_updated(registrar, run_dnspin, value, ttl):
    entry = record("home.example.com", "r1", "A", value, ttl)
    if ttl is None:
        del entry["ttl"]
    reg, result = run(registrar, run_dnspin, [ok(list_body([entry])), ok(CHANGE_OK)])
    assert result.rc == 0
    assert reg.requests()[1]["target"] == target(update_url("r1"))


@pytest.mark.parametrize("path, url", [
    ([record("home.example.com", "r1")], update_url("r1")),
    ([], add_url()),
])
def test_refused_change_fails_after_its_entry(registrar, run_dnspin, path, url):
    change = json.dumps({"request": {"operation": "x", "ip": IP},
                         "reply": {"code": 280, "detail": "Resource record could not be added"}})
    operation = "dnsUpdateRecord" if "Update" in url else "dnsAddRecord"
    reg, result = run(registrar, run_dnspin, [ok(list_body(path)), ok(change)])
    assert result.rc == 2
    entries, fatal = report(result)
    assert entries[-1] == "<nil>: " + change
    assert fatal == "panic: %s failed with code 280: Resource record could not be added\n" % operation


NOT_JSON = "not confirmed: the reply is not JSON: "
NO_CODE = "not confirmed: the reply has no reply.code"
REFUSED_110 = "failed with code 110: Invalid API Key"
CUT_110 = '{"reply":{"code":110,"detail":"Invalid API Key"'
WITH_CODE_300 = '{"request":{"operation":"dnsAddRecord","ip":"%s"},"reply":{"code":%%s%%s}}' % IP


def utf16(text):
    return {"body_b64": base64.b64encode(text.encode("utf-16")).decode()}


def deflated(text):
    return {"body_b64": base64.b64encode(zlib.compress(text.encode())).decode()}


def gzipped(text):
    return {"body_b64": base64.b64encode(gzip.compress(text.encode(), mtime=0)).decode()}


# Exit 0 only on a reply that confirms the change: a whole JSON object,
# after an optional UTF-8 BOM and white space, whose reply.code is 300.
@pytest.mark.parametrize("reply, fatal", [
    ({"body": "OK"}, NOT_JSON + "parse error at line 1, column 1: syntax error while parsing value"
     " - invalid literal; last read: 'O'"),
    ({"body": ""}, NOT_JSON + "EOF"),
    ({"body": "{broken"}, NOT_JSON),
    ({"body": CUT_110}, NOT_JSON + "unexpected EOF"),
    ({"body": CUT_110 + ',"x":"\x01"}}'}, NOT_JSON),
    ({"body": CUT_110 + ',"x":"\\q"}}'}, NOT_JSON),
    ({"body": WITH_CODE_300 % (300, ',"x":NaN')}, NOT_JSON),
    ({"body": WITH_CODE_300 % (300, ',')}, NOT_JSON),
    ({"body": WITH_CODE_300 % (300, ',"detail":"%s"' % ("x" * (1024 * 1024 + 1)))}, NOT_JSON),
    (dict(gzipped(WITH_CODE_300 % (300, "")), headers=[["Content-Encoding", "x-gzip"]]),
     NOT_JSON),
    (dict(deflated(WITH_CODE_300 % (300, "")), headers=[["Content-Encoding", "deflate"]]),
     NOT_JSON),
    (dict(utf16(WITH_CODE_300 % (300, "")), headers=[["Content-Type", "application/json; "
                                                      "charset=utf-16"]]), NOT_JSON),
    ({"body": '{"reply":{"detail":"no code"}}'}, NO_CODE),
    ({"body": '{"reply":{"code":null}}'}, NO_CODE),
    ({"body": '{"code":300}'}, NO_CODE),
    ({"body": "[300]"}, NO_CODE),
    ({"body": "\ufeff" + CUT_110 + "}}"}, REFUSED_110),
    ({"body": WITH_CODE_300 % ('"0x12C"', "")}, "failed with code 0x12C"),
    ({"body": WITH_CODE_300 % ("300.0000000000000001", "")},
     "failed with code 300.0000000000000001"),
], ids=["OK", "empty", "broken", "cut after code 110", "control byte", "bad escape", "NaN",
        "trailing comma", "detail over 1 MiB", "x-gzip", "deflate", "UTF-16", "no code",
        "null code", "no reply", "not an object", "BOM before code 110", "hex code",
        "code that rounds to 300"])
def test_a_change_reply_that_does_not_confirm_fails_after_its_entry(registrar, run_dnspin, reply,
                                                                    fatal):
    change = dict({"status": 200, "headers": [["Content-Type", "application/json"]]}, **reply)
    reg, result = run(registrar, run_dnspin, [ok(list_body([])), change])
    assert result.rc == 2, result
    entries, report_text = report(result)
    if "body" in reply:
        assert entries[-1] == ("<nil>: " + reply["body"]).rstrip("\n")
    assert report_text.startswith("panic: dnsAddRecord " + fatal), report_text
    assert len(reg.requests()) == 2


@pytest.mark.parametrize("code, before", [
    ("300", ""), ('"300"', ""), ("3e2", ""), ("300.0", ""), ("300", "\ufeff"), ("300", "\ufeff \t"),
])
def test_a_change_reply_that_confirms_ends_the_pass_with_0(registrar, run_dnspin, code, before):
    change = before + WITH_CODE_300 % (code, ',"detail":"success"')
    reg, result = run(registrar, run_dnspin, [ok(list_body([])), ok(change)])
    assert result.rc == 0, result
    assert result.messages()[-1] == "<nil>: " + change


def test_list_reply_without_code_or_types_behaves_as_before(registrar, run_dnspin):
    body = json.dumps({"request": {"ip": IP},
                       "reply": {"resource_record": [{"host": "home.example.com",
                                                      "record_id": "r1"}]}})
    reg, result = run(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0
    assert reg.requests()[1]["target"] == target(update_url("r1"))
