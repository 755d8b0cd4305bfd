// The Google Calendar reading the web interface steps: the person's
// calendar list, then each calendar's events over a window, one request at
// a time; the host performs each request and feeds the answer back. A token
// about to end is renewed first when it has a refresh token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "cloud/google_token.h"
#include "cloud/cloud_api.h"
#include "cloud/sign_in.h"
#include "model/calendar.h"

namespace orvane::google {

struct CalendarReading {
  std::string account;  // the primary calendar's id: the account's address
  std::vector<ExternalCalendar> calendars;
  std::vector<ExternalEvent> events;
};

class GoogleSync {
 public:
  static constexpr std::string_view kApi = "https://www.googleapis.com/calendar/v3";

  GoogleSync(cloud::GoogleSettings settings, cloud::Tokens tokens, std::int64_t start, std::int64_t end,
             std::int64_t now);

  // The next request; none once the reading ended. A browser token that
  // ran out fails with "Google Calendar: access expired, approve again".
  Result<std::optional<HttpRequest>> next_request();
  Result<void> receive(std::uint16_t status, std::string_view body, std::int64_t now);

  bool done() const { return step_ == Step::Done; }
  const CalendarReading& reading() const { return reading_; }
  const cloud::Tokens& tokens() const { return token_.tokens(); }

 private:
  enum class Step { List, Events, Done };
  Result<void> take_list(const json::Value& body);
  void take_events(const json::Value& body);
  // The reading ended: each calendar names the account.
  void finish();

  cloud::GoogleToken token_;
  std::int64_t start_, end_;
  Step step_ = Step::List;
  std::optional<std::string> page_;
  std::size_t calendar_ = 0;
  std::vector<std::string> ids_;  // Google's calendar ids, in list order
  CalendarReading reading_;
};

}  // namespace orvane::google
