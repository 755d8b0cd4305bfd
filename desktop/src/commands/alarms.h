// The alarms the web interface hands over, group by group, and what falls
// due at each tick of the alarm thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace orvane::desktop {

struct Alarm {
  std::string key;
  std::int64_t at = 0;  // Unix milliseconds
  std::string title;
  std::string body;
  std::optional<std::string> url;

  // An object or an array of the five values; "at" an integer only.
  static json::JResult<Alarm> read_json(json::In in);
};

class Clock {
 public:
  static constexpr std::size_t kShownKeys = 1000;

  // Replaces the group's list.
  void schedule(const std::string& group, std::vector<Alarm> alarms);
  // Takes every alarm due at `now` out of its group and gives those to
  // show, earliest first: each key once, and none shown before (the last
  // 1000 keys shown are remembered).
  std::vector<Alarm> take_due(std::int64_t now);

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<Alarm>> groups_;
  std::deque<std::string> shown_;
};

}  // namespace orvane::desktop
