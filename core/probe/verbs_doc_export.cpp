// doc-export: the document export of a real data folder (DIR/facts).
//   doc-export DIR [--as P] [--folder F] OUT.zip
// Writes the zip of every document P reads (in F when given) to OUT.zip and
// prints the export's list as one line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.h"
#include "log/file_journal.h"
#include "probe.h"
#include "store/clock.h"
#include "store/documents/documents.h"
#include "store/store.h"

namespace orvane::probe {
namespace {

constexpr const char* kUsage = "DIR [--as P] [--folder F] OUT.zip";

int export_verb(const std::vector<std::string>& in) {
  if (in.size() < 2 || in.size() % 2 != 0) {
    std::cerr << "usage: orvane-probe doc-export " << kUsage << "\n";
    return 2;
  }
  std::string as;
  std::optional<std::string> folder;
  for (std::size_t i = 1; i + 1 < in.size(); i += 2) {
    if (in[i] == "--as") as = in[i + 1];
    else if (in[i] == "--folder") folder = in[i + 1];
    else {
      std::cerr << "error: unknown option " << in[i] << "\n";
      return 2;
    }
  }
  auto opened = Store::open("probe", std::make_unique<FileJournal>(in[0] + "/facts"), system_clock());
  if (!opened.ok()) {
    std::cerr << "error: " << opened.error().message() << "\n";
    return 1;
  }
  const Store& store = **opened;
  const auto exported = documents::export_documents(store, documents::doc_caller(store, as), folder);
  auto bytes = exported.zip();
  if (!bytes.ok()) {
    std::cerr << "error: " << bytes.error().message() << "\n";
    return 1;
  }
  std::ofstream out(in.back(), std::ios::binary);
  out << *bytes;
  if (!out.flush()) {
    std::cerr << "error: cannot write " << in.back() << "\n";
    return 1;
  }
  std::cout << json::write(exported.to_json()) << "\n";
  return 0;
}

const Verb export_reg("doc-export", kUsage, export_verb);

}  // namespace
}  // namespace orvane::probe
