#include "common/data_dir.h"

#include "common/env.h"

namespace orvane::runner {

std::filesystem::path data_dir(const EnvLookup& env) {
  namespace fs = std::filesystem;
  if (auto v = env("ORVANE_DATA_DIR")) return fs::path(*v);
  // An empty XDG_DATA_HOME means "use the default", not a folder named
  // "orvane" under whatever the current folder happens to be.
  if (auto v = env("XDG_DATA_HOME"); v && !v->empty()) return fs::path(*v) / "orvane";
  if (auto v = env("LOCALAPPDATA")) return fs::path(*v) / "Orvane";
  auto home = env("HOME");
  return fs::path(home ? *home : std::string(".")) / ".local/share/orvane";
}

std::optional<std::filesystem::path> cache_dir(const EnvLookup& env) {
  if (auto v = env("XDG_CACHE_HOME"); v && !v->empty()) return std::filesystem::path(*v) / "orvane";
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".cache/orvane";
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_dir() {
  return cache_dir([](const char* name) { return env_text(name); });
}

std::filesystem::path data_dir() { return data_dir([](const char* name) { return env_text(name); }); }

}  // namespace orvane::runner
