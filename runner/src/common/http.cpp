#include "common/http.h"

#include <array>
#include <cctype>
#include <list>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/text.h"
#include "common/curl_api.h"

namespace orvane::runner {

namespace {

constexpr std::size_t kMaxIdle = 64;
constexpr std::size_t kMaxIdlePerHost = 32;

// One client per process. Each easy handle keeps at most one idle
// connection, and idle handles are kept per origin, so the pool's limits
// are limits on idle connections. DNS answers and TLS sessions are shared
// between handles; connections are not (libcurl does not support sharing
// them between threads).
class Client {
 public:
  static Client& get(const CurlApi& curl) {
    static Client* client = new Client(curl);  // lives as long as the process
    return *client;
  }

  CURL* take(const std::string& origin) {
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->origin == origin) {
          CURL* h = it->handle;
          idle_.erase(std::next(it).base());
          return h;
        }
      }
    }
    return curl_.easy_init();
  }

  void put(const std::string& origin, CURL* h) {
    std::vector<CURL*> drop;
    {
      std::lock_guard<std::mutex> g(mu_);
      std::size_t same = 0;
      for (const auto& e : idle_) same += e.origin == origin;
      if (same >= kMaxIdlePerHost) {
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
          if (it->origin == origin) {
            drop.push_back(it->handle);
            idle_.erase(it);
            break;
          }
        }
      } else if (idle_.size() >= kMaxIdle) {
        drop.push_back(idle_.front().handle);
        idle_.pop_front();
      }
      idle_.push_back({origin, h});
    }
    for (CURL* d : drop) curl_.easy_cleanup(d);
  }

  CURLSH* share() { return share_; }

 private:
  struct Idle {
    std::string origin;
    CURL* handle;
  };

  explicit Client(const CurlApi& curl) : curl_(curl) {
    curl_.global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_.share_init();
    curl_.share_setopt(share_, CURLSHOPT_LOCKFUNC, &Client::lock);
    curl_.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
    curl_.share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Client*>(self)->share_locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Client*>(self)->share_locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = 16;
  const CurlApi& curl_;
  std::mutex mu_;
  std::list<Idle> idle_;  // oldest first
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> share_locks_;
};

struct SlistDeleter {
  decltype(CurlApi::slist_free_all) free_all;
  void operator()(curl_slist* l) const { free_all(l); }
};
struct UrlDeleter {
  decltype(CurlApi::url_cleanup) cleanup;
  void operator()(CURLU* u) const { cleanup(u); }
};

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_field_value(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// scheme://host:port of an address, refusing what cannot be sent.
TextResult<std::string> origin_of(const CurlApi& curl, const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl.url(), UrlDeleter{curl.url_cleanup});
  CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return failure("invalid address " + url + ": " + curl.url_strerror(rc));
  auto part = [&](CURLUPart p, unsigned flags) -> std::string {
    char* v = nullptr;
    if (curl.url_get(u.get(), p, &v, flags) != CURLUE_OK || v == nullptr) return {};
    std::string s(v);
    curl.free(v);
    return s;
  };
  std::string scheme = part(CURLUPART_SCHEME, 0);
  // Addresses may come from answers of outside services: nothing but HTTP
  // is ever sent, so such an address cannot reach a file or another protocol.
  if (scheme != "http" && scheme != "https")
    return failure("invalid address " + url + ": only http and https addresses are sent");
  return scheme + "://" + part(CURLUPART_HOST, 0) + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

struct Sink {
  std::string body;
  std::size_t max = 0;
  bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  if (sink->body.size() + len > sink->max) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, len);
  return len;
}

}  // namespace

