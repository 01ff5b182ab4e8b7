"""The zone the stateful fake registrar holds, and what a pass should do to it.

A record is a plain dict: {"id", "type", "host", "value", "ttl"}, host in
lower case as the registrar lists it, ttl an int.  The functions here know
nothing of HTTP; the registrar (zone_registrar.py) and the invariants
(invariants.py) share them so that both read names alike.
"""

import copy


def dns_name(name):
    """`name` as DNS names compare: ASCII letters folded, one final dot ignored."""
    name = name.lower()
    return name[:-1] if name.endswith(".") else name


def record_host(prefix):
    """The rrhost a pass sends for `prefix`: the prefix without its trailing dots."""
    return prefix.rstrip(".")


def full_host(rrhost, domain):
    """The host name the registrar gives a record with `rrhost` under `domain`."""
    domain = domain.lower()
    return (rrhost.lower() + "." + domain) if rrhost else domain


def target_name(prefix, domain):
    """The name of the record the pass manages: the one its own add would create."""
    return full_host(record_host(prefix), domain)


def is_a(record):
    return record["type"] == "A"


def host_a_records(records, name):
    """The A records of `records` whose host is `name`, in zone order."""
    return [r for r in records if is_a(r) and dns_name(r["host"]) == dns_name(name)]


class Zone:
    """The records of one domain and the changes applied to them."""

    def __init__(self, domain, records):
        self.domain = domain.lower()
        self.records = copy.deepcopy(records)
        self.applied = []  # one entry per change applied: ("update" | "add", record)
        self._next_id = 1

    def snapshot(self):
        return copy.deepcopy(self.records)

    def find(self, record_id):
        for r in self.records:
            if r["id"] == record_id:
                return r
        return None

    def update(self, record_id, rrhost, value, ttl):
        """Applies dnsUpdateRecord; False when no record has `record_id`."""
        record = self.find(record_id)
        if record is None:
            return False
        record.update(host=full_host(rrhost, self.domain), value=value, ttl=ttl)
        self.applied.append(("update", copy.deepcopy(record)))
        return True

    def add(self, rrtype, rrhost, value, ttl):
        record = {"id": "new%d" % self._next_id, "type": rrtype,
                  "host": full_host(rrhost, self.domain), "value": value, "ttl": ttl}
        self._next_id += 1
        self.records.append(record)
        self.applied.append(("add", copy.deepcopy(record)))
        return record


def expected_change(records, name, ip):
    """What a pass owes a zone: ("none", id) when the record of `name` already
    holds `ip` with TTL 3600, ("update", id) for another record of that name,
    ("add", None) when there is none.  The record is the first A record of
    the name, as the registrar lists them."""
    found = host_a_records(records, name)
    if not found:
        return ("add", None)
    record = found[0]
    if record["value"] == ip and record["ttl"] == 3600:
        return ("none", record["id"])
    return ("update", record["id"])
