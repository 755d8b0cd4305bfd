// PostHog's flag and cohort routes inside orvane-fake-cloud: flag search
// (keys that contain the text), create, PATCH (changes and
// {"deleted": true}), cohort listings in pages with "next". Callers hold
// the fake's lock.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/json.h"

namespace orvane::testing {

// Answers requests from in-memory maps keyed by project. A project not seen before gets an empty
// entry on first use, so listing it gives no results instead of a 404.
class FakePostHog {
 public:
  std::string base;                                      // http://127.0.0.1:PORT
  std::map<std::string, std::vector<json::Value>> flags;  // project -> flags, deleted ones kept
  std::map<std::string, std::vector<json::Value>> cohorts;
  std::size_t cohort_page = 200;
  std::int64_t next_id = 100;

  // Paths under /api/projects/.
  HttpResponse handle(const httplib::Request& req) {
    const std::string& path = req.path;
    // The path must start with the prefix. For /api/projects/7/feature_flags/12/ the project is 7
    // and the tail is /feature_flags/12/.
    const std::string rest = path.substr(std::string("/api/projects/").size());
    const std::string project = rest.substr(0, rest.find('/'));
    const std::string tail = rest.substr(project.size());
    if (tail == "/feature_flags/" && req.method == "GET") {
      // Without a search parameter the text is empty, which every key contains, so all flags not
      // deleted are listed.
      const std::string search = req.get_param_value("search");
      json::Value results = json::Value::array();
      for (const auto& f : flags[project])
        if (!f.value("deleted", false) && f.value("key", "").find(search) != std::string::npos) results.push_back(f);
      return ok({{"count", results.size()}, {"next", nullptr}, {"results", results}});
    }
    if (tail == "/feature_flags/" && req.method == "POST") {
      auto body = json::parse(req.body);
      if (!body.ok() || !body->is_object()) return HttpResponse::text(400, R"({"detail":"bad body"})");
      json::Value f = *body;
      // Set after the body is copied, so an id or deleted value sent by the caller is overwritten.
      f["id"] = next_id++;
      f["deleted"] = false;
      flags[project].push_back(f);
      return HttpResponse::text(201, json::write(f));
    }
    if (tail.starts_with("/feature_flags/") && req.method == "PATCH") {
      // 15 is the length of "/feature_flags/", so the tail above leaves "12/", and then "12".
      std::string id = tail.substr(15);
      if (!id.empty() && id.back() == '/') id.pop_back();
      auto body = json::parse(req.body);
      if (!body.ok() || !body->is_object()) return HttpResponse::text(400, R"({"detail":"bad body"})");
      for (auto& f : flags[project]) {
        // A numeric id matches by its written form; a string id is written with quotes and needs
        // the second comparison.
        if (json::write(f["id"]) != id && f.value("id", json::Value()) != json::Value(id)) continue;
        // A deleted flag stays stored but can no longer be changed: the break leads to the 404.
        if (f.value("deleted", false)) break;
        // Top-level keys are replaced whole, not merged in depth. Deleting is just such a change,
        // setting deleted to true.
        for (const auto& [k, v] : body->items()) f[k] = v;
        return ok(f);
      }
      return HttpResponse::text(404, R"({"detail":"Not found."})");
    }
    if (tail == "/cohorts/" && req.method == "GET") {
      const std::size_t offset = req.has_param("offset") ? std::stoul(req.get_param_value("offset")) : 0;
      const auto& all = cohorts[project];
      json::Value results = json::Value::array();
      // With 450 cohorts and pages of 200, offsets 0 and 200 give full pages with a next address,
      // and offset 400 gives the last 50 with next null. Exactly 200 cohorts make one page with no
      // next.
      for (std::size_t i = offset; i < all.size() && i < offset + cohort_page; ++i) results.push_back(all[i]);
      json::Value next = nullptr;
      if (offset + cohort_page < all.size())
        next = base + "/api/projects/" + project + "/cohorts/?limit=200&offset=" + std::to_string(offset + cohort_page);
      return ok({{"count", all.size()}, {"next", next}, {"results", results}});
    }
    return HttpResponse::text(404, R"({"detail":"Not found."})");
  }

 private:
  static HttpResponse ok(const json::Value& v) { return HttpResponse::text(200, json::write(v)); }
};

}  // namespace orvane::testing
