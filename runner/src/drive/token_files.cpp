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
  const fsys::path path = data / token_file_name(kind);
  const std::string tmp = path.string() + ".tmp";
  const std::string text = tokens_file_text(t);
  auto sys = [&tmp](int fd) {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return failure(why);
  };
  ::unlink(tmp.c_str());  // a leftover may carry a wider mode
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return sys(-1);
  if (::fchmod(fd, 0600) != 0) return sys(fd);
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys(fd);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return sys(fd);
  if (::close(fd) != 0) return sys(-1);
  auto r = fs::rename_over(tmp, path.string());
  if (!r.ok()) {
    ::unlink(tmp.c_str());
    return failure(r.error().text());
  }
  return {};
}

TextResult<> forget_cloud_tokens(const fsys::path& data, CloudKind kind) {
  std::error_code ec;
  fsys::remove(data / token_file_name(kind), ec);
  if (ec) return failure(ec.message());
  return {};
}

std::optional<std::string> one_cloud_guard(const fsys::path& data, CloudKind kind, bool replace) {
  if (replace) return std::nullopt;
  const CloudKind other = other_cloud(kind);
  if (!read_tokens_file(data, other)) return std::nullopt;
  const std::string o(cloud_label(other)), me(cloud_label(kind));
  return o + " is connected on this runner, and it syncs with one cloud at a time.\nTo switch to " + me +
         ": orvane-runner " + std::string(cloud_word(kind)) + " connect --replace (the " + o +
         " tokens are then forgotten).\n" + std::string(kChangingCloud);
}

bool is_yes(std::string_view answer) {
  std::string a(trim_white_space(answer));
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == "y" || a == "yes";
}

}  // namespace orvane::runner
