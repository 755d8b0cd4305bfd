// The connected cloud's OAuth tokens, one small private file per cloud in
// the data folder, and the guards the connection commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_api.h"
#include "common/failure.h"

namespace orvane::runner {

enum class CloudKind : std::uint8_t { Dropbox = 0, GoogleDrive = 1 };

std::string_view cloud_word(CloudKind k);    // "dropbox", "google-drive"
std::string_view cloud_label(CloudKind k);   // "Dropbox", "Google Drive"
std::string_view token_file_name(CloudKind k);
CloudKind other_cloud(CloudKind k);

// The pretty four-key form: keys in order, two-space indent, null account,
// no line end after the closing brace.
std::string tokens_file_text(const cloud::Tokens& t);
// Any object with the three required keys (account optional, others
// ignored, a repeated key refused), or the array of the four values.
std::optional<cloud::Tokens> parse_tokens_file(std::string_view text);

// None when the file is missing, unreadable or does not parse.
std::optional<cloud::Tokens> read_tokens_file(const std::filesystem::path& data, CloudKind kind);
// Written through a temporary file created for the user alone, flushed,
// then renamed over the old one: a crash never leaves half a refresh token.
TextResult<> write_tokens_file(const std::filesystem::path& data, CloudKind kind, const cloud::Tokens& t);
// A missing file is no error.
TextResult<> forget_cloud_tokens(const std::filesystem::path& data, CloudKind kind);

// The refusal when the other cloud is connected and --replace not given.
std::optional<std::string> one_cloud_guard(const std::filesystem::path& data, CloudKind kind, bool replace);

extern const std::string_view kChangingCloud;

// "y" or "yes", blanks trimmed, any case.
bool is_yes(std::string_view answer);

}  // namespace orvane::runner
