#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registrar/json_key.h"
#include "registrar/list_reply.h"

namespace dnspin {

// What the JSON value of a field must be, and what the decoder does with it.
enum class FieldShape {
  kObject,  // its members are the fields whose parent it is; null changes
            // nothing, except that as the element of a list it, like an
            // object, adds an entry
  kList,    // an array of the one field whose parent it is; an array or null
            // empties it first
  kText,    // a string; null leaves it as it is
  kKept,    // any value: a string or a number's text as written, a bool as
            // "true"/"false", "<object>", "<array>"; null leaves it as it is
};

// Where a kText or kKept field's text goes in the reply being filled (a
// field of an entry: in the last entry of the list). A kKept text is created
// on first use.
using TextAt = std::string& (*)(ListReply&);
// The entries a kList field fills.
using EntriesAt = std::vector<RecordEntry>& (*)(ListReply&);

// One value of a dnsListRecords reply that the decoder fills.
struct ListReplyField {
  int parent;            // the row of the object it is a member of, or of
                         // the list it is an element of; kNoField for the body
  std::string_view key;  // its key in the parent object; empty for the body
                         // and for the element of a list
  FieldShape shape;
  std::string_view path;           // as a type mismatch names it
  TextAt text_at = nullptr;        // kText and kKept only
  EntriesAt entries_at = nullptr;  // kList only
};

// No row: the parent of the body, and the field of a member that matches none.
inline constexpr int kNoField = -1;

// The rows that other rows name as their parent, by their index.
inline constexpr int kBodyField = 0, kRequestField = 1, kReplyField = 2, kRecordListField = 3,
                     kEntryField = 4, kCodeField = 6;

// The text of an optional field, created empty when absent.
inline std::string& created_text(std::optional<std::string>& text) {
  if (!text) text.emplace();
  return *text;
}

// The fields of a dnsListRecords reply, one row each; the decoder goes by
// this table alone. Within one parent, keys are looked up in the order of
// the rows (an exact match before any that differs in case).
inline constexpr ListReplyField kListReplyFields[] = {
    {kNoField, "", FieldShape::kObject, "the reply"},
    {kBodyField, "request", FieldShape::kObject, "field request"},
    {kBodyField, "reply", FieldShape::kObject, "field reply"},
    {kReplyField, "resource_record", FieldShape::kList, "field reply.resource_record", nullptr,
     [](ListReply& r) -> std::vector<RecordEntry>& { return r.Reply.ResourceRecord; }},
    {kRecordListField, "", FieldShape::kObject, "an element of reply.resource_record"},
    {kRequestField, "ip", FieldShape::kText, "field request.ip",
     [](ListReply& r) -> std::string& { return r.Request.IP; }},
    {kReplyField, "code", FieldShape::kKept, "field reply.code",
     [](ListReply& r) -> std::string& { return created_text(r.Reply.Code); }},
    {kReplyField, "detail", FieldShape::kKept, "field reply.detail",
     [](ListReply& r) -> std::string& { return created_text(r.Reply.Detail); }},
    {kEntryField, "host", FieldShape::kText, "field reply.resource_record.host",
     [](ListReply& r) -> std::string& { return r.Reply.ResourceRecord.back().Host; }},
    {kEntryField, "record_id", FieldShape::kText, "field reply.resource_record.record_id",
     [](ListReply& r) -> std::string& { return r.Reply.ResourceRecord.back().RecordID; }},
    {kEntryField, "type", FieldShape::kKept, "field reply.resource_record.type",
     [](ListReply& r) -> std::string& { return created_text(r.Reply.ResourceRecord.back().Type); }},
    {kEntryField, "value", FieldShape::kKept, "field reply.resource_record.value",
     [](ListReply& r) -> std::string& {
       return created_text(r.Reply.ResourceRecord.back().Value);
     }},
    {kEntryField, "ttl", FieldShape::kKept, "field reply.resource_record.ttl",
     [](ListReply& r) -> std::string& { return created_text(r.Reply.ResourceRecord.back().TTL); }},
};

inline constexpr int kListReplyFieldCount =
    static_cast<int>(sizeof kListReplyFields / sizeof kListReplyFields[0]);

// True when every row is one the decoder can go by: the body first and
// alone without a parent; each parent an object or a list above the row; a
// list's only child its element, an object without a key, and an object's
// members with keys; the named rows where they are named.
consteval bool well_formed(const ListReplyField (&fields)[kListReplyFieldCount]) {
  if (fields[0].parent != kNoField || fields[0].shape != FieldShape::kObject) return false;
  for (int i = 1; i < kListReplyFieldCount; ++i) {
    const ListReplyField& f = fields[i];
    if (f.parent < 0 || f.parent >= i) return false;
    const FieldShape parent = fields[f.parent].shape;
    if (parent == FieldShape::kList) {
      if (!f.key.empty() || f.shape != FieldShape::kObject) return false;
      for (int j = 1; j < kListReplyFieldCount; ++j) {
        if (j != i && fields[j].parent == f.parent) return false;
      }
    } else if (parent != FieldShape::kObject || f.key.empty()) {
      return false;
    }
  }
  return fields[kRequestField].key == "request" && fields[kReplyField].key == "reply" &&
         fields[kRecordListField].shape == FieldShape::kList &&
         fields[kEntryField].parent == kRecordListField && fields[kCodeField].key == "code" &&
         fields[kCodeField].parent == kReplyField;
}
static_assert(well_formed(kListReplyFields));

// True when the text fields, and only they, have a place for their text, and
// the lists, and only they, a place for their entries. Not checked when
// compiled: under UBSan (-fno-delete-null-pointer-checks) the compiler takes
// no function's address for a constant; the decoder's unit test checks it.
inline bool has_its_places(const ListReplyField (&fields)[kListReplyFieldCount]) {
  for (const ListReplyField& f : fields) {
    const bool text = f.shape == FieldShape::kText || f.shape == FieldShape::kKept;
    if (text != (f.text_at != nullptr)) return false;
    if ((f.shape == FieldShape::kList) != (f.entries_at != nullptr)) return false;
  }
  return true;
}

// The member of the object row `object` called `key`: the first row that has
// the key as it is, else the first whose key it matches without regard to
// case (json_key_matches); kNoField when there is none.
inline int member_field(int object, std::string_view key) {
  for (int i = 0; i < kListReplyFieldCount; ++i) {
    if (kListReplyFields[i].parent == object && key == kListReplyFields[i].key) return i;
  }
  for (int i = 0; i < kListReplyFieldCount; ++i) {
    const ListReplyField& f = kListReplyFields[i];
    if (f.parent == object && json_key_matches(key, f.key)) return i;
  }
  return kNoField;
}

// The row of the element of the list row `list`.
inline int element_field(int list) {
  for (int i = 0; i < kListReplyFieldCount; ++i) {
    if (kListReplyFields[i].parent == list) return i;
  }
  return kNoField;  // not reached: well_formed() gives every list its element
}

}  // namespace dnspin
