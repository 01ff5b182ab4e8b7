"""One pass of the real binary against the fake registrar: what it logs, what
it sends, how it ends."""

import json
import os
import shutil

import pytest

from harness import KEY, assert_no_key, dnspin_bin
from passes import (CHANGE_OK, DOMAIN, IP, MASK, add_url, list_body, list_url, masked, ok,
                    record, rendered, report, target, update_url)

HEADERS = [["Host", "www.namesilo.com"], ["User-Agent", "dnspin/1.1"],
           ["Accept-Encoding", "gzip"]]


def run_pass(registrar, run_dnspin, script, args=("-domain", DOMAIN, "-prefix", "home.",
                                                    "-apikey", KEY), key=KEY, **kw):
    reg = registrar.start(script)
    result = run_dnspin(list(args), registrar=reg, **kw)
    assert result.stdout == b""
    assert_no_key(result.stderr, key)
    return reg, result


def test_update_path_writes_six_entries_and_sends_one_update(registrar, run_dnspin):
    body = list_body([record("example.com", "r0", "MX"), record("home.example.com", "r1")])
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0
    assert result.messages() == [
        "uri=" + masked(list_url()),
        "200: %s (%s)" % (rendered([("example.com", "r0"), ("home.example.com", "r1")]), body),
        "looking for host == home.example.com",
        "found home.example.com: r1 " + IP,
        "updating via " + masked(update_url("r1")),
        "<nil>: " + CHANGE_OK,
    ]
    requests = reg.requests()
    assert [r["target"] for r in requests] == [target(list_url()), target(update_url("r1"))]
    assert [r["headers"] for r in requests] == [HEADERS, HEADERS]
    assert {r["conn"] for r in requests} == {1}, "the change request reuses the connection"
    assert [e["event"] for e in reg.events()] == ["connection", "handshake"]
    assert [e["event"] for e in reg.proxy_events()].count("connection") == 1


def test_a_copy_of_the_binary_alone_makes_a_full_pass(registrar, run_dnspin, tmp_path):
    alone = tmp_path / "empty"
    alone.mkdir()
    program = alone / "dnspin"
    shutil.copy2(dnspin_bin(), program)
    reg, result = run_pass(registrar, run_dnspin, [ok(list_body([])), ok(CHANGE_OK)],
                           binary=str(program))
    assert result.rc == 0, result
    assert sorted(os.listdir(alone)) == ["dnspin"]
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(add_url())]


def test_add_path_writes_five_entries(registrar, run_dnspin):
    # Names that are not the record's: another final dot too many, no dot
    # between prefix and domain, another domain.
    hosts = ["home.example.com..", "homeexample.com", "home.example.co", "home.example.com.uk"]
    body = list_body([record(h, "r%d" % i) for i, h in enumerate(hosts)])
    added = CHANGE_OK.replace("dnsUpdateRecord", "dnsAddRecord")
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(added + "\n")])
    assert result.rc == 0
    assert result.messages() == [
        "uri=" + masked(list_url()),
        "200: %s (%s)" % (rendered([(h, "r%d" % i) for i, h in enumerate(hosts)]), body),
        "looking for host == home.example.com",
        "creating via " + masked(add_url()),
        "<nil>: " + added,
    ]
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(add_url())]


@pytest.mark.parametrize("listed", ["Home.example.com", "home.example.com.", "HOME.EXAMPLE.COM."])
def test_the_record_matches_as_dns_names_compare(registrar, run_dnspin, listed):
    # The registrar's own spelling of the name: letter case and one final dot
    # do not make it another record.
    body = list_body([record(listed, "r1")])
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0, result
    assert result.messages()[3] == "found home.example.com: r1 " + IP
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(update_url("r1"))]


def prefix_args(prefix, domain=DOMAIN):
    """The command line for `prefix`; None leaves the option out (*.home.)."""
    args = ["-domain", domain, "-apikey", KEY]
    return args if prefix is None else args + ["-prefix", prefix]


