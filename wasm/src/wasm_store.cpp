// WasmStore: the core's store as the web view's scripts hold it. The module
// does no input or output: the page keeps the log in its storage and hands
// facts across both ways; every write waits in the outbox until the page
// drains it.
#include <emscripten/bind.h>
#include <emscripten/html5.h>
#include <emscripten/val.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fact.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/http.h"
#include "cloud/blobs.h"
#include "cloud/cloud_api.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "cloud/copies.h"
#include "log/journal.h"
#include "model/base_fields.h"
#include "model/enums.h"
#include "model/filter.h"
#include "model/lists.h"
#include "model/participant.h"
#include "store/caller.h"
#include "store/caller_binding.h"
#include "store/people/agent_keys.h"
#include "store/activity/search.h"
#include "tools/catalogue.h"
#include "model/json_extra.h"
#include "store/clock.h"
#include "store/cloud/archiving.h"
#include "store/cloud/remote.h"
#include "store/items/comments.h"
#include "store/items/discover.h"
#include "store/items/code.h"
#include "store/items/code_tasks.h"
#include "store/items/closing.h"
#include "store/items/create.h"
#include "store/items/manual_order.h"
#include "store/items/merge.h"
#include "store/items/triage.h"
#include "store/items/web_links.h"
#include "store/features.h"
#include "store/activity/learning.h"
#include "model/calendar.h"
#include "store/time/calendars.h"
#include "store/time/time_resolve.h"
#include "store/cloud/presences.h"
#include "store/documents/documents.h"
#include "store/activity/activity.h"
#include "store/activity/suggestions.h"
#include "store/people/access_points.h"
#include "store/people/contexts.h"
#include "store/serving/focus.h"
#include "store/serving/views.h"
#include "store/serving/locks.h"
#include "store/serving/smart_scores.h"
#include "store/items/field_edits.h"
#include "store/items/lists.h"
#include "store/items/lookups.h"
#include "store/items/relations.h"
#include "store/items/status.h"
#include "store/listing.h"
#include "store/people/participants.h"
#include "store/statuses.h"
#include "sync/cloud_sync.h"
#include "store/store.h"
#include "tools/dispatch.h"
#include "store/activity/feed.h"
#include "store/activity/search.h"
#include "store/delivery/feature_flags.h"
#include "store/delivery/stavel_change.h"
#include "store/delivery/stavel_records.h"
#include "store/delivery/stavel_view.h"
#include "store/releases/release_requests.h"
#include "store/releases/release_host.h"
#include "embedded_notes.h"
#include "model/event.h"
#include "store/time/events.h"
#include "store/time/goals.h"
#include "store/serving/serving.h"
#include "model/when.h"
#include "store/time/occurrences.h"
#include "model/contexts.h"
#include "model/stavel.h"
#include "model/flags.h"
#include "settings.h"
#include "thrown.h"
#include "store/time/time_zone.h"
#include "store/cloud/keepers.h"
#include "store/entities.h"
#include "store/items/attachments.h"
#include "store/items/preview.h"
#include "store/items/sidebar.h"
#include "store/people/roster_edits.h"
#include "store/time/alerts.h"
#include "store/time/google_calendar.h"
#include "store/items/google_tasks.h"

