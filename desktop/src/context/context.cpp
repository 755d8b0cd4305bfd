/*
 * Serves the embedded page from its compressed table and supplies the package facts, plugin
 * settings and content-security policy. find_asset turns a request path into a table key, unpacks
 * the match on each call and labels it by extension. The two settings objects are built on first
 * use and shared by reference from then on.
 */
#include "context/context.h"

#include <brotli/decode.h>

#include <algorithm>

#include "base/text.h"
#include "common/build_settings.h"

namespace orvane::desktop {

namespace {

// The match is case-sensitive; an unknown extension, or none, gets the generic binary type.
std::string content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "wasm") return "application/wasm";
  if (ext == "json" || ext == "webmanifest") return "application/json";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::optional<std::string> decompressed(std::string_view in) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  std::string out;
  std::size_t avail_in = in.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole input is offered at once, so only a full output buffer calls for another round. A
  // truncated stream ends the loop asking for more input and counts as a failure.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[1 << 16];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the space left over, so the difference is what this round produced.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  // "/app.js?v=2#top" becomes "/app.js", and "?x" becomes empty and so the index page.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const auto& assets = embedded_assets();
  auto it = std::find_if(assets.begin(), assets.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
  if (it == assets.end()) return std::nullopt;
  auto bytes = decompressed(it->compressed);
  // Data that does not unpack looks to the caller like a path not in the table.
  if (!bytes) return std::nullopt;
  // Uses the rewritten path, so "/" is labelled as HTML.
  return Asset{std::move(*bytes), content_type(path)};
}

const PackageInfo& package_info() {
  static const PackageInfo info{std::string(kProductName), std::string(runner::runner_version()), "orvane-desktop",
                                "A desktop window on the Orvane web app over the shared fact folder, beside the local "
                                "MCP runner.",
                                {}};
  return info;
}

const PluginSettings& plugin_settings() {
  static const PluginSettings settings = [] {
    PluginSettings s;
    s.deep_link_schemes = {std::string(kScheme)};
    s.updater_endpoints = {std::string(runner::default_feed_base()) + "/updates/desktop/latest.json"};
    // Takes the first line that is neither blank nor a "#" comment; the key stays empty when there
    // is none.
    for (std::string_view line : text_lines(runner::builtin_update_keys())) {
      line = trim_white_space(line);
      if (line.empty() || line.starts_with('#')) continue;
      s.updater_public_key = std::string(line);
      break;
    }
    s.windows_install_mode = "passive";
    return s;
  }();
  return settings;
}

std::string content_security_policy() {
  std::string scripts = "script-src 'self'";
  // The digests already carry their single quotes, so a space is enough to join them.
  for (const auto& d : script_digests()) scripts += " " + d;
  // Permits compiling WebAssembly without permitting JavaScript eval.
  scripts += " 'wasm-unsafe-eval'";
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace orvane::desktop
