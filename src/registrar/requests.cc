#include "registrar/requests.h"

#include <memory>

#include "log/held_replies.h"

namespace dnspin {
namespace {

// One client for the pass, so that the change request reuses the list
// request's connection. Made directly, a connection goes over IPv4: the
// registrar reports the address it came from, and only IPv4 gives one for
// an A record. Through a proxy, the proxy's address is what it sees.
HttpsClient& client() {
  static HttpsClient instance(ClientOptions{.direct = AddressFamily::kIPv4});
  return instance;
}

// The reply, held once it has arrived, or the transport failure.
std::variant<std::shared_ptr<const Reply>, RequestFailure> send(const std::string& url,
                                                                RequestKind kind) {
  std::variant<Reply, TransportFailure> sent = client().get(url, kind);
  if (auto* failure = std::get_if<TransportFailure>(&sent)) {
    return RequestFailure{RequestFailure::Kind::kTransport, std::move(failure->text)};
  }
  auto reply = std::make_shared<const Reply>(std::move(std::get<Reply>(sent)));
  hold_reply(reply);
  return reply;
}

}  // namespace

std::variant<const Reply*, RequestFailure> send_list_request(const std::string& url) {
  auto sent = send(url, RequestKind::kList);
  if (auto* failure = std::get_if<RequestFailure>(&sent)) return std::move(*failure);
  const Reply* reply = std::get<std::shared_ptr<const Reply>>(sent).get();
  if (reply->status != 200) {
    return RequestFailure{RequestFailure::Kind::kListStatus, {}, reply->status, reply};
  }
  return reply;
}

std::variant<const std::string*, RequestFailure> send_change_request(const std::string& url) {
  auto sent = send(url, RequestKind::kChange);
  if (auto* failure = std::get_if<RequestFailure>(&sent)) return std::move(*failure);
  const Reply* reply = std::get<std::shared_ptr<const Reply>>(sent).get();
  if (reply->status != 200) {
    return RequestFailure{RequestFailure::Kind::kChangeStatus, {}, reply->status};
  }
  return &reply->body;
}

}  // namespace dnspin