# The registrar lists hosts relative to the domain ("home", "@" for the
# domain itself); each names the record as its full name does.
@pytest.mark.parametrize("prefix, listed, shown, rrhost", [
    (None, "*.home", "*.home." + DOMAIN, "*.home"),
    ("home", "home", "home." + DOMAIN, "home"),
    ("home.", "home", "home." + DOMAIN, "home"),
    ("home.", "Home.", "home." + DOMAIN, "home"),
    ("a.b.", "a.b", "a.b." + DOMAIN, "a.b"),
    ("HOME.", "home", "HOME." + DOMAIN, "HOME"),
    ("", "@", DOMAIN, ""),
    ("", "", DOMAIN, ""),
    ("", DOMAIN, DOMAIN, ""),
])
def test_a_host_listed_relative_to_the_domain_is_updated(registrar, run_dnspin, prefix, listed,
                                                         shown, rrhost):
    records = [record("www", "r0"), record(listed, "r1"), record(listed, "r2")]
    body = list_body(records)
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)],
                           args=prefix_args(prefix))
    assert result.rc == 0, result
    assert result.messages()[1:] == [
        "200: %s (%s)" % (rendered([("www", "r0"), (listed, "r1"), (listed, "r2")]), body),
        "looking for host == " + shown,
        "found %s: r1 %s" % (shown, IP),
        "updating via " + masked(update_url("r1", host=rrhost)),
        "<nil>: " + CHANGE_OK,
    ]
    assert [r["target"] for r in reg.requests()] == [target(list_url()),
                                                      target(update_url("r1", host=rrhost))]


@pytest.mark.parametrize("prefix, domain, listed", [
    (None, DOMAIN, "home"),
    ("home.", DOMAIN, "@"),
    ("home.", DOMAIN, ""),
    ("home.", DOMAIN, "www"),
    ("", DOMAIN, "www"),
    ("", DOMAIN, "@." + DOMAIN),
    ("home.", "example.test", "home.example"),
])
def test_a_relative_host_of_another_record_is_no_match(registrar, run_dnspin, prefix, domain,
                                                       listed):
    reg, result = run_pass(registrar, run_dnspin,
                           [ok(list_body([record(listed, "r1")])), ok(CHANGE_OK)],
                           args=prefix_args(prefix, domain))
    assert result.rc == 0, result
    rrhost = "*.home" if prefix is None else prefix.rstrip(".")
    add = add_url(host=rrhost, domain=domain)
    assert result.messages()[3] == "creating via " + masked(add)
    assert [r["target"] for r in reg.requests()] == [target(list_url(domain=domain)),
                                                      target(add)]


@pytest.mark.parametrize("records, changed", [
    ([record("@", "r0", "MX"), record("www", "r1")], add_url()),
    ([record("home", "r1", value=IP, ttl="3600")], None),
    ([record("home", "r0", "TXT", value="v=spf1 -all"), record("home", "r1")],
     update_url("r1")),
])
def test_a_relative_listing_drives_the_choice_of_change(registrar, run_dnspin, records, changed):
    reg, result = run_pass(registrar, run_dnspin, [ok(list_body(records)), ok(CHANGE_OK)])
    assert result.rc == 0, result
    sent = [r["target"] for r in reg.requests()]
    assert sent == [target(list_url())] + ([target(changed)] if changed else [])
    if changed is None:
        assert result.messages()[-1] == (
            "already current: home.%s has %s with ttl 3600, no change sent" % (DOMAIN, IP))


@pytest.mark.parametrize("listed, changed", [
    ("home", update_url("r1")),
    ("home.example.com", update_url("r1")),
    ("www", add_url()),
])
def test_one_record_listed_as_an_object_is_a_list_of_one(registrar, run_dnspin, listed,
                                                         changed):
    body = json.dumps({"request": {"operation": "dnsListRecords", "ip": IP},
                       "reply": {"code": 300, "detail": "success",
                                 "resource_record": record(listed, "r1")}})
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0, result
    assert result.messages()[1] == "200: %s (%s)" % (rendered([(listed, "r1")]), body)
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(changed)]


def added_record(request, listing="full"):
    """The entry a registrar lists for the record an add request created:
    its name in lower case, in full (rrhost, a dot and the domain) or
    relative to the domain (rrhost, "@" for the domain itself)."""
    query = dict(p.split("=", 1) for p in request["target"].split("?", 1)[1].split("&"))
    if listing == "relative":
        name = query["rrhost"] or "@"
    else:
        name = (query["rrhost"] + "." if query["rrhost"] else "") + query["domain"]
    return record(name.lower(), "new1", value=query["rrvalue"], ttl=query["rrttl"])


