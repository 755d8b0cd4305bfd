// A Google reading's token as the web interface steps it: renewed first
// when it is about to end and has a refresh token, and once more on a 401;
// else the person must approve again ("<service>: access expired, approve
// again"). Google's answer stays out of the messages: they reach the page's
// log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"
#include "cloud/cloud_api.h"
#include "cloud/sign_in.h"

namespace orvane::cloud {

class GoogleToken {
 public:
  // `service` names the reading in its messages ("Google Calendar").
  GoogleToken(GoogleSettings settings, Tokens tokens, std::int64_t now, std::string_view service);

  // The renewal while one is due; "… access expired, approve again" when
  // the token ran out and cannot be renewed.
  Result<std::optional<HttpRequest>> pending() const;
  // Takes a renewal's answer or a 401: true when the answer was the token's.
  Result<bool> take(std::uint16_t status, std::string_view body, std::int64_t now);
  HttpRequest get(std::string url) const;
  const Tokens& tokens() const { return tokens_; }

 private:
  std::string expired_text() const { return service_ + ": access expired, approve again"; }

  GoogleSettings s_;
  Tokens tokens_;
  std::string service_;
  bool renewing_ = false;
  bool renewed_ = false;
  bool expired_ = false;
};

}  // namespace orvane::cloud
