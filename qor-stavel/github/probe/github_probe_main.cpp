#include <iostream>
#include <string>

#include "github_probe.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "github") return qor_stavel::run_github_script(argv[2], std::cout, std::cerr);
  std::cerr << "usage: qor-stavel-github-probe github SCRIPT\n";
  return 2;
}
