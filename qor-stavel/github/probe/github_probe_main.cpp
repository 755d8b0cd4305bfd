/*
 * Picks the probe's subcommand from argv by its first word and the argument count, returning 2
 * with a usage line otherwise.
 */
#include <iostream>
#include <string>

#include "github_probe.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "github") return qor_stavel::run_github_script(argv[2], std::cout, std::cerr);
  if (argc == 4 && std::string(argv[1]) == "zip") return qor_stavel::run_zip_read(argv[2], argv[3], std::cout);
  std::cerr << "usage: qor-stavel-github-probe github SCRIPT | zip ARCHIVE NAME\n";
  return 2;
}
