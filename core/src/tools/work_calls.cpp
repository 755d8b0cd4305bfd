// The tool calls of serving work, lists and order, links and lookups,
// contexts, and events and calendars. The people, decision, triage and
// release-settings calls are in people_calls.cpp.
#include <algorithm>

#include "base/json_read.h"
#include "base/parallel.h"
#include "base/text.h"
#include "model/calendar.h"
#include "model/event.h"
#include "model/filter.h"
#include "model/lists.h"
#include "store/time/calendars.h"
#include "store/people/contexts.h"
#include "store/time/events.h"
#include "store/features.h"
#include "store/listed_item.h"
#include "store/listing.h"
#include "store/items/lists.h"
#include "store/serving/locks.h"
#include "store/items/lookups.h"
#include "store/items/manual_order.h"
#include "store/time/occurrences.h"
#include "store/serving/passes.h"
#include "store/serving/queues.h"
#include "store/items/relations.h"
#include "store/releases/release_steps.h"
#include "store/serving/serving.h"
#include "store/serving/sessions.h"
#include "store/statuses.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/items/create.h"
#include "tools/answers.h"
#include "tools/written_blocks.h"
#include "tools/args.h"
#include "tools/handlers.h"

namespace orvane::tools::handlers {
namespace {

using Options = serving::WhatsNextOptions;

// True only for a JSON true: a missing key, null, the number 1 and the text "true" all count as
// false. The kind is tested before the read, so get<bool> never meets another kind.
bool is_true(const json::Value& args, std::string_view key) {
  const json::Value* v = arg(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The serve options never refuse: a value of the wrong kind is its default.
Options serve_options(const json::Value& args, bool with_minutes) {
  // Starts from the defaults of WhatsNextOptions and overwrites only what the arguments give in a
  // usable form. Arguments that are no object leave every default in place.
  Options o;
  if (!args.is_object()) return o;
  // queue_next passes with_minutes as false, so an available_minutes given there is ignored
  // without an error.
  if (const json::Value* m = arg(args, "available_minutes"); with_minutes && m) {
    if (auto n = json::as_u64(*m)) o.available_minutes = static_cast<std::uint32_t>(*n);
  }
  // Callers need this flag twice, once for serving and once for writing the summaries, so they
  // keep the Options and pass them on instead of having them read again inside the helpers.
  o.no_lock = is_true(args, "no_lock");
  if (const json::Value* u = arg(args, "utc_offset_min"))
    if (auto n = json::as_i64(*u)) o.utc_offset_min = static_cast<std::int32_t>(*n);
  o.assigned_only = is_true(args, "assigned_only");
  o.budget_tight = is_true(args, "budget_tight");
  return o;
}

// The common ending of calls that change an item: it is fetched again after the write, so the
// answer shows what the store now holds and not what the arguments asked for. An error here
// concerns the reading alone; the change before it has already been made.
Answer item_read_back(const Store& store, std::string_view id) {
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  return item_answer(*item);
}

// ------------------------------------------------------------ serving work

ToolResult<std::vector<serving::Suggestion>> whats_next_feed(Store& store, const json::Value& args,
                                                              const Options& o) {
  // The participant is checked before the store is asked to serve, so a call without a usable one
  // ends here and nothing is served.
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto served = serving::whats_next(store, participant, o);
  if (!served.ok()) return ToolError::from(served.error());
  return std::move(served).value();
}

// Serves first, then turns the suggestions into a JSON tree. whats_next_text_in is the route to
// the same feed without that tree, so a change to the answer's shape has to be made in both.
Answer whats_next(Store& store, const json::Value& args) {
  const Options o = serve_options(args, true);
  ORV_ASSIGN(std::vector<serving::Suggestion> served, whats_next_feed(store, args, o));
  // The summaries must be finished before the suggestions are emptied below, since the loop
  // overwrites the entries they are made from.
  json::Value answer{{"suggestions", suggestion_summaries(served, o.no_lock)}};
  // Thousands of items are let go in parts on threads, not one by one here.
  parallel::for_parts(served.size(), parallel::parts_for(served.size(), 256),
                      [&served](std::size_t, std::size_t begin, std::size_t end) {
                        // Each part touches only its own range from begin up to, not including,
                        // end, so the threads share the vector without a lock. Assigning an empty
                        // Suggestion frees the old one on the thread that runs the part; the
                        // vector keeps its size and then has only empty entries to destroy.
                        for (std::size_t i = begin; i < end; ++i) served[i] = serving::Suggestion{};
                      });
  return answer;
}

// The heartbeat's view and protocol as the answer names them.
struct BeatHeader {
  // Ready JSON values, null where the heartbeat has none, so that the tree and the text form can
  // both write them without testing again.
  json::Value view, protocol, preset;
};

// Without a saved view the answer still carries a view object: its id is null, its name is "What's
// next" and default is true. A reader can therefore test default and need not handle a missing
// view. The initialisers follow the field order of BeatHeader: view, protocol, preset.
BeatHeader beat_header(const Heartbeat& beat) {
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  return {beat.view ? json::Value{{"id", beat.view->id}, {"name", beat.view->name}, {"default", false}}
                    : json::Value{{"id", nullptr}, {"name", "What's next"}, {"default", true}},
          text_or_null(beat.protocol), text_or_null(beat.preset)};
}

// Shared by the tree and the text form, so both serve alike and differ only in how they write the
// result. Each call of it is a serving of its own; one request should go through one form, not
// both.
ToolResult<Heartbeat> heartbeat_served(Store& store, const json::Value& args, const Options& o) {
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto beat = serving::heartbeat(store, participant, o);
  if (!beat.ok()) return ToolError::from(beat.error());
  return std::move(beat).value();
}

// A key added here must be added to heartbeat_text as well, or the two forms of the answer part
// ways.
Answer heartbeat(Store& store, const json::Value& args) {
  const Options o = serve_options(args, true);
  ORV_ASSIGN(Heartbeat beat, heartbeat_served(store, args, o));
  BeatHeader h = beat_header(beat);
  return json::Value{{"view", std::move(h.view)},
                     {"protocol", std::move(h.protocol)},
                     {"protocol_preset", std::move(h.preset)},
                     {"suggestions", suggestion_summaries(beat.entries, o.no_lock)}};
}

// The same answer written without its tree, keys in byte order.
ToolResult<std::string> heartbeat_text(Store& store, const json::Value& args) {
  // The braces, commas and key names are written by hand, while each value goes through a JSON
  // writer that does the quoting. A new key belongs at its sorted place: "protocol" comes before
  // "protocol_preset" because it is a prefix of it, then "suggestions", then "view".
  const Options o = serve_options(args, true);
  ORV_ASSIGN(Heartbeat beat, heartbeat_served(store, args, o));
  const BeatHeader h = beat_header(beat);
  std::string out = "{\"protocol\":";
  json::write_to(out, h.protocol);
  out += ",\"protocol_preset\":";
  json::write_to(out, h.preset);
  out += ",\"suggestions\":";
  write_suggestion_summaries(out, beat.entries, o.no_lock);
  out += ",\"view\":";
  json::write_to(out, h.view);
  out.push_back('}');
  return out;
}

// The feed's answer as text, for hosts that only write it: 20,000 rows
// never become a tree, nor their items a list.
// With `known`, the kept rows keep their pretty copies too, at the depth
// each row's item has in the answer.
// With `pieces` too, a kept answer is written there instead, in pieces,
// and the text left empty.
ToolResult<std::string> whats_next_text_in(Store& store, const json::Value& args, pretty_text::Known* known,
                                           PiecedText* pieces = nullptr) {
  // {"suggestions":[{"item":
  constexpr int kItemDepth = 3;
  // The outer object is depth 1, the array in it 2 and a row 3, which is where the item sits.
  // Without known no pretty copies are wanted, and -1 says so.
  const int level = known ? kItemDepth : -1;
  const Options o = serve_options(args, true);
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  // The store writes each item through the callback, so rows arrive as text and no Suggestion list
  // is built. The last argument asks for a kept answer only if the caller gave both known and
  // pieces.
  auto served = serving::whats_next_written(
      store, participant, o, [](const Item& item, std::string& out) { write_item_summary(out, item); }, "summary",
      level, known && pieces);
  if (!served.ok()) return ToolError::from(served.error());
  // pieces is dereferenced here without a test of its own, so this branch relies on kept being set
  // only when it was asked for above. The head and tail handed over are the same text that the
  // ordinary path below writes around its rows.
  if (served->kept) {
    *pieces = write_kept_suggestions(*served, "{\"suggestions\":[", "]}");
    return std::string();
  }
  std::string out = "{\"suggestions\":";
  // The served rows are moved in and must not be read afterwards. The level has to be the one used
  // for serving, as it describes the depth of the pretty copies passed on to known.
  write_written_suggestions(out, std::move(*served), known, level);
  out.push_back('}');
  return out;
}

// The plain text form: no pretty copies and no pieces, so the whole answer is always in the
// returned string.
ToolResult<std::string> whats_next_text(Store& store, const json::Value& args) {
  return whats_next_text_in(store, args, nullptr);
}

// Reads the queue before the participant, so if both are unusable the error is about the queue.
// The project is optional and goes to the store as nullopt when it is not given, not as an empty
// text.
ToolResult<std::vector<serving::Suggestion>> queue_served(Store& store, const json::Value& args, const Options& o) {
  const std::optional<std::string> project = opt_text(args, "project");
  ORV_ASSIGN(std::string queue, s(args, "queue"));
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  // The view points into the local project string, which outlives the call; a view of a temporary
  // would dangle.
  auto served = serving::queue_next(store, queue, participant,
                                    project ? std::optional<std::string_view>(*project) : std::nullopt, o);
  if (!served.ok()) return ToolError::from(served.error());
  return std::move(served).value();
}

// Takes no account of available_minutes, unlike whats_next and heartbeat; the other serve options
// apply here as they do there.
Answer queue_next(Store& store, const json::Value& args) {
  const Options o = serve_options(args, false);
  ORV_ASSIGN(std::vector<serving::Suggestion> served, queue_served(store, args, o));
  return json::Value{{"suggestions", suggestion_summaries(served, o.no_lock)}};
}

// Same serving and same single key as queue_next, written straight to text. The two must keep the
// same shape.
ToolResult<std::string> queue_next_text(Store& store, const json::Value& args) {
  const Options o = serve_options(args, false);
  ORV_ASSIGN(std::vector<serving::Suggestion> served, queue_served(store, args, o));
  std::string out = "{\"suggestions\":";
  write_suggestion_summaries(out, served, o.no_lock);
  out.push_back('}');
  return out;
}

// The lock is optional. When it is left out the store receives nullopt and decides by itself what
// that means for the item; nothing is guessed here. The answer is a bare ok, without the item.
Answer release(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const std::optional<std::string> lock = opt_text(args, "lock");
  auto done = locks::release_lock(store, id, lock ? std::optional<std::string_view>(*lock) : std::nullopt);
  if (!done.ok()) return ToolError::from(done.error());
  return json::Value{{"ok", true}};
}

Answer report_run(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const json::Value* ok = arg(args, "ok");
  // A run must say whether it succeeded: a missing flag is refused, not taken as false, which
  // is_true would have done.
  if (!ok || !ok->is_boolean()) return bad_args(in_quotes("ok") + " is true or false");
  const std::optional<std::string> message = opt_text(args, "message");
  // The participant is required but its value is not passed on; this line only turns away a call
  // that lacks it. It stands before report_run so that such a call records nothing.
  ORV_TRY(s(args, "participant"));
  auto done = passes::report_run(store, id, ok->get<bool>(),
                                 message ? std::optional<std::string_view>(*message) : std::nullopt);
  if (!done.ok()) return ToolError::from(done.error());
  return item_read_back(store, id);
}

Answer give_step_result(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  const json::Value* result = arg(args, "result");
  // An empty object is accepted at this point; a missing value, null, an array or a text is
  // refused before the store is touched.
  if (!result || !result->is_object()) return ToolError::from(store::invalid("result", "a JSON object expected"));
  auto done = release_steps::give_step_result(store, id, *result);
  if (!done.ok()) return ToolError::from(done.error());
  return item_read_back(store, id);
}

Answer finish_pass(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string domain, s(args, "domain"));
  const json::Value* until = arg(args, "covered_until");
  // A missing key and a value that is not a signed 64-bit integer both end as nullopt and get the
  // same refusal. The test is for presence, not for the number, so an instant of 0 passes.
  const std::optional<std::int64_t> covered = until ? json::as_i64(*until) : std::nullopt;
  if (!covered) return bad_args(in_quotes("covered_until") + " is a Unix ms instant");
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  auto pass = passes::finish_pass(store, participant, domain, *covered);
  if (!pass.ok()) return ToolError::from(pass.error());
  // The instants come from the pass the store returned, not from the arguments, so the answer
  // shows what was recorded.
  return json::Value{{"domain", domain}, {"last_pass", {{"at", pass->at}, {"covered_until", pass->covered_until}}}};
}

// Works in two places: the name is set on the store's caller, and the session is then labelled in
// the store. The answer is read from the caller afterwards, so it shows the name as set there.
Answer name_session(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string name, s(args, "name"));
  Caller& caller = store.caller_mut();
  // A view into name, which has to stay alive and unchanged while the view is used. For "  Night
  // run " it covers "Night run".
  const std::string_view trimmed = trim_white_space(name);
  // A name of nothing but white space clears the session name; the answer then has null under
  // "session".
  caller.set_session_name(trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed));
  // This call receives the name as given, with its outer white space, and not the trimmed view.
  auto labelled = sessions::label_session(store, name);
  if (!labelled.ok()) return ToolError::from(labelled.error());
  const auto& session_name = store.caller().session_name();
  const auto& session = store.caller().session();
  return json::Value{{"session", session_name ? json::Value(*session_name) : json::Value()},
                     {"session_id", session ? json::Value(*session) : json::Value()}};
}

// ------------------------------------------------------ lists, views, queues

// The items list_items answers, in their order.
ToolResult<std::vector<Item>> listed_items(Store& store, const json::Value& args) {
  // The filter is read from the same object that holds the other arguments. Arguments that are no
  // object are read as an empty one, so the listing then has no filter.
  auto filter = json::read<Filter>(json::In(args.is_object() ? args : json::Value::object()));
  if (!filter.ok()) return args_error(filter.error());
  // The order used when no sort is given. A sort that is given but cannot be read is an error,
  // unlike the serve options, which fall back in silence.
  Sort sort = Sort::Order;
  if (const json::Value* v = arg(args, "sort")) {
    auto read = json::read<Sort>(json::In(*v));
    if (!read.ok()) return args_error(read.error());
    sort = *read;
  }
  // One instant for the whole answer: the listing and the items built.
  const std::int64_t now = store.now();
  // Without a limit every row is answered, so nothing is saved by ordering lean rows first and the
  // items are built directly.
  if (!filter->limit) return listing::list_items_scoped(store, store.caller(), *filter, sort, nullptr, now);
  // Cut short: the order is worked out on lean rows and only the items kept
  // are built whole.
  std::vector<Item> items;
  // Rows keep their order, and an item that can no longer be read is left out, not reported. The
  // answer can therefore hold fewer items than the limit: with 10 rows kept and one unreadable, 9
  // come back.
  for (const ListedItem& row : listing::list_rows_filtered(store, store.caller(), *filter, sort, now))
    if (auto item = store.get_item(row.id, now); item.ok()) items.push_back(std::move(item).value());
  return items;
}

Answer list_items(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::vector<Item> items, listed_items(store, args));
  return json::Value{{"items", item_summaries(items)}};
}

