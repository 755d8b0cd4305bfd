#include "instance_config.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "base/text.h"

namespace qor_stavel {

bool read_whole(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The path is the caller's: shown without raw control bytes.
    std::cerr << "qor-stavel: " << orvane::utf8_lossy(path.string()) << " could not be read\n";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

}  // namespace qor_stavel
