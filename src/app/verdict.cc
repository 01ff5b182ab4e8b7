/*
 * Turns a registrar's reply code into a refusal text, or nothing when the code confirms. A missing
 * code splits the two entry points: a list reply passes without one, a change reply is refused.
 * The change path parses the raw body itself, so a body it cannot read is a refusal too.
 */
#include "app/verdict.h"

#include "registrar/decode_list_reply.h"
#include "registrar/registrar.h"

namespace dnspin {
namespace {

bool confirms(const ListReply::ReplyPart& reply) {
  if (!reply.Code) return false;
  // Text must match digit for digit: the string "300.0" is refused, while the number 300.0
  // confirms.
  if (reply.CodeIsText) return *reply.Code == std::to_string(kSuccessCode);
  return equals_number(reply.Code, kSuccessCode);
}

// Needs reply.Code to be present; both callers rule out its absence first.
std::string failed_with_code(std::string_view operation, const ListReply::ReplyPart& reply) {
  std::string text = std::string(operation) + " failed with code " + *reply.Code;
  if (reply.Detail && !reply.Detail->empty()) text += ": " + *reply.Detail;
  return text;
}

}  // namespace

std::optional<std::string> list_refusal(std::string_view operation, const ListReply& reply) {
  if (!reply.Reply.Code || confirms(reply.Reply)) return std::nullopt;
  return failed_with_code(operation, reply.Reply);
}

std::optional<std::string> change_refusal(std::string_view operation, std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const ListReplyReading verdict = read_verdict(body);
  const std::string unconfirmed = std::string(operation) + " not confirmed: ";
  if (!verdict.well_formed) return unconfirmed + "the reply is not JSON: " + *verdict.error;
  if (!verdict.reply.Reply.Code) return unconfirmed + "the reply has no reply.code";
  if (confirms(verdict.reply.Reply)) return std::nullopt;
  return failed_with_code(operation, verdict.reply.Reply);
}

}  // namespace dnspin
