#pragma once

#include <string_view>

namespace dnspin {

// What the registrar's API fixes, named once for the URL forms and the pass.

// reply.code of an operation the registrar carried out; it answers HTTP 200
// also when it refuses one, with another code.
inline constexpr int kSuccessCode = 300;

// The TTL, in seconds, that every change request sets, and that a record
// must have to count as current.
inline constexpr int kRecordTtl = 3600;

// The type of the record the pass keeps: the add request creates one, and
// only entries of this type (or of none) can be the host's record.
inline constexpr std::string_view kRecordType = "A";

// The API operations, as their URLs and the registrar's refusals name them.
inline constexpr std::string_view kListOperation = "dnsListRecords";
inline constexpr std::string_view kUpdateOperation = "dnsUpdateRecord";
inline constexpr std::string_view kAddOperation = "dnsAddRecord";

}  // namespace dnspin
