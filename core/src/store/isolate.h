// Isolated sections: work whose failure (an exception) must not end the
// request around it, such as building one item of a listing. A failure is
// reported on the error output and the section answers false.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace orvane::isolate {

// Raised while an isolated section runs on this thread; the host's
// failure handler reads it to unwind to the section instead of ending.
std::uint32_t depth();

// Runs `work`; on a failure writes "orvane: {label} panicked and was
// skipped: {message}" and a line break to the error output and answers
// false. The label is made only then: sections run once per listed item.
bool isolated(const std::function<std::string()>& label, const std::function<void()>& work);
inline bool isolated(const std::string& label, const std::function<void()>& work) {
  return isolated([&label] { return label; }, work);
}

}  // namespace orvane::isolate