// Uses the same listed_items as list_items, so filter, sort and limit act alike in both forms.
ToolResult<std::string> list_items_text(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::vector<Item> items, listed_items(store, args));
  std::string out = "{\"items\":";
  write_item_summaries(out, items);
  out.push_back('}');
  return out;
}

Answer list_features(Store& store, const json::Value&) {
  json::Value rows = json::Value::array();
  for (const Feature& f : features::features(store)) rows.push_back(f.to_json());
  return json::Value{{"features", std::move(rows)}};
}

// Answers lists and groups as two separate arrays. A list names its group in "group", with null
// for a list that stands in none, so a reader joins the two by itself.
Answer list_lists(Store& store, const json::Value&) {
  json::Value lists = json::Value::array();
  for (const ItemList& l : lists::list_lists(store))
    lists.push_back(json::Value{{"id", l.id},
                                {"name", l.name},
                                {"color", l.color},
                                {"order", l.order},
                                {"group", l.group ? json::Value(*l.group) : json::Value()},
                                {"contexts", l.contexts}});
  json::Value groups = json::Value::array();
  for (const ListGroup& g : lists::list_groups(store))
    groups.push_back(json::Value{{"id", g.id}, {"name", g.name}, {"order", g.order}});
  return json::Value{{"lists", std::move(lists)}, {"groups", std::move(groups)}};
}

