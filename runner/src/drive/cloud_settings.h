// Where the runner reaches the two clouds, and with which client ids. Every
// address is a setting (an environment variable over the real service), so
// tests and private deployments can point the runner elsewhere; the ids
// come from the build (runner/config) unless the environment names them.
#pragma once

#include <string>

#include "cloud/sign_in.h"
#include "common/failure.h"

namespace orvane::runner {

struct CloudAddresses {
  cloud::GoogleSettings google;  // files, upload, changes, token
  cloud::DropboxSettings dropbox;  // api, content, token
  std::string google_auth = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string dropbox_auth = "https://www.dropbox.com/oauth2/authorize";
  std::string dropbox_notify = "https://notify.dropboxapi.com/2";
};

// The addresses with their overrides. An address must be https, or plain
// http to this machine only: tokens travel over it.
TextResult<CloudAddresses> cloud_addresses();
// The check itself: none when the address may be used.
std::optional<std::string> address_refusal(std::string_view address);

// ORVANE_GOOGLE_CLIENT_ID, else the built-in id; trimmed; refused empty.
TextResult<std::string> google_client_id();
// ORVANE_GOOGLE_CLIENT_SECRET, else the built-in secret; trimmed.
std::string google_client_secret();
// ORVANE_DROPBOX_APP_KEY exactly as set, else the built-in key trimmed.
std::string dropbox_app_key();

}  // namespace orvane::runner
