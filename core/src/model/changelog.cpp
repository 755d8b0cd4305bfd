#include "model/changelog.h"

#include <algorithm>
#include <charconv>

#include "model/json_extra.h"

namespace orvane::changelog {

using json::req;

json::JResult<Entry> Entry::read_json(json::In in) {
  Entry e;
  ORV_TRY(json::read_struct(in, "Entry", {req("shells", e.shells), req("en", e.en), req("fr", e.fr)},
                            {.refuse_unknown = true}));
  return e;
}

json::Value Entry::to_json() const { return json::ObjectWriter().put("shells", shells).put("en", en).put("fr", fr).done(); }

json::JResult<Release> Release::read_json(json::In in) {
  Release r;
  ORV_TRY(json::read_struct(in, "Release",
                            {json::def("breaking", r.breaking), req("version", r.version), req("date", r.date),
                             req("entries", r.entries)},
                            {.refuse_unknown = true}));
  return r;
}

json::Value Release::to_json() const {
  json::ObjectWriter w;
  w.put_if("breaking", breaking);
  return w.put("version", version).put("date", date).put("entries", entries).done();
}

std::optional<Version> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(begin, end, parts[i]);
    if (ec != std::errc()) return std::nullopt;
    at = static_cast<std::size_t>(ptr - text.data());
  }
  if (at != text.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

namespace {

struct NotesFile {
  std::vector<Release> releases;
  json::Value unreleased;

  static json::JResult<NotesFile> read_json(json::In in) {
    NotesFile f;
    ORV_TRY(json::read_struct(in, "File", {req("releases", f.releases), json::def("unreleased", f.unreleased)}));
    return f;
  }
};

}  // namespace

Result<std::vector<Release>> releases_up_to(std::string_view document, std::string_view version) {
  const auto running = parse_version(version);
  if (!running)
    return Error::invalid_value("changelog.version", "\u201c" + std::string(version) + "\u201d is not X.Y.Z");
  auto file = json::read_text<NotesFile>(document);
  if (!file.ok()) return Error::invalid_value("changelog.releases", file.error().message);
  std::vector<std::pair<Version, Release>> kept;
  for (Release& r : file->releases) {
    auto v = parse_version(r.version);
    if (v && *v <= *running) kept.emplace_back(*v, std::move(r));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Release> out;
  out.reserve(kept.size());
  for (auto& [v, r] : kept) out.push_back(std::move(r));
  return out;
}

}  // namespace orvane::changelog