// An absent text becomes JSON null, while a present but empty one stays "", so readers can tell
// the two apart.
json::Value opt_value(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

// filter and sort are written in their JSON forms: the filter as an object, the sort as its word.
Answer list_views(Store& store, const json::Value&) {
  json::Value rows = json::Value::array();
  for (const SavedView& v : views::list_views(store))
    rows.push_back(json::Value{{"id", v.id},
                               {"name", v.name},
                               {"filter", v.filter.to_json()},
                               {"sort", std::string(json::word(v.sort))},
                               {"order", v.order},
                               {"group", opt_value(v.group)},
                               {"protocol", opt_value(v.protocol)},
                               {"protocol_at", v.protocol_at ? json::Value(*v.protocol_at) : json::Value()},
                               {"protocol_by", opt_value(v.protocol_by)},
                               {"protocol_device", opt_value(v.protocol_device)},
                               {"protocol_preset", opt_value(v.protocol_preset)}});
  return json::Value{{"views", std::move(rows)}};
}

// The protocol's first line without its line end; "" without a protocol.
std::string first_protocol_line(const std::optional<std::string>& protocol) {
  // For "Check mail\r\nThen sort" the result is "Check mail". A text without a line feed is
  // returned whole, and a text that begins with one gives "", the same as no protocol at all.
  if (!protocol) return "";
  std::string_view text = *protocol;
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, nl);
  // The emptiness test has to come first, since back() on an empty view is undefined and the first
  // line may be empty.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

Answer list_queues(Store& store, const json::Value&) {
  json::Value rows = json::Value::array();
  for (const SavedView& q : views::list_queues(store)) {
    // Counts with the queue's own filter and sort for the present caller. Only lean rows are
    // fetched and no item is built, but each queue costs a listing of its own.
    const std::size_t count = listing::list_rows_filtered(store, store.caller(), q.filter, q.sort).size();
    rows.push_back(json::Value{{"id", q.id},
                               {"name", q.name},
                               {"count", count},
                               {"protocol_summary", first_protocol_line(q.protocol)}});
  }
  return json::Value{{"queues", std::move(rows)}};
}

// Gives the whole protocol where list_queues gives only its first line. A queue without one has
// null here and "" there.
Answer queue_protocol(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string name, s(args, "queue"));
  auto q = views::queue(store, name);
  if (!q.ok()) return ToolError::from(q.error());
  return json::Value{{"id", q->id},
                     {"name", q->name},
                     {"protocol", opt_value(q->protocol)},
                     {"protocol_at", q->protocol_at ? json::Value(*q->protocol_at) : json::Value()},
                     {"protocol_by", opt_value(q->protocol_by)},
                     {"protocol_preset", opt_value(q->protocol_preset)},
                     {"filter", q->filter.to_json()},
                     {"sort", std::string(json::word(q->sort))}};
}

