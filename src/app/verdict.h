#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registrar/list_reply.h"

namespace dnspin {

// The registrar answers HTTP 200 also when it refuses an operation; its
// verdict is reply.code, kSuccessCode (registrar/registrar.h) meaning success.
// A code confirms when it is the JSON string "300" or a JSON number whose
// decimal value is exactly kSuccessCode (equals_number()).

// Why the decoded list reply `reply` of `operation` is refused: its code is
// present and does not confirm ("dnsListRecords failed with code 110:
// Invalid API Key", the registrar's detail last). Nothing when it has no
// code or confirms. Pure.
std::optional<std::string> list_refusal(std::string_view operation, const ListReply& reply);

// Why the change reply `body` of `operation` does not confirm the change, or
// nothing when it does: when the body, after an optional UTF-8 BOM and JSON
// white space, begins with a whole JSON object whose reply.code confirms.
// The text says what was missing: a body that is not JSON or is cut short
// (with the reader's error), no reply.code, or another code (as
// list_refusal() words it). Pure.
std::optional<std::string> change_refusal(std::string_view operation, std::string_view body);

}  // namespace dnspin
