// doc-text merge: a JSON array of change texts on stdin, the merged body out
// as {"skipped","text"}; doc-text session SEED: the change texts of a
// made-up session of three writers, as one JSON array (for checking that
// another build merges them alike).
#include <algorithm>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

#include "base/json.h"
#include "doc_text/doc_text.h"
#include "probe.h"

namespace orvane::probe {
namespace {

// Standard input is read to its end before anything is parsed, and the first element that is not a
// string ends the run with exit code 1, so standard output holds either a whole answer or nothing.
int merge(std::istream& in) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = json::parse(text);
  if (!doc.ok() || !doc.value().is_array()) {
    std::cerr << "doc-text merge: stdin is not a JSON array of texts\n";
    return 1;
  }
  std::vector<std::string> changes;
  for (const auto& v : doc.value()) {
    if (!v.is_string()) {
      std::cerr << "doc-text merge: stdin is not a JSON array of texts\n";
      return 1;
    }
    changes.push_back(v.get<std::string>());
  }
  const auto body = doc_text::Body::merge({changes.begin(), changes.end()});
  json::Value out = json::Value::object();
  out["skipped"] = body.skipped();
  out["text"] = body.text();
  std::cout << json::write(out) << '\n';
  return 0;
}

// Each draw is a remainder of a raw mt19937 value, whose sequence the C++ standard fixes, so one
// seed gives the same draws on every platform; a standard distribution would not promise that.
int session(unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> actors{"0123456789abcdef", "fedcba9876543210", "00000000ffffffff"};
  // The change texts each writer has seen so far. They differ between writers, which is what makes
  // edits concurrent.
  std::vector<std::vector<std::string>> held(3);
  std::vector<std::string> all;
  const std::vector<std::string> words{"a", "é", " ", "zz", "\n", "ψ"};
  for (int step = 0; step < 400; ++step) {
    const std::size_t who = rng() % 3;
    // About one step in five is a sync instead of an edit: writer 0 takes what it lacks from 1, 1
    // from 2, and 2 from 0.
    if (rng() % 5 == 0) {
      for (const auto& t : held[(who + 1) % 3])
        if (std::find(held[who].begin(), held[who].end(), t) == held[who].end()) held[who].push_back(t);
      continue;
    }
    const auto body = doc_text::Body::merge({held[who].begin(), held[who].end()});
    // The + 1 lets an edit land at the very end and keeps the divisor above zero for an empty
    // body: length 5 gives starts 0 to 5, length 0 gives only 0.
    const std::size_t start = rng() % (body.length() + 1);
    const std::size_t count = rng() % 3;
    const auto change = body.replace(start, count, words[rng() % words.size()], actors[who]);
    // A replacement that yields no change text is neither held nor printed.
    if (change.text.empty()) continue;
    held[who].push_back(change.text);
    all.push_back(change.text);
  }
  json::Value out = json::Value::array();
  for (const auto& t : all) out.push_back(t);
  std::cout << json::write(out) << '\n';
  return 0;
}

int doc_text_verb(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "merge") return merge(std::cin);
  if (args.size() == 2 && args[0] == "session") return session(static_cast<unsigned>(std::stoul(args[1])));
  std::cerr << "usage: orvane-probe doc-text merge | session SEED\n";
  return 2;
}

const Verb doc_text_reg("doc-text", "merge | session SEED  (document bodies: merge change texts, or make some)",
                        doc_text_verb);

}  // namespace
}  // namespace orvane::probe