namespace {

using emscripten::val;
using orvane::Error;
using orvane::wasm::check;
using orvane::wasm::take;
using orvane::wasm::throw_core;
using orvane::wasm::throw_plain;
using orvane::Fact;
using orvane::Result;

// Parses JSON text that the page supplied. A failure leaves through throw_plain, so the page sees
// an Error without a code; throw_plain does not return, which is why the value can be taken on the
// next line without another test.
orvane::json::Value parse_or_throw(const std::string& text) {
  auto doc = orvane::json::parse(text);
  if (!doc.ok()) throw_plain(doc.error().message);
  return std::move(doc).value();
}

// Cuts spaces, tabs, carriage returns and newlines from both ends and returns an owned copy. For "
// {} \n" the first kept index is 2 and the last is 3, so two characters starting at 2 are kept.
// Callers mostly use it to ask whether an argument is blank.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // A text of nothing but blanks has no first character to keep. It must leave here, because the
  // length e - b + 1 below has no meaning without both ends.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The end of the JSON object that starts at `at` (one past its brace), or
// npos when the text ends first.
std::size_t object_end(std::string_view t, std::size_t at) {
  // Counts open braces and brackets together; the character at `at` takes it from 0 to 1, and the
  // scan ends when it is back at 0. For {"a":[1]} the depth runs 1, 2, 1, 0 and the answer is 9,
  // one past the last brace.
  int depth = 0;
  // While this is set, braces and brackets are plain text and leave the depth alone, so a title
  // such as "a } b" does not end the object early.
  bool in_string = false;
  for (std::size_t i = at; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The kind of bracket is not compared with the one that opened it. This function only finds
      // where the slice ends; whether the slice is proper JSON is settled by the reader that gets
      // it.
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// A JSON array of facts; an empty or blank text is none. The facts are
// read one object at a time with the journal's line reader, so a large log
// never becomes one parse tree; anything off that road is read by the
// general reader, whose error text is the answer.
Result<std::vector<Fact>, orvane::json::JsonError> read_facts(const std::string& text) {
  // A view over the argument, so slices cost no copy. Each slice below points into text, which
  // outlives the loop.
  const std::string_view t(text);
  // Gives the first index from i on that does not hold JSON white space, or the text's size when
  // the rest is blank. Callers therefore have to compare the result with the size before they read
  // a character there.
  const auto blank = [&](std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
  };
  std::size_t i = blank(0);
  // A page with nothing stored yet may send an empty text; it counts as an empty log and not as
  // malformed JSON.
  if (i == t.size()) return std::vector<Fact>{};
  std::vector<Fact> facts;
  orvane::JournalLineReader reader;
  // When the first character is not an opening bracket the loop below does not run at all, and the
  // text goes straight to the general reader at the end.
  bool fast = t[i] == '[';
  i = blank(i + 1);
  // The empty array has no object for the loop to start on, so it is settled here. "[ ]" gives no
  // facts, while "[] x" has text after the bracket and is handed to the general reader to be
  // judged.
  if (fast && i < t.size() && t[i] == ']') return blank(i + 1) == t.size() ? std::move(facts) : orvane::json::read_text<std::vector<Fact>>(text);
  while (fast) {
    // Expects an object at the start and after each comma. A text such as "[1]" or one with a
    // comma before the closing bracket stops here and is left to the general reader.
    if (i >= t.size() || t[i] != '{') break;
    const std::size_t end = object_end(t, i);
    if (end == std::string_view::npos) break;
    const std::string_view one = t.substr(i, end - i);
    Fact f;
    // The line reader is tried first on each object. Its fact is kept only when it reports
    // success; otherwise the same slice is tried with read_fact, so one unusual fact does not
    // force the whole log through a parse tree.
    if (reader.read(one, f)) {
      facts.push_back(std::move(f));
    } else {
      auto general = orvane::read_fact(one);
      // Neither reader takes this object. The facts gathered so far are given up, and the whole
      // text is read again below so that the error comes from the general reader.
      if (!general.ok()) break;
      facts.push_back(std::move(general).value());
    }
    i = blank(end);
    if (i < t.size() && t[i] == ',') {
      // Moves past the comma and the blanks behind it, so that the next round starts on the next
      // object's brace.
      i = blank(i + 1);
      continue;
    }
    // The gathered facts are returned only if the array closes here and nothing but blanks
    // follows. Text after the closing bracket, or a missing comma between two objects, falls
    // through to the general reader.
    if (i < t.size() && t[i] == ']' && blank(i + 1) == t.size()) return facts;
    break;
  }
  // Starts again from the beginning of the text and ignores the facts collected above, so the
  // caller gets either the complete list or an error, and no partial list.
  return orvane::json::read_text<std::vector<Fact>>(text);
}
// For callers that have changed nothing yet: the whole text is read before a fact reaches the
// store or the journal, so a malformed batch is refused as a whole with a plain Error.
std::vector<Fact> facts_or_throw(const std::string& text) {
  auto r = read_facts(text);
  if (!r.ok()) throw_plain(r.error().message);
  return std::move(r).value();
}
// The counterpart of read_facts. Each fact is written directly onto the growing text, so no tree
// is built for a large batch; an empty list gives "[]", which read_facts takes back as no facts.
std::string write_facts(const std::vector<Fact>& facts) {
  std::string out = "[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    // A comma goes before each fact except the first, which leaves none dangling before the
    // closing bracket.
    if (i) out += ',';
    orvane::write_fact_to(out, facts[i]);
  }
  return out + "]";
}

// Works for a row type whose to_json gives a JSON value. The order of xs is kept, and an empty
// list is written as "[]", so the page can parse the answer without a special case.
template <class T>
std::string write_all(const std::vector<T>& xs) {
  orvane::json::Value out = orvane::json::Value::array();
  for (const T& x : xs) out.push_back(x.to_json());
  return orvane::json::write(out);
}

// Gives an owned copy, unlike empty_none below, which gives a view into its argument. It suits
// callees that want an optional string of their own.
std::optional<std::string> empty_text(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}
// A text argument that may be absent (null or undefined).
std::optional<std::string> opt_text(const val& v) {
  // Absence must be tested before the conversion to text. An empty string is not absence here: it
  // comes through as a present, empty text, which differs from the empty_none convention.
  if (v.isNull() || v.isUndefined()) return std::nullopt;
  return v.as<std::string>();
}
// An optional id or text that the page sends empty for none.
std::optional<std::string_view> empty_none(const std::string& s) {
  // The view returned below points into s, so s has to outlive the call that uses it. The methods
  // here pass their own by-value parameters, which live until the method returns.
  if (s.empty()) return std::nullopt;
  return std::string_view(s);
}

// A model enumeration named by its word; an unknown word is the core's
// invalid value on the field.
template <class E>
E enum_of(const std::string& text, const char* field) {
  // Wraps the word as a JSON string and reads it with the enumeration's own JSON reader, so the
  // words accepted here are the ones its JSON form accepts and no second table has to be kept in
  // step.
  auto r = orvane::json::read<E>(orvane::json::In(orvane::json::Value(text)));
  // A core error, so the page gets a code along with the message. The field name is chosen by the
  // caller and need not match the C++ parameter's name.
  if (!r.ok()) throw_core(orvane::store::invalid(field, r.error().message));
  return *r;
}

// ------------------------------------------------------------- the journal and the clock

struct Queues {
  // Guards both lists below. The journal takes it to add, and the store's drain and return methods
  // take it to swap.
  std::mutex mu;
  // Facts the store has written and the page has not yet collected, in the order of writing.
  std::vector<Fact> outbox;
  // Facts the store wants gone from storage. The module cannot delete them itself, so they wait
  // here for the page.
  std::vector<Fact> removals;
};

// The journal of the web build: the page's facts come in with the
// constructor (and absorb), appends wait in the outbox, removals in their
// own list; neither ever fails.
class OutboxJournal final : public orvane::Journal {
 public:
  // The queues are shared with the WasmStore that creates this journal, which drains them directly
  // without going through the store. The pending facts are what the first load hands over.
  OutboxJournal(std::vector<Fact> pending, std::shared_ptr<Queues> q) : pending_(std::move(pending)), q_(std::move(q)) {}

  // Only places the facts behind those already waiting. They reach the store when it next asks for
  // new facts, so the caller has to follow with a refresh, as absorb does.
  void add_pending(std::vector<Fact> facts) {
    for (Fact& f : facts) pending_.push_back(std::move(f));
  }

  // Success means that the facts are queued, not that they are stored: the page does the storing
  // after drain_outbox, and gives the facts back through return_outbox if that fails.
  Result<void> append(const std::vector<Fact>& facts) override {
    std::lock_guard lock(q_->mu);
    q_->outbox.insert(q_->outbox.end(), facts.begin(), facts.end());
    return {};
  }
  // Hands over a copy and leaves the pending facts where they are, so a later load_new_into
  // delivers them as well. With nothing pending the sink is not called.
  Result<void> load_into(const orvane::FactSink& sink) override {
    std::vector<Fact> copy = pending_;
    if (!copy.empty()) sink(copy);
    return {};
  }
  // Hands over each pending fact once. Unlike load_into it empties the list, so a second call with
  // nothing added in between does not call the sink.
  Result<void> load_new_into(const orvane::FactSink& sink) override {
    std::vector<Fact> batch = std::move(pending_);
    // A moved-from vector has no promised content, so it is emptied explicitly. This happens
    // before the sink runs, so a fact added during the sink's work would wait for the next load
    // and not be lost.
    pending_.clear();
    if (!batch.empty()) sink(batch);
    return {};
  }
  // Queues the facts for the page and reports all of them as removed at once. The count is that of
  // the request; the deletion in storage happens later, when the page has collected
  // drain_removals.
  Result<orvane::RemoveResult> remove(const std::vector<Fact>& facts) override {
    std::lock_guard lock(q_->mu);
    q_->removals.insert(q_->removals.end(), facts.begin(), facts.end());
    orvane::RemoveResult r;
    r.removed = facts.size();
    return r;
  }

 private:
  // Facts the page already holds in its storage. They are kept apart from the outbox so that they
  // are not sent back to the page to be stored again.
  std::vector<Fact> pending_;
  std::shared_ptr<Queues> q_;
};

// The page's Date.now(), truncated toward zero and saturating.
class PageClock final : public orvane::Clock {
 public:
  std::int64_t now_ms() const override {
    const double ms = emscripten_date_now();
    // Only NaN differs from itself. It has to be caught before the comparisons and the cast, since
    // both comparisons are false for it and converting it to an integer is undefined.
    if (!(ms == ms)) return 0;
    // Converting a double beyond the range of a 64-bit integer is undefined, so values near the
    // limit are answered without a cast. The bound 9.2e18 lies just under the largest value, about
    // 9.223e18.
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    // Drops the fraction toward zero, so 1000.7 becomes 1000 and -1.5 becomes -1.
    return static_cast<std::int64_t>(std::trunc(ms));
  }
};

// The agent session the page keeps between calls: {id, name, held_locks}.
struct SessionState {
  // Absent until the session has an identity; run_verb passes the absence on as none and writes it
  // back to the page as null.
  std::optional<std::string> id;
  std::optional<std::string> name;
  // Lock tokens held by this session. run_verb puts them into the caller before the verb runs and
  // writes the caller's set back afterwards, so the page has to carry them from one call to the
  // next.
  std::vector<std::string> held_locks;
  // Found by the JSON reader when run_verb reads the session text. Id and name may be missing, and
  // held_locks falls back to an empty list, so "{}" reads as a fresh session.
  static orvane::json::JResult<SessionState> read_json(orvane::json::In in) {
    SessionState s;
    ORV_TRY(orvane::json::read_struct(in, "AgentSession",
                                      {orvane::json::opt("id", s.id), orvane::json::opt("name", s.name),
                                       orvane::json::def("held_locks", s.held_locks)}));
    return s;
  }
};

// ------------------------------------------------------------- the store

class WasmStore {
  // These friend declarations name structs of the enclosing unnamed namespace, so the bindings
  // that use the private members have to be defined in that same namespace of the same translation
  // unit. That is why their sources are included after the class.
  friend struct ScreensBinding;
  friend struct RemainderBinding;
  friend struct GoogleBinding;
  friend struct GoogleTasksBinding;
  friend struct FoundBinding;
  friend struct CalendarBinding;

 public:
  // Builds the store in a fixed order: read the facts, create the journal over the shared queues,
  // open the store on it, then attach what the store uses beside the log. A malformed facts text
  // throws before any store exists. An empty text opens a store with no facts.
  WasmStore(std::string device, std::string facts_text)
      : queues_(std::make_shared<Queues>()), copies_(orvane::MemoryCopies::host_backed()) {
    auto facts = read_facts(facts_text);
    if (!facts.ok()) throw_plain(facts.error().message);
    auto journal = std::make_unique<OutboxJournal>(std::move(facts).value(), queues_);
    // The plain pointer has to be taken before the journal is moved into open, after which the
    // local holds nothing. absorb needs it to reach add_pending, which is not part of the general
    // journal interface.
    journal_ = journal.get();
    // The device name identifies this writer in the log. The facts handed to the journal above are
    // the ones the store loads, and a failure to open is thrown as a core error with its code.
    store_ = take(orvane::Store::open(std::move(device), std::move(journal), std::make_unique<PageClock>()));
    // The store is given a copy of blobs_, while drain_blobs and load_blob work on the member
    // itself. Bytes cross only because a copy and its original stand for the same content; the
    // archive copies on the next line follow the same scheme.
    orvane::keepers::with_blobs(*store_, std::make_shared<orvane::MemoryBlobs>(blobs_));
    orvane::keepers::with_archive_copies(*store_, std::make_shared<orvane::MemoryCopies>(copies_));
    // Gives the store the release notes embedded in this build together with the build's version.
    // A refusal is thrown, so the constructor then yields no object.
    check(orvane::release_host::set_release_notes(*store_, kEmbeddedNotes, ORVANE_VERSION));
    (void)orvane::relations::detach_code_children(*store_);
    // The inbox's last ordering key, found once now: otherwise the first
    // item created walks every item while the person waits on the write.
    (void)orvane::manual_order::last_order_in(*store_, "inbox");
  }

  // ----------------------------------------------------------- storage side

  std::string drain_outbox() {
    // Swaps the waiting facts out under the lock and writes the text after releasing it. From then
    // on the module no longer holds them as unsent, so the page must store them or hand them back
    // with return_outbox.
    std::vector<Fact> out;
    {
      std::lock_guard lock(queues_->mu);
      out.swap(queues_->outbox);
    }
    return write_facts(out);
  }
  // Facts the page failed to store go back to the head of the outbox; a
  // parse error is thrown as the bare parser text.
  void return_outbox(std::string text) {
    // Reads the text completely before the lock is taken, so a text that does not parse leaves the
    // outbox as it was.
    auto facts = read_facts(text);
    if (!facts.ok()) val(facts.error().message).throw_();
    std::lock_guard lock(queues_->mu);
    std::vector<Fact> back = std::move(facts).value();
    // Facts written since the drain go behind the returned ones, which keeps the order of writing.
    // If a and b were drained and c was written meanwhile, returning a and b leaves a, b, c.
    back.insert(back.end(), queues_->outbox.begin(), queues_->outbox.end());
    queues_->outbox.swap(back);
  }
  // Works like drain_outbox but on the removals: the list is emptied by the call, and the page
  // deletes these facts from its storage.
  std::string drain_removals() {
    std::vector<Fact> out;
    {
      std::lock_guard lock(queues_->mu);
      out.swap(queues_->removals);
    }
    return write_facts(out);
  }
  // Builds a JavaScript array of [hash, bytes] pairs directly and not as JSON text, because the
  // contents are raw bytes.
  val drain_blobs() {
    val out = val::array();
    for (const auto& [hash, bytes] : blobs_.drain_new()) {
      val pair = val::array();
      pair.call<void>("push", val(hash));
      // bytes_value makes a copy that belongs to JavaScript, so the pair stays valid after the
      // drained strings are gone.
      pair.call<void>("push", bytes_value(bytes));
      out.call<void>("push", pair);
    }
    return out;
  }
  // The opposite direction of drain_blobs: the page supplies bytes from its storage under the hash
  // it keeps them by. The bytes parameter is moved on, which spares a second copy of a large file.
  void load_blob(std::string hash, std::string bytes) { blobs_.load(hash, std::move(bytes)); }
  // Writes the new archive copies as [path, content] pairs in JSON, since their content is text.
  // The page stores them and reports the outcome through confirm_archive_copies.
  std::string drain_archive_copies() {
    orvane::json::Value out = orvane::json::Value::array();
    for (auto& [path, text] : copies_.drain_new()) {
      orvane::json::Value pair = orvane::json::Value::array();
      pair.push_back(path);
      pair.push_back(text);
      out.push_back(std::move(pair));
    }
    return orvane::json::write(out);
  }
  // The page's report on drained copies: two JSON arrays of texts, each blank for none. Both are
  // read before confirm is called, so a malformed one changes nothing.
  unsigned confirm_archive_copies(std::string stored, std::string failed) {
    copies_.confirm(texts_or_throw(stored), texts_or_throw(failed));
    // Runs after the confirmation, so that the step sees which copies the page has really stored.
    // The count it gives is the method's answer.
    return static_cast<unsigned>(take(orvane::archiving::take_out_of_journal(*store_)));
  }
  // Lists the paths whose copies the store wants to read. The page looks them up and passes the
  // same list back as the asked list of load_archive_copies, along with what it found.
  std::string archive_copies_wanted() {
    orvane::json::Value out = orvane::json::Value::array();
    for (const std::string& p : orvane::archiving::archive_copies_wanted(*store_)) out.push_back(p);
    return orvane::json::write(out);
  }
  // The copies the page found for the paths the store asked for; a path
  // asked and not found counts as missing. Answers the copies taken in.
  unsigned load_archive_copies(std::string asked_text, std::string found_text) {
    // Asked and found come as two separate texts because a path that was looked for and not found
    // has to be reported too. Asked [a, b] with only a found loads a with its content, loads b as
    // missing, and answers 1.
    const auto asked = texts_or_throw(asked_text);
    auto found = orvane::json::read_text<std::vector<std::vector<std::string>>>(
        trimmed(found_text).empty() ? "[]" : found_text);
    if (!found.ok()) throw_plain(found.error().message);
    // Indexed by path so that each asked path is looked up once. When a path occurs twice among
    // the found pairs, the last content wins and it counts once in the answer.
    std::map<std::string, std::string> by_path;
    for (const auto& pair : *found) {
      // The reader above accepts inner lists of any length, so the pair shape is checked here,
      // before the two elements are used.
      if (pair.size() != 2) throw_plain("a copy is a [path, content] pair");
      by_path[pair[0]] = pair[1];
    }
    for (const std::string& path : asked) {
      auto it = by_path.find(path);
      // Every asked path is loaded, with no content when it was not found, which lets the store
      // tell a missing copy from one that was not looked for yet.
      copies_.load(path, it == by_path.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    // The result of acting is kept in a named local so that caller_ stays the acting caller until
    // the method returns. As an unnamed temporary it would end on this very line, before the work
    // below.
    auto bound = store_->acting(caller_);
    orvane::archiving::read_archive_copies(*store_);
    return static_cast<unsigned>(by_path.size());
  }
  // Facts other writers added to the storage: taken in as the journal's
  // new facts, so they do not come back through the outbox.
  unsigned absorb(std::string text) {
    // The facts have to be in the journal before the refresh on the next line asks for new ones. A
    // text that does not parse throws here and adds nothing.
    journal_->add_pending(facts_or_throw(text));
    return static_cast<unsigned>(take(store_->refresh_from_journal()));
  }
  // Answers the facts a reader has not seen, given a cursor of the shape {device: highest sequence
  // number}. With the cursor {"a":2} and a log of a1, a2, a3, b1, the answer is a3 and b1. It
  // walks the whole log, so its cost grows with the log and not with the answer.
  std::string facts_since(std::string cursor_text) {
    const orvane::json::Value cursor = parse_or_throw(cursor_text);
    std::vector<Fact> out;
    const orvane::FactLog& log = store_->log();
    for (std::size_t i = 0; i < log.size(); ++i) {
      const Fact& f = log.at(i);
      // Zero stands for having seen nothing of the device. It stays when the cursor is no object,
      // lacks the device, or holds something other than an unsigned number, so such a reader gets
      // the device's facts from number 1 on.
      std::uint64_t seen = 0;
      if (cursor.is_object())
        if (auto it = cursor.find(f.dev); it != cursor.end() && it->is_number_unsigned()) seen = it->get<std::uint64_t>();
      // Strictly greater, because the cursor names the last fact already seen, not the next one
      // wanted.
      if (f.seq > seen) out.push_back(f);
    }
    return write_facts(out);
  }
  // Writes the highest sequence number of each device in the log, which is the shape facts_since
  // reads. A page that keeps this text can later ask for just the facts added after it.
  std::string cursor() {
    orvane::json::Value out = orvane::json::Value::object();
    for (const auto& [dev, top] : store_->log().tops()) out[dev] = top;
    return orvane::json::write(out);
  }
  // Takes facts through the store's remote path, not through the journal's pending list that
  // absorb fills. The batch is parsed as a whole before the first fact is applied.
  unsigned apply_remote(std::string text) {
    return static_cast<unsigned>(take(orvane::remote::apply_remote(*store_, facts_or_throw(text))));
  }
  // Does not bind the page's caller, unlike the item writes below; the name goes to the store as
  // given, and a refusal is thrown as a core error.
  void set_time_zone(std::string name) { check(orvane::time_zone::set_time_zone(*store_, name)); }
  // Changes the caller that all later writes act as, and whose author decides what the document
  // methods show. The page should therefore call it before the writes it wants attributed to that
  // participant.
  void set_author(std::string participant) { caller_.set_author(participant); }
  // The participant-like id of this device, made by prefixing the device id that the constructor
  // received.
  std::string access_point() { return "access_point:" + store_->device_id(); }

  // ----------------------------------------------------------- agent verbs

  std::string execute_command(std::string session, std::string verb, std::string args, std::string surface) {
    (void)surface;
    // run_verb deals with the session, the argument parsing and the shape of the answer; the
    // lambda adds only the dispatch. The host it receives is the session's copy of the caller,
    // while the author is read from the page's own caller_.
    return run_verb(session, verb, args, [&](orvane::Caller& host, const orvane::json::Value& a) {
      return orvane::tools::execute_in_session(*store_, host, caller_.author(), verb, a);
    });
  }
  // Same course as execute_command, but the participant is the one named by `as` and not the
  // author set by set_author.
  std::string execute_command_as(std::string session, std::string verb, std::string args, std::string as) {
    return run_verb(session, verb, args, [&](orvane::Caller& host, const orvane::json::Value& a) {
      return orvane::tools::execute_as(*store_, host, as, verb, a);
    });
  }

  // ----------------------------------------------------------- items

  std::string create_item(std::string type, std::string fields_text) {
    // The type and the fields are read before the caller is bound and before anything is written,
    // so an unknown type or malformed fields create nothing. The other writes with parsed
    // arguments keep this order too.
    const auto t = take(orvane::item_type_from_str(type));
    const orvane::BaseFields fields = fields_of(fields_text);
    auto bound = store_->acting(caller_);
    return take(orvane::create::create_item_with(*store_, t, fields));
  }
  // A read, so no caller is bound. An id the store cannot answer comes out as a thrown core error,
  // not as null.
  std::string get_item(std::string id) { return orvane::json::write(take(store_->get_item(id)).to_json()); }
  // The usual form of a write: bind the caller, call the core, and let check turn a refusal into a
  // thrown core error with its code and params.
  void set_status(std::string id, std::string status) {
    auto bound = store_->acting(caller_);
    check(orvane::status::set_status(*store_, id, status));
  }
  // The value is JSON text, not the bare value: 3 is a number, "3" with its quotes is a text, and
  // an unquoted word does not parse and is thrown as a plain Error before any write.
  void set_field(std::string id, std::string field, std::string value) {
    const orvane::json::Value v = parse_or_throw(value);
    auto bound = store_->acting(caller_);
    check(orvane::field_edits::set_field_one(*store_, id, field, v));
  }
  void delete_item(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::field_edits::delete_item(*store_, id));
  }
  void add_tag(std::string id, std::string tag) {
    auto bound = store_->acting(caller_);
    check(orvane::relations::add_tag(*store_, id, tag));
  }
  // An empty participant is passed on as none and not as an id of no characters. move_to_list
  // treats its list in the same way.
  void assign(std::string id, std::string participant) {
    auto bound = store_->acting(caller_);
    check(orvane::field_edits::assign(*store_, id, empty_none(participant)));
  }
  void move_to_list(std::string id, std::string list) {
    auto bound = store_->acting(caller_);
    check(orvane::field_edits::move_to_list(*store_, id, empty_none(list)));
  }
  // Two identities take part: the author named here is given to the comment, while the bound
  // caller is the page's own.
  std::string comment(std::string item, std::string author, std::string text) {
    auto bound = store_->acting(caller_);
    return take(orvane::comments::comment(*store_, item, author, text));
  }
  // A blank filter text is read as {} and an empty sort falls back to Order, so a page can list
  // items with two empty strings. Errors in the filter or the sort are plain Errors here.
  std::string list_items(std::string filter_text, std::string sort_text) {
    const orvane::json::Value fv = parse_or_throw(trimmed(filter_text).empty() ? "{}" : filter_text);
    auto filter = orvane::json::read<orvane::Filter>(orvane::json::In(fv));
    if (!filter.ok()) throw_plain(filter.error().message);
    orvane::Sort sort = orvane::Sort::Order;
    if (!sort_text.empty()) {
      auto s = orvane::json::read<orvane::Sort>(orvane::json::In(orvane::json::Value(sort_text)));
      // Unlike enum_of, which create_view and set_list_filter use for their sort, this throws
      // without a code, so the page has just the message to go by.
      if (!s.ok()) throw_plain(s.error().message);
      sort = *s;
    }
    // The caller is handed over as an argument and not bound, since this is a read that depends on
    // who asks.
    return write_all(orvane::listing::list_items_filtered(*store_, caller_, *filter, sort));
  }
  // Needs no stored data: the statuses follow from the item type alone, and an unknown type word
  // is thrown as a core error.
  std::string list_statuses(std::string type) {
    return write_all(orvane::statuses::list(take(orvane::item_type_from_str(type))));
  }
  std::string find_by_short_id(std::string text) {
    return orvane::json::write(orvane::lookups::find_by_short_id(*store_, text).to_json());
  }
  // Answers ids and not whole items; the page can fetch each one with get_item. No match gives an
  // empty array.
  std::string find_by_web_link(std::string address) {
    orvane::json::Value out = orvane::json::Value::array();
    for (const std::string& id : orvane::lookups::find_by_web_link(*store_, address)) out.push_back(id);
    return orvane::json::write(out);
  }

  // ----------------------------------------------------------- the cloud sync

  // A pass over the cloud folder: "dropbox" or "google_drive", the
  // provider's tokens, whether only the probe runs, the saved state.
  void cloud_sync_start(std::string kind, std::string tokens_text, bool probe, val saved) {
    // The last argument marks the desktop variant. It decides which Google client id is used and
    // whether the engine is told that it runs in a browser; the rest of the pass is set up alike.
    start_sync(kind, tokens_text, probe, saved, false);
  }
  void cloud_sync_start_desktop(std::string kind, std::string tokens_text, bool probe, val saved) {
    start_sync(kind, tokens_text, probe, saved, true);
  }
  // Second step of a pass, after cloud_sync_start: it gives the first requests, which the page
  // performs. Each outcome comes back by its tag, through sync_answer when there was a response
  // and sync_no_response when there was none. Without a started pass it throws.
  std::string sync_start_requests() {
    auto& e = running("no sync in progress");
    const auto requests = take(e.start(*store_));
    std::string out = "[";
    // Each request already gives its own JSON text, so the array is joined by hand; parsing the
    // pieces just to write them again would gain nothing.
    for (std::size_t i = 0; i < requests.size(); ++i) out += (i ? "," : "") + requests[i].to_json();
    return out + "]";
  }
  // Takes the provider's response to one request. The text is read before the engine is touched,
  // and the caller is bound because the answer is worked into the store.
  void sync_answer(double tag, std::string answer_text) {
    auto& e = running("no sync in progress");
    auto answer = orvane::json::read_text<orvane::HttpResponse>(answer_text);
    if (!answer.ok()) throw_plain(answer.error().message);
    auto bound = store_->acting(caller_);
    // The tag crosses as a JavaScript number, which is exact for whole numbers up to 2^53. The
    // time is passed in with each call, so the engine needs no clock of its own.
    check(e.answer(*store_, static_cast<std::uint64_t>(tag), std::move(answer).value(), now_ms()));
  }
  // Closes a request that failed before any response came, such as a lost connection. The tag
  // tells the engine which one to stop waiting for.
  void sync_no_response(double tag, std::string message) {
    check(running("no sync in progress").no_response(static_cast<std::uint64_t>(tag), message, now_ms()));
  }
  // Answers 0 when no pass was started, where most of the sync methods throw, so the page can use
  // it as a loop condition at any moment.
  unsigned sync_in_flight() { return sync_ ? static_cast<unsigned>(sync_->in_flight()) : 0; }
  std::string sync_progress() { return running("no sync").progress(); }
  // Puts together the end report of a pass from parts that are partly JSON text already. It can be
  // read more than once, since it takes nothing out of the engine.
  std::string sync_summary() {
    auto& e = running("no sync");
    std::string errors = "[";
    for (std::size_t i = 0; i < e.file_errors().size(); ++i)
      errors += (i ? "," : "") + orvane::json::write(orvane::json::Value(e.file_errors()[i].text()));
    // Written once and used twice: as the "tokens" member, and compared with the text kept at the
    // start to fill "tokens_changed". The page learns from that whether the provider's tokens were
    // renewed during the pass and have to be saved.
    const std::string tokens = e.tokens().to_json();
    return "{\"log\":" + orvane::json::write(orvane::json::Value(e.log_line())) + ",\"file_errors\":" + errors +
           "],\"report\":" + e.report().to_json() + ",\"tokens\":" + tokens +
           ",\"tokens_changed\":" + (tokens != sync_tokens_ ? "true" : "false") + "}";
  }
  // The engine's state for the page to save, which a later cloud_sync_start accepts as its saved
  // argument. Undefined covers both no pass and no state to hand over.
  val sync_take_state() {
    if (!sync_) return val::undefined();
    auto state = sync_->take_state();
    return state ? val(*state) : val::undefined();
  }
  val sync_failure() {
    // The test for a pass has to come first, because the second half looks into it. The page
    // therefore gets undefined, not an exception, when nothing was started or nothing has failed.
    if (!sync_ || !sync_->failure()) return val::undefined();
    return val(sync_->failure()->to_json());
  }
  // Belongs to a pass started with probe set: it sets the cloud folder's items and devices beside
  // the local ones, so the page can ask the person before the two are joined.
  std::string cloud_probe_report() {
    const auto probe = running("no sync").probe_report(*store_);
    orvane::json::Value out = orvane::json::Value::object();
    out["needs_confirmation"] = probe.needs_confirmation;
    out["remote_items"] = probe.remote_items;
    out["local_items"] = probe.local_items;
    out["remote_devices"] = orvane::json::Value::array();
    // Only the device ids cross; whatever else the probe knows about a device stays behind.
    for (const auto& d : probe.remote_devices) out["remote_devices"].push_back(d.id);
    return orvane::json::write(out);
  }

  // ----------------------------------------------------------- code tasks

  std::string due_code_tasks() {
    // Lists the tasks now due, each in the shape of task_json. The page performs the request of a
    // task, if it has one, and reports through finish_code_task.
    orvane::json::Value out = orvane::json::Value::array();
    for (const auto& t : orvane::code_tasks::due_code_tasks(*store_)) out.push_back(task_json(t));
    return orvane::json::write(out);
  }
  // Gives one named task in the same shape as due_code_tasks, so the page can handle both alike. A
  // task that cannot be prepared throws.
  std::string prepare_code_task(std::string id) {
    return orvane::json::write(task_json(take(orvane::code_tasks::prepare_code_task(*store_, id))));
  }
  // What the page fetched: the body, or the error; neither when it fetched
  // nothing.
  std::string finish_code_task(std::string id, val body, val error, std::string surface) {
    (void)surface;
    // Three cases reach the core: a body, an error, or neither. A body wins when both are given,
    // and neither leaves this empty, which stands for a task that fetched nothing.
    std::optional<orvane::code::Fetched> fetched;
    if (!body.isNull() && !body.isUndefined()) fetched = orvane::code::Fetched::answer(body.as<std::string>());
    else if (!error.isNull() && !error.isUndefined()) fetched = orvane::code::Fetched::failure(error.as<std::string>());
    // A refusal by the core throws, while a task that ran badly still comes back as a report, with
    // its outcome in "ok" and "message".
    const auto report = take(orvane::code_tasks::finish_code_task(*store_, id, fetched));
    orvane::json::Value out = orvane::json::Value::object();
    out["item"] = report.item;
    out["function"] = report.function;
    out["message"] = report.message;
    out["ok"] = report.ok;
    return orvane::json::write(out);
  }

  // ----------------------------------------------------------- more item writes

  void accept_triage(std::string id, std::string type, val reason) {
    const auto t = take(orvane::item_type_from_str(type));
    // Has to be a local of its own: the view built from it two lines below points into this
    // string, so the string must last until the core call is done.
    const auto why = opt_text(reason);
    auto bound = store_->acting(caller_);
    check(orvane::triage::accept_triage(*store_, id, t, why ? std::optional<std::string_view>(*why) : std::nullopt));
  }
  void reject_triage(std::string id, val code, val reason) {
    const auto c = opt_text(code);
    const auto why = opt_text(reason);
    // Stays empty when the page gives no code. A code that is given must be a known word;
    // otherwise enum_of throws on the field "code" and the item is left alone.
    std::optional<orvane::RejectReason> r;
    if (c) r = enum_of<orvane::RejectReason>(*c, "code");
    auto bound = store_->acting(caller_);
    check(orvane::triage::reject_triage(*store_, id, r, why ? std::optional<std::string_view>(*why) : std::nullopt));
  }
  void add_project(std::string item, std::string project) {
    auto bound = store_->acting(caller_);
    check(orvane::relations::add_project(*store_, item, project));
  }
  // The kind crosses as a word and is turned into the enumeration before the write. An unknown
  // word is an invalid value on the field "kind", in the same way as for remove_relation.
  void add_relation(std::string item, std::string kind, std::string other) {
    const auto k = enum_of<orvane::relations::RelationKind>(kind, "kind");
    auto bound = store_->acting(caller_);
    check(orvane::relations::add_relation(*store_, item, k, other));
  }
  // As add_relation, with the kind of block stated as well. Both words are checked before anything
  // is written, so a bad block word does not leave a relation without it.
  void add_relation_with(std::string item, std::string kind, std::string other, std::string block) {
    const auto k = enum_of<orvane::relations::RelationKind>(kind, "kind");
    const auto b = take(orvane::block_kind_from_str(block));
    auto bound = store_->acting(caller_);
    check(orvane::relations::add_relation_with(*store_, item, k, other, b));
  }
  void remove_relation(std::string item, std::string kind, std::string other) {
    const auto k = enum_of<orvane::relations::RelationKind>(kind, "kind");
    auto bound = store_->acting(caller_);
    check(orvane::relations::remove_relation(*store_, item, k, other));
  }
  // An empty title is passed on as none, so the core can tell a link without a title from one that
  // was given.
  std::string add_web_link(std::string item, std::string address, std::string title) {
    auto bound = store_->acting(caller_);
    return take(orvane::web_links::add_web_link(*store_, item, address, empty_none(title)));
  }
  void remove_web_link(std::string item, std::string link) {
    auto bound = store_->acting(caller_);
    check(orvane::web_links::remove_web_link(*store_, item, link));
  }
  // The ids arrive as one JSON array, and a blank text means none. All of it is read before the
  // first item is archived.
  void archive_items(std::string ids) {
    const auto list = texts_or_throw(ids);
    auto bound = store_->acting(caller_);
    check(orvane::archiving::archive_items(*store_, list));
  }
  void close_item(std::string id, std::string choice) {
    // The error for an unknown choice names the field "close" and not the parameter's name, so a
    // page that maps errors to fields has to look for that word.
    const auto c = enum_of<orvane::status::CloseChoice>(choice, "close");
    auto bound = store_->acting(caller_);
    check(orvane::closing::close_item(*store_, id, c));
  }
  // The type of the new item is checked first, so an unknown word leaves both the item and its
  // line untouched.
  std::string line_to_item(std::string id, std::string line, std::string type) {
    const auto t = take(orvane::item_type_from_str(type));
    auto bound = store_->acting(caller_);
    return take(orvane::closing::line_to_item(*store_, id, line, t));
  }
  void merge_items(std::string kept, std::string duplicate) {
    auto bound = store_->acting(caller_);
    // The page may name any pair: refused as the suggestions refuse them.
    check(orvane::merge::check_mergeable(*store_, kept, duplicate));
    // Reached only when the check above has passed, since a refusal there throws. The order of the
    // two ids matters: the first is the item that stays.
    check(orvane::merge::merge_items(*store_, kept, duplicate));
  }
  bool open_archived(std::string id) {
    auto bound = store_->acting(caller_);
    return take(orvane::archiving::open_archived(*store_, id));
  }
  unsigned open_tickets_and_bugs() { return static_cast<unsigned>(orvane::features::open_tickets_and_bugs(*store_)); }
  void restore_item(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::archiving::restore_item(*store_, id));
  }
  void set_smart_score(std::string item, double score, std::string reason) {
    // Written as a negated comparison so that NaN is refused along with negative numbers. The
    // upper bound is the largest 32-bit count, beyond which the cast below would be undefined; a
    // fraction passes and is cut, so 7.9 is stored as 7.
    if (!(score >= 0) || score > 4294967295.0) throw_core(orvane::store::invalid("score", "must be a count"));
    auto bound = store_->acting(caller_);
    check(orvane::smart_scores::set_smart_score(*store_, item, static_cast<std::uint32_t>(score), reason));
  }
  // The time crosses as a JavaScript number and loses any fraction. The optional reason is kept in
  // a local so that the view passed on stays valid during the call.
  void snooze(std::string id, double until, val reason) {
    const auto why = opt_text(reason);
    auto bound = store_->acting(caller_);
    check(orvane::locks::snooze(*store_, id, static_cast<std::int64_t>(until),
                                why ? std::optional<std::string_view>(*why) : std::nullopt));
  }
  void wake(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::locks::wake(*store_, id));
  }
  // Gives back a lock the page's own caller holds; another holder's lock is refused.
  void release(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::locks::release_lock(*store_, id, std::nullopt));
  }
  // The two neighbours are item ids, and an empty one is passed as none, as for a place at either
  // end of the container. Giving both places the item between them.
  std::string reorder(std::string item, std::string container, std::string after, std::string before) {
    auto bound = store_->acting(caller_);
    return take(orvane::manual_order::reorder(*store_, item, container, empty_none(after), empty_none(before)));
  }
  std::string request_decision(std::string item, std::string author, std::string question) {
    auto bound = store_->acting(caller_);
    return take(orvane::comments::request_decision(*store_, item, author, question));
  }
  // Works on the request that request_decision made, as withdraw_decision does; the author given
  // here is the one who answers, which need not be the bound caller.
  std::string resolve_decision(std::string request, std::string author, std::string answer) {
    auto bound = store_->acting(caller_);
    return take(orvane::comments::resolve_decision(*store_, request, author, answer));
  }
  void withdraw_decision(std::string request, std::string participant) {
    auto bound = store_->acting(caller_);
    check(orvane::comments::withdraw_decision(*store_, request, participant));
  }

