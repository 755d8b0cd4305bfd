/*
 * Writes small files so that a reader of the final path sees the old content or the new, never
 * half of it: the bytes go to a temporary sibling, are flushed, and a rename puts them in place.
 * The writers differ in how they name the sibling and in what they do with a leftover. The rest
 * makes digests and random identifiers, stamps files and cuts text by characters.
 */
#include "common/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <system_error>

#include "base/digest.h"
#include "log/fs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

fsys::path atomic_sibling(const fsys::path& path) {
  fsys::path tmp = path;
  // "keys.json" goes through "keys.tmp" and "keys" through "keys.tmp" as well, so names that
  // differ only in their extension share one sibling.
  if (path.has_extension())
    tmp.replace_extension("tmp");
  else
    tmp += ".tmp";
  return tmp;
}

TextResult<> write_file_atomic(const fsys::path& path, std::string_view bytes) {
  const fsys::path tmp = atomic_sibling(path);
  auto w = fs::write_synced(tmp.string(), bytes);
  if (!w.ok()) return failure(w.error().text());
  auto r = fs::rename_over(tmp.string(), path.string());
  if (!r.ok()) return failure(r.error().text());
  return {};
}

TextResult<> write_file_through_tmp(const fsys::path& folder, std::string_view name, std::string_view bytes) {
  std::error_code ec;
  fsys::create_directories(folder, ec);
  if (ec) return failure(ec.message());
  const fsys::path target = folder / name;
  // Appended to the whole name, unlike atomic_sibling: "keys.json" goes through "keys.json.tmp".
  fsys::path tmp = target;
  tmp += ".tmp";
  if (auto w = fs::write_synced(tmp.string(), bytes); !w.ok()) return failure(w.error().text());
  if (auto r = fs::rename_over(tmp.string(), target.string()); !r.ok()) return failure(r.error().text());
  return {};
}

TextResult<> write_file_via(const fsys::path& tmp_path, const fsys::path& path, std::string_view bytes,
                            unsigned mode) {
  const std::string tmp = tmp_path.string();
  // The error text is taken first because close and unlink may overwrite errno.
  auto sys = [&tmp](int fd) {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return failure(why);
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  // No unlink on this path: with O_EXCL a failed open may mean the file belongs to someone else.
  if (fd < 0) return failure(std::strerror(errno));
  // The mode given to open is narrowed by the umask; this sets it exactly.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return sys(fd);
  // A write may take only part of the bytes, so the loop goes on from what was accepted.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys(fd);
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash does not leave the final name on unwritten content.
  if (::fsync(fd) != 0) return sys(fd);
  // Passes -1 because the descriptor must not be closed a second time.
  if (::close(fd) != 0) return sys(-1);
  auto r = fs::rename_over(tmp, path.string());
  if (!r.ok()) {
    ::unlink(tmp.c_str());
    return failure(r.error().text());
  }
  return {};
}

TextResult<> write_private_file(const fsys::path& path, std::string_view bytes) {
  const std::string tmp = path.string() + ".tmp";
  ::unlink(tmp.c_str());  // a leftover may carry a wider mode
  return write_file_via(tmp, path, bytes, 0600);
}

std::string sha256_hex(std::string_view text) { return digest::sha256_hex(text); }

std::string random_uuid_simple() {
  std::array<std::uint8_t, 16> b{};
  digest::random_bytes(b.data(), b.size());
  // Keeps the low four bits and sets the high ones: 0xab becomes 0x4b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return digest::hex(b.data(), b.size());
}

std::string random_hex64() { return random_uuid_simple() + random_uuid_simple(); }

std::optional<FileStamp> file_stamp(const fsys::path& path) {
  std::error_code ec;
  auto t = fsys::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  // Each round takes a lead byte and its continuation bytes (10xxxxxx), so a character is never
  // split: "éa" with n = 1 gives the two bytes of "é".
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace orvane::runner
