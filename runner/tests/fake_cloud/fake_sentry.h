// Sentry's issue routes inside orvane-fake-cloud: a project's issue list
// (as set, newest first), an issue's oldest event, the status PUT. Callers
// hold the fake's lock.
#pragma once

#include <httplib.h>

#include <map>
#include <string>

#include "base/http.h"
#include "base/json.h"

namespace orvane::testing {

class FakeSentry {
 public:
  std::map<std::string, json::Value> issues;  // "org/project" -> the list's answer
  std::map<std::string, json::Value> events;  // issue id -> its oldest event
  std::map<std::string, std::string> statuses;  // issue id -> the status last PUT

  // Paths under /api/0/.
  HttpResponse handle(const httplib::Request& req) {
    const std::string rest = req.path.substr(std::string("/api/0/").size());
    if (rest.starts_with("projects/") && rest.ends_with("/issues/") && req.method == "GET") {
      const std::string key = rest.substr(9, rest.size() - 9 - 8);
      auto it = issues.find(key);
      if (it == issues.end()) return HttpResponse::text(404, R"({"detail":"The requested resource does not exist"})");
      json::Value list = it->second;
      if (list.is_array() && list.size() > 100) list.erase(list.begin() + 100, list.end());
      return HttpResponse::text(200, json::write(list));
    }
    if (rest.starts_with("organizations/")) {
      const std::string after = rest.substr(rest.find("/issues/") + 8);
      const std::string id = after.substr(0, after.find('/'));
      if (after.ends_with("/events/oldest/") && req.method == "GET") {
        auto it = events.find(id);
        if (it == events.end()) return HttpResponse::text(404, R"({"detail":"not found"})");
        return HttpResponse::text(200, json::write(it->second));
      }
      if (after == id + "/" && req.method == "PUT") {
        auto body = json::parse(req.body);
        if (!body.ok() || !body->is_object()) return HttpResponse::text(400, R"({"detail":"bad body"})");
        statuses[id] = body->value("status", "");
        return HttpResponse::text(200, json::write(json::Value{{"id", id}, {"status", statuses[id]}}));
      }
    }
    return HttpResponse::text(404, R"({"detail":"not found"})");
  }
};

}  // namespace orvane::testing
