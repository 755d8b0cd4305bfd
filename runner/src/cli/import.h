// `import <file.json> [--as <participant>]`: an "orvane-import/1" file's
// participants, list group, lists and nested items written into the store,
// after the whole file was read and checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/records.h"
#include "model/enums.h"
#include "store/store.h"

namespace orvane::runner {

inline constexpr std::string_view kImportFormat = "orvane-import/1";
// The largest import file read; each entry costs the store many times its
// bytes, so a larger file is refused before it is read.
inline constexpr std::uint64_t kImportFileLimit = std::uint64_t{8} << 20;

struct ImportCounts {
  std::uint64_t participants = 0;
  std::uint64_t lists = 0;
  std::uint64_t projects = 0;
  std::uint64_t items = 0;
};

// The file read and its format checked: "import file: ..." on failure.
TextResult<ImportFile> parse_import_file(std::string_view text);

// Task when absent; "task" or "project" exactly.
TextResult<ItemType> entry_item_type(const ImportEntry& entry);

// The checks of one entry and everything under it; the first failure's
// text. `declared` holds trimmed names, `existing` the names as stored.
TextResult<> validate_entry(const ImportEntry& entry, bool inside_project, const std::set<std::string>& declared,
                            const std::vector<std::string>& existing);

// Checks the whole file against the store, then writes it as the bound
// author.
TextResult<ImportCounts> run_import(Store& store, const ImportFile& file);

// The command: reads the file, opens the data folder's store, writes as
// `as` when given, and prints the one-line summary.
TextResult<> import_command(const std::filesystem::path& path, const std::optional<std::string>& as,
                            std::ostream& out);

}  // namespace orvane::runner