Answer queue_items(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string queue, s(args, "queue"));
  const std::optional<std::string> project = opt_text(args, "project");
  ORV_ASSIGN(std::string participant, s(args, "participant"));
  // The queue decides which items belong, and the participant is part of that choice, so two
  // participants can get different answers for one queue.
  auto items = queues::queue_items_for_participant(
      store, store.caller(), queue, project ? std::optional<std::string_view>(*project) : std::nullopt, participant);
  if (!items.ok()) return ToolError::from(items.error());
  return json::Value{{"items", item_summaries(*items)}};
}

// Statuses depend on the item type alone, so the store is not used. An unknown type is an error,
// not an empty list.
Answer list_statuses(Store&, const json::Value& args) {
  ORV_ASSIGN(std::string name, s(args, "type"));
  auto type = item_type_from_str(name);
  if (!type.ok()) return ToolError::from(type.error());
  json::Value rows = json::Value::array();
  for (const Status& st : statuses::list(*type))
    rows.push_back(json::Value{{"id", st.id},
                               {"label", st.label},
                               {"order", st.order},
                               {"color", st.color},
                               {"group", std::string(json::word(st.group))}});
  return json::Value{{"statuses", std::move(rows)}};
}

Answer create_list(Store& store, const json::Value& args) {
  // The colour of a list created without one. A null counts as not given, so it leads here too.
  std::string color = "#356885";
  if (const json::Value* c = arg(args, "color"); c && !c->is_null()) {
    // A value that is no text and a text that cannot be normalised both end as nullopt and share
    // one refusal. What is stored is the normalised form, not the text given.
    auto normal = c->is_string() ? store::normalize_color(c->get_ref<const std::string&>()) : std::nullopt;
    if (!normal) return bad_args(in_quotes("color") + " is #rrggbb");
    color = std::move(*normal);
  }
  std::optional<std::string> group = opt_text(args, "group");
  // An empty group is taken as no group, so the store is never asked for a group with an empty
  // name.
  if (group && group->empty()) group.reset();
  ORV_ASSIGN(std::string name, s(args, "name"));
  auto id = lists::create_list(store, name, color, group ? std::optional<std::string_view>(*group) : std::nullopt);
  if (!id.ok()) return ToolError::from(id.error());
  return json::Value{{"id", *id}};
}