@pytest.mark.parametrize("listing", ["full", "relative"])
@pytest.mark.parametrize("args, shown, rrhost", [
    (["-prefix", "home"], "home.example.com", "home"),
    (["-prefix", "home..", "-domain", DOMAIN], "home.example.com", "home"),
    (["-domain", "Example.com", "-prefix", "home."], "home.Example.com", "home"),
    (["-prefix", "..."], DOMAIN, ""),
    ([], "*.home.example.com", "*.home"),
])
def test_the_next_pass_finds_the_record_this_one_added(registrar, run_dnspin, args, shown,
                                                       rrhost, listing):
    args = ["-domain", DOMAIN, "-apikey", KEY] + args
    domain = args[args.index("-domain", 2) + 1] if "-domain" in args[2:] else DOMAIN
    first = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    result = run_dnspin(args, registrar=first)
    assert result.rc == 0, result
    assert result.messages()[2] == "looking for host == " + shown
    add = first.requests()[1]
    assert add["target"] == target(add_url(host=rrhost, domain=domain))
    # The second pass lists what the first added, and adds nothing.
    second = registrar.start([ok(list_body([added_record(add, listing)])), ok(CHANGE_OK)])
    result = run_dnspin(args, registrar=second)
    assert result.rc == 0, result
    assert result.messages()[3:] == [
        "found %s: new1 %s" % (shown, IP),
        "already current: %s has %s with ttl 3600, no change sent" % (shown, IP)]
    assert len(second.requests()) == 1


def test_gzip_list_reply_is_undone(registrar, run_dnspin):
    body = list_body([record("home.example.com", "r1")])
    reg, result = run_pass(registrar, run_dnspin,
                           [ok(body, gzip=True),
                            ok(CHANGE_OK, headers=[["Content-Encoding", "GZip"]], gzip=True)])
    assert result.rc == 0
    messages = result.messages()
    assert messages[1] == "200: %s (%s)" % (rendered([("home.example.com", "r1")]), body)
    assert messages[-1] == "<nil>: " + CHANGE_OK


def test_other_content_encodings_pass_unchanged(registrar, run_dnspin):
    body = list_body([])
    reg, result = run_pass(registrar, run_dnspin, [
        ok(body, headers=[["Content-Encoding", "identity"]]),
        ok(CHANGE_OK, headers=[["Content-Encoding", "identity"]])])
    assert result.rc == 0
    assert result.messages()[-1] == "<nil>: " + CHANGE_OK


@pytest.mark.parametrize("args, host, entry_host, rrhost", [
    # An empty prefix makes the domain itself the target host.
    (["-domain", DOMAIN, "-prefix=", "-apikey", KEY], DOMAIN, DOMAIN, ""),
    (["-domain", DOMAIN, "-prefix", "", "-apikey", KEY], DOMAIN, DOMAIN, ""),
    # Without a prefix option the default "*.home." applies.
    (["--domain=" + DOMAIN, "--apikey=" + KEY], "*.home." + DOMAIN, "*.home." + DOMAIN, "*.home"),
    # Every trailing dot leaves the record host; the name looked for is the
    # one the add request would create.
    (["-domain", DOMAIN, "-prefix", "vpn..", "-apikey", KEY], "vpn." + DOMAIN, "vpn." + DOMAIN,
     "vpn"),
])
def test_target_host_is_the_record_host_then_domain(registrar, run_dnspin, args, host, entry_host,
                                           rrhost):
    body = list_body([record(entry_host, "r9")])
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)], args=args)
    assert result.rc == 0
    assert result.messages()[2] == "looking for host == " + host
    assert reg.requests()[1]["target"] == target(update_url("r9", host=rrhost))


def test_first_of_two_matches_is_updated_and_only_once(registrar, run_dnspin):
    body = list_body([record("home.example.com", "first"), record("home.example.com", "second")])
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK), ok(CHANGE_OK)])
    assert result.rc == 0
    assert [r["target"] for r in reg.requests()] == [target(list_url()),
                                                      target(update_url("first"))]


