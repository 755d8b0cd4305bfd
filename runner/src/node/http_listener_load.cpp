#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/env.h"
#include "common/shared_library.h"
#include "node/http_listener.h"

// The listener module's bytes (http_listener_image.cpp).
extern "C" const unsigned char orvane_http_listener_image[];
extern "C" const unsigned char orvane_http_listener_image_end[];

namespace orvane::runner {

namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// Writes the module into `fd` and loads it from there; the file stays open
// for the process, as the loader and a debugger know the module by its name.
TextResult<const HttpListenerModule*> load_from(int fd) {
  const unsigned char* at = orvane_http_listener_image;
  while (at < orvane_http_listener_image_end) {
    const ssize_t n = ::write(fd, at, static_cast<std::size_t>(orvane_http_listener_image_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      return failure(why);
    }
    at += n;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  // The loader's reason, without the file's name, which tells nothing.
  const auto reason = [&name](std::string text) {
    for (const std::string& prefix : {"cannot load " + name + ": ", name + ": "})
      if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return failure(text);
  };
  auto lib = SharedLibrary::open(name);
  if (!lib.ok()) {
    ::close(fd);
    return reason(lib.error().text);
  }
  auto entry = lib.value().function<const HttpListenerModule* (*)()>("orvane_http_listener_module");
  if (!entry.ok()) return reason(entry.error().text);
  return entry.value()();
}

// A file in memory, not on disk: nothing for another process to swap under
// the loader, and no folder that has to allow running code. Kernels that
// refuse executable memory files by default take them when asked by name;
// older ones know no such flag. Where the kernel refuses them all
// (vm.memfd_noexec=2), an unnamed file in the data folder.
TextResult<const HttpListenerModule*> load(const std::filesystem::path& dir) {
  int fd = ::memfd_create("orvane-http-listener", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("orvane-http-listener", MFD_CLOEXEC);
  std::string in_memory = fd < 0 ? std::strerror(errno) : "";
  if (fd >= 0) {
    auto loaded = load_from(fd);
    if (loaded.ok()) return loaded;
    in_memory = loaded.error().text;
  }
  std::string on_disk;
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    on_disk = std::strerror(errno);
  } else {
    auto loaded = load_from(fd);
    if (loaded.ok()) return loaded;
    on_disk = loaded.error().text;
  }
  return failure("cannot load the HTTP listener module: " + in_memory + "; from " + dir.string() + ": " + on_disk);
}

}  // namespace

TextResult<const HttpListenerModule*> http_listener_module(const std::filesystem::path& dir) {
  static const TextResult<const HttpListenerModule*> loaded = load(dir);
  return loaded;
}

ConnectionLimits connection_limits() {
  ConnectionLimits limits;
  if (auto t = env_nonempty("ORVANE_TEST_REQUEST_DEADLINE_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(t->c_str(), &end, 10);
    if (end && *end == '\0' && ms > 0) limits.request_deadline = std::chrono::milliseconds(ms);
  }
  return limits;
}

}  // namespace orvane::runner
