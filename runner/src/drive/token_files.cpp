/*
 * Stores each cloud's OAuth tokens as a small JSON file and answers whether a cloud is connected
 * by whether its file parses. Writing goes through tokens_file_text and reading through
 * parse_tokens_file, so the keys in the two must stay the same. one_cloud_guard uses the same read
 * to keep a second cloud from being connected beside the first.
 */
#include "drive/token_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "common/secrets.h"
#include "log/fs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

const std::string_view kChangingCloud =
    "Changing cloud: nothing to transfer, every device holds the whole log. Switch first a device that is fully synced "
    "(the Mac or this runner), then the others one by one. Nothing is deleted from the old cloud.";

std::string_view cloud_word(CloudKind k) { return k == CloudKind::Dropbox ? "dropbox" : "google-drive"; }
std::string_view cloud_label(CloudKind k) { return k == CloudKind::Dropbox ? "Dropbox" : "Google Drive"; }
std::string_view token_file_name(CloudKind k) { return k == CloudKind::Dropbox ? "dropbox.json" : "google-drive.json"; }
CloudKind other_cloud(CloudKind k) { return k == CloudKind::Dropbox ? CloudKind::GoogleDrive : CloudKind::Dropbox; }

std::string tokens_file_text(const cloud::Tokens& t) {
  std::string out = "{\n  \"access\": ";
  json::write_string(out, t.access);
  out += ",\n  \"expires_at\": " + std::to_string(t.expires_at) + ",\n  \"refresh\": ";
  json::write_string(out, t.refresh);
  out += ",\n  \"account\": ";
  if (t.account)
    json::write_string(out, *t.account);
  else
    out += "null";
  out += "\n}";
  return out;
}

std::optional<cloud::Tokens> parse_tokens_file(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc.ok()) return std::nullopt;
  json::In in(doc.value());
  // Lets through the two shapes read_struct is used for here; a bare string, number or null ends
  // as no tokens.
  if (!in.is_object() && !in.is_array()) return std::nullopt;
  cloud::Tokens t;
  auto read = json::read_struct(in, "Tokens",
                                {json::req("access", t.access), json::req("expires_at", t.expires_at),
                                 json::req("refresh", t.refresh), json::opt("account", t.account)});
  if (!read.ok()) return std::nullopt;
  return t;
}

std::optional<cloud::Tokens> read_tokens_file(const fsys::path& data, CloudKind kind) {
  auto text = fs::read_file((data / token_file_name(kind)).string());
  if (!text.ok()) return std::nullopt;
  return parse_tokens_file(text.value());
}

TextResult<> write_tokens_file(const fsys::path& data, CloudKind kind, const cloud::Tokens& t) {
  return write_private_file(data / token_file_name(kind), tokens_file_text(t));
}

TextResult<> forget_cloud_tokens(const fsys::path& data, CloudKind kind) {
  std::error_code ec;
  // remove leaves `ec` clear when there is no such file, so forgetting twice succeeds both times.
  fsys::remove(data / token_file_name(kind), ec);
  if (ec) return failure(ec.message());
  return {};
}

std::optional<std::string> one_cloud_guard(const fsys::path& data, CloudKind kind, bool replace) {
  // With `replace` the guard only steps aside; it removes no tokens itself.
  if (replace) return std::nullopt;
  const CloudKind other = other_cloud(kind);
  // A file of the other cloud that does not parse counts as not connected and does not block the
  // new connection.
  if (!read_tokens_file(data, other)) return std::nullopt;
  const std::string o(cloud_label(other)), me(cloud_label(kind));
  return o + " is connected on this runner, and it syncs with one cloud at a time.\nTo switch to " + me +
         ": orvane-runner " + std::string(cloud_word(kind)) + " connect --replace (the " + o +
         " tokens are then forgotten).\n" + std::string(kChangingCloud);
}

bool is_yes(std::string_view answer) {
  std::string a(trim_white_space(answer));
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be. "
  // YES " ends as "yes" and is accepted.
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == "y" || a == "yes";
}

}  // namespace orvane::runner
