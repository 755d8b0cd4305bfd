// The pieces of a Google sign-in's loopback redirect that the runner's
// `google-drive connect` and the desktop's listener share: reading one
// request head, its target, the one-line answer page, and the code of a
// redirect address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::runner {

inline constexpr std::size_t kMostHeadBytes = 16383;

// One request head read with a 10-second limit, or none when it must be
// dropped: over 16,383 bytes, silent past the limit, or a failed read.
std::optional<std::string> read_request_head(int fd);
// The request line's second word, "/" when there is none.
std::string request_target(std::string_view head);
// Sends every byte, giving up quietly on a closed peer.
void send_all(int fd, const std::string& bytes);
// "HTTP/1.1 {status}" with the one-paragraph page holding `text` (escaped).
std::string loopback_page(std::string_view status, std::string_view text);

// The code of a redirect address (or its bare query), or why not; `google`
// when Google itself reported an error under the expected state (the flow
// stops), else the text is simply not the redirect (the flow goes on).
struct RedirectRefusal {
  std::string text;  // "sync: Google: ..."
  bool google = false;
};
std::variant<std::string, RedirectRefusal> google_code_from_redirect(std::string_view text, std::string_view state);

}  // namespace orvane::runner