@pytest.mark.parametrize("number", ["1e400", "-1e400", "1E+999", "9" * 401])
def test_members_that_match_no_field_are_skipped_whatever_number_they_hold(
        registrar, run_dnspin, number):
    records = [dict(record("home.example.com", "r1"), distance="@")]
    body = list_body(records, distance="@").replace('"@"', number)
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0, result
    assert result.messages()[1] == "200: %s (%s)" % (rendered([("home.example.com", "r1")]), body)
    assert reg.requests()[1]["target"] == target(update_url("r1"))


def test_empty_address_is_passed_on_unchanged(registrar, run_dnspin):
    body = list_body([], ip="")
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0
    assert "&rrvalue=&rrttl=3600" in reg.requests()[1]["target"]
    assert result.messages()[1].startswith("200: {Request:{IP:} ")


def test_values_with_url_characters_stand_unchanged_and_blanks_go_as_percent_20(
        registrar, run_dnspin):
    key = "k y&z=1%"
    body = list_body([record("a b&c=%.ex am.ple", "id 1&x")], ip="1 2")
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)],
                           args=["-domain", "ex am.ple", "-prefix", "a b&c=%.", "-apikey", key],
                           key=key)
    assert result.rc == 0
    url = update_url("id 1&x", host="a b&c=%", ip="1 2", key=key, domain="ex am.ple")
    assert result.messages()[4] == "updating via " + masked(url, key)
    assert [r["target"] for r in reg.requests()] == [
        target(list_url(key=key, domain="ex am.ple")), target(url)]


def test_options_after_the_first_non_option_are_ignored(registrar, run_dnspin):
    reg, result = run_pass(registrar, run_dnspin, [ok(list_body([])), ok(CHANGE_OK)],
                           args=["-domain", DOMAIN, "-apikey", KEY, "stop", "-prefix", "x."])
    assert result.rc == 0
    assert result.messages()[2] == "looking for host == *.home." + DOMAIN


def test_no_arguments_use_the_installation_defaults(registrar, run_dnspin):
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    result = run_dnspin([], registrar=reg,
                        settings="# test\ndomain = example.com\napikey = %s\n" % KEY)
    assert result.rc == 0, result
    assert_no_key(result.stderr, KEY)
    assert result.messages()[2] == "looking for host == *.home.example.com"
    assert reg.requests()[1]["target"] == target(add_url(host="*.home"))


# ---------------------------------------------------------------------------
# Failures: each ends with its report, exit status 2, nothing after it.


def test_list_status_other_than_200_reports_status_and_whole_body(registrar, run_dnspin):
    body = "<html>\nnot found\n</html>\n"
    reg, result = run_pass(registrar, run_dnspin,
                           [{"status": 404, "body": body}, ok(CHANGE_OK)])
    assert result.rc == 2
    entries, fatal = report(result)
    assert entries == ["uri=" + masked(list_url())]
    assert fatal == "panic: (404) " + body + "\n"
    assert len(reg.requests()) == 1


@pytest.mark.parametrize("status, more", [
    (201, {}), (204, {}), (302, {}), (500, {}),
    # The body never comes: the status alone ends the pass, long before the
    # request's own bound would.
    (500, {"action": "hold_body"}),
], ids=["201", "204", "302", "500", "500, body held back"])
def test_change_status_other_than_200_reports_the_code_alone(registrar, run_dnspin, status,
                                                             more):
    reply = dict({"status": status, "body": "" if status == 204 else "body not shown"}, **more)
    reg, result = run_pass(registrar, run_dnspin, [ok(list_body([])), reply], timeout=20)
    assert result.rc == 2
    entries, fatal = report(result)
    assert entries[-1] == "creating via " + masked(add_url())
    assert fatal == "panic: %d\n" % status