TextResult<HttpAnswer> http_exchange(const HttpExchange& x) {
  if (!is_token(x.method)) return failure("invalid HTTP method “" + x.method + "”");
  const TextResult<CurlApi>& loaded = curl_api();
  if (!loaded.ok()) return loaded.failure();
  const CurlApi& curl = *loaded;
  ORV_ASSIGN(std::string origin, origin_of(curl, x.url));

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{curl.slist_free_all});
  bool has_expect = false, has_type = false, has_accept = false;
  auto add_header = [&](const std::string& line) {
    headers.reset(curl.slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : x.headers) {
    if (!is_token(name)) return failure("invalid header name “" + name + "”");
    if (!is_field_value(value)) return failure("invalid value of the header " + name);
    has_expect |= same_name(name, "expect");
    has_type |= same_name(name, "content-type");
    has_accept |= same_name(name, "accept");
    // "Name;" is how libcurl sends a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  bool send_body = !x.body.empty() || (x.method != "GET" && x.method != "HEAD");
  // No "Expect: 100-continue" round trip, and no form type made up for a
  // body whose caller named none.
  if (!has_expect) add_header("Expect:");
  if (x.no_default_accept && !has_accept) add_header("Accept:");
  if (send_body && !has_type) add_header("Content-Type:");

  Client& client = Client::get(curl);
  CURL* h = client.take(origin);
  if (h == nullptr) return failure("cannot create an HTTP request");
  curl.easy_reset(h);

  Sink sink;
  sink.max = x.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_URL, x.url.c_str());
  curl.easy_setopt(h, CURLOPT_SHARE, client.share());
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(x.timeout.count()));
  if (x.connect_timeout.count() > 0)
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(x.connect_timeout.count()));
  std::unique_ptr<curl_slist, SlistDeleter> connect_to(nullptr, SlistDeleter{curl.slist_free_all});
  for (const std::string& entry : x.connect_to) connect_to.reset(curl.slist_append(connect_to.release(), entry.c_str()));
  if (connect_to) curl.easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  if (!x.ca_file.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, x.ca_file.c_str());
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(x.max_body));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (x.method == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, x.body.data());
    if (x.method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  } else {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl.easy_perform(h);
  if (rc != CURLE_OK) {
    std::string text = sink.too_large || rc == CURLE_FILESIZE_EXCEEDED
                           ? "the answer's body is larger than " + std::to_string(x.max_body) + " bytes"
                           : (errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl.easy_strerror(rc)));
    curl.easy_reset(h);
    client.put(origin, h);
    return failure(std::move(text));
  }

  HttpAnswer answer;
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<std::uint16_t>(status);
  curl_header* loc = nullptr;
  if (curl.easy_header(h, "location", 0, CURLH_HEADER, -1, &loc) == CURLHE_OK && loc != nullptr) {
    std::string v(loc->value);
    bool visible = true;
    for (unsigned char c : v) visible &= (c >= 32 && c <= 126) || c == '\t';
    if (visible) answer.location = std::move(v);
  }
  if (x.keep_headers) {
    curl_header* prev = nullptr;
    while ((prev = curl.easy_nextheader(h, CURLH_HEADER, -1, prev)) != nullptr) {
      std::string name(prev->name), value(prev->value);
      bool visible = true;
      for (unsigned char c : value) visible &= (c >= 32 && c <= 126) || c == '\t';
      if (!visible) continue;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  answer.body = std::move(sink.body);
  curl.easy_reset(h);  // drops the pointers into this frame, keeps the connection
  client.put(origin, h);
  return answer;
}

TextResult<HttpResponse> http_send(const HttpRequest& request) {
  HttpExchange x;
  x.method = request.method;
  x.url = request.url;
  x.headers = request.headers;
  if (request.body_base64) {
    auto bytes = base64::decode_strict(*request.body_base64);
    if (!bytes.ok()) return failure(std::move(bytes).error().message);
    x.body = std::move(bytes).value();
  } else {
    x.body = request.body;
  }
  ORV_ASSIGN(HttpAnswer answer, http_exchange(x));
  HttpResponse out;
  out.status = answer.status;
  out.location = std::move(answer.location);
  if (answer.status == 200 && request.binary_response) {
    out.body_base64 = base64::encode(answer.body);
  } else {
    out.body = utf8_lossy(answer.body);
  }
  return out;
}

TextResult<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  HttpExchange x;
  x.url = url;
  x.headers = std::move(headers);
  x.timeout = timeout;
  ORV_ASSIGN(HttpAnswer a, http_exchange(x));
  if (a.status < 200 || a.status > 299) return failure("HTTP " + std::to_string(a.status));
  return utf8_lossy(a.body);
}

}  // namespace orvane::runner
