// cloud request|read PROVIDER: one JSON object per input line naming an
// operation ("op") and its arguments; the answer on one line: the
// HttpRequest, the listing page, the answer class, the Tokens (all as JSON),
// or the error's text. PROVIDER is google-drive or dropbox; "settings" in a
// line overrides the provider's settings (ids, secret, addresses, limit).
//   request: refresh, list [page], start_cursor, changes cursor,
//            create|overwrite path [entry] body [bytes], find path,
//            download entry [binary], delete entry, session_upload address body,
//            exchange code verifier [redirect], challenge verifier
//   read:    listing|changes|start_cursor|class|cursor_expired|file_error|
//            rate_limited|upload_session answer, refresh answer now tokens,
//            tokens answer now [previous], target request
#include <iostream>
#include <memory>

#include "base/json.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "probe.h"

namespace orvane::probe {
namespace {

using cloud::Tokens;

// Runs single steps of a cloud provider without a network: it builds the request for an operation,
// or interprets a given answer. cloud_verb sets the two flags here once, then each_line hands
// every input line to one_line, which parses it, builds a provider from its settings and passes
// both to request_line or read_line. The flags are globals because each_line takes a plain
// function pointer, which has no room for captured values. Errors within a line are printed as its
// answer, so they don't stop the run or change the exit code.
bool drive = false;
bool reading = false;

// text gives an empty string for a member that is absent or not a string, while opt keeps that
// case apart as nullopt. Use opt where the callee must tell absent from empty.
struct Line {
  json::Value v;
  std::string text(const char* k) const { return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : ""; }
  std::optional<std::string> opt(const char* k) const {
    if (!v.contains(k) || !v[k].is_string()) return std::nullopt;
    return v[k].get<std::string>();
  }
};

// Reads a required member as a T. An absent one becomes an error that names the key, so callers
// have just one failure to handle.
template <class T>
json::JResult<T> member(const Line& l, const char* k) {
  if (!l.v.contains(k)) return json::missing_field(k);
  return json::read<T>(json::In(l.v[k]));
}

std::unique_ptr<cloud::CloudApi> provider(const json::Value& line) {
  const json::Value settings = line.contains("settings") ? line["settings"] : json::Value::object();
  // Overrides a setting only when the line has a string for it; otherwise the default in target
  // stays.
  auto get = [&](const char* k, std::string& target) {
    if (settings.contains(k) && settings[k].is_string()) target = settings[k].get<std::string>();
  };
  if (drive) {
    cloud::GoogleSettings s;
    get("client_id", s.client_id);
    get("client_secret", s.client_secret);
    get("files_url", s.files_url);
    get("upload_url", s.upload_url);
    get("changes_url", s.changes_url);
    get("token_url", s.token_url);
    // A limit such as -1 or "5" is not an unsigned number and leaves the default in place.
    if (auto limit = settings.find("multipart_limit"); limit != settings.end() && limit->is_number_unsigned())
      s.multipart_limit = limit->get<std::uint64_t>();
    return std::make_unique<cloud::GoogleDrive>(s);
  }
  cloud::DropboxSettings s;
  get("app_key", s.app_key);
  get("api_url", s.api_url);
  get("content_url", s.content_url);
  get("token_url", s.token_url);
  return std::make_unique<cloud::Dropbox>(s);
}

// Quotes and escapes the text, so a line break inside it can't split the answer, and the string
// "null" stays distinct from the bare null printed for no value.
std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string shown(const Result<HttpRequest>& r) { return r.ok() ? r.value().to_json() : r.error().message(); }

std::string request_line(const Line& l, const cloud::CloudApi& api) {
  const std::string op = l.text("op");
  Tokens tokens;
  // Tokens may be left out, and the request is then built from default ones. Tokens that are
  // present but unreadable end the line before the operation is looked at.
  if (l.v.contains("tokens")) {
    auto t = member<Tokens>(l, "tokens");
    if (!t.ok()) return t.error().message;
    tokens = t.value();
  }
  std::optional<cloud::Entry> entry;
  if (l.v.contains("entry")) {
    auto e = member<cloud::Entry>(l, "entry");
    if (!e.ok()) return e.error().message;
    entry = e.value();
  }
  const std::string content = l.text("body");
  // No body at all stays nullopt, which differs from an empty one: "body": "" still makes an
  // upload body.
  std::optional<cloud::UploadBody> body;
  if (l.v.contains("body"))
    body = l.v.value("bytes", false) ? cloud::UploadBody::bytes(content) : cloud::UploadBody::text(content);

  if (op == "refresh") return shown(api.refresh_request(tokens));
  if (op == "list") return api.list_request(tokens, l.opt("page")).to_json();
  if (op == "start_cursor") {
    auto r = api.start_cursor_request(tokens);
    return r ? r->to_json() : "null";
  }
  if (op == "changes") return api.changes_request(tokens, l.text("cursor")).to_json();
  if (op == "create") return api.create_request(tokens, l.text("path"), body).to_json();
  // The entry is optional here and goes as a pointer, null when the line has none.
  if (op == "overwrite") return api.overwrite_request(tokens, l.text("path"), entry ? &*entry : nullptr, body).to_json();
  if (op == "find") {
    auto r = api.find_request(tokens, l.text("path"));
    return r ? r->to_json() : "null";
  }
  // Download and delete need an entry. Without one the line falls through to the unknown operation
  // answer at the end.
  if (op == "download" && entry) return api.download_request(tokens, *entry, l.v.value("binary", false)).to_json();
  if (op == "delete" && entry) return api.delete_request(tokens, *entry).to_json();
  if (op == "session_upload") {
    if (!drive) return "this cloud never opens an upload session";
    return api.session_upload_request(tokens, l.text("address"), body).to_json();
  }
  if (op == "exchange") {
    const json::Value s = l.v.contains("settings") ? l.v["settings"] : json::Value::object();
    if (drive) {
      // The cast holds because provider chose the class by the same drive flag, which doesn't
      // change while lines are read.
      const auto& g = static_cast<const cloud::GoogleDrive&>(api).settings();
      return shown(cloud::google::exchange_request(g, l.text("code"), l.text("verifier"), l.text("redirect")));
    }
    const auto& d = static_cast<const cloud::Dropbox&>(api).settings();
    // Dropbox gets a missing redirect as nullopt, where the Google call above gets an empty
    // string.
    return shown(cloud::dropbox::exchange_request(d, l.text("code"), l.text("verifier"), l.opt("redirect")));
  }
  if (op == "challenge") {
    auto c = cloud::checked_challenge(l.text("verifier"));
    return c.ok() ? json_text(c.value()) : c.error().message();
  }
  return "unknown operation: " + op;
}

std::string read_line(const Line& l, const cloud::CloudApi& api) {
  const std::string op = l.text("op");
  // Handled first because it takes a request; the operations after it all need an answer.
  if (op == "target") {
    auto r = member<HttpRequest>(l, "request");
    return r.ok() ? json_text(api.target(r.value())) : r.error().message;
  }
  auto a = member<HttpResponse>(l, "answer");
  if (!a.ok()) return a.error().message;
  const HttpResponse& answer = a.value();
  auto page = [](const Result<cloud::ListingPage>& p) { return p.ok() ? p.value().to_json() : p.error().message(); };
  auto tokens = [](const Result<Tokens>& t) { return t.ok() ? t.value().to_json() : t.error().message(); };
  // A missing or unreadable time counts as 0.
  const std::int64_t now = l.v.contains("now") ? json::as_i64(l.v["now"]).value_or(0) : 0;

  if (op == "listing") return page(api.parse_listing(answer));
  if (op == "changes") return page(api.parse_changes(answer));
  if (op == "start_cursor") {
    auto c = api.parse_start_cursor(answer);
    return c.ok() ? json_text(c.value()) : c.error().message();
  }
  if (op == "class") return json_text(cloud::class_word(api.answer(answer)));
  if (op == "cursor_expired") return api.cursor_expired(answer) ? "true" : "false";
  if (op == "file_error") return api.file_error(answer) ? "true" : "false";
  if (op == "rate_limited") {
    auto w = api.rate_limited(answer);
    return w ? std::to_string(*w) : "null";
  }
  if (op == "upload_session") {
    auto s = api.upload_session(answer);
    return s ? json_text(*s) : "null";
  }
  if (op == "refresh") {
    // A refresh needs the full earlier tokens, while the tokens operation below takes at most a
    // previous string.
    auto t = member<Tokens>(l, "tokens");
    if (!t.ok()) return t.error().message;
    return tokens(api.parse_refresh(answer, now, t.value()));
  }
  if (op == "tokens") {
    auto previous = l.opt("previous");
    return tokens(drive ? cloud::google::parse_tokens(answer, now, previous)
                        : cloud::dropbox::parse_tokens(answer, now, previous));
  }
  return "unknown operation: " + op;
}

std::string one_line(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) return v.error().message;
  // Checked before Line is made, as its lookups by key expect an object.
  if (!v.value().is_object()) return "a line is a JSON object";
  Line l{std::move(v).value()};
  // Built anew for each line, so settings given in one line don't carry over to the next.
  auto api = provider(l.v);
  return reading ? read_line(l, *api) : request_line(l, *api);
}

int cloud_verb(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "request" && args[0] != "read") ||
      (args[1] != "google-drive" && args[1] != "dropbox")) {
    std::cerr << "usage: orvane-probe cloud request|read google-drive|dropbox\n";
    return 2;
  }
  // Both flags must be set before each_line starts, since one_line reads them for every line.
  reading = args[0] == "read";
  drive = args[1] == "google-drive";
  return each_line(one_line);
}

const Verb cloud_reg("cloud", "request|read google-drive|dropbox  (one JSON operation per line)", cloud_verb);

}  // namespace
}  // namespace orvane::probe
