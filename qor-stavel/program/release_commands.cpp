/*
 * Runs the two release commands over one path: the arguments are parsed, the configuration and its
 * overlay are loaded into an Instance, and the command works from that. Status only asks the
 * tracker; abandon first merges the release branch back on GitHub and tells the tracker last.
 * Failures come up as text and become an exit code in one place each, cannot for 2 and refused for
 * 1, so standard output carries successful outcomes only.
 */
#include "release_commands.h"

#include <cctype>
#include <iostream>
#include <optional>

#include "base/text.h"
#include "config/load.h"
#include "instance_config.h"
#include "merge_back.h"
#include "text/debug_quote.h"
#include "tracker_socket.h"

namespace qor_stavel {

namespace {

namespace json = orvane::json;

struct ReleaseArgs {
  std::string command;
  bool json = false;
  std::string file;
  // Empty when --version was not given; abandon then takes the version of the release in flight.
  std::optional<std::string> version;
};

// Ties each option to its command: --json goes with status only and is required there, --version
// goes with abandon only. An option without its value, an unknown word or a missing --file gives
// nullopt, which release_command turns into the usage code. A repeated option keeps its last
// value.
std::optional<ReleaseArgs> parse_args(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  ReleaseArgs a{args[0], false, {}, std::nullopt};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json" && a.command == "status") a.json = true;
    else if (args[i] == "--file" && i + 1 < args.size()) a.file = args[++i];
    else if (args[i] == "--version" && a.command == "abandon" && i + 1 < args.size()) a.version = args[++i];
    else return std::nullopt;
  }
  if (a.file.empty()) return std::nullopt;
  if (a.command == "status" && !a.json) return std::nullopt;
  if (a.command != "status" && a.command != "abandon") return std::nullopt;
  return a;
}

// One line of text: GitHub's and the tracker's words may reach a terminal,
// so their control characters (C0, DEL, C1) become spaces.
std::string one_line(const std::string& text) {
  // Decoding comes first so that the loop can rely on whole UTF-8 sequences. C1 controls are two
  // bytes there: U+0085 is C2 85 and becomes one space, with the second byte skipped. The bytes C3
  // 89 (É) stay, because 0x89 counts as a control only after C2.
  std::string s = orvane::utf8_lossy(text), out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Outcomes: the reason on standard error, then 2 (could not run) or 1
// (refused).
int cannot(const std::string& why) {
  std::cerr << one_line(why) << "\n";
  return 2;
}
int refused(const std::string& why) {
  std::cerr << one_line(why) << "\n";
  return 1;
}

// What both commands need, complete once load_instance returns it: the repository split into owner
// and name, and the tracker's project and socket taken out of their optionals.
struct Instance {
  ProcessConfig config;
  RepoRef repo;
  std::string project, socket;
};

// The project's configuration with the runner's overlay, which names the
// tracker project and its socket.
orvane::runner::TextResult<Instance> load_instance(const std::string& file) {
  using orvane::runner::failure;
  const std::filesystem::path path(file);
  std::string text, overlay;
  // read_whole has already printed which file failed, so the user sees that line and then this
  // reason. The overlay is not tried when the first file fails.
  if (!read_whole(path, text) || !read_whole(instance_overlay_path(path), overlay))
    return failure("the project's configuration could not be read");
  auto parsed = parse_config_with_overlay({file, std::move(text)}, {"config.instance.toml", std::move(overlay)});
  if (!parsed.ok()) return failure(problems_text(parsed.error()));
  Instance in{std::move(parsed).value(), {}, {}, {}};
  const std::string& repository = in.config.product.repository;
  const auto slash = repository.find('/');
  if (slash != std::string::npos) in.repo = RepoRef{repository.substr(0, slash), repository.substr(slash + 1)};
  if (!is_github_name(in.repo.owner) || !is_github_name(in.repo.name))
    return failure("product.repository " + debug_quoted(repository) + " is not a GitHub repository");
  // Both settings are optional to the configuration's reader but required here; the dereferences
  // below rely on this check.
  if (!in.config.tracker.project || !in.config.tracker.socket)
    return failure("config.instance.toml names no tracker (tracker.project and tracker.socket)");
  in.project = *in.config.tracker.project;
  in.socket = *in.config.tracker.socket;
  return in;
}

struct InFlight {
  std::string id, version;
};

// The tracker's release in flight of the project: none, or its id and
// version; a failure when the tracker gave no usable answer.
orvane::runner::TextResult<std::optional<InFlight>> release_in_flight(const Instance& in) {
  using orvane::runner::failure;
  ORV_ASSIGN(TrackerAnswer answer, tracker_call(in.socket, "release_in_flight", json::Value{{"project", in.project}}));
  if (!answer.ok) return failure("the tracker refused release_in_flight: " + answer.refusal);
  auto release = answer.body.find("release");
  // A missing "release" and a null one both mean that nothing is in flight. A value of another
  // shape must not pass for that, so it ends in the failure about id and version below.
  if (release == answer.body.end() || release->is_null()) return std::optional<InFlight>();
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!release->is_object()) return std::nullopt;
    auto it = release->find(key);
    if (it == release->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id"), version = text("version");
  if (!id || !version) return failure("the tracker's release in flight has no id and version");
  return std::optional<InFlight>(InFlight{*id, *version});
}

// A version as a branch name takes it: letters, digits, ".", "+" and "-",
// beginning with a letter or digit.
bool is_release_version(std::string_view v) {
  // Applied before the version becomes part of a branch name. "1.4.0-rc.1" passes; "1/4" and "-1"
  // do not. The ".." test at the end is separate because each dot alone is allowed, while Git
  // refuses two in a row in a ref name.
  if (v.empty() || !std::isalnum(static_cast<unsigned char>(v.front()))) return false;
  for (unsigned char c : v)
    if (!std::isalnum(c) && c != '.' && c != '+' && c != '-') return false;
  return v.find("..") == std::string_view::npos;
}

int status(const Instance& in) {
  auto found = release_in_flight(in);
  if (!found.ok()) return cannot(found.error().text);
  json::Value out{{"in_flight", false}, {"release", nullptr}};
  if (*found) out = json::Value{{"in_flight", true}, {"release", (*found)->id}, {"version", (*found)->version}};
  std::cout << json::write(out) << "\n";
  return 0;
}

// Order matters: the version is settled and checked, the branch is merged back, and only then is
// the tracker told. Any earlier return leaves the release untouched in the tracker.
int abandon(const Instance& in, std::optional<std::string> asked) {
  std::string version;
  if (asked) {
    version = *asked;
  } else {
    auto found = release_in_flight(in);
    if (!found.ok()) return cannot(found.error().text);
    if (!*found) return refused("no release of this project is in flight; nothing was abandoned");
    version = (*found)->version;
  }
  while (!version.empty() && version.front() == 'v') version.erase(0, 1);
  // Checks what is left after the leading "v"s are gone, so "v1.4.0" and "1.4.0" name the same
  // release and a bare "v" is refused as empty. A version from the tracker goes through the same
  // check as one from the command line.
  if (!is_release_version(version))
    return refused(debug_quoted(version) + " is not a release version; nothing was abandoned");

  auto merged = merge_back(in.repo, in.config.release.branch_prefix, version);
  if (merged.code == 2) return cannot(merged.text);
  if (merged.code == 1) return refused(merged.text);

  // The merge-back is finished by now, so both failures below begin with its outcome. Running the
  // command again after one of them is possible: a branch already merged compares as behind,
  // merge_back answers 0, and the tracker is asked again.
  auto told = tracker_call(in.socket, "abandon_release", json::Value{{"project", in.project}, {"version", version}});
  if (!told.ok()) return cannot(merged.text + ", but " + told.error().text);
  if (!told->ok)
    return refused(merged.text + ", but the tracker refused to abandon v" + version + ": " + told->refusal);
  std::cout << one_line("v" + version + " abandoned: " + merged.text) << "\n";
  return 0;
}

}  // namespace

// Returns kReleaseUsage rather than printing, which leaves the usage text to the caller.
int release_command(const std::vector<std::string>& args) {
  auto a = parse_args(args);
  if (!a) return kReleaseUsage;
  auto in = load_instance(a->file);
  if (!in.ok()) return cannot(in.error().text);
  return a->command == "status" ? status(*in) : abandon(*in, a->version);
}

}  // namespace qor_stavel
