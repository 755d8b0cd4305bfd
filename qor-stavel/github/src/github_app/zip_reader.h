// One small text file out of a zip archive in memory (a workflow artifact).
// Our own walk over zlib rather than libzip: the entry must be refused on
// the archive's declared fields (ZIP64, encryption, sizes) before anything
// is inflated, the output is bounded whatever the archive says, and each
// refusal has its own text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qor_stavel {

inline constexpr std::size_t kZipTextLimit = 1048576;

struct ZipAbsent {};
struct ZipMessage {
  std::string text;
};
using ZipText = std::variant<std::string, ZipAbsent, ZipMessage>;

ZipText read_zip_text(std::string_view archive, std::string_view name);

}  // namespace qor_stavel
