// A Dropbox app folder as its v2 API answers, held in memory: list_folder
// (in pages) and continue (the changes since a cursor), upload in "add" and
// "overwrite" mode, download, delete_v2 and the token endpoint. It answers
// HttpRequests as a host would hand them back (bytes in base64 for a
// binary download). Faults are switched on by the test, or by the fake
// cloud program's control requests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/http.h"
#include "base/json.h"

namespace orvane::testing {

class FakeDropbox {
 public:
  std::string access = "token-1";
  std::size_t page_size = 1000;
  // Faults: the next n requests answer 429; the next n answers are 401.
  int rate_limit_next = 0;
  int unauthorized_next = 0;
  // Downloads of a name answer without its last line.
  std::optional<std::string> cut_last_line_of;
  // Listing faults: every entry of a full listing's page twice; paths a
  // full listing leaves out (the changes still name them).
  bool repeat_listed = false;
  std::set<std::string> unlisted;
  // The changes feed lags this many versions behind the folder.
  std::uint64_t lag = 0;
  // The next n continues of a change cursor answer 409 reset.
  int reset_next = 0;

  struct File {
    std::string bytes;
    std::uint64_t rev = 0;
    std::uint64_t changed = 0;  // version at which it was last written
    bool deleted = false;
  };
  std::map<std::string, File> files;  // by path, without the leading "/"
  std::uint64_t version = 0;
  std::uint64_t requests = 0;

  HttpResponse handle(const HttpRequest& r) {
    ++requests;
    if (rate_limit_next > 0) {
      --rate_limit_next;
      return HttpResponse::text(429, R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"}}})");
    }
    if (r.url.ends_with("/oauth2/token")) {
      access = "token-" + std::to_string(++refreshes_ + 1);
      return HttpResponse::text(200, R"({"access_token":")" + access + R"(","expires_in":14400,"token_type":"bearer"})");
    }
    const std::string* auth = r.header("Authorization");
    if (unauthorized_next > 0 || !auth || *auth != "Bearer " + access) {
      if (unauthorized_next > 0) --unauthorized_next;
      return HttpResponse::text(401, R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})");
    }
    auto ends = [&r](std::string_view tail) { return r.url.ends_with(tail); };
    if (ends("/files/list_folder")) return listing(0, std::nullopt);
    if (ends("/files/list_folder/continue")) {
      auto arg = json::parse(r.body);
      const std::string cursor = arg.ok() ? arg.value().value("cursor", "") : "";
      if (cursor.starts_with("page:")) {
        const auto colon = cursor.find(':', 5);
        return listing(std::stoull(cursor.substr(5, colon - 5)), std::stoull(cursor.substr(colon + 1)));
      }
      const auto since = cursor_version(cursor);
      if (!since || reset_next > 0) {
        if (reset_next > 0) --reset_next;
        return HttpResponse::text(409, R"({"error_summary":"reset/..","error":{".tag":"reset"}})");
      }
      return changes(*since);
    }
    const std::string path = arg_path(r);
    if (ends("/files/upload")) {
      auto arg = json::parse(*r.header("Dropbox-API-Arg"));
      const bool add = arg.ok() && arg.value().value("mode", "") == "add";
      auto it = files.find(path);
      if (add && it != files.end() && !it->second.deleted)
        return HttpResponse::text(409, R"({"error_summary":"path/conflict/file/..","error":{".tag":"path","reason":{".tag":"conflict"}}})");
      File& f = files[path];
      f.bytes = r.body_base64 ? *base64::decode(*r.body_base64) : r.body;
      f.rev = ++revs_;
      f.changed = ++version;
      f.deleted = false;
      return HttpResponse::text(200, R"({"path_display":"/)" + path + R"(","rev":")" + std::to_string(f.rev) + "\"}");
    }
    auto it = files.find(path);
    const bool present = it != files.end() && !it->second.deleted;
    if (ends("/files/download")) {
      if (!present) return not_found();
      std::string bytes = it->second.bytes;
      if (cut_last_line_of && *cut_last_line_of == path && bytes.size() > 1) {
        bytes.pop_back();
        bytes.resize(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
      }
      HttpResponse a = HttpResponse::text(200, bytes);
      if (r.binary_response) {
        a.body.clear();
        a.body_base64 = base64::encode(bytes);
      }
      return a;
    }
    if (ends("/files/delete_v2")) {
      if (!present) return not_found();
      it->second.deleted = true;
      it->second.changed = ++version;
      return HttpResponse::text(200, "{}");
    }
    return HttpResponse::text(400, "unknown endpoint");
  }

