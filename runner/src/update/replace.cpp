/*
 * Replaces a program file by writing a temporary file and renaming it over the target, and starts
 * a program in place of the current process. The rename is the last step, so any earlier failure
 * leaves the target as it was.
 */
#include "update/replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/fs.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

TextResult<> put_in_place(const fsys::path& target, std::string_view bytes, mode_t mode) {
  fsys::path dir = target.parent_path();
  // A bare file name has no parent. The temporary file has to share the target's folder, since a
  // rename cannot cross file systems.
  if (dir.empty()) dir = ".";
  // Unique, so two installs at once never write into one file.
  std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failure(dir.string() + ": " + std::strerror(errno));
  ::close(fd);
  auto attempt = [&]() -> TextResult<> {
    if (auto w = fs::write_synced(tmp, bytes); !w.ok()) return failure(tmp + ": " + w.error().text());
    // mkstemp creates the file with mode 0600, so the wanted mode is set before the rename makes
    // it visible as the target.
    if (::chmod(tmp.c_str(), mode) != 0) return failure(tmp + ": " + std::strerror(errno));
    if (auto r = fs::rename_over(tmp, target.string()); !r.ok())
      return failure(target.string() + ": " + r.error().text());
    return {};
  };
  auto r = attempt();
  if (!r.ok()) ::unlink(tmp.c_str());
  return r;
}

TextResult<> replace_file(const fsys::path& target, std::string_view bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return failure(target.string() + ": " + std::strerror(errno));
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  return put_in_place(target, bytes, st.st_mode & 07777);
}

TextResult<> exec_program(const fsys::path& program, const std::vector<std::string>& args) {
  // execv wants a null-terminated array of pointers; these point into `args`.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // what this process printed is not lost with it
  ::execv(program.c_str(), argv.data());
  return failure(program.string() + ": " + std::strerror(errno));
}

}  // namespace orvane::runner
