#pragma once

namespace dnspin {

// What a request is for, which decides how its reply is read and where its
// redirects may lead.
// - kList: the body is always read; one that breaks off after the headers is
//   the body as far as it came.
// - kChange: the body is read only for status 200, and must arrive whole (a
//   break, a cut or broken gzip stream is a transport failure: the outcome
//   of the change is unknown); the body of any other status is left unread,
//   the reply ending with its headers. A redirect is not followed but is a
//   transport failure, so the change request goes out once and only to the
//   URL given.
enum class RequestKind { kList, kChange };

}  // namespace dnspin
