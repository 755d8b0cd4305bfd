// release-fetch: drives the release-state reader by hand. Each request is
// printed as one JSON line; its answer {"status","body"} is read from the
// next line of standard input. A refused answer prints its error and the
// same request again; the state read is printed at the end.
//
// release DIR [--now MS] [--as P] [--key-kind K] OP [JSON]: one release
// operation on the store of DIR, its JSON answer (or "error: …") on one line:
//   view {"id","state"}   next {"tag","commits"} or {"source"}   notes {"text"}
//   request-verdict {"step","call","reason","findings"}   abandon {"release"}
//   forced-go {"release","candidate"}   cut {"repo","ref","action","notes","version","pulls"}
//   panel {"step"}   document {"request"} (the verdict document the bridge would post)
//   stavel {"project"} (the project's delivery-process view)
//   doctor {"project","checks"} (a check of the set-up recorded as the bridge records it)
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/http.h"
#include "log/file_journal.h"
#include "model/release_cut.h"
#include "model/release_fetch.h"
#include "model/release_notes.h"
#include "probe.h"
#include "store/caller_binding.h"
#include "store/clock.h"
#include "store/releases/next_release.h"
#include "store/releases/next_version.h"
#include "store/releases/release_panel.h"
#include "store/releases/release_requests.h"
#include "store/delivery/stavel_config.h"
#include "store/delivery/stavel_records.h"
#include "store/delivery/stavel_view.h"
#include "store/releases/release_view_build.h"
#include "store/store.h"

