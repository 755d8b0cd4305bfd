#include "drive/loopback.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "base/text.h"
#include "common/form.h"

namespace orvane::runner {

namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_request_head(int fd) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string buf;
  char chunk[2048];
  for (;;) {
    if (buf.find("\r\n\r\n") != std::string::npos) return buf;
    if (buf.size() > kMostHeadBytes) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return buf;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string request_target(std::string_view head) {
  std::string text = utf8_lossy(head);
  std::string_view first = text;
  first = first.substr(0, first.find_first_of("\r\n"));
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < first.size();) {
    while (i < first.size() && (first[i] == ' ' || first[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < first.size() && first[j] != ' ' && first[j] != '\t') ++j;
    if (j > i) words.push_back(first.substr(i, j - i));
    i = j;
  }
  return std::string(words.size() >= 2 ? words[1] : std::string_view("/"));
}

std::string loopback_page(std::string_view status, std::string_view text) {
  const std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Orvane</title><p style=\"font-family:sans-serif\">" +
                           html_escape(text) + "</p>\n";
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::variant<std::string, RedirectRefusal> google_code_from_redirect(std::string_view text, std::string_view state) {
  text = trim_white_space(text);
  std::string_view query = text;
  if (auto q = text.find('?'); q != std::string_view::npos) query = text.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  std::optional<std::string> got_state, code, error;
  std::size_t i = 0;
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(i, amp - i);
    std::string_view name = part, value;
    if (auto eq = part.find('='); eq != std::string_view::npos) {
      name = part.substr(0, eq);
      value = part.substr(eq + 1);
    }
    if (name == "state") got_state = decode_form_text(value);
    else if (name == "code") code = decode_form_text(value);
    else if (name == "error") error = decode_form_text(value);
    i = amp + 1;
  }
  const bool state_ok = got_state && *got_state == state;
  // Google's error ends the flow only under our state: any page could send
  // the browser to the listener with an error of its own.
  if (error && state_ok) return RedirectRefusal{"sync: Google: " + *error, true};
  if (!state_ok) return RedirectRefusal{"sync: Google: state mismatch", false};
  if (!code || code->empty()) return RedirectRefusal{"sync: Google: no code in the redirect", false};
  return *code;
}

}  // namespace orvane::runner