// Runs in three stages: find the container, check every id, then move the items one after another.
// All the checks of the ids come before the first move, so an unknown, foreign or repeated id
// leaves the order as it was.
Answer reorder(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string given, s(args, "container"));
  const std::string text(trim_white_space(given));
  std::string container;
  Filter filter;
  // The word is matched in any letter case and before the lists are looked at, so it always means
  // the inbox. From here on container is the key the order is stored under, and filter selects the
  // items in it.
  if (ascii_lower(text) == "inbox") {
    container = "inbox";
    filter.inbox = true;
  } else {
    const std::vector<ItemList> lists = lists::list_lists(store);
    // Lists are matched by id, not by name, and are tried before projects; only a text that is no
    // list's id goes on to be resolved as an item.
    if (std::any_of(lists.begin(), lists.end(), [&](const ItemList& l) { return l.id == text; })) {
      container = text;
      filter.list = text;
    } else {
      // The container is the resolved id and not the text given, because the order of items is
      // kept under that id.
      ORV_ASSIGN(std::string id, resolve_id(store, text));
      auto item = store.get_item(id);
      if (!item.ok() || item->type != ItemType::Project)
        return ToolError("invalid_value", text + " is neither a list, a project nor \"inbox\"");
      container = id;
      filter.project = id;
    }
  }
  const json::Value* ids = arg(args, "ids");
  if (!ids || !ids->is_array() ||
      !std::all_of(ids->begin(), ids->end(), [](const json::Value& e) { return e.is_string(); }))
    return bad_args(in_quotes("ids") + " is an array of item ids");
  // An empty array passes the all_of test above, so it needs a refusal of its own.
  if (ids->empty()) return bad_args(in_quotes("ids") + " names at least one item");
  // A snapshot from before any move. It serves twice: to check that each named item belongs to the
  // container, and to find the anchor.
  const std::vector<Item> before = listing::list_items_scoped(store, store.caller(), filter, Sort::Order, nullptr);
  std::vector<std::string> named;
  for (const json::Value& e : *ids) {
    const std::string& ref = e.get_ref<const std::string&>();
    // Resolved before it is compared, so two different spellings of one item are still caught as a
    // repeat. The messages use the text the agent gave, which it can recognise.
    ORV_ASSIGN(std::string id, resolve_id(store, ref));
    if (std::none_of(before.begin(), before.end(), [&](const Item& it) { return it.id == id; }))
      return ToolError("invalid_value", ref + " is not in " + text);
    if (std::find(named.begin(), named.end(), id) != named.end()) return bad_args(ref + " is named twice");
    named.push_back(std::move(id));
  }
  // The anchor is the first item that is not named and already has a place in this container.
  // Items without one are passed over, since they offer no position to place others against. With
  // every item named, or none placed, there is no anchor.
  std::optional<std::string> anchor;
  for (const Item& it : before) {
    if (std::find(named.begin(), named.end(), it.id) != named.end()) continue;
    if (it.order.count(container)) {
      anchor = it.id;
      break;
    }
  }
  // Each named item is placed between the one moved before it and the fixed anchor, which keeps
  // them in the given order. With A, B, C, D and ids C, A the anchor is B: C goes before B, then A
  // between C and B, giving C, A, B, D.
  std::optional<std::string> previous;
  for (const std::string& id : named) {
    auto placed = manual_order::reorder(store, id, container,
                                        previous ? std::optional<std::string_view>(*previous) : std::nullopt,
                                        anchor ? std::optional<std::string_view>(*anchor) : std::nullopt);
    if (!placed.ok()) return ToolError::from(placed.error());
    previous = id;
  }
  // The listing is made again with the same filter and sort, so the answer shows the order after
  // all the moves, including items that were not named.
  return json::Value{
      {"container", container},
      {"items", item_summaries(listing::list_items_scoped(store, store.caller(), filter, Sort::Order, nullptr))}};
}

// ------------------------------------------------------ relations and links

Answer add_relation(Store& store, const json::Value& args) {
  ORV_ASSIGN(RelationArgs rel, relation_args(store, args));
  // Used when no block_kind is given. A word that is given but unknown is an error and does not
  // fall back to this.
  BlockKind kind = BlockKind::Release;
  if (const std::optional<std::string> word = opt_text(args, "block_kind")) {
    auto parsed = block_kind_from_str(*word);
    if (!parsed.ok()) return ToolError::from(parsed.error());
    kind = *parsed;
  }
  auto done = relations::add_relation_with(store, rel.item, rel.kind, rel.other, kind);
  if (!done.ok()) return ToolError::from(done.error());
  // The id is read without a test, which relies on relation_args having refused arguments without
  // a textual "id". The item answered is the one the agent named under that key.
  return item_read_back(store, arg(args, "id")->get_ref<const std::string&>());
}