  // ----------------------------------------------------------- contexts, views, devices

  std::string list_contexts() { return write_all(orvane::contexts::list_contexts(*store_, caller_)); }
  std::string create_context(std::string name, std::string icon) {
    auto bound = store_->acting(caller_);
    return take(orvane::contexts::create_context(*store_, name, icon));
  }
  std::string create_context_value(std::string context, std::string name) {
    auto bound = store_->acting(caller_);
    return take(orvane::contexts::create_context_value(*store_, context, name));
  }
  void delete_context(std::string context) {
    auto bound = store_->acting(caller_);
    check(orvane::contexts::delete_context(*store_, context));
  }
  void delete_context_value(std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::contexts::delete_context_value(*store_, value));
  }
  void rename_context(std::string context, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::contexts::rename_context(*store_, context, name));
  }
  void rename_context_value(std::string value, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::contexts::rename_context_value(*store_, value, name));
  }
  // An empty value is passed on as none, so the same method serves to choose a value of the
  // context and to leave it without one.
  void set_current_context(std::string context, std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::contexts::set_current_context(*store_, context, empty_none(value)));
  }
  // The same choice made for a named participant, where set_current_context names none. An empty
  // value again means none.
  void set_participant_context(std::string participant, std::string context, std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::contexts::set_participant_context(*store_, participant, context, empty_none(value)));
  }
  void add_item_context(std::string item, std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::relations::add_item_context(*store_, item, value));
  }
  std::string list_views() { return write_all(orvane::views::list_views(*store_)); }
  void recolor_participant(std::string id, std::string color) {
    auto bound = store_->acting(caller_);
    check(orvane::participants::recolor_participant(*store_, id, color));
  }
  // Goes through access_point_json, as main_device does, so a page can read both answers with the
  // same code.
  std::string list_access_points() {
    orvane::json::Value out = orvane::json::Value::array();
    for (const auto& a : orvane::access_points::list_access_points(*store_)) out.push_back(access_point_json(a));
    return orvane::json::write(out);
  }
  // With no main device the answer is the JSON text null and not undefined, so the page can parse
  // the answer in either case.
  std::string main_device() {
    const auto m = orvane::access_points::main_device(*store_);
    return m ? orvane::json::write(access_point_json(*m)) : std::string("null");
  }
  // Null or undefined means no main device. An empty string is not treated as absence here, since
  // the argument goes through opt_text and not through empty_none.
  void set_main_device(val device) {
    const auto d = opt_text(device);
    auto bound = store_->acting(caller_);
    check(orvane::access_points::set_main_device(*store_, d ? std::optional<std::string_view>(*d) : std::nullopt));
  }
  void declare_main_capable() {
    auto bound = store_->acting(caller_);
    check(orvane::access_points::declare_main_capable(*store_));
  }
  std::string list_activity(std::string id) { return write_all(take(orvane::activity::list_activity(*store_, id))); }
  std::string pending_suggestions() { return write_all(orvane::suggestions::pending_suggestions(*store_)); }
  void exit_focus() {
    auto bound = store_->acting(caller_);
    check(orvane::focus::exit_focus(*store_));
  }
  std::string features() { return write_all(orvane::features::features(*store_)); }
  // The switch crosses as a number; any value other than 0 turns the feature on.
  void set_feature(std::string name, double on) {
    auto bound = store_->acting(caller_);
    check(orvane::features::set_feature(*store_, name, on != 0));
  }

  // The item's due and available times, followed through what they refer to.
  std::string resolve_time(std::string id) {
    (void)take(orvane::entities::require_item(*store_, id));
    // Resolves the two times separately for the same item. The line above has already thrown for
    // an unknown id, so missing times here mean an item without them and not an item that does not
    // exist.
    const orvane::time::ResolvedTime t{orvane::time_resolve::resolve_time(*store_, id, orvane::time::Output::Due),
                                       orvane::time_resolve::resolve_time(*store_, id, orvane::time::Output::Available)};
    return orvane::json::write(t.to_json());
  }

  // ----------------------------------------------------------- documents and nodes

  std::string node_health() { return orvane::presences::node_health_json(*store_); }
  // A node's published keys and window, and the requests sent to it.
  std::string node_state(std::string node) {
    // The node's state is read with the names of the tools in this build's catalogue. Each key is
    // then copied member by member, so a member added to a key does not reach the page until it is
    // listed below.
    const orvane::NodeState st = orvane::agent_keys::node_state(*store_, node, orvane::tools::tool_names());
    orvane::json::Value keys = orvane::json::Value::array();
    for (const auto& k : st.keys)
      keys.push_back(orvane::json::ObjectWriter()
                         .put("id", k.id)
                         .put("name", k.name)
                         .put("granted_tools", k.granted_tools)
                         .put("created_ms", k.created_ms)
                         .put("last_used_ms", k.last_used_ms)
                         .put("participant", k.participant)
                         .put("kind", k.kind)
                         .done());
    return orvane::json::write(orvane::json::ObjectWriter()
                                   .put("node", st.node)
                                   .put("enroll_until", st.enroll_until)
                                   .put("mcp_url", st.mcp_url)
                                   .put("keys", keys)
                                   .done());
  }
  // Passing no participant turns the filter off, so all requests to the node are listed;
  // participant_node_requests gives one and keeps that participant's requests.
  std::string node_requests(std::string node) { return requests_of(node, std::nullopt); }
  // The node's requests that one participant made.
  std::string participant_node_requests(std::string node, std::string participant) {
    return requests_of(node, participant);
  }
  // Shared by the two listings above so that their rows have the same shape. A request without an
  // answer yet has null as its result, and the order is the one the store gives.
  std::string requests_of(const std::string& node, const std::optional<std::string>& by) {
    orvane::json::Value out = orvane::json::Value::array();
    for (const auto& r : orvane::agent_keys::node_requests(*store_, node, orvane::tools::tool_names()))
      if (!by || r.by == *by) out.push_back(orvane::json::ObjectWriter()
                        .put("id", r.id)
                        .put("node", r.node)
                        .put("by", r.by)
                        .put("at", r.at)
                        .put("action", std::string(orvane::store::nodes::action_word(r.action)))
                        .put("result", r.result ? r.result->to_json() : orvane::json::Value())
                        .put("result_at", r.result_at)
                        .done());
    return orvane::json::write(out);
  }
  // The weighted search: its items whole, with where they matched.
  std::string search(std::string query) {
    // The search yields ids with their scores; the items themselves are fetched one by one below,
    // so the page gets complete rows in the order of the search.
    const orvane::search::Results r = orvane::search::search(*store_, query);
    orvane::json::Value items = orvane::json::Value::array();
    for (const auto& hit : r.items) {
      auto item = store_->get_item(hit.id);
      // A hit whose item cannot be read is left out and the rest is still answered, so the page
      // may see fewer rows than the search had hits.
      if (!item.ok()) continue;
      items.push_back(orvane::json::ObjectWriter()
                          .put("item", item.value().to_json())
                          .put("matched", hit.matched)
                          .put("score", hit.score)
                          .done());
    }
    orvane::json::Value lists = orvane::json::Value::array();
    for (const auto& l : r.lists) lists.push_back(orvane::json::ObjectWriter().put("id", l.id).put("name", l.name).done());
    return orvane::json::write(orvane::json::ObjectWriter().put("items", items).put("lists", lists).done());
  }
  // Records a request for the node; the outcome shows up later in node_requests. The answer is
  // written as JSON, so a text comes back in quotes, unlike the bare text of create_item.
  std::string request_node_action(std::string node, std::string action) {
    auto bound = store_->acting(caller_);
    return orvane::json::write(orvane::json::Value(take(orvane::agent_keys::request_node_action(*store_, node, action))));
  }
  std::string get_document(std::string id) {
    // Works out the reader's standing from the page's author, and the core answers for that
    // reader. The other document methods begin in the same way, so a change of author through
    // set_author changes what they show.
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    return orvane::json::write(take(orvane::documents::document_for(*store_, who, id)).to_json());
  }
  std::string document_backlinks(std::string id) {
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    return write_all(take(orvane::documents::backlinks_for(*store_, who, id)));
  }
  std::string pending_document_proposals() {
    return write_all(
        orvane::documents::document_proposals(*store_, orvane::documents::doc_caller(*store_, caller_.author())));
  }
  // The export of the documents the person reads (in the folder, unless it
  // is empty): its file list, and its zip's bytes.
  std::string export_documents_info(std::string folder) {
    // The export is built anew on each call, here for its file list and in export_documents_zip
    // for its bytes. A write between the two calls can make them differ.
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    return orvane::json::write(orvane::documents::export_documents(*store_, who, empty_text(folder)).to_json());
  }
  val export_documents_zip(std::string folder) {
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    // The zip lives in a temporary that lasts until the end of this statement, which is long
    // enough because bytes_value copies it into a JavaScript array.
    return bytes_value(take(orvane::documents::export_documents(*store_, who, empty_text(folder)).zip()));
  }

  // ----------------------------------------------------------- learning, focus, calendars

  std::string priority_questions() {
    orvane::json::Value out = orvane::json::Value::array();
    // The list belongs to this call alone, so its rows are moved out and not copied.
    for (auto& q : orvane::learning::priority_questions(*store_)) out.push_back(std::move(q));
    return orvane::json::write(out);
  }
  // The time crosses as a JavaScript number, and undefined stands for no scores yet, so the page
  // cannot mistake their absence for time zero.
  val smart_scores_at() {
    const auto at = orvane::smart_scores::smart_scores_at(*store_);
    return at ? val(static_cast<double>(*at)) : val::undefined();
  }
  // An empty domain is passed on as none and so does not narrow the list; list_learning_feedback
  // follows the same rule.
  std::string list_learning_rules(std::string domain) {
    return write_all(orvane::learning::list_learning_rules(*store_, empty_none(domain)));
  }
  std::string add_learning_rule(std::string domain, std::string text, std::string author) {
    auto bound = store_->acting(caller_);
    return take(orvane::learning::add_learning_rule(*store_, domain, text, author));
  }
  void delete_learning_rule(std::string rule, std::string author) {
    auto bound = store_->acting(caller_);
    check(orvane::learning::delete_learning_rule(*store_, rule, author));
  }
  // Motive and reason are each optional and independent. The motive's word is checked only when
  // one is given, before the caller is bound, so an unknown word refuses the call and not the
  // suggestion.
  void refuse_suggestion(std::string id, std::string participant, val motive, val reason) {
    const auto m = opt_text(motive);
    const auto why = opt_text(reason);
    std::optional<orvane::RefusalMotive> mv;
    if (m) mv = take(orvane::refusal_motive_from_str(*m));
    auto bound = store_->acting(caller_);
    check(orvane::suggestions::refuse_suggestion(*store_, id, participant, mv,
                                                 why ? std::optional<std::string_view>(*why) : std::nullopt));
  }
  void swap_merge_suggestion(std::string id, std::string participant) {
    auto bound = store_->acting(caller_);
    check(orvane::suggestions::swap_merge_suggestion(*store_, id, participant));
  }
  // Both answer the rows the focus shows now.
  std::string enter_focus(std::string domain, val minutes) {
    // Null or undefined gives a focus without a set length; anything else must be a 32-bit count.
    // A bad number throws before the focus changes.
    const auto m = minutes_of(minutes);
    auto bound = store_->acting(caller_);
    check(orvane::focus::enter_focus(*store_, domain, m));
    // Read after the change, so the answer already shows the new focus and the page needs no
    // second call.
    return focus_items();
  }
  std::string extend_focus(val minutes) {
    const auto m = minutes_of(minutes);
    auto bound = store_->acting(caller_);
    check(orvane::focus::extend_focus(*store_, m));
    return focus_items();
  }
  // Runs the core's refresh as the page's caller and answers the rows that it returns, while
  // focus_items merely reads the present ones.
  std::string refresh_focus() {
    auto bound = store_->acting(caller_);
    return focus_json(take(orvane::focus::refresh_focus(*store_)));
  }
  std::string focus_items() { return focus_json(orvane::focus::focus_items(*store_)); }
  std::string list_calendars() { return write_all(orvane::calendars::list_calendars(*store_)); }
  // The bounds arrive as JavaScript numbers and are cut to whole numbers. They are not compared
  // here, so what an end before the start means is left to the core.
  std::string list_events(double start, double end) {
    return write_all(orvane::calendars::list_events(*store_, static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)));
  }

  // ----------------------------------------------------------- lists and participants

  std::string list_lists() { return write_all(orvane::lists::list_lists(*store_)); }
  std::string list_groups() { return write_all(orvane::lists::list_groups(*store_)); }
  std::string create_list(std::string name, std::string color, std::string group) {
    auto bound = store_->acting(caller_);
    return take(orvane::lists::create_list(*store_, name, color, empty_none(group)));
  }
  std::string create_group(std::string name) {
    auto bound = store_->acting(caller_);
    return take(orvane::lists::create_group(*store_, name));
  }
  std::string list_participants() { return write_all(orvane::participants::list_participants(*store_)); }
  // The capabilities cross as a JSON array of texts (empty = none).
  std::string create_participant(std::string type, std::string name, std::string capabilities) {
    // Both the type word and the capabilities are read before the write. A wrong type is a core
    // error with a code, a malformed list a plain Error.
    const auto t = take(orvane::participant_type_from_str(type));
    const auto caps = texts_or_throw(capabilities);
    auto bound = store_->acting(caller_);
    return take(orvane::participants::create_participant(*store_, t, name, caps));
  }
  // The Discover list of a first start; false when the log has it already.
  bool seed_discover(std::string language) {
    auto bound = store_->acting(caller_);
    return take(orvane::discover::seed_discover(*store_, language));
  }
  void rename_participant(std::string id, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::participants::rename_participant(*store_, id, name));
  }

  // ----------------------------------------------------------- more reads and writes of the screens

  std::string open_work(std::string id) {
    // Gives the complete open work of an item. The same data is attached to the core error for
    // open work, where error_value squeezes it into short texts; here each child is a full row.
    const orvane::OpenWork w = take(orvane::closing::open_work(*store_, id));
    // Used for both the open children and the blockers, so the two lists have rows of the same
    // shape.
    auto children = [](const std::vector<orvane::OpenChild>& cs) {
      orvane::json::Value out = orvane::json::Value::array();
      for (const auto& c : cs)
        out.push_back(orvane::json::Value{{"id", c.id}, {"short_id", c.short_id}, {"title", c.title}, {"type", c.item_type}});
      return out;
    };
    orvane::json::Value out = orvane::json::Value::object();
    out["open_boxes"] = w.open_boxes;
    out["open_children"] = children(w.open_children);
    out["blockers"] = children(w.blockers);
    out["blocking"] = w.blocking;
    return orvane::json::write(out);
  }
  std::string activity_feed(std::string participant, std::string args) {
    // Blank arguments are read as an empty object, so a page that wants the defaults may send an
    // empty string.
    const orvane::json::Value a = parse_or_throw(trimmed(args).empty() ? "{}" : args);
    auto bound = store_->acting(caller_);
    return orvane::json::write(take(orvane::feed::activity_feed(*store_, participant, a)));
  }

  // Views and queues: the filter as JSON, the sort by its word.
  std::string create_view(std::string name, std::string filter, std::string sort, std::string group) {
    // The filter and the sort word are checked before the caller is bound. A filter that does not
    // read gives a plain Error, an unknown sort a core error on the field "sort".
    const auto f = filter_or_throw(filter);
    const auto k = enum_of<orvane::Sort>(sort, "sort");
    auto bound = store_->acting(caller_);
    return take(orvane::views::create_view_in(*store_, name, f, k, empty_none(group)));
  }
  // Takes the same steps as create_view and adds the protocol, which is passed on as it is, also
  // when it is empty.
  std::string create_queue(std::string name, std::string filter, std::string sort, std::string group,
                           std::string protocol) {
    const auto f = filter_or_throw(filter);
    const auto k = enum_of<orvane::Sort>(sort, "sort");
    auto bound = store_->acting(caller_);
    return take(orvane::views::create_queue_in(*store_, name, f, k, empty_none(group), protocol));
  }
  void set_view_protocol(std::string view, val text) {
    // Absence and an empty text stay apart: null or undefined takes the protocol away, while an
    // empty string is handed to the core as a text.
    const auto t = opt_text(text);
    auto bound = store_->acting(caller_);
    check(orvane::views::set_view_protocol(*store_, view, t ? std::optional<std::string_view>(*t) : std::nullopt));
  }
  void set_context_mode(std::string context, std::string mode) {
    const auto m = enum_of<orvane::ContextMode>(mode, "mode");
    auto bound = store_->acting(caller_);
    check(orvane::contexts::set_context_mode(*store_, context, m));
  }
  // An address (empty = none) and its coordinates, each absent as null or
  // undefined: a place is cleared by giving none of the three.
  void set_context_value_place(std::string value, std::string address, val lat, val lon) {
    // Absence has to be told by null and not by zero, because 0 is a real latitude and a real
    // longitude.
    const auto coordinate = [](const val& v) {
      return v.isNull() || v.isUndefined() ? std::optional<double>() : std::optional<double>(v.as<double>());
    };
    const auto la = coordinate(lat), lo = coordinate(lon);
    auto bound = store_->acting(caller_);
    check(orvane::contexts::set_context_value_place(*store_, value, empty_none(address), la, lo));
  }

  // ----------------------------------------------------------- learning and focus

  std::string answer_priority_question(std::string item, std::string other, std::string by) {
    auto bound = store_->acting(caller_);
    return take(orvane::learning::answer_priority_question(*store_, item, other, by));
  }
  // The status word is parsed first, so an unknown one is refused with a core error before the
  // rule is touched.
  void decide_learning_rule(std::string rule, std::string status, std::string author) {
    const auto st = take(orvane::learning::rule_status_parse(status));
    auto bound = store_->acting(caller_);
    check(orvane::learning::decide_learning_rule(*store_, rule, st, author));
  }
  void update_learning_rule(std::string rule, std::string text, std::string author) {
    auto bound = store_->acting(caller_);
    check(orvane::learning::update_learning_rule(*store_, rule, text, author));
  }
  std::string give_score_feedback(std::string item, std::string verdict, val reason, std::string by) {
    // The verdict's word is checked before the write. The reason is optional and lives in a local,
    // since the core is given a view of it.
    const auto v = take(orvane::learning::feedback_verdict_parse(verdict));
    const auto why = opt_text(reason);
    auto bound = store_->acting(caller_);
    return take(orvane::learning::give_score_feedback(*store_, item, v,
                                                      why ? std::optional<std::string_view>(*why) : std::nullopt, by));
  }
  std::string list_learning_feedback(std::string domain) {
    return values_json(orvane::learning::list_learning_feedback(*store_, empty_none(domain), std::nullopt));
  }
  std::string score_feedback(std::string item) { return values_json(orvane::learning::score_feedback(*store_, item)); }
  bool priority_wizard_answered() { return orvane::learning::priority_wizard_answered(*store_); }
  // Acts as the page's caller because it may have to create what it reports. The answer is the
  // consolidation's state with "since" added, which is null when there is no starting point.
  std::string ensure_consolidation(std::string domain) {
    auto bound = store_->acting(caller_);
    const auto c = take(orvane::learning::ensure_consolidation(*store_, domain));
    orvane::json::Value out = c.state;
    out["since"] = c.since ? orvane::json::Value(*c.since) : orvane::json::Value();
    return orvane::json::write(out);
  }
  std::string focus() {
    const auto f = orvane::focus::focus(*store_);
    // Without a focus the answer is the JSON text null. Within an object, null for "until" or
    // "remaining_ms" means something else: a focus that has no set end.
    if (!f) return "null";
    orvane::json::Value out = orvane::json::Value::object();
    out["domain"] = f->domain;
    out["until"] = f->until ? orvane::json::Value(*f->until) : orvane::json::Value();
    out["remaining_ms"] = f->remaining_ms ? orvane::json::Value(*f->remaining_ms) : orvane::json::Value();
    out["finished"] = f->finished;
    return orvane::json::write(out);
  }

  // ----------------------------------------------------------- calendars and events

  bool calendar_active(std::string source, std::string id) { return orvane::calendars::calendar_active(*store_, source, id); }
  // As with set_feature, any number other than 0 counts as active.
  void set_calendar_active(std::string source, std::string id, double active) {
    auto bound = store_->acting(caller_);
    check(orvane::calendars::set_calendar_active(*store_, source, id, active != 0));
  }
  std::string ensure_calendar_event(std::string calendar, std::string event) {
    auto bound = store_->acting(caller_);
    return take(orvane::calendars::ensure_calendar_event(*store_, calendar, event));
  }
  // The event's source as JSON; a place (empty = none).
  std::string create_event(std::string name, std::string source, std::string place) {
    // The source is kept as a JSON value and moved on without being looked into here; the only
    // error raised at this point is text that is not JSON.
    orvane::json::Value src = parse_or_throw(source);
    auto bound = store_->acting(caller_);
    return take(orvane::events::create_event(*store_, name, std::move(src), empty_none(place)));
  }
  std::string list_orvane_events() { return write_all(orvane::events::list_orvane_events(*store_)); }
  // The two bounds lose any fraction on their way to whole numbers, while the confidence stays a
  // double as given.
  void set_event_estimate(std::string id, double a, double b, double confidence) {
    auto bound = store_->acting(caller_);
    check(orvane::events::set_event_estimate(*store_, id, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b),
                                             confidence));
  }
  // The offset is signed, so it can lie on either side of the event; its fraction is cut toward
  // zero.
  void wait_for_event(std::string item, std::string event, double offset) {
    auto bound = store_->acting(caller_);
    check(orvane::events::wait_for_event(*store_, item, event, static_cast<std::int64_t>(offset)));
  }
  void stop_waiting_for_event(std::string item, std::string event) {
    auto bound = store_->acting(caller_);
    check(orvane::events::stop_waiting_for_event(*store_, item, event));
  }

  // ----------------------------------------------------------- documents

  std::string accept_document_proposal(std::string id) {
    // The reader's standing is worked out first and passed along with the id, while the binding on
    // the next line names who is writing. The document writes need both.
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    auto bound = store_->acting(caller_);
    return orvane::json::write(take(orvane::documents::accept_document_proposal(*store_, who, id)).to_json());
  }
  void refuse_document_proposal(std::string id, val reason) {
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    const auto why = opt_text(reason);
    auto bound = store_->acting(caller_);
    check(orvane::documents::refuse_document_proposal(*store_, who, id, why));
  }
  std::string document_access_gains(std::string folder, std::string agent) {
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    return orvane::json::write(take(orvane::documents::document_access_gains(*store_, who, folder, agent)));
  }
  // The level's word; empty takes the agent's grant away.
  void set_folder_access(std::string folder, std::string agent, std::string level) {
    // Stays empty for an empty word, which takes the grant away. A word that is given but not
    // known must not end up in that state, so it is refused below and not treated as empty.
    std::optional<orvane::DocumentAccess> l;
    if (!level.empty()) {
      l = orvane::documents::parse_access(level);
      // A core error on the field "access", built by hand because parse_access says only whether
      // the word is known.
      if (!l) throw_core(orvane::store::invalid("access", "unknown access level: " + level));
    }
    const auto who = orvane::documents::doc_caller(*store_, caller_.author());
    auto bound = store_->acting(caller_);
    check(orvane::documents::set_folder_access(*store_, who, folder, agent, l));
  }

  // ----------------------------------------------------------- releases and delivery

  std::string stavel(std::string project) {
    return orvane::json::write(take(orvane::stavel_view::stavel(*store_, project)).to_json());
  }
  void set_stavel(std::string project, std::string settings) {
    // Settings that do not read give a plain Error without a code; once they are read, a refusal
    // by the core carries one. The page can tell a malformed call from a rejected one by that.
    auto st = orvane::json::read_text<orvane::StavelSettings>(settings);
    if (!st.ok()) throw_plain(st.error().message);
    auto bound = store_->acting(caller_);
    check(orvane::delivery_settings::set_stavel(*store_, project, *st));
  }
  void record_stavel_pr(std::string project, std::string url, std::string kind, std::string minor_line) {
    // An unknown kind is refused on the field "kind" before the pull request is recorded.
    const auto k = enum_of<orvane::StavelPrKind>(kind, "kind");
    auto bound = store_->acting(caller_);
    check(orvane::stavel_records::record_stavel_pr(*store_, project, url, k, minor_line));
  }
  void request_stavel_check(std::string project) {
    auto bound = store_->acting(caller_);
    check(orvane::stavel_records::request_stavel_check(*store_, project));
  }
  void request_flag(std::string feature, std::string request) {
    // The whole request is read into its type before the caller is bound, so a malformed one
    // records nothing on the feature.
    auto r = orvane::json::read_text<orvane::FlagRequest>(request);
    if (!r.ok()) throw_plain(r.error().message);
    auto bound = store_->acting(caller_);
    check(orvane::feature_flags::request_flag(*store_, feature, *r));
  }
  std::string qa_verdict_requests(std::string step) {
    return write_all(orvane::release_requests::qa_verdict_requests(*store_, step));
  }
  // The findings as JSON (empty = none).
  std::string request_qa_verdict(std::string step, std::string call, std::string reason, std::string findings) {
    // Blank findings become a JSON null, which the core receives as no findings; anything else has
    // to parse. An empty array stays an empty array and is not turned into null.
    const orvane::json::Value f = trimmed(findings).empty() ? orvane::json::Value() : parse_or_throw(findings);
    auto bound = store_->acting(caller_);
    return take(orvane::release_requests::request_qa_verdict(*store_, step, call, reason, f));
  }
  std::string release_abandon_requests(std::string release) {
    return write_all(orvane::release_requests::release_abandon_requests(*store_, release));
  }
  std::string request_release_abandon(std::string release) {
    auto bound = store_->acting(caller_);
    return take(orvane::release_requests::request_release_abandon(*store_, release));
  }
  std::string request_forced_go(std::string release, std::string candidate) {
    auto bound = store_->acting(caller_);
    return take(orvane::release_requests::request_forced_go(*store_, release, candidate));
  }

  // The catalogue is the same for every store, so nothing is read from the log.
  std::string code_catalog() { return write_all(orvane::code::catalog()); }
  std::string list_folders() {
    orvane::json::Value rows = orvane::json::Value::array();
    // Lists the folders as they stand for the page's author, so the rows can differ from one
    // author to the next.
    for (const auto& f : orvane::documents::folders_for(*store_, orvane::documents::doc_caller(*store_, caller_.author()))) {
      orvane::json::Value grants = orvane::json::Value::object();
      // Grants become an object keyed by agent with the level as its word, the form that
      // set_folder_access takes back. A folder without grants has an empty object and not a
      // missing member.
      for (const auto& [agent, level] : f.grants) grants[agent] = std::string(orvane::json::word(level));
      orvane::json::Value row = orvane::json::Value::object();
      row["id"] = f.folder.id;
      row["name"] = f.folder.title;
      row["access"] = std::string(orvane::json::word(f.folder.access));
      row["grants"] = std::move(grants);
      rows.push_back(std::move(row));
    }
    return orvane::json::write(rows);
  }
  std::string list_occurrences(double start, double end) {
    orvane::json::Value out = orvane::json::Value::array();
    // The bounds are cut to whole numbers, and each row is reduced to the four members below; the
    // page fetches the item itself by its id.
    for (const auto& o : orvane::occurrences::occurrences_between(*store_, static_cast<std::int64_t>(start),
                                                                  static_cast<std::int64_t>(end)))
      out.push_back(orvane::json::Value{{"item", o.item}, {"start", o.start}, {"end", o.end}, {"current", o.current}});
    return orvane::json::write(out);
  }

  void remove_tag(std::string id, std::string tag) {
    auto bound = store_->acting(caller_);
    check(orvane::relations::remove_tag(*store_, id, tag));
  }
  void remove_project(std::string item, std::string project) {
    auto bound = store_->acting(caller_);
    check(orvane::relations::remove_project(*store_, item, project));
  }
  void remove_item_context(std::string item, std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::relations::remove_item_context(*store_, item, value));
  }
  void rename_list(std::string id, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::lists::rename_list(*store_, id, name));
  }
  void recolor_list(std::string id, std::string color) {
    auto bound = store_->acting(caller_);
    check(orvane::lists::recolor_list(*store_, id, color));
  }
  void rename_group(std::string id, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::lists::rename_group(*store_, id, name));
  }
  // A new instance of the goal, due as the When given; its id.
  std::string plan_goal(std::string goal, std::string due) {
    // The text is first parsed and then read as a When, so bad JSON and a wrong shape give
    // different messages, both as plain Errors and both before an instance is made.
    const orvane::json::Value v = parse_or_throw(due);
    auto when = orvane::json::read<orvane::time::When>(orvane::json::In(v));
    if (!when.ok()) throw_plain(when.error().message);
    auto bound = store_->acting(caller_);
    return take(orvane::goals::new_goal_instance(*store_, goal, std::optional<orvane::time::When>(*when), false));
  }
  // The options as JSON: available_minutes, utc_offset_min, no_lock,
  // assigned_only, budget_tight (each may be left out).
  std::string whats_next(std::string participant, std::string options) {
    // A blank text means no options. Text that is not JSON throws, but JSON that is no object is
    // let through and leaves the options at their defaults.
    const orvane::json::Value v = parse_or_throw(trimmed(options).empty() ? "{}" : options);
    orvane::serving::WhatsNextOptions o;
    if (v.is_object()) {
      // An option of the wrong type is passed over without an error. For instance -5 is not
      // unsigned, so available_minutes keeps its default, while utc_offset_min accepts negative
      // numbers.
      if (auto it = v.find("available_minutes"); it != v.end() && it->is_number_unsigned())
        o.available_minutes = static_cast<std::uint32_t>(it->get<std::uint64_t>());
      if (auto it = v.find("utc_offset_min"); it != v.end() && it->is_number_integer())
        o.utc_offset_min = static_cast<std::int32_t>(it->get<std::int64_t>());
      // True only for a JSON boolean true. A missing member, the number 1 or the text "true" all
      // give false.
      auto flag = [&](const char* k) { auto it = v.find(k); return it != v.end() && it->is_boolean() && it->get<bool>(); };
      o.no_lock = flag("no_lock");
      o.assigned_only = flag("assigned_only");
      o.budget_tight = flag("budget_tight");
    }
    auto bound = store_->acting(caller_);
    orvane::json::Value out = orvane::json::Value::array();
    // The item is written whole next to its reason, so the page can show the suggestions without
    // fetching each item.
    for (const auto& sug : take(orvane::serving::whats_next(*store_, participant, o)))
      out.push_back(orvane::json::Value{{"item", sug.item.to_json()}, {"reason", sug.reason}});
    return orvane::json::write(out);
  }

  void delete_list(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::lists::delete_list(*store_, id));
  }
  void delete_group(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::lists::delete_group(*store_, id));
  }
  void rename_view(std::string id, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::views::rename_view(*store_, id, name));
  }
  void delete_view(std::string id) {
    auto bound = store_->acting(caller_);
    check(orvane::views::delete_view(*store_, id));
  }

  // The group to move into (empty = the top level).
  void move_list(std::string id, std::string group) {
    auto bound = store_->acting(caller_);
    check(orvane::lists::move_list(*store_, id, empty_none(group)));
  }
  void move_view(std::string id, std::string group) {
    auto bound = store_->acting(caller_);
    check(orvane::views::move_view(*store_, id, empty_none(group)));
  }

  // Replaces the filter and the sort together, so the page has to send both even when only one
  // changed. A blank filter is read as {}, which drops the earlier conditions.
  void update_view(std::string id, std::string filter, std::string sort) {
    const auto f = filter_or_throw(filter);
    const auto k = enum_of<orvane::Sort>(sort, "sort");
    auto bound = store_->acting(caller_);
    check(orvane::views::update_view(*store_, id, f, k));
  }

  // A new agent key from the page's 32 random bytes: [secret, its SHA-256].
  val agent_key_from_random(std::string bytes) {
    // The randomness comes from the page, since the module draws none here. The bytes arrive as a
    // string used as a byte container, not as text.
    auto pair = take(orvane::store::nodes::agent_key_from_random(bytes));
    // A plain JavaScript array, so the page reads the two texts by position and has nothing to
    // parse.
    val out = val::array();
    out.call<void>("push", val(pair.first));
    out.call<void>("push", val(pair.second));
    return out;
  }
  // Files and pictures: the bytes go out with the next drain_blobs.
  std::string add_attachment(std::string item, std::string name, std::string mime_type, std::string bytes) {
    auto bound = store_->acting(caller_);
    // The answer is the attachment's description as JSON and does not contain the bytes. They wait
    // in the module until the page collects them, so an attachment is complete in storage only
    // after both the facts and the blobs are drained.
    return orvane::json::write(take(orvane::attachments::add_attachment(*store_, item, name, mime_type, bytes)).to_json());
  }
  void remove_attachment(std::string item, std::string attachment) {
    auto bound = store_->acting(caller_);
    check(orvane::attachments::remove_attachment(*store_, item, attachment));
  }
  val set_participant_avatar(std::string participant, std::string bytes) {
    auto bound = store_->acting(caller_);
    // Takes raw bytes like add_attachment and may give no hash, in which case the page receives
    // undefined.
    const auto hash = take(orvane::attachments::set_participant_avatar(*store_, participant, bytes));
    return hash ? val(*hash) : val::undefined();
  }
  // The item create_item would make, nothing kept.
  std::string preview_item(std::string type, std::string fields_text) {
    // Reads its arguments exactly as create_item does, so a page that sees a preview can send the
    // same two texts to create the item.
    const auto t = take(orvane::item_type_from_str(type));
    const orvane::BaseFields fields = fields_of(fields_text);
    auto bound = store_->acting(caller_);
    return orvane::json::write(take(orvane::preview::preview_item(*store_, t, fields)).to_json());
  }
  val assistant_calendar_updated_at() {
    // With no snapshot the page gets undefined; otherwise the time crosses as a JavaScript number.
    const auto snap = orvane::calendars::assistant_calendar_snapshot(*store_);
    return snap ? val(static_cast<double>(snap->updated_at)) : val::undefined();
  }

  std::string merge_preview(std::string kept, std::string duplicate) {
    // Binds the caller although it only answers a preview, so the result is worked out for the
    // same caller as the merge itself.
    auto bound = store_->acting(caller_);
    return orvane::json::write(take(orvane::preview::merge_preview(*store_, kept, duplicate)).to_json());
  }

  // The sidebar, its moves, and what a list carries beside its items.
  std::string sidebar() { return orvane::json::write(orvane::sidebar::to_json(orvane::sidebar::sidebar(*store_))); }
  // Takes the neighbours in the same form as reorder, an empty one meaning none, but without a
  // container. reorder_view and reorder_group follow the same pattern.
  std::string reorder_list(std::string id, std::string after, std::string before) {
    auto bound = store_->acting(caller_);
    return take(orvane::sidebar::reorder_list(*store_, id, empty_none(after), empty_none(before)));
  }
  std::string reorder_view(std::string id, std::string after, std::string before) {
    auto bound = store_->acting(caller_);
    return take(orvane::sidebar::reorder_view(*store_, id, empty_none(after), empty_none(before)));
  }
  std::string reorder_group(std::string id, std::string after, std::string before) {
    auto bound = store_->acting(caller_);
    return take(orvane::sidebar::reorder_group(*store_, id, empty_none(after), empty_none(before)));
  }
  void add_list_context(std::string list, std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::sidebar::add_list_context(*store_, list, value));
  }
  void remove_list_context(std::string list, std::string value) {
    auto bound = store_->acting(caller_);
    check(orvane::sidebar::remove_list_context(*store_, list, value));
  }
  std::string list_filter(std::string id) {
    return orvane::json::write(take(orvane::sidebar::list_filter(*store_, id)).to_json());
  }
  void set_list_filter(std::string id, std::string filter, std::string sort) {
    // Both parts are checked before the write, and both are replaced by it. Unlike list_items, an
    // empty sort word has no fallback here.
    const auto f = filter_or_throw(filter);
    const auto k = enum_of<orvane::Sort>(sort, "sort");
    auto bound = store_->acting(caller_);
    check(orvane::sidebar::set_list_filter(*store_, id, f, k));
  }

  // Alerts: minutes before the item's due time.
  void add_alert(std::string item, double offset_min) {
    // The number argument selects the strict overload of minutes_of, which refuses fractions. That
    // matters for remove_alert too, which finds the alert by this same count of minutes.
    const std::uint32_t n = minutes_of(offset_min);
    auto bound = store_->acting(caller_);
    check(orvane::alerts::add_alert(*store_, item, n));
  }
  void remove_alert(std::string item, double offset_min) {
    const std::uint32_t n = minutes_of(offset_min);
    auto bound = store_->acting(caller_);
    check(orvane::alerts::remove_alert(*store_, item, n));
  }
  std::string upcoming_alerts(double from, double to) {
    // The range is given in times and not in offsets: both bounds are cut to whole numbers and
    // handed on without being compared.
    return write_all(orvane::alerts::upcoming_alerts(*store_, static_cast<std::int64_t>(from),
                                                     static_cast<std::int64_t>(to)));
  }

  // The roster's small edits; a number flag is archived when not 0.
  void archive_participant(std::string id, double archived) {
    auto bound = store_->acting(caller_);
    check(orvane::roster_edits::archive_participant(*store_, id, archived != 0));
  }
  // An empty view is passed on as none, so the page can also use this to take the heartbeat view
  // away.
  void set_heartbeat_view(std::string participant, std::string view) {
    auto bound = store_->acting(caller_);
    check(orvane::roster_edits::set_heartbeat_view(*store_, participant, empty_none(view)));
  }
  void rename_access_point(std::string device, std::string name) {
    auto bound = store_->acting(caller_);
    check(orvane::roster_edits::rename_access_point(*store_, device, name));
  }
  void archive_access_point(std::string device, double archived) {
    auto bound = store_->acting(caller_);
    check(orvane::roster_edits::archive_access_point(*store_, device, archived != 0));
  }

 private:
  // An item's fields as JSON (empty: none); the reader's text when they do not read.
  static orvane::BaseFields fields_of(const std::string& text) {
    // Shared by create_item and preview_item, so the two cannot drift apart in what they accept.
    // Blank text is read as {} and gives fields at their defaults.
    const orvane::json::Value v = parse_or_throw(trimmed(text).empty() ? "{}" : text);
    auto fields = orvane::json::read<orvane::BaseFields>(orvane::json::In(v));
    if (!fields.ok()) throw_plain(fields.error().message);
    return std::move(fields).value();
  }
  // The strict overload, for alert offsets. NaN and negative numbers fail the first test, numbers
  // over 32 bits the second, and 1.5 the third, since its whole part is 1. So 15 passes and comes
  // back as 15; a refusal is a plain Error.
  static std::uint32_t minutes_of(double n) {
    if (!(n >= 0) || n > 4294967295.0 || n != std::trunc(n)) throw_plain("an alert offset is a whole number of minutes");
    return static_cast<std::uint32_t>(n);
  }
  // Copies raw bytes into a Uint8Array that belongs to JavaScript, so the caller's string may be
  // freed afterwards.
  static val bytes_value(const std::string& bytes) {
    val out = val::global("Uint8Array").new_(bytes.size());
    // The memory view is a window on the module's heap and becomes invalid when that heap grows or
    // the string goes away. It is therefore made right at the call to set, which copies from it,
    // and it is not handed to the page.
    out.call<void>("set", val(emscripten::typed_memory_view(bytes.size(),
                                                          reinterpret_cast<const unsigned char*>(bytes.data()))));
    return out;
  }
  // Members without a value are written as null, so every row has the same keys and the page need
  // not test for missing ones.
  static orvane::json::Value access_point_json(const orvane::access_points::AccessPoint& a) {
    orvane::json::Value v = orvane::json::Value::object();
    v["id"] = a.id;
    v["name"] = a.name ? orvane::json::Value(*a.name) : orvane::json::Value();
    v["role"] = a.role ? orvane::json::Value(*a.role) : orvane::json::Value();
    v["host"] = a.host ? orvane::json::Value(*a.host) : orvane::json::Value();
    v["slot"] = a.slot ? orvane::json::Value(*a.slot) : orvane::json::Value();
    v["label"] = a.label;
    v["last_seen"] = a.last_seen ? orvane::json::Value(*a.last_seen) : orvane::json::Value();
    v["facts"] = a.facts;
    v["this_one"] = a.this_one;
    v["archived"] = a.archived;
    v["main_capable"] = a.main_capable;
    return v;
  }

  // The common form of the focus rows for enter, extend, refresh and focus_items. A row without a
  // completed occurrence has null there.
  static std::string focus_json(const std::vector<orvane::focus::FocusRow>& rows) {
    orvane::json::Value out = orvane::json::Value::array();
    for (const auto& r : rows) {
      orvane::json::Value v = orvane::json::Value::object();
      v["item"] = r.item.to_json();
      v["fits"] = r.fits;
      v["active"] = r.active;
      v["done"] = r.done;
      v["completed_occurrence"] = r.completed_occurrence ? orvane::json::Value(*r.completed_occurrence) : orvane::json::Value();
      out.push_back(std::move(v));
    }
    return orvane::json::write(out);
  }

  // Minutes that may be absent; a count of 32 bits.
  static std::optional<std::uint32_t> minutes_of(const val& v) {
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    const double m = v.as<double>();
    // NaN fails the first comparison and so is refused as well. This is a core error on the field
    // "minutes", whereas the overload for alert offsets throws a plain Error.
    if (!(m >= 0) || m > 4294967295.0) throw_core(orvane::store::invalid("minutes", "must be a count"));
    return static_cast<std::uint32_t>(m);
  }

  // Uses the same clock class as the store, so the sync engine and the store treat odd readings of
  // the page's time alike.
  static std::int64_t now_ms() { return PageClock().now_ms(); }

  // Gives the present pass or throws with the text the caller chose, which lets each method say
  // what was missing. The reference holds until start_sync puts another pass in its place, so it
  // must not be kept between calls.
  orvane::sync::CloudSync& running(const char* none) {
    if (!sync_) throw_plain(none);
    return *sync_;
  }

  // Prepares a pass and sends nothing; the requests come from sync_start_requests. Tokens that do
  // not read and an unknown cloud both throw before a member is changed, so an earlier pass is
  // still there afterwards.
  void start_sync(const std::string& kind, const std::string& tokens_text, bool probe, const val& saved, bool desktop) {
    auto tokens = orvane::json::read_text<orvane::cloud::Tokens>(tokens_text);
    if (!tokens.ok()) throw_plain(tokens.error().message);
    std::unique_ptr<orvane::cloud::CloudApi> api;
    if (kind == "dropbox") {
      orvane::cloud::DropboxSettings s;
      // The same key serves the browser and the desktop variant; for Google the two have separate
      // client ids.
      s.app_key = ORVANE_DROPBOX_APP_KEY;
      api = std::make_unique<orvane::cloud::Dropbox>(std::move(s));
    } else if (kind == "google_drive") {
      orvane::cloud::GoogleSettings s;
      // The client id has to belong to the variant that obtained the tokens, which is why
      // cloud_sync_start and its desktop twin are separate methods.
      s.client_id = desktop ? ORVANE_GOOGLE_CLIENT_ID_DESKTOP : ORVANE_GOOGLE_CLIENT_ID_WEB;
      api = std::make_unique<orvane::cloud::GoogleDrive>(std::move(s));
    } else {
      throw_plain("unknown cloud: " + kind);
    }
    // Written before the tokens are moved into the engine on the next line, after which the local
    // no longer holds them. sync_summary compares against this text to see whether they changed.
    sync_tokens_ = tokens->to_json();
    auto e = std::make_unique<orvane::sync::CloudSync>(std::move(api), std::move(tokens).value(), now_ms());
    // The engine assumes a setting outside a browser unless told otherwise, so the web variant has
    // to say so before the pass starts.
    if (!desktop) e->in_a_browser();
    // Null or undefined means the page has nothing saved, and the engine is told so explicitly.
    // The text is the one an earlier sync_take_state gave out.
    const std::optional<std::string> state =
        saved.isNull() || saved.isUndefined() ? std::nullopt : std::optional<std::string>(saved.as<std::string>());
    e->with_state(state);
    if (probe) e->probe();
    // Done last, when the engine is fully set up. This drops any earlier pass together with its
    // unanswered requests, so the page must not feed their answers to the new one.
    sync_ = std::move(e);
  }

  // The members are not all treated alike when empty: "weather" is left out altogether, while
  // "request" and "error" are present as null. A page should test the first for presence and the
  // others for null.
  static orvane::json::Value task_json(const orvane::code::CodeTask& t) {
    orvane::json::Value out = orvane::json::Value::object();
    out["item"] = t.item;
    out["function"] = t.function;
    out["params"] = t.params;
    if (t.weather) out["weather"] = *t.weather;
    out["request"] = t.request ? orvane::json::Value(*t.request) : orvane::json::Value();
    out["error"] = t.error ? orvane::json::Value(*t.error) : orvane::json::Value();
    return out;
  }

  // Used wherever a filter is saved. Blank text gives the filter of {}, and both bad JSON and a
  // wrong shape throw a plain Error.
  static orvane::Filter filter_or_throw(const std::string& text) {
    const orvane::json::Value fv = parse_or_throw(trimmed(text).empty() ? "{}" : text);
    auto filter = orvane::json::read<orvane::Filter>(orvane::json::In(fv));
    if (!filter.ok()) throw_plain(filter.error().message);
    return std::move(filter).value();
  }
  // Takes its rows by value so that they can be moved into the array; callers pass the core's
  // answer directly and nothing is copied.
  static std::string values_json(std::vector<orvane::json::Value> rows) {
    orvane::json::Value out = orvane::json::Value::array();
    for (auto& r : rows) out.push_back(std::move(r));
    return orvane::json::write(out);
  }
  // Reads a JSON array of texts, with blank text as an empty list. A single element that is not a
  // text refuses the whole list.
  static std::vector<std::string> texts_or_throw(const std::string& text) {
    auto r = orvane::json::read_text<std::vector<std::string>>(trimmed(text).empty() ? "[]" : text);
    if (!r.ok()) throw_plain(r.error().message);
    return std::move(r).value();
  }

  // One agent call under the page's session: {"ok", "result" or "error",
  // "session"}; arguments that do not parse are bad_args, unrun.
  template <class Run>
  std::string run_verb(const std::string& session_text, const std::string& verb, const std::string& args_text,
                       Run run) {
    // Blank session text leaves this as it is: no id, no name, no locks. Session text that does
    // not read throws, unlike bad arguments, which are answered in the usual envelope.
    SessionState state;
    if (!trimmed(session_text).empty()) {
      auto s = orvane::json::read_text<SessionState>(session_text);
      if (!s.ok()) throw_plain(s.error().message);
      state = std::move(s).value();
    }
    // The verb runs on a copy, so the session's mode, id, name and locks do not touch the caller
    // used by the page's own writes. Whatever the verb changes in the copy is lost unless it is
    // written into "session" below.
    orvane::Caller host = caller_;
    host.set_session_mode(true);
    host.set_session(state.id ? std::optional<std::string_view>(*state.id) : std::nullopt);
    host.set_session_name(state.name ? std::optional<std::string_view>(*state.name) : std::nullopt);
    // The tokens pass through an ordered set, so duplicates fall away and the page gets them back
    // sorted, not in the order it sent them.
    host.own_lock_tokens() = std::set<std::string>(state.held_locks.begin(), state.held_locks.end());

    // Written member by member: "ok" first, then the result or the error,
    // then the session.
    std::string out;
    // Blank arguments are read as {}, so a verb without arguments can be called with an empty
    // string.
    auto args = orvane::json::parse(trimmed(args_text).empty() ? std::string("{}") : args_text);
    // Writes the error member for both failures, arguments that do not parse and a verb that
    // refuses, so the page handles one shape.
    auto error_text = [](const std::string& code, const std::string& message) {
      orvane::json::Value e = orvane::json::Value::object();
      e["code"] = code;
      e["message"] = message;
      return orvane::json::write(e);
    };
    if (!args.ok()) {
      // The verb is not run. The envelope stays open at this point, because the session is still
      // added at the end: {"ok":false,"error":{...},"session":{...}}.
      out = "{\"ok\":false,\"error\":" + error_text("bad_args", "arguments are not valid JSON: " + args.error().message);
    } else {
      // The host is passed so that the verb can change it, for instance by taking or giving back
      // locks; the result is read from it after the call.
      auto answer = run(host, args.value());
      // The call ran on a copy of the host: the name it gave the session is
      // carried back, so its later locks record it.
      if (answer.ok() && verb == "name_session" && answer.value().is_object()) {
        // Three outcomes: a text becomes the new session name, any other value such as null clears
        // it, and an answer without this member leaves the name from the page in place.
        const auto named = answer.value().find("session");
        if (named != answer.value().end())
          host.set_session_name(named->is_string() ? std::optional<std::string_view>(named->template get_ref<const std::string&>())
                                                   : std::nullopt);
      }
      if (answer.ok())
        out = "{\"ok\":true,\"result\":" + orvane::json::write(answer.value());
      else
        out = "{\"ok\":false,\"error\":" + error_text(answer.error().code, answer.error().message);
    }
    // Built from the host after the run, whether the verb succeeded or failed. The page has to
    // keep this object and send it with the next call; otherwise the module no longer knows which
    // locks the session holds.
    orvane::json::Value session = orvane::json::Value::object();
    session["id"] = host.session() ? orvane::json::Value(*host.session()) : orvane::json::Value();
    session["name"] = host.session_name() ? orvane::json::Value(*host.session_name()) : orvane::json::Value();
    session["held_locks"] = orvane::json::Value::array();
    for (const std::string& t : host.own_lock_tokens()) session["held_locks"].push_back(t);
    // Adds the last member and closes the brace that each branch above left open.
    return out + ",\"session\":" + orvane::json::write(session) + "}";
  }

  // Shared with the journal, which fills it while the drain methods empty it, so writes reach the
  // page without passing through the store again.
  std::shared_ptr<Queues> queues_;
  // The page's side of the file contents; the constructor gives the store its own copy of this
  // object.
  orvane::MemoryBlobs blobs_;
  orvane::MemoryCopies copies_;
  // Not owned: the journal belongs to the store, so this pointer is good as long as store_ is. It
  // is set before the store is opened and used by absorb.
  OutboxJournal* journal_ = nullptr;
  // Who the page acts as. set_author changes it, the writes bind it, and run_verb copies it for
  // each agent call.
  orvane::Caller caller_;
  std::unique_ptr<orvane::Store> store_;
  // Empty until the first cloud_sync_start, and replaced by each later one. It is kept after the
  // pass has ended so that the summary, the state and the failure can still be read.
  std::unique_ptr<orvane::sync::CloudSync> sync_;
  // The tokens as they were at the start of the pass, in the engine's own writing, so that a plain
  // comparison of texts shows a change.
  std::string sync_tokens_;
  std::unique_ptr<orvane::google::GoogleSync> google_;
  std::string google_tokens_;
  std::unique_ptr<orvane::task_import::GoogleTaskLists> task_lists_;
  std::string task_lists_tokens_;
  std::unique_ptr<orvane::task_import::GoogleTasksImport> task_import_;
  std::string task_import_tokens_;
};

}  // namespace

