/*
 * Works out the service addresses and client ids the runner uses, letting environment variables
 * replace the built-in values. Address overrides go through one check, and the first refused one
 * fails the whole set, so a caller does not get a partly applied result.
 */
#include "drive/cloud_settings.h"

#include <optional>
#include <string_view>

#include "base/text.h"
#include "common/build_settings.h"
#include "common/env.h"

namespace orvane::runner {

namespace {

// The character after the host must end it, or a longer name would match: "localhost:8080/x" is
// accepted, "localhost.example.com" is not.
bool loopback_host(std::string_view rest) {
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view after = rest.substr(host.size());
    if (after.empty() || after.front() == ':' || after.front() == '/') return true;
  }
  return false;
}

// An unset or empty variable leaves the default in `address`. A refused one leaves it too, and the
// error names the variable to correct.
TextResult<> take(const char* variable, std::string& address) {
  auto v = env_nonempty(variable);
  if (!v) return {};
  if (auto why = address_refusal(*v)) return failure(std::string(variable) + ": " + *why);
  address = *v;
  return {};
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace

std::optional<std::string> address_refusal(std::string_view address) {
  if (address.starts_with("https://") && address.size() > 8) return std::nullopt;
  if (address.starts_with("http://") && loopback_host(address.substr(7))) return std::nullopt;
  return "only https addresses, or http to this machine (127.0.0.1, [::1], localhost), are used";
}

TextResult<CloudAddresses> cloud_addresses() {
  CloudAddresses a;
  ORV_TRY(take("ORVANE_GOOGLE_FILES_URL", a.google.files_url));
  ORV_TRY(take("ORVANE_GOOGLE_UPLOAD_URL", a.google.upload_url));
  ORV_TRY(take("ORVANE_GOOGLE_CHANGES_URL", a.google.changes_url));
  ORV_TRY(take("ORVANE_GOOGLE_TOKEN_URL", a.google.token_url));
  ORV_TRY(take("ORVANE_GOOGLE_AUTH_URL", a.google_auth));
  ORV_TRY(take("ORVANE_DROPBOX_API_URL", a.dropbox.api_url));
  ORV_TRY(take("ORVANE_DROPBOX_CONTENT_URL", a.dropbox.content_url));
  ORV_TRY(take("ORVANE_DROPBOX_TOKEN_URL", a.dropbox.token_url));
  ORV_TRY(take("ORVANE_DROPBOX_AUTH_URL", a.dropbox_auth));
  ORV_TRY(take("ORVANE_DROPBOX_NOTIFY_URL", a.dropbox_notify));
  return a;
}

TextResult<std::string> google_client_id() {
  auto v = env_text("ORVANE_GOOGLE_CLIENT_ID");
  // Trimmed before the empty check, so a value of blanks counts as missing. The view into `v` is
  // valid because `v` lives to the end of the function.
  std::string id = trimmed(v ? std::string_view(*v) : builtin_google_client_id());
  if (id.empty())
    return failure(
        "Google Drive is not configured in this build: fill config/google_client_id_desktop (and its secret) or set "
        "ORVANE_GOOGLE_CLIENT_ID");
  return id;
}

// An empty secret is returned as it is, unlike an empty client id, which is an error.
std::string google_client_secret() {
  auto v = env_text("ORVANE_GOOGLE_CLIENT_SECRET");
  return trimmed(v ? std::string_view(*v) : builtin_google_client_secret());
}

// May return an empty key; dropbox_connect turns that into its error message.
std::string dropbox_app_key() {
  if (auto v = env_text("ORVANE_DROPBOX_APP_KEY")) return *v;
  return trimmed(builtin_dropbox_app_key());
}

}  // namespace orvane::runner