// Takes its arguments through the same relation_args as add_relation, so a relation is removed
// with the words that added it. No block kind is read here.
Answer remove_relation(Store& store, const json::Value& args) {
  ORV_ASSIGN(RelationArgs rel, relation_args(store, args));
  auto done = relations::remove_relation(store, rel.item, rel.kind, rel.other);
  if (!done.ok()) return ToolError::from(done.error());
  return item_read_back(store, arg(args, "id")->get_ref<const std::string&>());
}

Answer add_web_link(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string url, s(args, "url"));
  const std::optional<std::string> title = opt_text(args, "title");
  auto link_id = web_links::add_web_link(store, id, url, title ? std::optional<std::string_view>(*title) : std::nullopt);
  if (!link_id.ok()) return ToolError::from(link_id.error());
  // The stored link is looked up by its new id, so the answer shows what was saved and not the url
  // and title as given.
  for (const WebLink& l : web_links::web_links_of(store, id))
    if (l.id == *link_id) return json::Value{{"web_link", l.to_json()}};
  return ToolError("web_link_not_found", "the new web link " + *link_id + " cannot be read back");
}

// A link as removal compares it: the store's normal form without its
// scheme, so http and https name the same page.
std::string link_key(std::string_view url) {
  // The scheme is cut together with its "://", three characters, hence the 3. A normal form
  // without a scheme is returned unchanged.
  std::string normal = store::norm_link_url(url);
  const std::size_t at = normal.find("://");
  return at == std::string::npos ? normal : normal.substr(at + 3);
}

// Finds the link among all those the item shows, makes sure that it is the item's own, and only
// then removes it. The answer holds the removed link and those that remain.
Answer remove_web_link(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string given, s(args, "link"));
  const std::string text(trim_white_space(given));
  const std::string normal = link_key(text);
  auto item = store.get_item(id);
  if (!item.ok()) return ToolError::from(item.error());
  // Points into item, which is a local copy held to the end of the function, so it stays valid
  // after the removal in the store.
  const WebLink* found = nullptr;
  // Ids are tried on every link before any URL is compared, so an exact id wins even if an earlier
  // link would match by URL. In both loops the first match is kept.
  for (const WebLink& l : item->web_links)
    if (!found && l.id == text) found = &l;
  for (const WebLink& l : item->web_links)
    if (!found && link_key(l.url) == normal) found = &l;
  if (!found)
    return ToolError("web_link_not_found", "the item has no web link " + text + " (neither its id nor its URL)");
  // The item's link list can include links that come from its series. web_links_of gives the
  // item's own, and a link missing there gets a message of its own, so the agent does not take it
  // for a mistyped one.
  const std::vector<WebLink> own = web_links::web_links_of(store, id);
  if (std::none_of(own.begin(), own.end(), [&](const WebLink& l) { return l.id == found->id; }))
    return ToolError("web_link_not_found", "the web link " + found->id +
                                               " comes from the series' history, not from this item: it cannot be "
                                               "removed here");
  const json::Value removed = found->to_json();
  auto done = web_links::remove_web_link(store, id, found->id);
  if (!done.ok()) return ToolError::from(done.error());
  json::Value after = json::Value::array();
  // If the item cannot be read again, the answer still reports the removal and leaves the
  // remaining links empty, since the removal itself has succeeded.
  if (auto again = store.get_item(id); again.ok())
    for (const WebLink& l : again->web_links) after.push_back(l.to_json());
  return json::Value{{"removed", removed}, {"web_links", std::move(after)}};
}

Answer find_by_web_link(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string url, s(args, "url"));
  return json::Value{{"ids", lookups::find_by_web_link(store, url)}};
}

Answer find_by_short_id(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string code, s(args, "code"));
  const ShortIdLookup found = lookups::find_by_short_id(store, code);
  // All three outcomes are ordinary answers, not errors: "found" carries one id, "ambiguous" the
  // list of candidates, and anything else in the variant is "not_found". An agent has to look at
  // "outcome" before it reads an id.
  json::Value lookup;
  if (const auto* one = std::get_if<ShortIdLookup::Found>(&found.v)) {
    lookup = json::Value{{"outcome", "found"}, {"id", one->id}};
  } else if (const auto* many = std::get_if<ShortIdLookup::Ambiguous>(&found.v)) {
    lookup = json::Value{{"outcome", "ambiguous"}, {"ids", many->ids}};
  } else {
    lookup = json::Value{{"outcome", "not_found"}};
  }
  return json::Value{{"lookup", std::move(lookup)}};
}

// ------------------------------------------------------------------ contexts

json::Value context_listing(const Store& store) {
  json::Value rows = json::Value::array();
  for (const Context& c : contexts::list_contexts(store, store.caller())) rows.push_back(c.to_json());
  return json::Value{{"contexts", std::move(rows)}};
}

Answer list_contexts(Store& store, const json::Value&) { return context_listing(store); }

