#include "app/update_run.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "app/decision.h"
#include "app/verdict.h"
#include "log/fatal_stop.h"
#include "log/progress_log.h"
#include "registrar/decode_list_reply.h"
#include "registrar/registrar.h"
#include "registrar/requests.h"
#include "registrar/urls.h"

namespace dnspin {
namespace {

// Ends the pass with the fatal report of a failed request.
[[noreturn]] void stop_for(const RequestFailure& failure) {
  if (failure.kind == RequestFailure::Kind::kTransport) fatal_stop(failure.text);
  if (failure.kind == RequestFailure::Kind::kListStatus) {
    fatal_stop({"(", std::to_string(failure.status), ") ", failure.reply->body});
  }
  fatal_stop(static_cast<long long>(failure.status));
}

// What a request that succeeded yields; a failed one ends the pass here.
template <class T>
T sent_or_stop(std::variant<T, RequestFailure> sent) {
  if (const auto* failure = std::get_if<RequestFailure>(&sent)) stop_for(*failure);
  return std::get<T>(sent);
}

// The change request that a list reply calls for: its URL and the API
// operation that the URL calls, for the change reply's verdict.
struct Change {
  std::string url;
  std::string_view operation;
};

// Decodes and logs the list reply, looks for the target host and logs the
// change it chose; nothing when the record already holds the address. The
// decoded list ends here: one near the bounds of its decoding holds some
// 100 MiB, which would otherwise stay while the change reply is read.
std::optional<Change> choose_change(const Settings& settings, const Reply& list) {
  std::variant<ListReply, std::string> decoded = decode_list_reply(list.body);
  if (const auto* error = std::get_if<std::string>(&decoded)) fatal_stop(*error);
  // rawraw is the decoded list reply.
  const ListReply& rawraw = std::get<ListReply>(decoded);
  const std::string& ip = rawraw.Request.IP;
  log_progress("%d: %+v (%s)", {list.status, record_ref(rawraw), list.body});
  if (std::optional<std::string> refused = list_refusal(kListOperation, rawraw)) {
    fatal_stop(*refused);
  }

  // The name of the record that the add request creates, so that the next
  // pass finds the record this one added, whatever dots the prefix ends in.
  const std::string target = record_name(settings);
  log_progress("looking for host == %s", {OwnText{target}});
  const Decision decision = decide(rawraw, settings);
  if (decision.record != nullptr) {
    log_progress("found %s: %v %v", {OwnText{target}, decision.record->RecordID, ip});
  }

  // The change URL carries the record id and the address from the list
  // reply, so its entry counts as text from a reply: the mask looks in it
  // for pieces of the key too.
  switch (decision.action) {
    case Action::kAlreadyCurrent:
      log_progress("already current: %s has %s with ttl %d, no change sent",
                   {OwnText{target}, ip, kRecordTtl});
      return std::nullopt;
    case Action::kUpdate: {
      Change change{update_record_url(settings, decision.record->RecordID, ip), kUpdateOperation};
      log_progress("updating via %s", {change.url});
      return change;
    }
    case Action::kAdd: {
      Change change{add_record_url(settings, ip), kAddOperation};
      log_progress("creating via %s", {change.url});
      return change;
    }
  }
  std::abort();  // not reached: every action returns above
}

}  // namespace

void run_update(const Settings& settings) {
  const std::string uri = list_records_url(settings);
  log_progress("uri=%s", {OwnText{uri}});
  const Reply& list = *sent_or_stop(send_list_request(uri));
  const std::optional<Change> change = choose_change(settings, list);
  if (!change) return;
  const std::string& body = *sent_or_stop(send_change_request(change->url));
  const ErrorValue no_error;
  log_progress("%v: %s", {no_error, body});
  if (std::optional<std::string> refused = change_refusal(change->operation, body)) {
    fatal_stop(*refused);
  }
}

}  // namespace dnspin
