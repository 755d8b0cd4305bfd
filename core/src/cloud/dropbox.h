// The provider over the Dropbox API (v2), inside the app folder. Files are
// addressed by path; the listing itself carries the change cursor, so there
// is no start cursor, no lookup by name and no upload session.
#pragma once

#include "cloud/cloud_api.h"
#include "cloud/sign_in.h"

namespace orvane::cloud {

namespace dropbox {
// 409 with the word in its body.
bool is_409(const HttpResponse& answer, std::string_view word);
// Compact JSON with every non-ASCII character as \uXXXX: what an HTTP
// header can carry.
std::string ascii_json(const json::Value& v);
}  // namespace dropbox

// Holds nothing but its settings, and its methods are const: tokens, cursors and entries arrive as
// arguments, so whatever must last between calls is the caller's to keep. Requests are returned,
// not sent.
class Dropbox final : public CloudApi {
 public:
  explicit Dropbox(DropboxSettings settings) : s_(std::move(settings)) {}

  const DropboxSettings& settings() const { return s_; }

  std::string_view label() const override { return "Dropbox"; }
  Result<HttpRequest> refresh_request(const Tokens& tokens) const override;
  Result<Tokens> parse_refresh(const HttpResponse& answer, std::int64_t now, const Tokens& tokens) const override;
  // Overwriting goes by path, so no earlier entry is needed for it.
  bool overwrites_by_id() const override { return false; }
  bool lists_before_presence() const override { return false; }
  HttpRequest list_request(const Tokens& tokens, const std::optional<std::string>& page) const override;
  Result<ListingPage> parse_listing(const HttpResponse& answer) const override;
  // None, because the last page of a listing already brings the cursor that changes_request takes.
  // parse_start_cursor therefore has no answer to read and returns an error.
  std::optional<HttpRequest> start_cursor_request(const Tokens&) const override { return std::nullopt; }
  Result<std::string> parse_start_cursor(const HttpResponse& answer) const override;
  HttpRequest changes_request(const Tokens& tokens, std::string_view cursor) const override;
  // The continue endpoint answers in the form of a listing, with deleted entries among the files,
  // so one parser serves both.
  Result<ListingPage> parse_changes(const HttpResponse& answer) const override { return parse_listing(answer); }
  // Dropbox reports a cursor it no longer honours as a 409 with "reset" in the body; a fresh
  // listing is then the way to get a new one.
  bool cursor_expired(const HttpResponse& answer) const override { return dropbox::is_409(answer, "reset"); }
  bool file_error(const HttpResponse& answer) const override;
  std::optional<std::uint64_t> rate_limited(const HttpResponse& answer) const override;
  unsigned parallel_downloads() const override { return 32; }
  HttpRequest create_request(const Tokens& tokens, std::string_view path,
                             const std::optional<UploadBody>& body) const override;
  // No lookup is offered: create_request uses the "add" mode, and a clash shows in its own answer.
  std::optional<HttpRequest> find_request(const Tokens&, std::string_view) const override { return std::nullopt; }
  HttpRequest overwrite_request(const Tokens& tokens, std::string_view path, const Entry* entry,
                                const std::optional<UploadBody>& body) const override;
  HttpRequest download_request(const Tokens& tokens, const Entry& entry, bool binary) const override;
  HttpRequest delete_request(const Tokens& tokens, const Entry& entry) const override;
  // None for every answer, which leaves callers without an address to give session_upload_request.
  std::optional<std::string> upload_session(const HttpResponse&) const override { return std::nullopt; }
  // Ends the process instead of returning, so it may be called only with an address from
  // upload_session, which this class does not give.
  [[noreturn]] HttpRequest session_upload_request(const Tokens& tokens, std::string_view address,
                                                  const std::optional<UploadBody>& body) const override;
  AnswerClass answer(const HttpResponse& answer) const override;
  std::string target(const HttpRequest& request) const override;
  // The clone gets a copy of the settings and shares nothing else with this object.
  std::unique_ptr<CloudApi> box_clone() const override { return std::make_unique<Dropbox>(s_); }

  HttpRequest json_api(const Tokens& tokens, std::string_view path, const json::Value& argument) const;
  // Goes to the content host, while json_api goes to the API host. A body of none sends the
  // argument alone, as for a download.
  HttpRequest content(const Tokens& tokens, std::string_view path, const json::Value& argument,
                      const std::optional<UploadBody>& body) const;
  HttpRequest upload(const Tokens& tokens, std::string_view path, std::string_view mode,
                     const std::optional<UploadBody>& body) const;

 private:
  DropboxSettings s_;
};

}  // namespace orvane::cloud
