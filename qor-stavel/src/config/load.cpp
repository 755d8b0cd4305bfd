/*
 * Turns configuration text and a host overlay into a validated ProcessConfig, or into problems
 * that each name the text they come from. The file is read alone, merged with the overlay, read
 * again as a merged table and then validated. load_config_at wraps this for text fetched from a
 * repository, and display_config_load_error words its failures.
 */
#include "config/load.h"

#include <utility>

#include "config/record_reader.h"

namespace qor_stavel {

namespace {

// Tells whether a merged key is this key or a parent of it. With "tracker" merged,
// "tracker.socket" and "tracker[0]" match but "trackers" does not, since the next character must
// be "." or "[". The size test keeps that index inside the key.
bool overlay_set(const std::vector<std::string>& merged, const std::string& key) {
  for (const auto& m : merged)
    if (key == m || (key.size() > m.size() && key.starts_with(m) && (key[m.size()] == '.' || key[m.size()] == '[')))
      return true;
  return false;
}

}  // namespace

orvane::Result<ProcessConfig, ConfigProblems> parse_config_with_overlay(const ConfigSource& source,
                                                                        const InstanceOverlay& overlay) {
  auto invalid = [&](const RecordReadError& e) {
    return ConfigProblems{{"", "not a valid configuration: " + trimmed_display(e), source.path}};
  };
  // The file alone first, so its own faults are placed in its own text.
  auto doc = parse_toml_document(source.text);
  if (!doc.ok()) return orvane::fail(invalid(doc.error()));
  // The record itself is discarded; only its success counts. Without this pass, a fault of the
  // file would surface after the merge and be blamed on it.
  if (auto alone = read_raw_config(doc.value()); !alone.ok()) return orvane::fail(invalid(alone.error()));

  toml::table table = doc.value().table();
  auto merge = merge_overlay(table, source.path, overlay);
  if (!merge.ok()) return std::move(merge).failure();
  auto outcome = std::move(merge).value();

  auto raw = read_raw_config_table(table);
  if (!raw.ok())
    return orvane::fail(ConfigProblems{
        {"", "the merge with " + overlay.name + " is not a valid configuration: " + raw.error().display(), source.path}});

  ConfigProblems found;
  auto config = validate_stavel_config(std::move(raw).value(), found);
  // The merge's own problems come first, then the validator's, each given a file: the overlay when
  // it set the key, otherwise the source.
  ConfigProblems problems = std::move(outcome.problems);
  for (auto& p : found) {
    p.file = overlay_set(outcome.merged_keys, p.key) ? overlay.name : source.path;
    problems.push_back(std::move(p));
  }
  // A configuration that was produced is still rejected if either stage reported a problem.
  if (!config || !problems.empty()) return orvane::fail(std::move(problems));
  return std::move(*config);
}

// Receives the outcome of a read already made, so a failed read is sorted here too: not found
// becomes NoSuchFile, anything else Unreadable.
orvane::Result<LoadedConfig, ConfigLoadError> load_config_at(const RepoRef& repository, std::string branch,
                                                             orvane::Result<std::string, GitHubError> text,
                                                             const InstanceOverlay& overlay) {
  std::string source = repository.display() + ":" + std::string(kConfigPath) + "@" + branch;
  if (!text.ok()) {
    if (text.error().is_not_found()) return orvane::fail(ConfigLoadError{NoSuchFile{source}});
    return orvane::fail(ConfigLoadError{Unreadable{source, display_file_read_error(text.error())}});
  }
  auto parsed = parse_config_with_overlay({source, std::move(text).value()}, overlay);
  if (!parsed.ok()) {
    Invalid invalid{source, {}};
    for (const auto& p : parsed.error()) invalid.problems.push_back(problem_text(p));
    return orvane::fail(ConfigLoadError{std::move(invalid)});
  }
  auto config = std::move(parsed).value();
  // Compares the merged value exactly, so a difference in letter case alone is a mismatch. It runs
  // only on a valid configuration.
  if (config.product.repository != repository.display())
    return orvane::fail(ConfigLoadError{Invalid{
        source, {"product.repository is " + config.product.repository + ", not the repository the file was read from"}}});
  return LoadedConfig{std::move(config), repository, std::move(branch), std::move(source), overlay};
}

std::string display_config_load_error(const ConfigLoadError& error) {
  // One overload for each kind of error; std::visit does not compile if an alternative has none.
  struct Visit {
    std::string operator()(const DefaultBranchUnreadable& e) const {
      return e.repository + ": the default branch could not be read: " + e.error;
    }
    std::string operator()(const NoSuchFile& e) const { return e.source + ": no such file"; }
    std::string operator()(const Unreadable& e) const { return e.source + " could not be read: " + e.error; }
    std::string operator()(const Invalid& e) const {
      std::string joined;
      // Two problems "a" and "b" read "a; b", with no separator before the first.
      for (const auto& p : e.problems) joined += (joined.empty() ? "" : "; ") + p;
      return e.source + ": invalid configuration: " + joined;
    }
  };
  return std::visit(Visit{}, error);
}

}  // namespace qor_stavel
