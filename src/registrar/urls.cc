#include "registrar/urls.h"

#include "registrar/registrar.h"
#include "text.h"

namespace dnspin {
namespace {

std::string operation_url(std::string_view operation, const Settings& settings) {
  std::string url = "https://";
  url += api_host();
  url += "/api/";
  url += operation;
  url += "?version=1&type=json&key=";
  url += settings.apikey;
  url += "&domain=";
  url += settings.domain;
  return url;
}

// The fields that an update and an add both end with: the record's host,
// its new value and its TTL.
void append_record_fields(std::string& url, const Settings& settings, std::string_view address) {
  url += "&rrhost=";
  url += record_host(settings.subdomain);
  url += "&rrvalue=";
  url += address;
  url += "&rrttl=";
  url += std::to_string(kRecordTtl);
}

}  // namespace

std::string_view api_host() { return DNSPIN_API_HOST; }

std::string record_host(std::string_view subdomain) {
  while (!subdomain.empty() && subdomain.back() == '.') subdomain.remove_suffix(1);
  return std::string(subdomain);
}

std::string record_name(const Settings& settings) {
  std::string host = record_host(settings.subdomain);
  if (!host.empty()) host += '.';
  return host + settings.domain;
}

bool same_host_name(std::string_view a, std::string_view b) {
  if (a.ends_with('.')) a.remove_suffix(1);
  if (b.ends_with('.')) b.remove_suffix(1);
  return equals_ignoring_ascii_case(a, b);
}

bool names_record(std::string_view listed, const Settings& settings) {
  const std::string host = record_host(settings.subdomain);
  if (same_host_name(listed, record_name(settings)) || same_host_name(listed, host)) return true;
  return host.empty() && same_host_name(listed, "@");
}

std::string list_records_url(const Settings& settings) {
  return operation_url(kListOperation, settings);
}

std::string update_record_url(const Settings& settings, std::string_view record_id,
                              std::string_view address) {
  std::string url = operation_url(kUpdateOperation, settings);
  url += "&rrid=";
  url += record_id;
  append_record_fields(url, settings, address);
  return url;
}

std::string add_record_url(const Settings& settings, std::string_view address) {
  std::string url = operation_url(kAddOperation, settings);
  url += "&rrtype=";
  url += kRecordType;
  append_record_fields(url, settings, address);
  return url;
}

}  // namespace dnspin
