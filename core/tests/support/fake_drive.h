// Google Drive's application-data space as its v3 API answers, held in
// memory: file lists in pages, the start token and the changes feed with
// removals, multipart and resumable create, PATCH, alt=media downloads and
// DELETE. Several
// files may carry one name, as on the real service. It answers requests at
// `base` (by default the addresses of GoogleSettings).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/http.h"
#include "base/json.h"

namespace orvane::testing {

// One counter, version, orders all writes: each create, content update and delete raises it and
// stamps the file's changed field, which the changes feed compares with its token. Deleted files
// stay in the map, marked as removed, so that the feed can still report them. Tests may set the
// public fields between requests to bring on faults.
class FakeDrive {
 public:
  struct File {
    std::string name;  // as Drive holds it ("%2F" for "/")
    std::string bytes;
    std::string created;
    std::uint64_t changed = 0;
    bool removed = false;
  };
  // Ids sort as text, so "f10" comes before "f2", and the listing and its pages follow that order,
  // not the order of creation.
  std::map<std::string, File> files;  // by id
  std::uint64_t version = 1;
  // Must be at least 1: with 0 a listing would hand out the same nextPageToken again and again.
  std::size_t page_size = 1000;
  // Requests must carry this as their bearer token; after a test changes it, the old token gets
  // 401.
  std::string access = "token-1";
  // Where the service answers: the real one's host, or a loopback server's.
  std::string base = "https://www.googleapis.com";
  // Listing faults: every file of a page twice; names a listing leaves out
  // (the changes feed still shows them).
  bool repeat_listed = false;
  std::set<std::string> unlisted;
  // The changes feed lags this many versions behind the files.
  std::uint64_t lag = 0;
  // When set, files are created at this time (ms since the epoch), one
  // second apart; else on one fixed day.
  std::optional<std::int64_t> clock_ms;
  // Counts finished uploads only; opening a session does not raise it.
  std::uint64_t resumable_uploads = 0;

  // A name already in use is not refused: the new file gets its own id beside the old one. An
  // empty created takes the time that belongs to the file's number.
  std::string add(std::string name, std::string bytes, std::string created) {
    const std::string id = "f" + std::to_string(++ids_);
    if (created.empty()) created = created_at(ids_);
    files[id] = File{std::move(name), std::move(bytes), std::move(created), ++version, false};
    return id;
  }

