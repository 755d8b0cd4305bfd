// Verbs of orvane-probe register themselves, one file each.
#pragma once

#include <string>
#include <vector>

namespace orvane::probe {

// args: the words after the verb.
using VerbFn = int (*)(const std::vector<std::string>& args);

struct Verb {
  Verb(const char* name, const char* usage, VerbFn fn);
};

// Runs f on each line of standard input and prints its answer on a line.
int each_line(std::string (*f)(const std::string& line));

}  // namespace orvane::probe