@pytest.mark.parametrize("body, error", [
    ("", "EOF"),
    (" \r\n\t", "EOF"),
    ('{"request":{"ip":"1.2', "unexpected EOF"),
    ('{"reply":{"resource_record":[{"record_id":7}]}}',
     "json: cannot unmarshal number into field reply.resource_record.record_id of type string"),
    ('{"request":{"ip":["a"]}}', "json: cannot unmarshal array into field request.ip of type string"),
    ('{"reply":{"resource_record":[{"record_id":1e400}]}}',
     "json: cannot unmarshal number into field reply.resource_record.record_id of type string"),
    # A syntax error quotes the last 32 bytes read, not the whole string.
    pytest.param('{"request":{"ip":"%s\n"}}' % ("a" * 500000),
                 "parse error at line 2, column 0: syntax error while parsing value - invalid "
                 "string: control character U+000A (LF) must be escaped to \\u000A or \\n; "
                 "last read: '...%s<U+000A>'" % ("a" * 24), id="syntax error in a long string"),
])
def test_list_body_that_does_not_decode(registrar, run_dnspin, body, error):
    reg, result = run_pass(registrar, run_dnspin, [ok(body), ok(CHANGE_OK)])
    assert result.rc == 2
    entries, fatal = report(result)
    assert entries == ["uri=" + masked(list_url())]
    assert fatal == "panic: " + error + "\n"
    assert len(reg.requests()) == 1


def test_list_transport_failure_leaves_only_the_uri_entry(registrar, run_dnspin):
    reg = registrar.start([{"action": "close_before_reply"}])
    result = run_dnspin(["-domain", DOMAIN, "-prefix", "home.", "-apikey", KEY], registrar=reg)
    assert result.rc == 2
    assert_no_key(result.stderr, KEY)
    entries, fatal = report(result)
    assert entries == ["uri=" + masked(list_url())]
    assert fatal.startswith('panic: Get "%s": ' % masked(list_url())), fatal
    assert fatal.endswith("\n") and fatal.count("\n") == 1


@pytest.mark.parametrize("records, entry, url", [
    ([record("home.example.com", "r1")], "updating via ", update_url("r1")),
    ([], "creating via ", add_url()),
], ids=["update", "add"])
def test_change_request_lost_with_its_connection_is_not_sent_again(registrar, run_dnspin,
                                                                  records, entry, url):
    # The registrar reads the change and closes the kept connection without
    # a reply. It may have made the change: sending it again on a new
    # connection could add a second record.
    reg, result = run_pass(registrar, run_dnspin,
                           [ok(list_body(records)), {"action": "close_before_reply"},
                            ok(CHANGE_OK)])
    assert result.rc == 2
    entries, fatal = report(result)
    assert entries[-1] == entry + masked(url)
    assert fatal == 'panic: Get "%s": Empty reply from server\n' % masked(url)
    assert [r["target"] for r in reg.requests()] == [target(list_url()), target(url)]
    assert reg.connections() == 1


def test_key_is_masked_in_its_quoted_form_too(registrar, run_dnspin):
    key = 'zq9K"E\\Y x7'
    reg = registrar.start([{"action": "close_before_reply"}])
    result = run_dnspin(["-domain", DOMAIN, "-apikey", key], registrar=reg)
    assert result.rc == 2
    assert_no_key(result.stderr, key)
    entries, fatal = report(result)
    assert entries == ["uri=" + masked(list_url(key=key), key)]
    assert fatal.startswith('panic: Get "%s": ' % masked(list_url(key=key), key)), fatal


def test_url_that_cannot_be_read_fails_before_anything_is_sent(registrar, run_dnspin):
    reg = registrar.start([ok(list_body([]))])
    result = run_dnspin(["-domain", "exa\tmple.com", "-apikey", KEY], registrar=reg)
    assert result.rc == 2
    entries, fatal = report(result)
    url = list_url(domain="exa\tmple.com")
    assert entries == ["uri=" + masked(url)]
    assert fatal.startswith('panic: parse "%s": ' % masked(url).replace("\t", "\\t")), fatal
    assert reg.requests() == [] and reg.proxy_log() == []


def redirect(location, status=302):
    return {"status": status, "headers": [["Location", location]], "body": "moved"}


