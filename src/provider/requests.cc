/*
 * Sends the requests and stops the process through fatal_stop on a transport failure or a status
 * other than 200. Both public functions go through send, which hands each reply to hold_reply, so
 * the references they return outlive their own shared_ptr.
 */
#include "provider/requests.h"

#include "log/fatal_stop.h"
#include "log/held_replies.h"
#include "provider/https_client.h"

namespace dnspin {
namespace {

// One client for the pass, so that the change request reuses the list
// request's connection.
HttpsClient& client() {
  static HttpsClient instance;
  return instance;
}

std::shared_ptr<const Reply> send(const std::string& url, RequestKind kind) {
  std::variant<Reply, TransportFailure> sent = client().get(url, kind);
  // fatal_stop does not return, so `sent` holds a Reply when std::get runs below.
  if (const auto* failure = std::get_if<TransportFailure>(&sent)) fatal_stop(failure->text);
  auto reply = std::make_shared<const Reply>(std::move(std::get<Reply>(sent)));
  hold_reply(reply);
  return reply;
}

}  // namespace

const Reply& send_list_request(const std::string& url) {
  const std::shared_ptr<const Reply> reply = send(url, RequestKind::kList);
  if (reply->status != 200) fatal_stop({"(", std::to_string(reply->status), ") ", reply->body});
  return *reply;
}

const std::string& send_change_request(const std::string& url) {
  const std::shared_ptr<const Reply> reply = send(url, RequestKind::kChange);
  if (reply->status != 200) fatal_stop(static_cast<long long>(reply->status));
  return reply->body;
}

}  // namespace dnspin