  // The token is checked before the address, so a bad one gets 401 whatever was asked. After that
  // the first matching prefix decides, and an address that matches none gets 400.
  HttpResponse handle(const HttpRequest& r) {
    const std::string* auth = r.header("Authorization");
    if (!auth || *auth != "Bearer " + access) return HttpResponse::text(401, R"({"error":{"code":401}})");
    const std::string url = r.url;
    const std::string files_url = base + "/drive/v3/files";
    const std::string upload_url = base + "/upload/drive/v3/files";
    const std::string changes_url = base + "/drive/v3/changes";
    if (url.starts_with(changes_url + "/startPageToken"))
      return HttpResponse::text(200, R"({"startPageToken":")" + std::to_string(version) + "\"}");
    if (url.starts_with(changes_url + "?")) {
      const std::string token = query(url, "pageToken");
      // Letting only digits through matters because std::stoull throws on text that is not a
      // number.
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos)
        return HttpResponse::text(400, R"({"error":{"code":400,"message":"Invalid pageToken"}})");
      const std::uint64_t since = std::stoull(token);
      // A lagging feed shows changes up to its horizon and hands out the
      // token after it, so the rest come in a later answer.
      const std::uint64_t horizon = version - std::min(lag, version);
      json::Value changes = json::Value::array();
      for (const auto& [id, f] : files)
        if (f.changed >= since && f.changed <= horizon) {
          json::Value c{{"fileId", id}, {"removed", f.removed}};
          // A removed file is reported by id alone, without its name or checksum.
          if (!f.removed) c["file"] = entry(id, f);
          changes.push_back(std::move(c));
        }
      // Taking the larger value keeps a token from moving backwards. With version 10 and lag 2 the
      // horizon is 8 and the next token 9; a caller already at 10 stays at 10.
      std::uint64_t next = std::max(since, horizon + 1);
      // Without lag the counter moves on and is itself the token: at version 3 the answer gives 4,
      // and the next write is stamped 5, which a read from 4 shows.
      if (lag == 0) next = ++version;
      return HttpResponse::text(200, json::write(json::Value{{"changes", changes}, {"newStartPageToken", std::to_string(next)}}));
    }
    if (url.starts_with(upload_url + "?uploadType=multipart")) {
      const std::string ct = *r.header("Content-Type");
      // Everything after "boundary=" (9 characters) is taken, so the boundary has to be the
      // header's last parameter and stand without quotes.
      const std::string boundary = "--" + ct.substr(ct.find("boundary=") + 9);
      std::string body = r.body_base64 ? *base64::decode(*r.body_base64) : r.body;
      // Part n starts after the (n+1)th boundary and the blank line that ends its headers. It
      // stops before the line break ahead of the next boundary, so that break is not counted as
      // content. Part 0 is the metadata and part 1 the file's bytes.
      auto part = [&](std::size_t n) {
        std::size_t at = 0;
        for (std::size_t i = 0; i <= n; ++i) at = body.find(boundary, at) + boundary.size();
        const std::size_t start = body.find("\r\n\r\n", at) + 4;
        return body.substr(start, body.find("\r\n" + boundary, start) - start);
      };
      auto meta = json::parse(part(0));
      const std::string id = add(meta.value().value("name", ""), part(1), "");
      return HttpResponse::text(200, R"({"id":")" + id + "\"}");
    }
    // The POST only stores the name under a new session and returns the address for the bytes; no
    // file exists until the PUT arrives.
    if (url.starts_with(upload_url + "?uploadType=resumable") && r.method == "POST") {
      auto meta = json::parse(r.body);
      if (!meta.ok() || !meta.value().is_object() || !meta.value().contains("name"))
        return HttpResponse::text(400, R"({"error":{"code":400,"message":"Bad metadata"}})");
      const std::string session = std::to_string(++sessions_);
      pending_[session] = meta.value().value("name", "");
      HttpResponse a = HttpResponse::text(200, "");
      a.location = upload_url + "?uploadType=resumable&upload_id=" + session;
      return a;
    }
    if (url.starts_with(upload_url + "?uploadType=resumable") && r.method == "PUT") {
      auto it = pending_.find(query(url, "upload_id"));
      if (it == pending_.end()) return HttpResponse::text(404, R"({"error":{"code":404,"message":"No upload session"}})");
      const std::string id = add(it->second, r.body_base64 ? *base64::decode(*r.body_base64) : r.body, "");
      // A session serves one PUT, which must carry the whole content; a second one gets 404.
      pending_.erase(it);
      ++resumable_uploads;
      return HttpResponse::text(200, R"({"id":")" + id + "\"}");
    }
    if (url.starts_with(upload_url + "/") && r.method == "PATCH") {
      // Without a "?" the length wraps round to a huge number, and substr then takes the rest of
      // the address.
      const std::string id = url.substr(upload_url.size() + 1, url.find('?') - upload_url.size() - 1);
      auto it = files.find(id);
      if (it == files.end() || it->second.removed) return HttpResponse::text(404, R"({"error":{"code":404}})");
      // Only the content is replaced; name, id and creation time stay.
      it->second.bytes = r.body_base64 ? *base64::decode(*r.body_base64) : r.body;
      it->second.changed = ++version;
      return HttpResponse::text(200, R"({"id":")" + id + "\"}");
    }
    if (url.starts_with(files_url + "/")) {
      const std::string id = url.substr(files_url.size() + 1, url.find('?') == std::string::npos
                                                                   ? std::string::npos
                                                                   : url.find('?') - files_url.size() - 1);
      auto it = files.find(id);
      if (it == files.end() || it->second.removed) return HttpResponse::text(404, R"({"error":{"code":404}})");
      if (r.method == "DELETE") {
        it->second.removed = true;
        it->second.changed = ++version;
        return HttpResponse::text(204, "");
      }
      // Any method other than DELETE gets the content, whatever the query says.
      HttpResponse a = HttpResponse::text(200, it->second.bytes);
      if (r.binary_response) {
        a.body.clear();
        a.body_base64 = base64::encode(it->second.bytes);
      }
      return a;
    }
    if (url.starts_with(files_url + "?")) {
      const std::string token = query(url, "pageToken");
      // The page token is the number of live files to skip.
      const std::size_t from = token.empty() ? 0 : std::stoull(token);
      json::Value list = json::Value::array();
      std::size_t i = 0, shown = 0, live = 0;
      for (const auto& [id, f] : files) {
        if (f.removed) continue;
        ++live;
        // The loop goes on after the page is full because live has to count every file. With 5
        // live files and pages of 2, token "2" shows the third and fourth and returns "4"; the
        // page after that shows the fifth and returns no token.
        if (i++ < from || shown == page_size) continue;
        ++shown;
        // The file was already counted in shown, so a left-out name uses up a place and the
        // offsets of later pages stay right. Repeated entries are not counted either.
        if (unlisted.count(f.name)) continue;
        list.push_back(entry(id, f));
        if (repeat_listed) list.push_back(entry(id, f));
      }
      json::Value body{{"files", list}};
      if (from + shown < live) body["nextPageToken"] = std::to_string(from + shown);
      return HttpResponse::text(200, json::write(body));
    }
    return HttpResponse::text(400, R"({"error":{"code":400}})");
  }

  // Live files by name, in id order.
  std::multimap<std::string, std::string> by_name() const {
    std::multimap<std::string, std::string> out;
    for (const auto& [id, f] : files)
      if (!f.removed) out.emplace(f.name, id);
    return out;
  }

 private:
  // Wraps at 60, so without clock_ms files 5 and 65 both get second "05" and the same creation
  // time.
  static std::string two(std::uint64_t n) { return (n % 60 < 10 ? "0" : "") + std::to_string(n % 60); }
  std::string created_at(std::uint64_t n) const {
    if (!clock_ms) return "2026-12-31T00:00:" + two(n) + ".000Z";
    const std::int64_t ms = *clock_ms + static_cast<std::int64_t>(n) * 1000;
    // With clock_ms at 0, file 1 gets "1970-01-01T00:00:01.000Z". The conversion is in UTC, as the
    // closing "Z" says.
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    gmtime_r(&secs, &t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return buf;
  }
  // Returns the text up to the next "&" or the end, without percent-decoding, and an empty string
  // when the key is missing.
  static std::string query(const std::string& url, const std::string& key) {
    const auto at = url.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return url.substr(start, url.find('&', start) - start);
  }
  // The checksum is no digest of the bytes but the version stamp with an "m" before it, so it
  // differs after every write, even one of equal content.
  json::Value entry(const std::string& id, const File& f) const {
    return json::Value{{"id", id}, {"name", f.name}, {"createdTime", f.created}, {"md5Checksum", "m" + std::to_string(f.changed)}};
  }
  std::uint64_t ids_ = 0;
  std::uint64_t sessions_ = 0;
  std::map<std::string, std::string> pending_;  // upload session -> name
};

}  // namespace orvane::testing
