// The folder stores of a data folder, driven from the shell:
//   archive-file DIR TICKET     fact lines on standard input: the archive file
//                               of the ticket's rows, kept as a copy in
//                               DIR/archive; prints its path or the error
//   blob DIR put|put-checked|read NAME   bytes on standard input for put; read
//                               prints the bytes, or "none"
#include <iostream>
#include <iterator>
#include <sstream>

#include "cloud/archive_files.h"
#include "cloud/folder_blobs.h"
#include "cloud/folder_copies.h"
#include "probe.h"

namespace orvane::probe {
namespace {

std::string all_input() {
  std::ostringstream s;
  s << std::cin.rdbuf();
  return s.str();
}

int archive_file_verb(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: orvane-probe archive-file DIR TICKET\n";
    return 2;
  }
  const std::string& ticket = args[1];
  std::vector<Fact> rows = archive::facts_of(all_input());
  std::vector<Fact> summary;
  for (const Fact& f : rows)
    if (f.e == ticket && archive::in_summary(f.a.view())) summary.push_back(f);
  archive::ArchiveJob job = archive::archive_job(ticket, rows, archive::summary_of(summary));
  FolderCopies copies(args[0] + "/archive");
  auto put = copies.put(job.path, job.text);
  if (!put.ok()) {
    std::cout << put.error().message() << "\n";
    return 1;
  }
  std::cout << job.path << "\n";
  return 0;
}

int blob_verb(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: orvane-probe blob DIR put|put-checked|read NAME\n";
    return 2;
  }
  FolderBlobs blobs(args[0] + "/blobs");
  const std::string& verb = args[1];
  const std::string& name = args[2];
  if (verb == "read") {
    auto r = blobs.read(name);
    if (!r.ok()) {
      std::cout << r.error().message() << "\n";
      return 1;
    }
    std::cout << (r.value() ? *r.value() : std::string("none"));
    return 0;
  }
  const std::string bytes = all_input();
  auto r = verb == "put-checked" ? blobs::put_checked(blobs, name, bytes) : blobs.put(name, bytes);
  std::cout << (r.ok() ? std::string("ok") : r.error().message()) << "\n";
  return r.ok() ? 0 : 1;
}

const Verb archive_reg("archive-file", "DIR TICKET  (fact lines on standard input)", archive_file_verb);
const Verb blob_reg("blob", "DIR put|put-checked|read NAME  (bytes on standard input)", blob_verb);

}  // namespace
}  // namespace orvane::probe
