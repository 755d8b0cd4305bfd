// The flag service the PostHog job reconciles features with, and its one
// implementation over PostHog's REST API with a personal key. Errors are
// texts ("sync: …"), never retried here.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.h"
#include "base/result.h"
#include "common/failure.h"
#include "model/flags.h"
#include "model/posthog.h"

namespace orvane::runner {

// Performs one request and blocks for its answer; a failure text means no
// answer came. The runner gives http_send.
using HttpSender = std::function<TextResult<HttpResponse>(const HttpRequest&)>;

struct FlagChangeApplied {
  FlagState state;
};
struct FlagChangeRefused {
  std::string reason;  // nothing was changed at the service
};
struct FlagChangeFailed {
  std::string error;
};
using FlagChange = std::variant<FlagChangeApplied, FlagChangeRefused, FlagChangeFailed>;

// Used by one thread, for one jobs pass.
class FlagService {
 public:
  virtual ~FlagService() = default;
  virtual std::string name() const = 0;
  // None: the project has no flag of this exact key.
  virtual Result<std::optional<FlagState>, std::string> find_flag(std::string_view key) = 0;
  virtual Result<FlagState, std::string> create_flag(std::string_view key, std::string_view name) = 0;
  virtual FlagChange change_flag(const FlagState& current, const FlagRequest& request) = 0;
  virtual Result<void, std::string> delete_flag(std::string_view id) = 0;
};

// An outside service's address, trimmed, without trailing "/": https as
// given; http only to localhost, 127.0.0.1 or [::1] (the host compared
// whole), with a numeric port when one is given; else `fallback`.
std::string service_url(std::optional<std::string_view> configured, std::string_view fallback);
// service_url with the public PostHog API as the fallback.
std::string posthog_url(std::optional<std::string_view> configured);

class PostHogFlagService final : public FlagService {
 public:
  PostHogFlagService(std::string key, std::string base, std::string project, HttpSender sender);
  PostHogFlagService(const PostHogFlagService&) = delete;
  PostHogFlagService& operator=(const PostHogFlagService&) = delete;

  std::string name() const override { return "PostHog"; }
  Result<std::optional<FlagState>, std::string> find_flag(std::string_view key) override;
  Result<FlagState, std::string> create_flag(std::string_view key, std::string_view name) override;
  FlagChange change_flag(const FlagState& current, const FlagRequest& request) override;
  Result<void, std::string> delete_flag(std::string_view id) override;

 private:
  Result<HttpResponse, std::string> send(std::string_view method, const std::string& path,
                                         const std::optional<json::Value>& body);
  // Cohort id -> name; kept for the object's life once a listing succeeds.
  Result<std::map<std::string, std::string>, std::string> cohorts();
  Result<FlagState, std::string> state_of(const PostHogFlag& flag);

  std::string key_;
  std::string base_;
  std::string project_;
  HttpSender sender_;
  std::optional<std::map<std::string, std::string>> cohorts_;
};

}  // namespace orvane::runner
