// Build step: writes the application context's generated half from a
// built web folder: every file as a brotli-compressed asset keyed by its
// path, the SHA-256 digests of its scripts, and the content-security
// policy made from them.
//
//   orvane-desktop-context-gen <web folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/digest.h"

namespace fsys = std::filesystem;

namespace {

std::string read_all(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compressed(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "orvane-desktop-context-gen: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// A C++ string literal of any bytes, in lines of a readable length.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
    if (++col == 40) {
      out += "\"\n    \"";
      col = 0;
    }
  }
  return out + "\"";
}

std::string text_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvane-desktop-context-gen <web folder> <output .cpp>\n";
    return 2;
  }
  const fsys::path root = argv[1];
  std::vector<std::string> paths;
  for (const auto& e : fsys::recursive_directory_iterator(root))
    if (e.is_regular_file()) paths.push_back("/" + fsys::relative(e.path(), root).generic_string());
  std::sort(paths.begin(), paths.end());

  std::ostringstream cpp;
  cpp << "// Generated from the built web folder by orvane-desktop-context-gen; do not edit.\n"
      << "#include \"context/context.h\"\n\nnamespace orvane::desktop {\n\nnamespace {\n\n";
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string bytes = read_all(root / paths[i].substr(1));
    cpp << "constexpr char kAsset" << i << "[] =\n    " << literal(compressed(bytes)) << ";\n";
    if (fsys::path(paths[i]).extension() == ".js") {
      const auto d = orvane::digest::sha256(bytes);
      digests.push_back("'sha256-" + orvane::base64::encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'");
    }
  }
  cpp << "\n}  // namespace\n\nconst std::vector<EmbeddedAsset>& embedded_assets() {\n"
      << "  static const std::vector<EmbeddedAsset> assets = {\n";
  for (std::size_t i = 0; i < paths.size(); ++i)
    cpp << "      {" << text_literal(paths[i]) << ", std::string_view(kAsset" << i << ", sizeof kAsset" << i
        << " - 1)},\n";
  cpp << "  };\n  return assets;\n}\n\nconst std::vector<std::string>& script_digests() {\n"
      << "  static const std::vector<std::string> digests = {\n";
  for (const auto& d : digests) cpp << "      " << text_literal(d) << ",\n";
  cpp << "  };\n  return digests;\n}\n\n}  // namespace orvane::desktop\n";

  const fsys::path out = argv[2];
  const fsys::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << cpp.str();
    if (!f.flush()) {
      std::cerr << "orvane-desktop-context-gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fsys::rename(tmp, out);
  return 0;
}
