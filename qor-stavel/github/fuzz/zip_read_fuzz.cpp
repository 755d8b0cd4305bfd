// Any bytes as an archive: a text, absent or a message, never a crash, and
// never more than the bound read. Run with -rss_limit_mb to hold the bound.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "github_app/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view archive(reinterpret_cast<const char*>(data), size);
  auto read = qor_stavel::read_zip_text(archive, "report.json");
  if (auto* text = std::get_if<std::string>(&read); text && text->size() > qor_stavel::kZipTextLimit) __builtin_trap();
  return 0;
}
