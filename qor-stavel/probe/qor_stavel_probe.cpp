// qor-stavel-probe: the package's readers on real files, for the tests.
//
//   qor-stavel-probe config read [--overlay] [--table] FILE
//
// Prints the record as JSON (absent fields left out) and exits 0, or prints
// the failure's display as it stands and exits 1. --table reads the file's
// table on the merged table's path; --overlay reads the host overlay.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/record_reader.h"

namespace {

int usage() {
  std::cerr << "usage: qor-stavel-probe config read [--overlay] [--table] FILE\n";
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
  return usage();
}