namespace orvane::probe {
namespace {

// The fetch object decides what to ask and when it is done; this loop only carries its requests
// out and the answers in.
int release_fetch_verb(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: orvane-probe release-fetch REPO VERSION NOW\n";
    return 2;
  }
  ReleaseStateFetch fetch(args[0], args[1], std::strtoll(args[2].c_str(), nullptr, 10));
  std::string line;
  while (auto request = fetch.next_request("probe-token")) {
    // std::endl flushes, which matters here: a driver at the other end of a pipe waits for the
    // request before it answers, and both sides would hang on a buffered line.
    std::cout << request->to_json() << std::endl;
    // If the input ends while a request is still open, the verb exits with 1 and prints no state.
    if (!std::getline(std::cin, line)) return 1;
    auto answer = HttpResponse::from_json(line);
    if (!answer.ok()) {
      std::cout << answer.error().message() << std::endl;
      // Nothing was fed, so the next turn asks the fetch for its request again.
      continue;
    }
    if (auto fed = fetch.feed(answer.value()); !fed.ok()) std::cout << fed.error().message() << std::endl;
  }
  // The result is dereferenced only here, once next_request has nothing left to ask.
  std::cout << json::write(fetch.result()->to_json()) << std::endl;
  return 0;
}

// Errors of an operation go to standard output, where its answer would have been, so a driver
// reads one stream. Returning 1 lets callers write return say_error(...).
int say_error(const Error& e) {
  std::cout << "error: " << e.message() << std::endl;
  return 1;
}

// A missing key and a value that is not a string both give nullopt: {"tag":7} reads the same as
// {}. Callers either put "" in its place or pass the absence on.
std::optional<std::string> text_arg(const json::Value& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Works in stages: options, operation name, JSON arguments, then the operations that need no
// store, and only after those the store and the rest. Exit code 2 means the command line was
// wrong, 1 that the operation or its input failed.
int release_verb(const std::vector<std::string>& in) {
  if (in.size() < 2) {
    std::cerr << "usage: orvane-probe release DIR [--now MS] [--as P] [--key-kind K] OP [JSON]\n";
    return 2;
  }
  const std::string dir = in[0];
  std::optional<std::int64_t> now;
  Caller caller;
  std::size_t i = 1;
  // Options come in pairs ahead of OP. For DIR --now 5 view {}, i goes from 1 to 3, leaving view
  // at 3 and its JSON at 4.
  while (i + 1 < in.size() && in[i].starts_with("--")) {
    if (in[i] == "--now") {
      now = std::stoll(in[i + 1]);
    } else if (in[i] == "--as") {
      caller.set_author(in[i + 1]);
    } else if (in[i] == "--key-kind") {
      auto kind = json::from_word<KeyKind>(in[i + 1]);
      if (!kind) return say_error(Error::invalid_value("key-kind", "agent, person or shared"));
      caller.set_key_kind(*kind);
    } else {
      std::cerr << "unknown option " << in[i] << "\n";
      return 2;
    }
    i += 2;
  }
  // The options may have used up every word: DIR --now 5 leaves i at 3 with three words in all, so
  // there is no OP to read.
  if (i >= in.size()) return 2;
  const std::string op = in[i];
  // Without a JSON argument the operations see an empty object. Anything but an object is refused
  // below, because they all look their arguments up by key.
  json::Value args = json::Value::object();
  if (i + 1 < in.size()) {
    auto parsed = json::parse(in[i + 1]);
    if (!parsed.ok() || !parsed.value().is_object()) {
      std::cout << "error: " << (parsed.ok() ? "the arguments are one JSON object" : parsed.error().message) << std::endl;
      return 1;
    }
    args = std::move(parsed).value();
  }
  auto print = [](const json::Value& v) {
    std::cout << json::write(v) << std::endl;
    return 0;
  };

  // Pure operations need no store.
  if (op == "notes") {
    const auto text = text_arg(args, "text").value_or("");
    const auto note = release::release_note_of(text);
    const auto problem = release::note_problem(note);
    // Without a note, "note" is null; without a problem, "problem" is null. "entry" differs: the
    // key is there only when the note parses.
    json::Value out{{"note", note ? json::Value(*note) : json::Value()},
                    {"state", release::note_state(note)},
                    {"problem", problem ? problem->to_json() : json::Value()}};
    if (note)
      if (auto entry = release::parsed_note(*note)) out["entry"] = entry->to_json();
    return print(out);
  }
  // Only the form without "source" is answered here, from the tag and commits alone. With "source"
  // the operation falls through to the branch of the same name after the store is open.
  if (op == "next" && !args.contains("source")) {
    // Commits that parse_commit cannot read are left out, and a "commits" that is not an array
    // counts as none.
    std::vector<ReleaseCommit> commits;
    if (auto it = args.find("commits"); it != args.end() && it->is_array())
      for (const auto& c : *it)
        if (auto read = release::parse_commit(c)) commits.push_back(std::move(*read));
    auto options = store::releases::version_options(text_arg(args, "tag"), commits);
    if (!options) return print(json::Value());
    json::Value out = options->to_json();
    if (options->proposed) {
      const std::string& pick = *options->proposed;
      // The proposal is the name of a step, not a version: with "minor" proposed and a minor
      // option of 1.3.0, this prints v1.3.0. Any name other than major or minor takes the patch
      // option.
      out["version"] = "v" + (pick == "major" ? options->major : pick == "minor" ? options->minor : options->patch);
    } else {
      out["version"] = nullptr;
    }
    return print(out);
  }
  // Prints the request a cut would send and sends nothing. Absent notes, version and pulls stay
  // absent, while repo, ref and action become empty text.
  if (op == "cut") {
    const HttpRequest r = release::cut_request("probe-token", text_arg(args, "repo").value_or(""),
                                               text_arg(args, "ref").value_or(""), text_arg(args, "action").value_or(""),
                                               text_arg(args, "notes"), text_arg(args, "version"), text_arg(args, "pulls"));
    std::cout << r.to_json() << std::endl;
    return 0;
  }

  // From here on the operations work on the data folder; the ones above have returned without
  // touching it.
  std::error_code ec;
  std::filesystem::create_directories(dir + "/facts", ec);
  // With --now the store's clock stands still at the given time, so a run's times can be
  // predicted.
  std::unique_ptr<Clock> clock = now ? std::unique_ptr<Clock>(new FixedClock(*now)) : system_clock();
  auto opened = Store::open("probe", std::make_unique<FileJournal>(dir + "/facts"), std::move(clock));
  if (!opened.ok()) return say_error(opened.error());
  Store& store = **opened;
  // Kept in a named local so that it lasts until the verb returns and spans every operation below;
  // an unnamed temporary would be destroyed at the end of this statement.
  const Store::Acting acting = store.acting(caller);
  namespace rr = release_requests;

  if (op == "view") {
    const auto it = args.find("state");
    if (it == args.end()) return say_error(Error::invalid_value("state", "a ReleaseState is required"));
    auto state = json::read<ReleaseState>(json::In(*it));
    if (!state.ok()) {
      // Reading errors carry message as a field, not as the method Error has, so say_error cannot
      // take them and the line is written out here.
      std::cout << "error: " << state.error().message << std::endl;
      return 1;
    }
    auto view = release_views::release_view(store, text_arg(args, "id").value_or(""), state.value());
    if (!view.ok()) return say_error(view.error());
    return print(view->to_json());
  }
  if (op == "panel") {
    auto panel = release_views::qa_verdict_panel(store, text_arg(args, "step").value_or(""));
    if (!panel.ok()) return say_error(panel.error());
    return print(panel->to_json());
  }
  // Reached only when "source" is present, since the earlier branch returns otherwise.
  if (op == "next") {
    auto source = json::read<ReleaseSource>(json::In(args["source"]));
    if (!source.ok()) {
      std::cout << "error: " << source.error().message << std::endl;
      return 1;
    }
    return print(next_release::next_release(store, source.value()).to_json());
  }
  if (op == "request-verdict") {
    // Findings are handed on as the JSON they came as, with an empty array when the key is
    // missing; their shape is not checked here.
    const auto f = args.find("findings");
    auto made = rr::request_qa_verdict(store, text_arg(args, "step").value_or(""), text_arg(args, "call").value_or(""),
                                       text_arg(args, "reason").value_or(""),
                                       f == args.end() ? json::Value::array() : *f);
    if (!made.ok()) return say_error(made.error());
    return print(json::Value(*made));
  }
  if (op == "abandon") {
    auto made = rr::request_release_abandon(store, text_arg(args, "release").value_or(""));
    if (!made.ok()) return say_error(made.error());
    return print(json::Value(*made));
  }
  if (op == "forced-go") {
    auto made =
        rr::request_forced_go(store, text_arg(args, "release").value_or(""), text_arg(args, "candidate").value_or(""));
    if (!made.ok()) return say_error(made.error());
    return print(json::Value(*made));
  }
  if (op == "stavel") {
    auto view = stavel_view::stavel(store, text_arg(args, "project").value_or(""));
    if (!view.ok()) return say_error(view.error());
    return print(view->to_json());
  }
  if (op == "doctor") {
    const std::string project = text_arg(args, "project").value_or("");
    // The checks are read before anything is recorded, so a list that does not read leaves no
    // report behind.
    auto checks = json::read<std::vector<StavelCheck>>(json::In(args.contains("checks") ? args["checks"] : json::Value()));
    if (!checks.ok()) {
      std::cout << "error: " << checks.error().message << std::endl;
      return 1;
    }
    // The report names the settings it checked, as the bridge's does.
    auto overlay = stavel_config::stavel_instance_config(store, project, true);
    if (!overlay.ok()) return say_error(overlay.error());
    auto wrote = stavel_records::record_stavel_doctor(store, project, *overlay, checks.value(), true);
    if (!wrote.ok()) return say_error(wrote.error());
    return print(json::Value(*wrote));
  }
  // Takes {"project","setup"}, where setup is an object and may be left out.
  if (op == "setup") {
    const std::string project = text_arg(args, "project").value_or("");
    // The bridge prepares its set-up for the answers as they stand.
    auto answers = stavel_config::stavel_answers(store, project);
    if (!answers.ok()) return say_error(answers.error());
    json::Value record = args.contains("setup") ? args["setup"] : json::Value::object();
    // Must come before the answers are put in, since only an object can take a key.
    if (!record.is_object()) {
      std::cout << "error: setup is not an object" << std::endl;
      return 1;
    }
    // The project's stored answers replace any "answers" the caller gave in setup. They go in
    // before the record is read as a StavelSetup, so the reader sees the finished object.
    record["answers"] = std::move(answers).value();
    auto setup = json::read<StavelSetup>(json::In(record));
    if (!setup.ok()) {
      std::cout << "error: " << setup.error().message << std::endl;
      return 1;
    }
    auto wrote = stavel_records::record_stavel_setup(store, project, setup.value());
    if (!wrote.ok()) return say_error(wrote.error());
    return print(json::Value(*wrote));
  }
  if (op == "document") {
    // The lookup gives an optional, not a result with an error, so an unknown request gets its
    // message here.
    const auto row = rr::qa_verdict_request(store, text_arg(args, "request").value_or(""));
    if (!row) {
      std::cout << "error: no such verdict request" << std::endl;
      return 1;
    }
    auto doc = rr::qa_verdict_document(store, *row);
    if (!doc.ok()) return say_error(doc.error());
    return print(*doc);
  }
  std::cerr << "unknown operation " << op << "\n";
  return 2;
}

const Verb release_reg("release", "DIR [--now MS] [--as P] [--key-kind K] OP [JSON]", release_verb);
const Verb release_fetch_reg("release-fetch", "REPO VERSION NOW  (answers {\"status\",\"body\"} on standard input)",
                             release_fetch_verb);

}  // namespace
}  // namespace orvane::probe
