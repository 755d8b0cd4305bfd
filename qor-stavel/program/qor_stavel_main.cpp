// qor-stavel: the delivery process's own program.
//
//   qor-stavel --version
//   qor-stavel doctor --json --file F --host H
//   qor-stavel release status --json --file F
//   qor-stavel release abandon --file F [--version V]
//
// doctor loads the configuration F with its sibling "config.instance.toml"
// (the host's overlay, named after the host H) and prints its checks as a
// JSON array: exit 0 when every check is ok, 1 otherwise, 2 when it cannot
// run.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "config/load.h"
#include "instance_config.h"
#include "release_commands.h"

namespace {

using qor_stavel::read_whole;

constexpr const char* kVersion = "2.3.0";

int usage() {
  std::cerr << "usage: qor-stavel --version | qor-stavel doctor --json --file F --host H | qor-stavel release "
               "status --json --file F | qor-stavel release abandon --file F [--version V]\n";
  return 2;
}

orvane::json::Value check(std::string state, std::string detail) {
  return {{"name", std::string(qor_stavel::kConfigPath)},
          {"state", std::move(state)},
          {"detail", std::move(detail)},
          {"fix", nullptr}};
}

int doctor(const std::vector<std::string>& args) {
  bool json = false;
  std::string file, host;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") json = true;
    else if (args[i] == "--file" && i + 1 < args.size()) file = args[++i];
    else if (args[i] == "--host" && i + 1 < args.size()) host = args[++i];
    else return usage();
  }
  if (!json || file.empty() || host.empty()) return usage();
  std::filesystem::path path(file);
  std::string text, overlay;
  if (!read_whole(path, text) || !read_whole(qor_stavel::instance_overlay_path(path), overlay)) return 2;
  auto parsed = qor_stavel::parse_config_with_overlay({file, std::move(text)},
                                                      {"Orvane settings of " + host, std::move(overlay)});
  orvane::json::Value checks = orvane::json::Value::array();
  checks.push_back(parsed.ok() ? check("ok", "the configuration is valid")
                               : check("invalid", qor_stavel::problems_text(parsed.error())));
  std::cout << orvane::json::write(checks) << "\n";
  return parsed.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "qor-stavel " << kVersion << "\n";
    return 0;
  }
  if (!args.empty() && args[0] == "doctor") return doctor(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "release") {
    int code = qor_stavel::release_command(std::vector<std::string>(args.begin() + 1, args.end()));
    return code == qor_stavel::kReleaseUsage ? usage() : code;
  }
  return usage();
}
