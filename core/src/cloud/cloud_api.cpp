/*
 * Holds the parts that do not depend on one cloud provider: JSON forms of tokens and listing
 * pages, and small helpers to fill requests and read answers. Nothing here performs a request or
 * keeps state between calls. The readers give bad input back as an error or as none, so a caller
 * has to check before using the value.
 */
#include "cloud/cloud_api.h"

#include <cmath>
#include <limits>

#include "base/base64.h"
#include "base/json.h"

namespace orvane::cloud {

namespace {

// Keeps none apart from an empty string: the first is written as null, the second as "".
void write_opt(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::write_string(out, *s);
  } else {
    out.append("null");
  }
}

}  // namespace

std::string Tokens::to_json() const {
  std::string out = "{\"access\":";
  json::write_string(out, access);
  out.append(",\"expires_at\":").append(std::to_string(expires_at));
  out.append(",\"refresh\":");
  json::write_string(out, refresh);
  out.append(",\"account\":");
  write_opt(out, account);
  out.push_back('}');
  return out;
}

json::JResult<Tokens> Tokens::read_json(json::In in) {
  if (!in.is_object()) return json::invalid_type(in, "struct Tokens");
  Tokens t;
  // The keys must match those of to_json, or stored tokens no longer read back.
  ORV_TRY(json::read_struct(in, "Tokens",
                            {json::req("access", t.access), json::req("expires_at", t.expires_at),
                             json::req("refresh", t.refresh), json::opt("account", t.account)}));
  return t;
}

json::JResult<Tokens> Tokens::from_json(std::string_view text) { return json::read_text<Tokens>(text); }

bool operator==(const Tokens& a, const Tokens& b) {
  return a.access == b.access && a.expires_at == b.expires_at && a.refresh == b.refresh && a.account == b.account;
}

bool operator==(const Removed& a, const Removed& b) { return a.by == b.by && a.name == b.name; }

std::string ListingPage::to_json() const {
  std::string out = "{\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0) out.push_back(',');
    // All four members are written even when empty, unlike write_entry of the cloud state, which
    // leaves empty ones out.
    out.append("{\"path\":");
    json::write_string(out, e.path);
    out.append(",\"id\":");
    json::write_string(out, e.id);
    out.append(",\"rev\":");
    json::write_string(out, e.rev);
    out.append(",\"created\":");
    json::write_string(out, e.created);
    out.push_back('}');
  }
  out.append("],\"removed\":[");
  for (std::size_t i = 0; i < removed.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(removed[i].by == Removed::By::Path ? "{\"path\":" : "{\"id\":");
    json::write_string(out, removed[i].name);
    out.push_back('}');
  }
  out.append("],\"next_page\":");
  write_opt(out, next_page);
  out.append(",\"cursor\":");
  write_opt(out, cursor);
  out.push_back('}');
  return out;
}

void put_body(HttpRequest& r, const UploadBody& body) {
  if (body.kind == UploadBody::Kind::Text) {
    r.body = std::string(body.data);
  } else {
    // Cleared so that the request does not carry an old text body beside the base64 one. In both
    // branches the request gets its own copy, since UploadBody only borrows its data.
    r.body.clear();
    r.body_base64 = base64::encode(body.data);
  }
}

std::string_view class_word(AnswerClass c) {
  switch (c) {
    case AnswerClass::Ok: return "Ok";
    case AnswerClass::NotFound: return "NotFound";
    case AnswerClass::Conflict: return "Conflict";
    case AnswerClass::Unauthorized: return "Unauthorized";
    // Leaves the switch for the shared return, which also serves a value outside the enum. With no
    // default label, compilers can warn when a new class has no case.
    case AnswerClass::Other: break;
  }
  return "Other";
}

std::pair<std::string, std::string> bearer(const Tokens& tokens) { return {"Authorization", "Bearer " + tokens.access}; }

std::string endpoint(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::optional<std::uint64_t> retry_after_ms(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const json::Value& top = parsed.value();
  const json::Value* found = nullptr;
  if (auto err = top.find("error"); err != top.end() && err->is_object()) {
    if (auto inner = err->find("retry_after"); inner != err->end()) found = &*inner;
  }
  // The top level is tried only when the inner member is absent; an inner one that is not a number
  // gives none.
  if (!found) {
    if (auto outer = top.find("retry_after"); outer != top.end()) found = &*outer;
  }
  if (!found || !found->is_number()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  switch (json::kind_of(*found)) {
    case json::Kind::Unsigned: {
      // A non-negative number may be stored as signed, and the cast handles that form.
      auto s = found->is_number_unsigned() ? found->get<std::uint64_t>()
                                           : static_cast<std::uint64_t>(found->get<std::int64_t>());
      // 30 seconds give 30000. A product past 64 bits becomes the largest value instead of
      // wrapping to a short wait.
      return s > kMax / 1000 ? kMax : s * 1000;
    }
    case json::Kind::Float: {
      double ms = found->get<double>() * 1000.0;
      if (std::isnan(ms) || ms < 0) return std::nullopt;
      // The bound is 2^64 because a double cannot hold the largest 64-bit integer exactly.
      // Converting a double this large to the integer type would be undefined, so the check comes
      // before the cast, which drops any fraction: 1.5 seconds give 1500.
      if (ms >= 18446744073709551616.0) return kMax;
      return static_cast<std::uint64_t>(ms);
    }
    default: return std::nullopt;  // negative
  }
}

Result<json::Value> parse_body(const HttpResponse& answer) {
  auto v = json::parse(answer.body);
  if (!v.ok()) return Error::sync(v.error().message);
  return std::move(v).value();
}

}  // namespace orvane::cloud
