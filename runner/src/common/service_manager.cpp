/*
 * Forwards readiness and watchdog calls to libsystemd, which loaded_api opens on the first call.
 * If loading fails, both calls return 0.
 */
#include "common/service_manager.h"

#include <systemd/sd-daemon.h>

#include <type_traits>

#include "common/shared_library.h"

namespace orvane::runner {

// The library is called through hand-written pointer types, so a signature that differs from the
// systemd header has to stop the build.
static_assert(std::is_same_v<decltype(ServiceManagerApi::notify), decltype(&::sd_notify)>);
static_assert(std::is_same_v<decltype(ServiceManagerApi::watchdog_enabled), decltype(&::sd_watchdog_enabled)>);

namespace {

const ServiceManagerApi* loaded_api() {
  // Initialized once, even with several threads calling; a failed load is kept too and not tried
  // again.
  static const TextResult<ServiceManagerApi> api = load_service_manager_api("libsystemd.so.0");
  return api.ok() ? &*api : nullptr;
}

}  // namespace

TextResult<ServiceManagerApi> load_service_manager_api(const std::string& name) {
  ORV_ASSIGN(SharedLibrary lib, SharedLibrary::open(name));
  ServiceManagerApi api{};
  ORV_ASSIGN(api.notify, lib.function<decltype(api.notify)>("sd_notify"));
  ORV_ASSIGN(api.watchdog_enabled, lib.function<decltype(api.watchdog_enabled)>("sd_watchdog_enabled"));
  return api;
}

int service_notify(const char* state) {
  const ServiceManagerApi* api = loaded_api();
  return api != nullptr ? api->notify(0, state) : 0;
}

int service_watchdog_enabled(std::uint64_t* usec) {
  const ServiceManagerApi* api = loaded_api();
  return api != nullptr ? api->watchdog_enabled(0, usec) : 0;
}

}  // namespace orvane::runner
