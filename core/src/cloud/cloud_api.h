// The interface of a cloud-drive backend and the records its operations
// exchange. A provider does no input or output: it builds HttpRequests for
// the host to perform and reads the HttpResponses brought back. It holds
// only its settings, so it is immutable and may be copied freely.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json_read.h"
#include "base/result.h"
#include "log/sync_state.h"

namespace orvane::cloud {

// A provider's sign-in tokens. Never logged and never put in an error text.
struct Tokens {
  std::string access;
  std::int64_t expires_at = 0;  // ms since the epoch
  std::string refresh;          // empty: none
  std::optional<std::string> account;

  // {"access","expires_at","refresh","account"} in that order.
  std::string to_json() const;
  static json::JResult<Tokens> read_json(json::In in);
  // Strict: repeated keys, wrong types and missing members are refused.
  static json::JResult<Tokens> from_json(std::string_view text);
};
bool operator==(const Tokens& a, const Tokens& b);

// A file gone from the cloud folder: named by path or, where the cloud
// names only that, by id.
struct Removed {
  enum class By : std::uint8_t { Path, Id };
  By by = By::Path;
  std::string name;
};
bool operator==(const Removed& a, const Removed& b);

struct ListingPage {
  std::vector<Entry> entries;
  std::vector<Removed> removed;
  std::optional<std::string> next_page;
  std::optional<std::string> cursor;

  // {"entries":[...],"removed":[{"path"|"id":...}],"next_page","cursor"}
  std::string to_json() const;
};

// The content of an upload, borrowed from the caller: text goes in the
// request's body, bytes go base64-encoded in its base64 body.
struct UploadBody {
  enum class Kind : std::uint8_t { Text, Bytes };
  Kind kind = Kind::Text;
  std::string_view data;

  static UploadBody text(std::string_view t) { return {Kind::Text, t}; }
  static UploadBody bytes(std::string_view b) { return {Kind::Bytes, b}; }
};
// Puts the body into the request as text or base64.
void put_body(HttpRequest& r, const UploadBody& body);

enum class AnswerClass : std::uint8_t { Ok, NotFound, Conflict, Unauthorized, Other };
std::string_view class_word(AnswerClass c);

class CloudApi {
 public:
  virtual ~CloudApi() = default;

  virtual std::string_view label() const = 0;
  virtual Result<HttpRequest> refresh_request(const Tokens& tokens) const = 0;
  virtual Result<Tokens> parse_refresh(const HttpResponse& answer, std::int64_t now, const Tokens& tokens) const = 0;
  virtual bool overwrites_by_id() const = 0;
  virtual bool lists_before_presence() const = 0;
  virtual HttpRequest list_request(const Tokens& tokens, const std::optional<std::string>& page) const = 0;
  virtual Result<ListingPage> parse_listing(const HttpResponse& answer) const = 0;
  virtual std::optional<HttpRequest> start_cursor_request(const Tokens& tokens) const = 0;
  virtual Result<std::string> parse_start_cursor(const HttpResponse& answer) const = 0;
  virtual HttpRequest changes_request(const Tokens& tokens, std::string_view cursor) const = 0;
  virtual Result<ListingPage> parse_changes(const HttpResponse& answer) const = 0;
  virtual bool cursor_expired(const HttpResponse& answer) const = 0;
  virtual bool file_error(const HttpResponse& answer) const = 0;
  virtual std::optional<std::uint64_t> rate_limited(const HttpResponse& answer) const = 0;
  virtual unsigned parallel_downloads() const = 0;
  virtual HttpRequest create_request(const Tokens& tokens, std::string_view path,
                                     const std::optional<UploadBody>& body) const = 0;
  virtual std::optional<HttpRequest> find_request(const Tokens& tokens, std::string_view path) const = 0;
  virtual HttpRequest overwrite_request(const Tokens& tokens, std::string_view path, const Entry* entry,
                                        const std::optional<UploadBody>& body) const = 0;
  virtual HttpRequest download_request(const Tokens& tokens, const Entry& entry, bool binary) const = 0;
  virtual HttpRequest delete_request(const Tokens& tokens, const Entry& entry) const = 0;
  virtual std::optional<std::string> upload_session(const HttpResponse& answer) const = 0;
  // Only asked after upload_session gave an address.
  virtual HttpRequest session_upload_request(const Tokens& tokens, std::string_view address,
                                             const std::optional<UploadBody>& body) const = 0;
  virtual AnswerClass answer(const HttpResponse& answer) const = 0;
  // Where the request goes, for failure records and log lines: never a
  // token, never a query.
  virtual std::string target(const HttpRequest& request) const = 0;
  virtual std::unique_ptr<CloudApi> box_clone() const = 0;
};

// ("Authorization", "Bearer " + access): the first header of every request
// but the token requests.
std::pair<std::string, std::string> bearer(const Tokens& tokens);
// The URL after its first "://", cut before "?" or "#".
std::string endpoint(std::string_view url);
// The wait a rate-limited answer names: "retry_after" seconds in its
// "error" object, else at its top level; none when it names none.
std::optional<std::uint64_t> retry_after_ms(std::string_view body);
// A body that is not JSON, as a sync error with the reader's text.
Result<json::Value> parse_body(const HttpResponse& answer);

}  // namespace orvane::cloud
