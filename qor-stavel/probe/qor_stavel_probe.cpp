// qor-stavel-probe: the package's readers on real files, for the tests.
//
//   qor-stavel-probe config read [--overlay] [--table] FILE
//   qor-stavel-probe config load --repo O/N [--branch B] [--name NAME] FILE OVERLAY
//   qor-stavel-probe setup plan ANSWERS DIR
//
// Prints the record as JSON (absent fields left out) and exits 0, or prints
// the failure's display as it stands and exits 1. --table reads the file's
// table on the merged table's path; --overlay reads the host overlay.
// config load serves FILE as the repository's configuration at branch B
// (default "main") and OVERLAY as the host's overlay named NAME: "ok" and
// the loaded configuration's JSON (exit 0), or the load's failure (exit 1).
// setup plan reads the set-up answers as JSON, writes the plan's files under
// DIR and prints the branch, the commit message, the files' paths and the
// body (exit 0), or the failed check's message (exit 1).
#include "github_probe.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "config/load.h"
#include "config/process_json.h"
#include "config/record_reader.h"
#include "setup/setup_plan.h"

namespace {

int usage() {
  std::cerr << "usage: qor-stavel-probe config read [--overlay] [--table] FILE\n"
               "       qor-stavel-probe config load --repo O/N [--branch B] [--name NAME] FILE OVERLAY\n"
               "       qor-stavel-probe setup plan ANSWERS DIR\n"
               "       qor-stavel-probe github SCRIPT\n"
               "       qor-stavel-probe zip ARCHIVE NAME\n";
  return 2;
}

template <class R>
int answer(const qor_stavel::ReadResult<R>& r) {
  if (!r.ok()) {
    std::cout << r.error().display();
    return 1;
  }
  std::cout << orvane::json::write(qor_stavel::to_json(r.value())) << "\n";
  return 0;
}

bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "qor-stavel-probe: " << path << " could not be opened\n";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// One repository whose default branch holds one file.
class FileApi {
 public:
  FileApi(std::string branch, std::string text) : branch_(std::move(branch)), text_(std::move(text)) {}
  orvane::Result<std::string, qor_stavel::GitHubError> default_branch(const qor_stavel::RepoRef&) {
    return branch_;
  }
  orvane::Result<std::string, qor_stavel::GitHubError> read_file(const qor_stavel::RepoRef& repo,
                                                                  const std::string& path,
                                                                  const std::string& ref) {
    std::string context = path + " at " + ref + " in " + repo.display();
    if (ref != branch_) return orvane::fail(qor_stavel::GitHubError::not_found(std::move(context)));
    if (!orvane::valid_utf8(text_))
      return orvane::fail(qor_stavel::GitHubError::failure(std::move(context), "the file is not UTF-8 text"));
    return text_;
  }

 private:
  std::string branch_, text_;
};

int config_load(const std::vector<std::string>& args) {
  std::string repo, branch = "main", name = "instance overlay";
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if ((a == "--repo" || a == "--branch" || a == "--name") && i + 1 < args.size()) {
      (a == "--repo" ? repo : a == "--branch" ? branch : name) = args[++i];
    } else if (!a.starts_with("--")) {
      files.push_back(a);
    } else {
      return usage();
    }
  }
  auto slash = repo.find('/');
  if (files.size() != 2 || slash == std::string::npos) return usage();
  std::string text, overlay;
  if (!read_whole(files[0], text) || !read_whole(files[1], overlay)) return 2;
  FileApi api(branch, std::move(text));
  auto loaded = qor_stavel::load_config_from_default_branch(
      api, {repo.substr(0, slash), repo.substr(slash + 1)}, {name, std::move(overlay)});
  if (!loaded.ok()) {
    std::cout << qor_stavel::display_config_load_error(loaded.error()) << "\n";
    return 1;
  }
  std::cout << "ok\n" << orvane::json::write(qor_stavel::to_json(loaded.value())) << "\n";
  return 0;
}

int setup_plan(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage();
  std::string text;
  if (!read_whole(args[0], text)) return 2;
  auto j = orvane::json::Value::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    std::cerr << "qor-stavel-probe: the answers are not a JSON object\n";
    return 2;
  }
  qor_stavel::SetupAnswers a;
  a.product = j.value("product", "");
  a.repository = j.value("repository", "");
  a.test_command = j.value("test_command", "");
  a.app_slug = j.value("app_slug", "");
  if (j.contains("method_repository")) a.method_repository = j["method_repository"].get<std::string>();
  if (j.value("tracker", "orvane") == "linear") a.tracker = qor_stavel::TrackerKind::Linear;
  for (const auto& r : j.value("review_angles", orvane::json::Value::array()))
    a.review_angles.push_back({r.value("key", ""), r.value("paths", std::vector<std::string>{})});
  a.release_angles = j.value("release_angles", std::vector<std::string>{});
  auto plan = qor_stavel::setup_plan(a);
  if (!plan.ok()) {
    std::cout << plan.error() << "\n";
    return 1;
  }
  std::cout << plan.value().branch << "\n" << plan.value().commit_message << "\n";
  for (const auto& f : plan.value().files) {
    std::filesystem::path path = std::filesystem::path(args[1]) / f.path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << f.text;
    std::cout << f.path << "\n";
  }
  std::cout << "\n" << plan.value().body;
  return 0;
}

int config_read(const std::vector<std::string>& args) {
  bool overlay = false, table = false;
  std::string file;
  for (const auto& a : args) {
    if (a == "--overlay") overlay = true;
    else if (a == "--table") table = true;
    else if (file.empty() && !a.starts_with("--")) file = a;
    else return usage();
  }
  if (file.empty() || (overlay && table)) return usage();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "qor-stavel-probe: " << file << " could not be opened\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (overlay) return answer(qor_stavel::read_raw_overlay_text(text.str()));
  if (!table) return answer(qor_stavel::read_raw_config_text(text.str()));
  auto doc = qor_stavel::parse_toml_document(text.str());
  if (!doc.ok()) return answer(qor_stavel::ReadResult<qor_stavel::RawConfig>(doc.failure()));
  // A merged table holds 64-bit integers only: a literal past them is the
  // document path's to word.
  if (doc.value().has_literals()) return answer(qor_stavel::read_raw_config(doc.value()));
  return answer(qor_stavel::read_raw_config_table(doc.value().table()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "config" && args[1] == "read")
    return config_read(std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() >= 2 && args[0] == "setup" && args[1] == "plan")
    return setup_plan(std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() >= 2 && args[0] == "config" && args[1] == "load")
    return config_load(std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() == 2 && args[0] == "github") return qor_stavel::run_github_script(args[1], std::cout, std::cerr);
  if (args.size() == 3 && args[0] == "zip") return qor_stavel::run_zip_read(args[1], args[2], std::cout);
  return usage();
}
