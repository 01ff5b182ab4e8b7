#!/bin/sh
# The pass as people usually script it with the curl and jq command-line
# tools: list the domain's records, pick the caller's address and the id of
# the host's A record out of the reply with jq, then update that record or
# add one. Two curl processes, so two connections and two TLS handshakes.
#
#   APIKEY=... DOMAIN=example.com HOST=home sh baseline.sh
#
# CACERT, when set, is the only certificate curl trusts (the benchmark points
# it at its test CA). HTTPS_PROXY is read by curl itself.
set -eu

DOMAIN=${DOMAIN:-example.com}
HOST=${HOST:-home}
APIKEY=${APIKEY:?set APIKEY to the account key}
API=https://www.namesilo.com/api
AUTH="version=1&type=json&key=$APIKEY&domain=$DOMAIN"

if [ -n "${CACERT:-}" ]; then
  set -- --cacert "$CACERT"
else
  set --
fi

list=$(curl -fsS "$@" "$API/dnsListRecords?$AUTH")

# One line: the address the registrar saw, a blank, the record id (may be empty).
found=$(printf '%s\n' "$list" | jq -r --arg fqdn "$HOST.$DOMAIN" \
  '"\(.request.ip) \([.reply.resource_record[]? | select(.host == $fqdn and .type == "A")
                     | .record_id][0] // "")"')
ip=${found%% *}
rrid=${found#* }

if [ -n "$rrid" ]; then
  curl -fsS "$@" -o /dev/null \
    "$API/dnsUpdateRecord?$AUTH&rrid=$rrid&rrhost=$HOST&rrvalue=$ip&rrttl=3600"
else
  curl -fsS "$@" -o /dev/null \
    "$API/dnsAddRecord?$AUTH&rrtype=A&rrhost=$HOST&rrvalue=$ip&rrttl=3600"
fi
