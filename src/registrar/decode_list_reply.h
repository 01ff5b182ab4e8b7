#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "registrar/list_reply.h"

namespace dnspin {

// The outcome of reading a body as a dnsListRecords reply.
struct ListReplyReading {
  ListReply reply;                   // what was filled, also when reading failed
  bool well_formed = false;          // the body starts with one complete JSON value
  std::optional<std::string> error;  // set when the body does not decode
};

// Reads the first JSON value of `body` (leading white space skipped, whatever
// follows the value never looked at) into a new ListReply. Object keys match
// field keys exactly or without regard to letter case; members that match no
// field are skipped. reply.resource_record may be one object, which is then
// the list of that one entry. A number or boolean where a field's text
// belongs, or an array/object/string in the wrong place, is an error. The error is "EOF" for
// an empty or blank body, "unexpected EOF" when the body ends inside the
// value, otherwise a message naming what was found and what was expected.
// Reading stops with an error at more than kMaxListEntries entries, and at
// more than kMaxTokenBytes of the body in one token or between two; a syntax
// error quotes at most the last 32 bytes the reader read.
ListReplyReading read_list_reply(std::string_view body);

// read_list_reply with reply.resource_record skipped: the verdict of a
// change reply (Reply.Code and Reply.Detail) without its records.
ListReplyReading read_verdict(std::string_view body);

// read_list_reply: the ListReply, or the error when the body does not decode.
std::variant<ListReply, std::string> decode_list_reply(std::string_view body);

}  // namespace dnspin