#include "bind_found.cpp"
#include "bind_screens.cpp"
#include "bind_remainder.cpp"
#include "bind_google_store.cpp"
#include "bind_google_tasks.cpp"
#include "bind_calendar.cpp"

// Registers the class with the page when the module starts. The quoted names are what scripts
// call, so renaming a C++ method leaves the page alone as long as its string stays, and a new
// public method is unreachable until it has an entry. requests_of, for one, is public but not
// listed.
EMSCRIPTEN_BINDINGS(orvane_store) {
  const emscripten::class_<WasmStore> store("WasmStore");
  // The helpers get the same class object, so what they add lands on the same JavaScript class as
  // the methods below.
  bind_remainder(store);
  bind_google_tasks(store);
  bind_found(store);
  bind_calendar(store);
  // The two constructor arguments are the device id and the stored facts as JSON text. The
  // argument types of the other entries come from the method pointers, so changing a parameter's
  // type changes what the page has to pass.
  store.constructor<std::string, std::string>()
      .function("drain_outbox", &WasmStore::drain_outbox)
      .function("return_outbox", &WasmStore::return_outbox)
      .function("drain_removals", &WasmStore::drain_removals)
      .function("drain_blobs", &WasmStore::drain_blobs)
      .function("load_blob", &WasmStore::load_blob)
      .function("drain_archive_copies", &WasmStore::drain_archive_copies)
      .function("confirm_archive_copies", &WasmStore::confirm_archive_copies)
      .function("archive_copies_wanted", &WasmStore::archive_copies_wanted)
      .function("load_archive_copies", &WasmStore::load_archive_copies)
      .function("absorb", &WasmStore::absorb)
      .function("facts_since", &WasmStore::facts_since)
      .function("cursor", &WasmStore::cursor)
      .function("apply_remote", &WasmStore::apply_remote)
      .function("set_time_zone", &WasmStore::set_time_zone)
      .function("set_author", &WasmStore::set_author)
      .function("access_point", &WasmStore::access_point)
      .function("execute_command", &WasmStore::execute_command)
      .function("execute_command_as", &WasmStore::execute_command_as)
      .function("create_item", &WasmStore::create_item)
      .function("get_item", &WasmStore::get_item)
      .function("set_status", &WasmStore::set_status)
      .function("set_field", &WasmStore::set_field)
      .function("delete_item", &WasmStore::delete_item)
      .function("add_tag", &WasmStore::add_tag)
      .function("assign", &WasmStore::assign)
      .function("move_to_list", &WasmStore::move_to_list)
      .function("comment", &WasmStore::comment)
      .function("list_items", &WasmStore::list_items)
      .function("list_statuses", &WasmStore::list_statuses)
      .function("find_by_short_id", &WasmStore::find_by_short_id)
      .function("find_by_web_link", &WasmStore::find_by_web_link)
      .function("cloud_sync_start", &WasmStore::cloud_sync_start)
      .function("cloud_sync_start_desktop", &WasmStore::cloud_sync_start_desktop)
      .function("sync_start_requests", &WasmStore::sync_start_requests)
      .function("sync_answer", &WasmStore::sync_answer)
      .function("sync_no_response", &WasmStore::sync_no_response)
      .function("sync_in_flight", &WasmStore::sync_in_flight)
      .function("sync_progress", &WasmStore::sync_progress)
      .function("sync_summary", &WasmStore::sync_summary)
      .function("sync_take_state", &WasmStore::sync_take_state)
      .function("sync_failure", &WasmStore::sync_failure)
      .function("cloud_probe_report", &WasmStore::cloud_probe_report)
      .function("due_code_tasks", &WasmStore::due_code_tasks)
      .function("prepare_code_task", &WasmStore::prepare_code_task)
      .function("finish_code_task", &WasmStore::finish_code_task)
      .function("accept_triage", &WasmStore::accept_triage)
      .function("reject_triage", &WasmStore::reject_triage)
      .function("add_project", &WasmStore::add_project)
      .function("add_relation", &WasmStore::add_relation)
      .function("add_relation_with", &WasmStore::add_relation_with)
      .function("remove_relation", &WasmStore::remove_relation)
      .function("add_web_link", &WasmStore::add_web_link)
      .function("remove_web_link", &WasmStore::remove_web_link)
      .function("archive_items", &WasmStore::archive_items)
      .function("close_item", &WasmStore::close_item)
      .function("line_to_item", &WasmStore::line_to_item)
      .function("merge_items", &WasmStore::merge_items)
      .function("open_archived", &WasmStore::open_archived)
      .function("open_tickets_and_bugs", &WasmStore::open_tickets_and_bugs)
      .function("restore_item", &WasmStore::restore_item)
      .function("set_smart_score", &WasmStore::set_smart_score)
      .function("snooze", &WasmStore::snooze)
      .function("wake", &WasmStore::wake)
      .function("release", &WasmStore::release)
      .function("reorder", &WasmStore::reorder)
      .function("request_decision", &WasmStore::request_decision)
      .function("resolve_decision", &WasmStore::resolve_decision)
      .function("withdraw_decision", &WasmStore::withdraw_decision)
      .function("list_contexts", &WasmStore::list_contexts)
      .function("create_context", &WasmStore::create_context)
      .function("create_context_value", &WasmStore::create_context_value)
      .function("delete_context", &WasmStore::delete_context)
      .function("delete_context_value", &WasmStore::delete_context_value)
      .function("rename_context", &WasmStore::rename_context)
      .function("rename_context_value", &WasmStore::rename_context_value)
      .function("set_current_context", &WasmStore::set_current_context)
      .function("set_participant_context", &WasmStore::set_participant_context)
      .function("add_item_context", &WasmStore::add_item_context)
      .function("list_views", &WasmStore::list_views)
      .function("recolor_participant", &WasmStore::recolor_participant)
      .function("list_access_points", &WasmStore::list_access_points)
      .function("main_device", &WasmStore::main_device)
      .function("set_main_device", &WasmStore::set_main_device)
      .function("declare_main_capable", &WasmStore::declare_main_capable)
      .function("list_activity", &WasmStore::list_activity)
      .function("pending_suggestions", &WasmStore::pending_suggestions)
      .function("exit_focus", &WasmStore::exit_focus)
      .function("features", &WasmStore::features)
      .function("set_feature", &WasmStore::set_feature)
      .function("resolve_time", &WasmStore::resolve_time)
      .function("node_health", &WasmStore::node_health)
      .function("node_state", &WasmStore::node_state)
      .function("node_requests", &WasmStore::node_requests)
      .function("request_node_action", &WasmStore::request_node_action)
      .function("search", &WasmStore::search)
      .function("get_document", &WasmStore::get_document)
      .function("document_backlinks", &WasmStore::document_backlinks)
      .function("pending_document_proposals", &WasmStore::pending_document_proposals)
      .function("export_documents_info", &WasmStore::export_documents_info)
      .function("export_documents_zip", &WasmStore::export_documents_zip)
      .function("priority_questions", &WasmStore::priority_questions)
      .function("smart_scores_at", &WasmStore::smart_scores_at)
      .function("list_learning_rules", &WasmStore::list_learning_rules)
      .function("add_learning_rule", &WasmStore::add_learning_rule)
      .function("delete_learning_rule", &WasmStore::delete_learning_rule)
      .function("refuse_suggestion", &WasmStore::refuse_suggestion)
      .function("swap_merge_suggestion", &WasmStore::swap_merge_suggestion)
      .function("enter_focus", &WasmStore::enter_focus)
      .function("extend_focus", &WasmStore::extend_focus)
      .function("refresh_focus", &WasmStore::refresh_focus)
      .function("focus_items", &WasmStore::focus_items)
      .function("list_calendars", &WasmStore::list_calendars)
      .function("list_events", &WasmStore::list_events)
      .function("list_lists", &WasmStore::list_lists)
      .function("list_groups", &WasmStore::list_groups)
      .function("create_list", &WasmStore::create_list)
      .function("create_group", &WasmStore::create_group)
      .function("list_participants", &WasmStore::list_participants)
      .function("create_participant", &WasmStore::create_participant)
      .function("rename_participant", &WasmStore::rename_participant)
      .function("seed_discover", &WasmStore::seed_discover)
      .function("open_work", &WasmStore::open_work)
      .function("activity_feed", &WasmStore::activity_feed)
      .function("create_view", &WasmStore::create_view)
      .function("create_queue", &WasmStore::create_queue)
      .function("set_view_protocol", &WasmStore::set_view_protocol)
      .function("set_context_mode", &WasmStore::set_context_mode)
      .function("set_context_value_place", &WasmStore::set_context_value_place)
      .function("answer_priority_question", &WasmStore::answer_priority_question)
      .function("decide_learning_rule", &WasmStore::decide_learning_rule)
      .function("update_learning_rule", &WasmStore::update_learning_rule)
      .function("give_score_feedback", &WasmStore::give_score_feedback)
      .function("list_learning_feedback", &WasmStore::list_learning_feedback)
      .function("score_feedback", &WasmStore::score_feedback)
      .function("priority_wizard_answered", &WasmStore::priority_wizard_answered)
      .function("ensure_consolidation", &WasmStore::ensure_consolidation)
      .function("focus", &WasmStore::focus)
      .function("calendar_active", &WasmStore::calendar_active)
      .function("set_calendar_active", &WasmStore::set_calendar_active)
      .function("ensure_calendar_event", &WasmStore::ensure_calendar_event)
      .function("create_event", &WasmStore::create_event)
      .function("list_orvane_events", &WasmStore::list_orvane_events)
      .function("set_event_estimate", &WasmStore::set_event_estimate)
      .function("wait_for_event", &WasmStore::wait_for_event)
      .function("stop_waiting_for_event", &WasmStore::stop_waiting_for_event)
      .function("accept_document_proposal", &WasmStore::accept_document_proposal)
      .function("refuse_document_proposal", &WasmStore::refuse_document_proposal)
      .function("document_access_gains", &WasmStore::document_access_gains)
      .function("set_folder_access", &WasmStore::set_folder_access)
      .function("stavel", &WasmStore::stavel)
      .function("set_stavel", &WasmStore::set_stavel)
      .function("record_stavel_pr", &WasmStore::record_stavel_pr)
      .function("request_stavel_check", &WasmStore::request_stavel_check)
      .function("request_flag", &WasmStore::request_flag)
      .function("qa_verdict_requests", &WasmStore::qa_verdict_requests)
      .function("request_qa_verdict", &WasmStore::request_qa_verdict)
      .function("release_abandon_requests", &WasmStore::release_abandon_requests)
      .function("request_release_abandon", &WasmStore::request_release_abandon)
      .function("request_forced_go", &WasmStore::request_forced_go)
      .function("code_catalog", &WasmStore::code_catalog)
      .function("list_folders", &WasmStore::list_folders)
      .function("list_occurrences", &WasmStore::list_occurrences)
      .function("remove_tag", &WasmStore::remove_tag)
      .function("remove_project", &WasmStore::remove_project)
      .function("remove_item_context", &WasmStore::remove_item_context)
      .function("rename_list", &WasmStore::rename_list)
      .function("recolor_list", &WasmStore::recolor_list)
      .function("rename_group", &WasmStore::rename_group)
      .function("plan_goal", &WasmStore::plan_goal)
      .function("whats_next", &WasmStore::whats_next)
      .function("delete_list", &WasmStore::delete_list)
      .function("delete_group", &WasmStore::delete_group)
      .function("rename_view", &WasmStore::rename_view)
      .function("delete_view", &WasmStore::delete_view)
      .function("move_list", &WasmStore::move_list)
      .function("move_view", &WasmStore::move_view)
      .function("update_view", &WasmStore::update_view)
      .function("sidebar", &WasmStore::sidebar)
      .function("merge_preview", &WasmStore::merge_preview)
      .function("add_attachment", &WasmStore::add_attachment)
      .function("remove_attachment", &WasmStore::remove_attachment)
      .function("set_participant_avatar", &WasmStore::set_participant_avatar)
      .function("agent_key_from_random", &WasmStore::agent_key_from_random)
      .function("preview_item", &WasmStore::preview_item)
      .function("assistant_calendar_updated_at", &WasmStore::assistant_calendar_updated_at)
      .function("participant_node_requests", &WasmStore::participant_node_requests)
      .function("reorder_list", &WasmStore::reorder_list)
      .function("reorder_view", &WasmStore::reorder_view)
      .function("reorder_group", &WasmStore::reorder_group)
      .function("add_list_context", &WasmStore::add_list_context)
      .function("remove_list_context", &WasmStore::remove_list_context)
      .function("list_filter", &WasmStore::list_filter)
      .function("set_list_filter", &WasmStore::set_list_filter)
      .function("add_alert", &WasmStore::add_alert)
      .function("remove_alert", &WasmStore::remove_alert)
      .function("upcoming_alerts", &WasmStore::upcoming_alerts)
      .function("archive_participant", &WasmStore::archive_participant)
      .function("set_heartbeat_view", &WasmStore::set_heartbeat_view)
      .function("rename_access_point", &WasmStore::rename_access_point)
      .function("archive_access_point", &WasmStore::archive_access_point);
}