def test_nine_redirects_then_200_succeed(registrar, run_dnspin):
    hops = [redirect("/hop%d?n=%d" % (i, i), status) for i, status in
            zip(range(1, 10), [301, 302, 303, 307, 308, 301, 302, 303, 307])]
    body = list_body([])
    reg, result = run_pass(registrar, run_dnspin, hops + [ok(body), ok(CHANGE_OK)])
    assert result.rc == 0, result
    targets = [r["target"] for r in reg.requests()]
    assert targets[1:10] == ["/hop%d?n=%d" % (i, i) for i in range(1, 10)]
    assert targets[10] == target(add_url())
    assert result.messages()[1] == "200: %s (%s)" % (rendered([]), body)


@pytest.mark.parametrize("location", [
    "https://user:Secr3tPw@www.namesilo.com/api/moved?n=1",
    "https://Secr3tPw@www.namesilo.com/api/moved?n=1",
    "//user:Secr3tPw@www.namesilo.com/api/moved?n=1",
], ids=["user and password", "user alone", "scheme-relative"])
def test_a_location_sends_no_credentials(registrar, run_dnspin, location):
    reg, result = run_pass(registrar, run_dnspin,
                           [redirect(location), ok(list_body([])), ok(CHANGE_OK)],
                           hidden=("Secr3tPw",))
    assert result.rc == 0, result
    requests = reg.requests()
    assert [r["target"] for r in requests] == [target(list_url()), "/api/moved?n=1",
                                               target(add_url())]
    assert [r["headers"] for r in requests] == [HEADERS] * 3


def test_tenth_redirect_fails_with_its_location(registrar, run_dnspin):
    hops = [redirect("/hop%d" % i) for i in range(1, 11)]
    reg, result = run_pass(registrar, run_dnspin, hops + [ok(list_body([]))])
    assert result.rc == 2
    entries, fatal = report(result)
    assert fatal == 'panic: Get "/hop10": stopped after 10 redirects\n'
    assert len(reg.requests()) == 10


@pytest.mark.parametrize("headers", [[], [["Location", ""]], [["Location", "   "]]],
                         ids=["none", "empty", "blanks"])
def test_redirect_without_location_is_the_reply(registrar, run_dnspin, headers):
    reg, result = run_pass(registrar, run_dnspin,
                           [{"status": 302, "headers": headers, "body": "no location"},
                            ok(list_body([])), ok(CHANGE_OK)])
    assert result.rc == 2
    assert report(result)[1] == "panic: (302) no location\n"
    assert len(reg.requests()) == 1


def test_redirect_to_an_unreadable_location_fails(registrar, run_dnspin):
    reg, result = run_pass(registrar, run_dnspin, [redirect("https://bad host:xx/")])
    assert result.rc == 2
    fatal = report(result)[1]
    assert fatal.startswith('panic: Get "%s": failed to parse Location header "https://bad host:xx/"'
                            % masked(list_url())), fatal
    assert len(reg.requests()) == 1


def test_partial_list_body_is_the_body(registrar, run_dnspin):
    body = list_body([record("home.example.com", "r1")] * 50)
    reg, result = run_pass(registrar, run_dnspin, [ok(body, action="close_mid_body")])
    assert result.rc == 2
    assert report(result)[1] == "panic: unexpected EOF\n"


def test_proxy_named_by_a_host_name_takes_one_connection(registrar, run_dnspin):
    # localhost is the one name that resolves on every machine without a
    # network (libcurl knows it itself); it names ::1 too, where the fake
    # proxy does not listen.
    name = "localhost"
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    result = run_dnspin(["-domain", DOMAIN, "-apikey", KEY], registrar=reg,
                        env_extra={"HTTPS_PROXY": "http://%s:%d" % (name, reg.proxy_port)})
    assert result.rc == 0, result
    assert [e["event"] for e in reg.proxy_events()].count("connection") == 1


def test_proxy_variables_upper_case_first(registrar, run_dnspin):
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    args = ["-domain", DOMAIN, "-apikey", KEY]
    # An empty upper-case variable falls back to the lower-case one.
    result = run_dnspin(args, registrar=reg,
                        env_extra={"HTTPS_PROXY": "", "https_proxy": reg.proxy_url})
    assert result.rc == 0, result
    # The upper-case one wins over a lower-case one that leads nowhere.
    reg2 = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    result = run_dnspin(args, registrar=reg2, env_extra={"https_proxy": "http://127.0.0.1:9"})
    assert result.rc == 0, result
    assert len(reg2.proxy_log()) == 1
