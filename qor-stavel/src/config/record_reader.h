// Reading the configuration's records from TOML, on its two paths:
// - the document path reads a parsed text (every value keeps its place) and
//   gives failures placed in that text;
// - the table path reads an in-memory table without places (the
//   repository's configuration after the overlay was merged into it) and
//   gives failures that name their key path.
// Both read each record by its table of keys and kinds; the first fault ends
// the reading and nothing is returned in part. Nothing throws.
#pragma once

#include <string>

#include <toml++/toml.h>

#include "base/json.h"
#include "base/result.h"
#include "config/raw_records.h"
#include "config/read_error.h"
#include "config/toml_document.h"

namespace qor_stavel {

template <class T>
using ReadResult = orvane::Result<T, RecordReadError>;

// The repository's ".qor-stavel/config.toml".
ReadResult<RawConfig> read_raw_config(const TomlDocument& doc);
// The merged table: a date-time in a text field is its TOML text, and a
// record written as a longer array than it has fields is refused.
ReadResult<RawConfig> read_raw_config_table(const toml::table& merged);
// The host's instance overlay (document path only).
ReadResult<RawOverlay> read_raw_overlay(const TomlDocument& doc);

// Parse and read in one step; a failure carries the text.
ReadResult<RawConfig> read_raw_config_text(std::string text);
ReadResult<RawOverlay> read_raw_overlay_text(std::string text);

// The records as JSON objects: absent fields left out, empty ones kept.
orvane::json::Value to_json(const RawConfig& config);
orvane::json::Value to_json(const RawOverlay& overlay);

// A date-time as TOML writes it: the date, "T", the time and the offset, as
// far as the value has them.
std::string toml_date_time_text(const toml::node& node);

}  // namespace qor_stavel
