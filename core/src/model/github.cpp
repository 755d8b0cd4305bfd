#include "model/github.h"

#include <string>

namespace orvane {

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace github {

std::string encode_ref(std::string_view text) {
  const std::string encoded = url_encode(text);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded.compare(i, 3, "%2F") == 0) {
      out.push_back('/');
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

HttpRequest api_get(std::string_view token, std::string_view path, std::string_view endpoint) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::string(endpoint) + std::string(path);
  r.headers = {{"Accept", "application/vnd.github+json"},
               {"X-GitHub-Api-Version", "2022-11-28"},
               {"Authorization", "Bearer " + std::string(token)}};
  return r;
}

Result<json::Value> api_json(const HttpResponse& answer) {
  if (answer.status >= 200 && answer.status <= 299) {
    auto v = json::parse(answer.body);
    if (!v.ok()) return Error::sync("github: unreadable response (" + v.error().message + ")");
    return std::move(v).value();
  }
  if (answer.status == 401) return Error::sync("github_unauthorized");
  std::string message;
  if (auto v = json::parse(answer.body); v.ok() && v.value().is_object()) {
    const auto it = v.value().find("message");
    if (it != v.value().end() && it->is_string()) message = it->get<std::string>();
  }
  return Error::sync("github " + std::to_string(answer.status) + ": " + message);
}

}  // namespace github
}  // namespace orvane
