// Installation tokens of the delivery-process GitHub App for the runner's
// release tools: one process-wide cache, reused until five minutes before
// expiry. Callers drop a repository's token when GitHub answers 401.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/json.h"
#include "cloud/cloud_api.h"
#include "common/failure.h"

namespace orvane::runner {

// "owner/name" of the repository; also the cache key, byte for byte.
TextResult<cloud::Tokens> github_installation_token(const std::string& repo);
// The same on another clock (milliseconds since 1970), for the cache's margins.
TextResult<cloud::Tokens> github_installation_token(const std::string& repo,
                                                    const std::function<std::int64_t()>& now_ms);
void cached_token_remove(const std::string& repo);

// Accept, X-GitHub-Api-Version, Authorization, User-Agent "orvane-runner";
// a POST carries "{}".
HttpRequest github_app_request(const std::string& api_base, const std::string& method, const std::string& path,
                               const std::string& bearer);
// The body as JSON when the status is the expected one; otherwise
// "{context}: GitHub said {status}" (the body is not shown).
TextResult<json::Value> github_answer_json(const HttpResponse& answer, std::uint16_t expected,
                                           const std::string& context);
std::optional<std::int64_t> expires_at_ms(const std::optional<std::string>& text);

// The runner's environment for the App's settings: set, UTF-8 and not blank
// (returned untrimmed); the key file defaults to /etc/orvane/qor-stavel-app.pem
// when neither key variable says otherwise.
std::optional<std::string> github_app_env_lookup(const std::string& name);

}  // namespace orvane::runner
