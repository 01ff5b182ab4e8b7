#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/render.h"

namespace dnspin {

// One resource record of the domain, as the dnsListRecords reply lists it.
struct RecordEntry {
  std::string Host;      // full host name, e.g. "home.example.com"
  std::string RecordID;  // the registrar's id of the record
  // Also read from the reply, but not part of the logged rendering. Absent
  // when the reply does not carry them; a number is kept as its text.
  std::optional<std::string> Type;   // "A", "AAAA", "TXT", ...
  std::optional<std::string> Value;  // the record's content
  std::optional<std::string> TTL;    // seconds, as text
};

// The decoded dnsListRecords reply.
struct ListReply {
  struct RequestPart {
    std::string IP;  // the caller's address as the registrar saw it
  };
  struct ReplyPart {
    std::vector<RecordEntry> ResourceRecord;
    // The registrar's verdict, kept out of the logged rendering. Code is
    // kSuccessCode (registrar/registrar.h) on success; a number is kept as
    // its text, and CodeIsText tells a JSON string from it.
    std::optional<std::string> Code;
    bool CodeIsText = false;
    std::optional<std::string> Detail;
  };
  RequestPart Request;
  ReplyPart Reply;
};

// Appends the reply as "%+v" shows it (`with_names`), or as "%v" does:
// {Request:{IP:..} Reply:{ResourceRecord:[{Host:.. RecordID:..}]}}. Written
// straight from the reply into room reserved once: a list of 100,000 entries
// costs no more than its text.
void render_list_reply(std::string& out, const ListReply& reply, bool with_names);

// `reply` as a log value rendered by render_list_reply.
RecordRef record_ref(const ListReply& reply);

// True when `text` is a JSON number whose decimal value is exactly
// `expected`, written as an integer ("300") or in any other JSON number form
// ("300.0", "3e2"); never one that only rounds to it
// ("300.0000000000000001"). False for an absent or empty text, and for one
// with anything else in it (" 300", "0x12C", "+300").
bool equals_number(const std::optional<std::string>& text, long long expected);

}  // namespace dnspin
