// The provider over the Google Drive API (v3), in the Drive's
// application-data space. The cloud folder's structure is folded into flat
// file names ("%" as "%25", then "/" as "%2F").
#pragma once

#include "cloud/cloud_api.h"
#include "cloud/sign_in.h"

namespace orvane::cloud {

namespace google_drive {
// Worked examples: "packs/a" is stored as "packs%2Fa", and a path that already holds "a%2Fb" as
// "a%252Fb". Escaping "%" first keeps those two kinds of name apart.
std::string drive_name(std::string_view path);
// Undoing the fold must not decode "%25" ahead of "%2F": "a%252Fb" stands for "a%2Fb", and the
// wrong order would turn it into "a/b".
std::string logical_path(std::string_view name);
// An entry from a Drive file object; none without text "name" and "id".
std::optional<Entry> file_entry(const json::Value& file);
}  // namespace google_drive

// The object keeps settings only. Tokens come in with each request call and the members are const,
// so nothing learned from one answer is remembered here: page, cursor and upload address travel
// through the caller.
class GoogleDrive final : public CloudApi {
 public:
  explicit GoogleDrive(GoogleSettings settings) : s_(std::move(settings)) {}
  GoogleDrive(std::string client_id, std::string client_secret);

  const GoogleSettings& settings() const { return s_; }

  std::string_view label() const override { return "Google Drive"; }
  Result<HttpRequest> refresh_request(const Tokens& tokens) const override;
  // The current tokens come along because Google's refresh answer usually carries no new refresh
  // token, so the old one has to be carried over.
  Result<Tokens> parse_refresh(const HttpResponse& answer, std::int64_t now, const Tokens& tokens) const override;
  // Drive allows several files of one name in a folder, so a second create under the same name
  // adds a file instead of replacing the first; replacing needs the file's id.
  bool overwrites_by_id() const override { return true; }
  bool lists_before_presence() const override { return true; }
  HttpRequest list_request(const Tokens& tokens, const std::optional<std::string>& page) const override;
  Result<ListingPage> parse_listing(const HttpResponse& answer) const override;
  // Drive's changes feed reports only what happens after its start token was issued, so a token
  // taken after a listing would miss changes made in between.
  std::optional<HttpRequest> start_cursor_request(const Tokens& tokens) const override;
  Result<std::string> parse_start_cursor(const HttpResponse& answer) const override;
  HttpRequest changes_request(const Tokens& tokens, std::string_view cursor) const override;
  Result<ListingPage> parse_changes(const HttpResponse& answer) const override;
  bool cursor_expired(const HttpResponse& answer) const override;
  bool file_error(const HttpResponse& answer) const override;
  std::optional<std::uint64_t> rate_limited(const HttpResponse& answer) const override;
  unsigned parallel_downloads() const override { return 32; }
  HttpRequest create_request(const Tokens& tokens, std::string_view path,
                             const std::optional<UploadBody>& body) const override;
  std::optional<HttpRequest> find_request(const Tokens& tokens, std::string_view path) const override;
  HttpRequest overwrite_request(const Tokens& tokens, std::string_view path, const Entry* entry,
                                const std::optional<UploadBody>& body) const override;
  HttpRequest download_request(const Tokens& tokens, const Entry& entry, bool binary) const override;
  HttpRequest delete_request(const Tokens& tokens, const Entry& entry) const override;
  // Drive hands out the address of a resumable upload in an answer's header;
  // session_upload_request takes such an address for the body.
  std::optional<std::string> upload_session(const HttpResponse& answer) const override;
  HttpRequest session_upload_request(const Tokens& tokens, std::string_view address,
                                     const std::optional<UploadBody>& body) const override;
  AnswerClass answer(const HttpResponse& answer) const override;
  std::string target(const HttpRequest& request) const override;
  // The copy gets its own settings and the caller owns it, so neither object depends on the
  // other's lifetime.
  std::unique_ptr<CloudApi> box_clone() const override { return std::make_unique<GoogleDrive>(s_); }

 private:
  HttpRequest request(const Tokens& tokens, std::string method, std::string url) const;

  GoogleSettings s_;
};

}  // namespace orvane::cloud
