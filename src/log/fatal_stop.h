#pragma once

#include <initializer_list>
#include <string_view>

namespace dnspin {

// The one way a pass ends on a failure: releases the held replies (most
// recent first), writes "panic: " + the text with the hidden key masked + a
// newline to standard error, and ends the process with exit status 2.
// `text` is a failure's message or a text handed over unchanged; line breaks
// in it are kept. Whatever it holds may have come from the registrar or the
// connection (a body, a Location, a quote), so the mask takes all of it as
// text from a reply (Source::kReply).
[[noreturn]] void fatal_stop(std::string_view text);

// The same with the text given in pieces, put together once, in the report
// itself: for a text that holds a whole reply body. The pieces may refer to
// a held reply; they are read before it is released.
[[noreturn]] void fatal_stop(std::initializer_list<std::string_view> pieces);

// The same with an integer value (a status code), written in decimal.
[[noreturn]] void fatal_stop(long long number);

}  // namespace dnspin
