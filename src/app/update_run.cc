#include "app/update_run.h"

#include <cstdlib>
#include <optional>

#include "app/decision.h"
#include "log/fatal_stop.h"
#include "log/progress_log.h"
#include "provider/decode_list_reply.h"
#include "provider/registrar.h"
#include "provider/requests.h"
#include "provider/urls.h"

namespace dnspin {
namespace {

// The registrar answers 200 also when it refuses an operation; its verdict is
// reply.code, kSuccessCode meaning success. A present code other than that
// ends the pass.
void stop_unless_accepted(std::string_view operation, const ListReply& reply) {
  const std::optional<std::string>& code = reply.Reply.Code;
  if (!code || equals_number(code, kSuccessCode)) return;
  std::string text = std::string(operation) + " failed with code " + *code;
  if (reply.Reply.Detail && !reply.Reply.Detail->empty()) text += ": " + *reply.Reply.Detail;
  fatal_stop(text);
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
  // rawraw is the decoded list reply.
  const ListReply rawraw = decode_list_reply(list.body);
  const std::string& ip = rawraw.Request.IP;
  log_progress("%d: %+v (%s)", {list.status, record_ref(rawraw), list.body});
  stop_unless_accepted(kListOperation, rawraw);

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
  const Reply& list = send_list_request(uri);
  const std::optional<Change> change = choose_change(settings, list);
  if (!change) return;
  const std::string& body = send_change_request(change->url);
  const ErrorValue no_error;
  log_progress("%v: %s", {no_error, body});
  const ListReplyReading verdict = read_verdict(body);
  if (verdict.well_formed) stop_unless_accepted(change->operation, verdict.reply);
}

}  // namespace dnspin