  // A file another device wrote.
  void put(const std::string& path, std::string bytes) {
    File& f = files[path];
    f.bytes = std::move(bytes);
    f.rev = ++revs_;
    f.changed = ++version;
    f.deleted = false;
  }

  // The version a change cursor stands at; none for a cursor this folder
  // never gave.
  static std::optional<std::uint64_t> cursor_version(const std::string& cursor) {
    if (cursor.size() < 2 || cursor[0] != 'v' || cursor.find_first_not_of("0123456789", 1) != std::string::npos)
      return std::nullopt;
    return std::stoull(cursor.substr(1));
  }
  // The version the changes feed shows.
  std::uint64_t feed_version() const { return version - std::min(lag, version); }

  // The live files, by path.
  std::map<std::string, std::string> folder() const {
    std::map<std::string, std::string> out;
    for (const auto& [p, f] : files)
      if (!f.deleted) out[p] = f.bytes;
    return out;
  }

 private:
  static HttpResponse not_found() {
    return HttpResponse::text(409, R"({"error_summary":"path/not_found/..","error":{".tag":"path","reason":{".tag":"not_found"}}})");
  }
  static std::string arg_path(const HttpRequest& r) {
    std::string text;
    if (const std::string* a = r.header("Dropbox-API-Arg")) text = *a;
    else text = r.body;
    auto arg = json::parse(text);
    std::string p = arg.ok() && arg.value().is_object() ? arg.value().value("path", "") : "";
    while (!p.empty() && p.front() == '/') p.erase(p.begin());
    return p;
  }
  json::Value entry(const std::string& path, const File& f) const {
    if (f.deleted) return json::Value{{".tag", "deleted"}, {"path_display", "/" + path}};
    return json::Value{{".tag", "file"}, {"path_display", "/" + path}, {"rev", std::to_string(f.rev)}};
  }
  HttpResponse listing(std::size_t from, std::optional<std::uint64_t> at) {
    const std::uint64_t v = at.value_or(version);
    json::Value entries = json::Value::array();
    std::size_t i = 0, shown = 0;
    for (const auto& [p, f] : files) {
      if (f.deleted || i++ < from) continue;
      if (shown == page_size) break;
      ++shown;
      if (unlisted.count(p)) continue;
      entries.push_back(entry(p, f));
      if (repeat_listed) entries.push_back(entry(p, f));
    }
    const bool more = from + shown < live_count();
    json::Value body{{"entries", entries}, {"has_more", more}};
    body["cursor"] = more ? "page:" + std::to_string(from + shown) + ":" + std::to_string(v) : "v" + std::to_string(v);
    return HttpResponse::text(200, json::write(body));
  }
  HttpResponse changes(std::uint64_t since) {
    const std::uint64_t upto = feed_version();
    json::Value entries = json::Value::array();
    for (const auto& [p, f] : files)
      if (f.changed > since && f.changed <= upto) entries.push_back(entry(p, f));
    json::Value body{{"entries", entries}, {"has_more", false}, {"cursor", "v" + std::to_string(std::max(since, upto))}};
    return HttpResponse::text(200, json::write(body));
  }
  std::size_t live_count() const {
    std::size_t n = 0;
    for (const auto& [p, f] : files) n += !f.deleted;
    return n;
  }
  std::uint64_t revs_ = 0;
  int refreshes_ = 0;
};

}  // namespace orvane::testing