Answer set_context(Store& store, const json::Value& args) {
  // Stays nullopt if the value is missing, null or "", and the store then receives no value for
  // the context. Any other kind than text is refused, so a number is not mistaken for clearing.
  std::optional<std::string> value;
  if (const json::Value* v = arg(args, "value"); v && !v->is_null()) {
    if (!v->is_string()) return bad_args(in_quotes("value") + " is a value id or null");
    if (!v->get_ref<const std::string&>().empty()) value = v->get<std::string>();
  }
  // The context is set for the store's current author. No participant is read from the arguments,
  // so a call cannot set it for somebody else.
  const std::string author = store.current_author();
  ORV_ASSIGN(std::string context, s(args, "context"));
  auto done = contexts::set_participant_context(store, author, context,
                                                value ? std::optional<std::string_view>(*value) : std::nullopt);
  if (!done.ok()) return ToolError::from(done.error());
  return context_listing(store);
}

Answer rename_context_value(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string value, s(args, "value"));
  ORV_ASSIGN(std::string name, s(args, "name"));
  auto done = contexts::rename_context_value(store, value, name);
  if (!done.ok()) return ToolError::from(done.error());
  return context_listing(store);
}

Answer delete_context_value(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string value, s(args, "value"));
  auto done = contexts::delete_context_value(store, value);
  if (!done.ok()) return ToolError::from(done.error());
  return context_listing(store);
}

Answer create_context_value(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string context, s(args, "context"));
  ORV_ASSIGN(std::string name, s(args, "name"));
  auto id = contexts::create_context_value(store, context, name);
  if (!id.ok()) return ToolError::from(id.error());
  // Answers only the new id and not the listing, unlike the other calls that write to contexts.
  return json::Value{{"id", *id}};
}

// ---------------------------------------------------- events and calendars

constexpr std::int64_t kDayMs = 86'400'000;
// 14 times 86,400,000 is 1,209,600,000 ms, the window used when no end is given.
constexpr std::int64_t kTwoWeeksMs = 14 * kDayMs;
// 62 times 86,400,000 is 5,356,800,000 ms, more than 32 bits can hold, so the arithmetic has to
// stay in 64 bits.
constexpr std::int64_t kLongestWindowMs = 62 * kDayMs;

Answer wait_for_event(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  // The offset is given in days and stored in milliseconds: 2 becomes 172,800,000 and -1 becomes
  // -86,400,000. A missing value or one that is no integer leaves it at 0.
  std::int64_t offset = 0;
  if (const json::Value* d = arg(args, "offset_days"))
    if (auto days = json::as_i64(*d)) offset = *days * kDayMs;
  ORV_ASSIGN(std::string event, s(args, "event"));
  auto done = events::wait_for_event(store, id, event, offset);
  if (!done.ok()) return ToolError::from(done.error());
  return item_read_back(store, id);
}

Answer stop_waiting_for_event(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(std::string event, s(args, "event"));
  auto done = events::stop_waiting_for_event(store, id, event);
  if (!done.ok()) return ToolError::from(done.error());
  return item_read_back(store, id);
}

Answer list_events(Store& store, const json::Value&) {
  json::Value rows = json::Value::array();
  for (const Event& e : events::list_orvane_events(store, false)) rows.push_back(e.to_json());
  return json::Value{{"events", std::move(rows)}};
}

// A required instant: a JSON integer of the signed 64-bit range.
ToolResult<std::int64_t> instant(const json::Value& args, std::string_view key) {
  // A missing key and a value of the wrong kind are refused with the same message. Callers for
  // which the instant is optional test for absence and null first, as list_calendar_events does.
  const json::Value* v = arg(args, key);
  if (auto ms = v ? json::as_i64(*v) : std::nullopt) return *ms;
  return bad_args(std::string(key) + " is Unix milliseconds");
}

// Gathers three things for one window: the calendars, their events, and the occurrences of the
// store's own items. The calendars are listed whole, whatever the window.
Answer list_calendar_events(Store& store, const json::Value& args) {
  const std::int64_t now = store.now();
  std::int64_t start = now;
  if (const json::Value* v = arg(args, "start"); v && !v->is_null()) {
    ORV_ASSIGN(start, instant(args, "start"));
  }
  // Reckoned from the start just read, not from now, so a window that begins next month also runs
  // for two weeks by default.
  std::int64_t end = start + kTwoWeeksMs;
  if (const json::Value* v = arg(args, "end"); v && !v->is_null()) {
    ORV_ASSIGN(end, instant(args, "end"));
  }
  // Checked after the defaults are in, so a start or an end given alone is held to the same limit.
  // Exactly 62 days still passes.
  if (end < start || end - start > kLongestWindowMs)
    return bad_args("end must be after start, at most 62 days later");
  json::Value calendars = json::Value::array();
  for (const ExternalCalendar& c : calendars::list_calendars(store)) calendars.push_back(c.to_json());
  json::Value events = json::Value::array();
  for (const ExternalEvent& e : calendars::list_events(store, start, end)) events.push_back(e.to_json());
  json::Value occurrences = json::Value::array();
  for (const Occurrence& o : occurrences::occurrences_between(store, start, end)) {
    // The occurrence has only the item's id, so short id and title are fetched here. An occurrence
    // whose item cannot be read is left out, and the rest of the answer stands.
    auto item = store.get_item(o.item);
    if (!item.ok()) continue;
    occurrences.push_back(json::Value{{"item", o.item},
                                      {"short_id", item->short_id},
                                      {"title", item->title},
                                      {"start", o.start},
                                      {"end", o.end},
                                      {"current", o.current}});
  }
  return json::Value{
      {"calendars", std::move(calendars)}, {"events", std::move(events)}, {"occurrences", std::move(occurrences)}};
}

