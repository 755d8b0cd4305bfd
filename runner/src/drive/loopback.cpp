/*
 * Reads one HTTP request from a socket, picks out its target, and builds and sends a small closing
 * page. It also wraps the parser of redirect addresses, so that a refusal carries the runner's own
 * type and prefix.
 */
#include "drive/loopback.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "base/text.h"
#include "cloud/google_sign_in.h"

namespace orvane::runner {

namespace {

// Refusal texts can carry words from the redirect address, so they are escaped before they enter
// the page. Each input character is handled once: "<a&b>" becomes "&lt;a&amp;b&gt;".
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
    // Tested before each read, so the buffer grows to at most 16383 + 2048 = 18431 bytes.
    if (buf.size() > kMostHeadBytes) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive that runs into the time limit also ends here, as recv then returns -1 with EAGAIN.
    if (n < 0) return std::nullopt;
    // The peer closed its side; whatever arrived is returned, even without the blank line.
    if (n == 0) return buf;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a closed peer
    // into an error return, where SIGPIPE would by default end the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string request_target(std::string_view head) {
  std::string text = utf8_lossy(head);
  std::string_view first = text;
  // Only the first line counts: "GET /?code=a HTTP/1.1" yields "/?code=a". The words are views
  // into `text`, so the result is copied out before it goes away.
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
  // Content-Length counts the bytes of the finished page, after escaping, since the browser relies
  // on it.
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::variant<std::string, RedirectRefusal> google_code_from_redirect(std::string_view text, std::string_view state) {
  auto got = cloud::google::code_from_redirect(text, state);
  if (auto* code = std::get_if<std::string>(&got)) return std::move(*code);
  auto& no = std::get<cloud::google::RedirectRefusal>(got);
  return RedirectRefusal{"sync: " + no.text, no.google};
}

}  // namespace orvane::runner
