#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

TextResult<const HttpListenerModule*> load() {
  const auto fail = [](std::string why) { return failure("cannot load the HTTP listener module: " + why); };
  // Written to a file in memory, not to disk: nothing for another process
  // to swap under the loader, and no folder that has to allow running code.
  // Kernels that refuse executable memory files by default take them when
  // asked by name; older ones know no such flag.
  int fd = ::memfd_create("orvane-http-listener", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("orvane-http-listener", MFD_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  const unsigned char* at = orvane_http_listener_image;
  while (at < orvane_http_listener_image_end) {
    const ssize_t n = ::write(fd, at, static_cast<std::size_t>(orvane_http_listener_image_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      return fail(why);
    }
    at += n;
  }
  // The file stays open for the process: the loader and a debugger know
  // the module by this name.
  auto lib = SharedLibrary::open("/proc/self/fd/" + std::to_string(fd));
  if (!lib.ok()) {
    ::close(fd);
    return fail(lib.error().text);
  }
  auto entry = lib.value().function<const HttpListenerModule* (*)()>("orvane_http_listener_module");
  if (!entry.ok()) return fail(entry.error().text);
  return entry.value()();
}

}  // namespace

TextResult<const HttpListenerModule*> http_listener_module() {
  static const TextResult<const HttpListenerModule*> loaded = load();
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
