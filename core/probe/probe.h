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

#include "base/json.h"
#include "base/json_read.h"
#include "model/json_extra.h"

namespace orvane::probe {

// Record types for `orvane-probe record TYPE`: each model file registers its
// records with `const RecordType r("When", roundtrip<When>);`. A record
// gives `static read_json(json::In)` (or a json::Reader) and
// `json::Value to_json() const`; enumerations and lists of records are
// written by json::to_value.
using RoundtripFn = std::string (*)(const std::string& line);

struct RecordType {
  RecordType(const char* name, RoundtripFn fn);
};

// Parses the line as a value, reads the record from it and writes it back,
// or gives the reading error's text.
template <class T>
std::string roundtrip(const std::string& line) {
  auto v = json::parse(line);
  if (!v.ok()) return v.error().message;
  auto r = json::read<T>(json::In(v.value()));
  if (!r.ok()) return r.error().message;
  return json::write(json::to_value(r.value()));
}

}  // namespace orvane::probe
