/*
 * Converts the HTTP request and answer records to JSON text and back, and compares them. The
 * writers append straight to a string, with key() placing the commas between members and
 * json::write_string quoting the texts, so no JSON value is built on the way. The record readers
 * check the kind of the input first and then fill a default-built record through
 * json::read_struct. from_json wraps such a reading for callers that hold text and want an
 * ordinary Result error.
 */
#include "base/http.h"

#include "base/json.h"

namespace orvane {

namespace {

// first must be true for the opening key of an object and for no other: it alone leaves out the
// comma. The caller appends the value right after.
void key(std::string& out, const char* k, bool first = false) {
  if (!first) out.push_back(',');
  json::write_string(out, k);
  out.push_back(':');
}

// The key has been written by then, so an unset text becomes an explicit null, distinct from an
// empty one, "".
void opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::write_string(out, *s);
  } else {
    out.append("null");
  }
}

}  // namespace

json::JResult<HttpHeaders> read_http_headers(json::In in) {
  if (!in.is_array()) return json::invalid_type(in, "a sequence");
  HttpHeaders out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    json::In pair = in.item(i);
    if (!pair.is_array()) return json::invalid_type(pair, "a tuple of size 2");
    // Checked before items 0 and 1 are read, so ["a"] and ["a","b","c"] are both refused, with
    // their actual size in the error.
    if (pair.size() != 2) return json::invalid_length(pair.size(), "a tuple of size 2");
    ORV_ASSIGN(std::string name, json::read<std::string>(pair.item(0)));
    ORV_ASSIGN(std::string value, json::read<std::string>(pair.item(1)));
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Case matters: "content-type" does not find "Content-Type". The pointer looks into headers, so it
// holds only while that vector stays unchanged and alive; nullptr when no name matches.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

std::string HttpRequest::to_json() const {
  std::string out = "{";
  key(out, "method", true);
  json::write_string(out, method);
  key(out, "url");
  json::write_string(out, url);
  key(out, "headers");
  // A list of pairs rather than an object, because a name may repeat and the order is kept:
  // [["A","1"],["A","2"]].
  out.push_back('[');
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    json::write_string(out, headers[i].first);
    out.push_back(',');
    json::write_string(out, headers[i].second);
    out.push_back(']');
  }
  out.push_back(']');
  key(out, "body");
  json::write_string(out, body);
  key(out, "body_base64");
  opt_string(out, body_base64);
  key(out, "binary_response");
  out.append(binary_response ? "true" : "false");
  out.push_back('}');
  return out;
}

json::JResult<HttpRequest> HttpRequest::read_json(json::In in) {
  if (!in.is_object()) return json::invalid_type(in, "struct HttpRequest");
  HttpRequest r;
  ORV_TRY(json::read_struct(
      in, "HttpRequest",
      {json::req("method", r.method), json::req("url", r.url),
       json::field_with("headers", json::Presence::Required, r.headers, read_http_headers), json::req("body", r.body),
       json::opt("body_base64", r.body_base64), json::req("binary_response", r.binary_response)}));
  return r;
}

HttpResponse HttpResponse::text(std::uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::string HttpResponse::to_json() const {
  std::string out = "{";
  key(out, "status", true);
  out.append(std::to_string(status));
  key(out, "body");
  json::write_string(out, body);
  key(out, "body_base64");
  opt_string(out, body_base64);
  key(out, "location");
  opt_string(out, location);
  out.push_back('}');
  return out;
}

json::JResult<HttpResponse> HttpResponse::read_json(json::In in) {
  if (!in.is_object()) return json::invalid_type(in, "struct HttpResponse");
  HttpResponse r;
  ORV_TRY(json::read_struct(in, "HttpResponse",
                            {json::req("status", r.status), json::req("body", r.body),
                             json::opt("body_base64", r.body_base64), json::opt("location", r.location)}));
  return r;
}

Result<HttpResponse> HttpResponse::from_json(std::string_view text) {
  auto r = json::read_text<HttpResponse>(text);
  if (!r.ok()) return Error::sync("unreadable answer: " + r.error().message);
  return std::move(r).value();
}

std::string SyncRequest::to_json() const {
  std::string out = "{";
  key(out, "tag", true);
  out.append(std::to_string(tag));
  key(out, "delay_ms");
  out.append(std::to_string(delay_ms));
  key(out, "request");
  out.append(request.to_json());
  out.push_back('}');
  return out;
}

// Headers compare in order and by exact text, so the same pairs in another order make unequal
// requests. An unset body_base64 differs from an empty one.
bool operator==(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.url == b.url && a.headers == b.headers && a.body == b.body &&
         a.body_base64 == b.body_base64 && a.binary_response == b.binary_response;
}

bool operator==(const HttpResponse& a, const HttpResponse& b) {
  return a.status == b.status && a.body == b.body && a.body_base64 == b.body_base64 && a.location == b.location;
}

}  // namespace orvane
