// GitHub's device sign-in: the code the person types on GitHub's page, the
// polls until it is approved, and the login of the token. A page in a
// browser sends GitHub's sign-in requests through its own host's relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"

namespace orvane::github {

inline constexpr std::string_view kWebOrigin = "https://github.com";

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::int64_t interval_s = 5;
  std::int64_t expires_at = 0;  // Unix milliseconds

  json::Value to_json() const;
};

// "pending", "slow_down", "done", "expired" or "denied".
struct DevicePoll {
  std::string state;
  std::optional<std::int64_t> interval_s;
  std::optional<json::Value> tokens;  // with "done": the Tokens of subsystem 12

  json::Value to_json() const;
};

// A sign-in address on GitHub's web host as the page must send it: with a
// relay origin, origin + "/github/login/" + the rest of the path.
std::string via_relay(std::string_view url, std::string_view origin);

HttpRequest device_code_request(std::string_view client_id, std::string_view origin);
Result<DeviceCode> parse_device_code(int status, std::string_view body, std::int64_t now_ms);
HttpRequest poll_request(std::string_view client_id, std::string_view device_code, std::string_view origin);
Result<DevicePoll> parse_poll(int status, std::string_view body, std::int64_t now_ms);
// GET /user with the token; its answer gives the login.
HttpRequest user_request(std::string_view access);
Result<std::string> parse_user(int status, std::string_view body);

}  // namespace orvane::github