// Unlike in list_calendar_events, both instants are required: a null or missing one is refused.
// The store returns only an id, so the event is fetched for the answer.
Answer follow_calendar_event(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::string calendar, s(args, "calendar"));
  ORV_ASSIGN(std::string event, s(args, "event"));
  ORV_ASSIGN(std::string title, s(args, "title"));
  ORV_ASSIGN(std::int64_t start, instant(args, "start"));
  ORV_ASSIGN(std::int64_t end, instant(args, "end"));
  auto id = calendars::follow_calendar_event(store, calendar, event, title, start, end);
  if (!id.ok()) return ToolError::from(id.error());
  auto got = events::get_event(store, *id);
  if (!got.ok()) return ToolError::from(got.error());
  return json::Value{{"event", got->to_json()}};
}

Answer replace_assistant_calendar(Store& store, const json::Value& args) {
  ORV_ASSIGN(std::int64_t start, instant(args, "start"));
  ORV_ASSIGN(std::int64_t end, instant(args, "end"));
  const json::Value* given = arg(args, "events");
  if (!given || !given->is_array()) return bad_args("events is an array");
  // The arguments are const, so the calendar is written into a copy before the events are read as
  // a list.
  json::Value copy = *given;
  for (json::Value& e : copy) {
    if (!e.is_object()) return bad_args("each event is an object");
    // Overwrites whatever calendar the agent named, so every event read below belongs to the
    // assistant's calendar. It has to happen before the read, which takes the field from this
    // copy.
    e["calendar"] = "assistant-calendar";
  }
  // The whole list is read before the store is called, so one event that cannot be read refuses
  // them all and the old calendar stays in place.
  auto read = json::read<std::vector<ExternalEvent>>(json::In(copy));
  if (!read.ok()) return args_error(read.error());
  auto done = calendars::replace_assistant_calendar(store, start, end, std::move(read).value());
  if (!done.ok()) return ToolError::from(done.error());
  // The time is taken from the stored snapshot; without a snapshot the answer has null.
  const auto snapshot = calendars::assistant_calendar_snapshot(store);
  return json::Value{{"updated_at", snapshot ? json::Value(snapshot->updated_at) : json::Value()}};
}

}  // namespace

// Declared here and not in a header, because the two functions below are what calls them. The
// signatures must match the definitions exactly, or the link fails.
void add_people_routes(Routes& routes);
void add_people_text_routes(TextRoutes& routes);

// Ties each tool name to its handler. The names are what agents call, so renaming one breaks its
// callers even though the code still builds. Entries are set by assignment, so a name used twice
// keeps the later handler.
void add_work_routes(Routes& routes) {
  routes["whats_next"] = whats_next;
  routes["heartbeat"] = heartbeat;
  routes["queue_next"] = queue_next;
  routes["release"] = release;
  routes["report_run"] = report_run;
  routes["give_step_result"] = give_step_result;
  routes["finish_pass"] = finish_pass;
  routes["name_session"] = name_session;
  routes["list_items"] = list_items;
  routes["list_features"] = list_features;
  routes["list_lists"] = list_lists;
  routes["list_views"] = list_views;
  routes["list_queues"] = list_queues;
  routes["queue_protocol"] = queue_protocol;
  routes["queue_items"] = queue_items;
  routes["list_statuses"] = list_statuses;
  routes["create_list"] = create_list;
  routes["reorder"] = reorder;
  routes["add_relation"] = add_relation;
  routes["remove_relation"] = remove_relation;
  routes["add_web_link"] = add_web_link;
  routes["remove_web_link"] = remove_web_link;
  routes["find_by_web_link"] = find_by_web_link;
  routes["find_by_short_id"] = find_by_short_id;
  routes["list_contexts"] = list_contexts;
  routes["set_context"] = set_context;
  routes["rename_context_value"] = rename_context_value;
  routes["delete_context_value"] = delete_context_value;
  routes["create_context_value"] = create_context_value;
  routes["wait_for_event"] = wait_for_event;
  routes["stop_waiting_for_event"] = stop_waiting_for_event;
  routes["list_events"] = list_events;
  routes["list_calendar_events"] = list_calendar_events;
  routes["follow_calendar_event"] = follow_calendar_event;
  routes["replace_assistant_calendar"] = replace_assistant_calendar;
  add_people_routes(routes);
}

// Only tools with a text form are listed. Each name must also stand in add_work_routes with the
// handler that builds the same answer as a tree.
void add_work_text_routes(TextRoutes& routes) {
  routes["whats_next"] = whats_next_text;
  routes["heartbeat"] = heartbeat_text;
  routes["queue_next"] = queue_next_text;
  routes["list_items"] = list_items_text;
  add_people_text_routes(routes);
}

// Passing known turns on the pretty copies, written for depth 3. With pieces the answer may go
// there and the returned string be empty, so a caller has to look at both.
ToolResult<std::string> whats_next_text_with_pretty(Store& store, const json::Value& args,
                                                    pretty_text::Known& known, PiecedText* pieces) {
  return whats_next_text_in(store, args, &known, pieces);
}

}  // namespace orvane::tools::handlers
