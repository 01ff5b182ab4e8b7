#include "app/update_run.h"

#include "log/progress_log.h"
#include "provider/decode_list_reply.h"
#include "provider/requests.h"
#include "provider/urls.h"

namespace dnspin {

void run_update(const Settings& settings) {
  const std::string uri = list_records_url(settings);
  log_progress("uri=%s", {uri});
  const Reply& list = send_list_request(uri);
  const ListReply rawraw = decode_list_reply(list.body);
  const std::string& ip = rawraw.Request.IP;
  log_progress("%d: %+v (%s)", {list.status, to_record_value(rawraw), list.body});

  const std::string target = settings.subdomain + settings.domain;
  log_progress("looking for host == %s", {target});
  const RecordEntry* match = nullptr;
  for (const RecordEntry& entry : rawraw.Reply.ResourceRecord) {
    if (entry.Host == target) {
      match = &entry;
      break;
    }
  }

  std::string url;
  if (match != nullptr) {
    log_progress("found %s%s: %v %v", {settings.subdomain, settings.domain, match->RecordID, ip});
    url = update_record_url(settings, match->RecordID, ip);
    log_progress("updating via %s", {url});
  } else {
    url = add_record_url(settings, ip);
    log_progress("creating via %s", {url});
  }
  const std::string body = send_change_request(url);
  const ErrorValue no_error;
  log_progress("%v: %s", {no_error, body});
}

}  // namespace dnspin
