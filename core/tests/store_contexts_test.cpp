// Contexts and context values: the built-in ones, the listing as each
// participant sees it, and the operations with their refusals.
#include <gtest/gtest.h>

#include "store/people/contexts.h"
#include "support/test_store.h"
#include "store/reads.h"

namespace orvane {
namespace {

using testing::add_participant;
using testing::err;
using testing::facts_of;
using testing::TestStore;
using testing::put;

// "Name[mode,order,current](Value/order*,...)": * marks built-in, + renamed.
std::string show(const std::vector<Context>& list) {
  // Contexts and values are rendered in the order given, so a comparison with this text also pins
  // the sorting. A context with no current value shows "-": a fresh Place reads
  // "Place[manual,1,-]*()".
  std::string out;
  for (const Context& c : list) {
    if (!out.empty()) out += " ";
    out += c.name + "[" + std::string(json::word(c.mode)) + "," + c.order + "," + c.current.value_or("-") + "]";
    out += c.builtin ? "*(" : "(";
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const ContextValue& v = c.values[i];
      out += (i ? "," : "") + v.name + "/" + v.order + (v.builtin ? "*" : "") + (v.renamed ? "+" : "");
      // Checked while rendering, so a listing compared through this helper also proves that its
      // values point back to the context that holds them.
      EXPECT_EQ(v.context, c.id);
    }
    out += ")";
  }
  return out;
}

// The pointer leads into the list passed in. A list returned by a call may be searched within one
// expression, but a pointer that is kept needs the list in a named variable. An unknown id gives
// null, which most callers here dereference unchecked.
const Context* find(const std::vector<Context>& list, std::string_view id) {
  for (const Context& c : list)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(StoreContexts, NewInstallationListsTheBuiltInContexts) {
  auto t = TestStore();
  const auto list = contexts::list_contexts(*t, t->caller());
  EXPECT_EQ(show(list),
            "Place[manual,1,-]*() Weather[manual,2,-]*(Sunny/1*,Rain/2*) "
            "Domain[manual,3,-]*(Work/1*,Personal/2*,Chores/3*)");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, "ctx-weather");
  EXPECT_EQ(list[1].icon, "weather");
  EXPECT_EQ(list[1].values[0].id, "ctx-weather-sunny");
  // The built-in contexts are listed while the log is still empty, so they don't come from stored
  // facts and listing them writes none.
  EXPECT_EQ(t->log().size(), 0u);
  // Weather has two values, Domain three and Place none, which makes five.
  EXPECT_EQ(contexts::live_context_values(*t).size(), 5u);
}

// A built-in value has no facts until it is first changed. That first write must also say what the
// entity is and which context it belongs to, or the stored rows would not describe a value by
// themselves.
TEST(StoreContexts, RenamingABuiltInValueMaterialisesItInOneWrite) {
  auto t = TestStore();
  // The spaces around the name are trimmed before it is stored; the one inside stays.
  ASSERT_OK(contexts::rename_context_value(*t, "ctx-weather-sunny", "  Clear sky "));
  const auto facts = facts_of(*t, "ctx-weather-sunny");
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].a + "=" + json::write(facts[0].v), "name=\"Clear sky\"");
  EXPECT_EQ(facts[1].a + "=" + json::write(facts[1].v), "context=\"ctx-weather\"");
  EXPECT_EQ(facts[2].a + "=" + json::write(facts[2].v), "kind=\"context_value\"");
  // The first and last facts share one timestamp, which shows that the name, context and kind went
  // in as a single write.
  EXPECT_EQ(facts[0].ts, facts[2].ts);
  EXPECT_EQ(show(contexts::list_contexts(*t, t->caller())),
            "Place[manual,1,-]*() Weather[manual,2,-]*(Clear sky/1*+,Rain/2*) "
            "Domain[manual,3,-]*(Work/1*,Personal/2*,Chores/3*)");
  // Once it has a kind, later writes carry only their own rows.
  ASSERT_OK(contexts::rename_context_value(*t, "ctx-weather-sunny", "Sun"));
  // The three facts of the first rename plus one new name make four; context and kind are not
  // written again.
  EXPECT_EQ(facts_of(*t, "ctx-weather-sunny").size(), 4u);
  // A built-in context gets its kind alone.
  ASSERT_OK(contexts::rename_context(*t, "ctx-place", "Where"));
  const auto place = facts_of(*t, "ctx-place");
  // Name and kind make two. A context belongs to no other context, so the third row that a value
  // gets is absent.
  ASSERT_EQ(place.size(), 2u);
  EXPECT_EQ(place[1].a, "kind");
  EXPECT_EQ(find(contexts::list_contexts(*t, t->caller()), "ctx-place")->name, "Where");
}

// Being built in does not decide the matter for values: a Weather value is refused, while a Domain
// value can go. Built-in contexts are refused as a whole.
TEST(StoreContexts, DeletingValuesAndContexts) {
  auto t = TestStore();
  EXPECT_EQ(err(contexts::delete_context_value(*t, "ctx-weather-rain").error()),
            "invalid_value: invalid value for field “contexts”: a built-in context value cannot be deleted");
  ASSERT_OK(contexts::delete_context_value(*t, "ctx-work-chores"));
  // The braces copy the context into a new list within the same expression, so the copy does not
  // depend on the temporary listing it was found in.
  EXPECT_EQ(show({*find(contexts::list_contexts(*t, t->caller()), "ctx-work")}),
            "Domain[manual,3,-]*(Work/1*,Personal/2*)");
  // A second delete finds no live value and is refused in the same words as an id that never
  // existed.
  EXPECT_EQ(err(contexts::delete_context_value(*t, "ctx-work-chores").error()),
            "invalid_value: invalid value for field “contexts”: context value ctx-work-chores not found");
  EXPECT_EQ(err(contexts::delete_context(*t, "ctx-work").error()),
            "invalid_value: invalid value for field “context”: a built-in context cannot be deleted");

  auto trip = contexts::create_context(*t, "Trip", "car");
  ASSERT_OK(trip);
  auto car = contexts::create_context_value(*t, *trip, "Car");
  ASSERT_OK(car);
  // The context still holds a value here. The checks below show that the value stops being live
  // along with its context, without a delete of its own.
  ASSERT_OK(contexts::delete_context(*t, *trip));
  EXPECT_EQ(find(contexts::list_contexts(*t, t->caller()), *trip), nullptr);
  EXPECT_EQ(contexts::live_context_values(*t).count(*car), 0u);
  EXPECT_EQ(err(contexts::require_context_value(*t, *car).error()),
            "invalid_value: invalid value for field “contexts”: context value " + *car + " not found");
}

// Additions go last at both levels: values within their context and contexts within the listing.
// Names and icons are trimmed on the way in.
TEST(StoreContexts, NewContextsAndValuesAreOrderedAfterTheLast) {
  auto t = TestStore();
  auto windy = contexts::create_context_value(*t, "ctx-weather", "Windy");
  ASSERT_OK(windy);
  auto home = contexts::create_context_value(*t, "ctx-place", " Home ");
  ASSERT_OK(home);
  auto trip = contexts::create_context(*t, "Trip", " car ");
  ASSERT_OK(trip);
  const auto list = contexts::list_contexts(*t, t->caller());
  const Context* weather = find(list, "ctx-weather");
  ASSERT_EQ(weather->values.size(), 3u);
  EXPECT_EQ(weather->values[2].id, *windy);
  // Order keys are compared as text. Rain holds "2", so the new value needs a key that sorts above
  // it; the exact key is left open.
  EXPECT_GT(weather->values[2].order, "2");
  const Context* place = find(list, "ctx-place");
  ASSERT_EQ(place->values.size(), 1u);
  EXPECT_EQ(place->values[0].name, "Home");
  EXPECT_FALSE(place->values[0].builtin);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].id, *trip);
  // Domain holds "3", the highest order among the built-in contexts.
  EXPECT_GT(list[3].order, "3");
  EXPECT_EQ(list[3].icon, "car");
  EXPECT_EQ(list[3].mode, ContextMode::Manual);
  EXPECT_FALSE(list[3].builtin);
  const auto facts = facts_of(*t, *trip);
  std::vector<std::string> attrs;
  for (const Fact& f : facts) attrs.push_back(f.a);
  // The facts are expected in this order. A new context states its mode and its deleted flag
  // outright instead of leaving them to defaults.
  EXPECT_EQ(attrs, (std::vector<std::string>{"kind", "name", "icon", "order", "mode", "deleted"}));
  // Equal timestamps on the first and last fact show that the value was created in one write.
  EXPECT_EQ(facts_of(*t, *windy).front().ts, facts_of(*t, *windy).back().ts);
}

// Several cases break two rules at once, and the expected message tells which check comes first.
// For example, an unknown context with a blank name is refused for the context, and the same blank
// name under ctx-place is refused for the name.
TEST(StoreContexts, RefusalsInCheckOrderWriteNothing) {
  auto t = TestStore();
  struct Case {
    std::function<Result<void>(Store&)> op;
    std::string expected;
  };
  // Creating returns an id and the other operations return nothing. Dropping the id and passing an
  // error through lets both kinds share one table.
  auto as_void = [](auto r) -> Result<void> {
    if (r.ok()) return {};
    return std::move(r).failure();
  };
  const std::vector<Case> cases = {
      {[&](Store& s) { return as_void(contexts::create_context(s, " ", "x")); },
       "invalid_value: invalid value for field “name”: empty name"},
      {[&](Store& s) { return as_void(contexts::create_context(s, "Trip", "\t")); },
       "invalid_value: invalid value for field “icon”: empty icon"},
      {[&](Store& s) { return as_void(contexts::create_context_value(s, "nope", " ")); },
       "invalid_value: invalid value for field “context”: context nope not found"},
      {[&](Store& s) { return as_void(contexts::create_context_value(s, "ctx-place", " ")); },
       "invalid_value: invalid value for field “name”: empty name"},
      {[&](Store& s) { return contexts::rename_context(s, "nope", ""); },
       "invalid_value: invalid value for field “context”: context nope not found"},
      {[&](Store& s) { return contexts::rename_context_value(s, "ctx-work-work", "\u2003"); },
       "invalid_value: invalid value for field “name”: empty name"},
      {[&](Store& s) { return contexts::set_context_mode(s, "nope", ContextMode::Auto); },
       "invalid_value: invalid value for field “context”: context nope not found"},
      {[&](Store& s) { return contexts::set_participant_context(s, "nobody", "ctx-work", std::nullopt); },
       "invalid_value: invalid value for field “participant”: nobody is not a participant"},
      {[&](Store& s) { return contexts::set_participant_context(s, "human-1", "ctx-weather", "ctx-work-work"); },
       "invalid_value: invalid value for field “value”: value ctx-work-work does not belong to context "
       "ctx-weather"},
      {[&](Store& s) { return contexts::set_participant_context(s, "human-1", "nope", "nothing"); },
       "invalid_value: invalid value for field “context”: context nope not found"},
      {[&](Store& s) { return contexts::set_participant_context(s, "human-1", "ctx-work", "nothing"); },
       "invalid_value: invalid value for field “contexts”: context value nothing not found"},
      {[&](Store& s) { return contexts::set_context_value_place(s, "nothing", std::nullopt, 1.0, std::nullopt); },
       "invalid_value: invalid value for field “contexts”: context value nothing not found"},
      {[&](Store& s) { return contexts::set_context_value_place(s, "ctx-work-work", std::nullopt, 1.0, std::nullopt); },
       "invalid_value: invalid value for field “lat”: latitude and longitude go together"},
      {[&](Store& s) { return contexts::set_context_value_place(s, "ctx-work-work", std::nullopt, std::nullopt, 1.0); },
       "invalid_value: invalid value for field “lat”: latitude and longitude go together"},
      {[&](Store& s) { return contexts::set_context_value_place(s, "ctx-work-work", std::nullopt, 90.5, 200.0); },
       "invalid_value: invalid value for field “lat”: latitude is between -90 and 90"},
      {[&](Store& s) { return contexts::set_context_value_place(s, "ctx-work-work", std::nullopt, -90.0, -180.5); },
       "invalid_value: invalid value for field “lon”: longitude is between -180 and 180"},
  };
  // Added before the loop takes its counts, so that the cases naming human-1 get past the
  // participant check and reach the later ones.
  add_participant(*t, "human-1", "Hugo", "human");
  for (const Case& c : cases) {
    // Counted anew for each case, so that a refusal which still wrote something is pinned to its
    // own row.
    const std::size_t before = t->log().size();
    auto r = c.op(*t);
    ASSERT_FALSE(r.ok()) << c.expected;
    EXPECT_EQ(err(r.error()), c.expected);
    EXPECT_EQ(t->log().size(), before) << c.expected;
  }
}

TEST(StoreContexts, WeatherModeIsAlwaysAutomatic) {
  auto t = TestStore();
  // The request succeeds although its mode is not the one kept: auto is stored in place of manual.
  // Domain, set just below, keeps the mode it is given.
  ASSERT_OK(contexts::set_context_mode(*t, "ctx-weather", ContextMode::Manual));
  ASSERT_OK(contexts::set_context_mode(*t, "ctx-work", ContextMode::Approve));
  EXPECT_EQ(reads::str_attr(*t, "ctx-weather", "mode"), "auto");
  const auto list = contexts::list_contexts(*t, t->caller());
  EXPECT_EQ(find(list, "ctx-weather")->mode, ContextMode::Auto);
  EXPECT_EQ(find(list, "ctx-work")->mode, ContextMode::Approve);
  // A word that is not a mode reads as manual.
  put(*t, "ctx-work", {{"mode", json::Value("sometimes")}});
  EXPECT_EQ(find(contexts::list_contexts(*t, t->caller()), "ctx-work")->mode, ContextMode::Manual);
}

// The kind of participant decides where a choice is stored. A human's goes on the context itself
// and is seen by the other humans; an agent's goes on the agent, under an attribute that names the
// context.
TEST(StoreContexts, PeopleShareTheCurrentValueAgentsKeepTheirOwn) {
  auto t = TestStore();
  add_participant(*t, "human-1", "Hugo", "human");
  add_participant(*t, "human-2", "Hana", "human");
  add_participant(*t, "agent-1", "Ada", "agent");
  ASSERT_OK(contexts::set_participant_context(*t, "human-1", "ctx-work", "ctx-work-personal"));
  ASSERT_OK(contexts::set_participant_context(*t, "agent-1", "ctx-work", "ctx-work-chores"));
  EXPECT_EQ(reads::str_attr(*t, "ctx-work", "current"), "ctx-work-personal");
  EXPECT_EQ(reads::str_attr(*t, "agent-1", "current_context/ctx-work"), "ctx-work-chores");

  // Lists the contexts as one reader sees them. The current value is copied out before the
  // temporary listing ends. Without a reader, the shared value is the one shown.
  auto current_for = [&](std::optional<std::string> reader) {
    Caller caller;
    caller.set_context_reader(reader);
    auto c = find(contexts::list_contexts(*t, caller), "ctx-work")->current;
    return c.value_or("-");
  };
  EXPECT_EQ(current_for(std::nullopt), "ctx-work-personal");
  EXPECT_EQ(current_for("human-2"), "ctx-work-personal");
  EXPECT_EQ(current_for("agent-1"), "ctx-work-chores");

  // The agent clears its own choice; people keep theirs.
  ASSERT_OK(contexts::set_participant_context(*t, "agent-1", "ctx-work", std::nullopt));
  // Clearing writes a null over the earlier choice.
  EXPECT_EQ(json::write(*reads::value_of(*t, "agent-1", "current_context/ctx-work")), "null");
  // An agent without a choice sees none; it does not fall back to the value that people share.
  EXPECT_EQ(current_for("agent-1"), "-");
  EXPECT_EQ(current_for("human-2"), "ctx-work-personal");

  // A current value that is deleted afterwards is no longer current.
  ASSERT_OK(contexts::delete_context_value(*t, "ctx-work-personal"));
  // The stored choice is not touched by the delete. The listing drops it because the value it
  // names is no longer live.
  EXPECT_EQ(current_for("human-1"), "-");
  EXPECT_TRUE(contexts::current_context_values(*t).empty());
}

TEST(StoreContexts, ItemContextsKeepOnlyLiveValues) {
  auto t = TestStore();
  auto car = contexts::create_context_value(*t, "ctx-place", "Car");
  ASSERT_OK(car);
  // Each context is a flag on the item. The four flags cover a live built-in value, a live created
  // one, one that is deleted below and one that is live but switched off, so two remain.
  put(*t, "item-1",
      {{"kind", json::Value("item")},
       {"context/ctx-work-work", json::Value(true)},
       {"context/" + *car, json::Value(true)},
       {"context/ctx-work-chores", json::Value(true)},
       {"context/ctx-weather-rain", json::Value(false)}});
  ASSERT_OK(contexts::delete_context_value(*t, "ctx-work-chores"));
  std::vector<std::string> expected = {*car, "ctx-work-work"};
  // The id of the created value is generated, so its place relative to ctx-work-work is not known
  // in advance. Sorting the expectation matches the order by id that is returned.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contexts::item_contexts(*t, "item-1", contexts::live_context_values(*t)), expected);
}

TEST(StoreContexts, PlacesOfValues) {
  auto t = TestStore();
  ASSERT_OK(contexts::set_context_value_place(*t, "ctx-work-work", " 1 Main St ", 45, -73.5));
  const auto placed = contexts::list_contexts(*t, t->caller());
  // This reference leads into the listing, which is why the listing is kept in a variable of its
  // own.
  const ContextValue& work = find(placed, "ctx-work")->values[0];
  EXPECT_EQ(work.address, "1 Main St");
  EXPECT_EQ(work.lat, 45.0);
  EXPECT_EQ(work.lon, -73.5);
  // Neither coordinate: the position is cleared.
  ASSERT_OK(contexts::set_context_value_place(*t, "ctx-work-work", std::nullopt, std::nullopt, std::nullopt));
  const auto after = contexts::list_contexts(*t, t->caller());
  const ContextValue& cleared = find(after, "ctx-work")->values[0];
  // The address was left out of that call too, and leaving it out clears it: the call replaces the
  // whole place instead of keeping the parts not given.
  EXPECT_FALSE(cleared.address || cleared.lat || cleared.lon);

  // At most ten values hold a position; moving one of them is not an eleventh.
  std::vector<std::string> values;
  for (int i = 0; i < 11; ++i)
    values.push_back(contexts::create_context_value(*t, "ctx-place", "P" + std::to_string(i)).value());
  // The position of ctx-work-work was cleared above and must not count, or the tenth call here
  // would be refused. The first value sits at 0, 0, which is a position like any other.
  for (int i = 0; i < 10; ++i) ASSERT_OK(contexts::set_context_value_place(*t, values[i], std::nullopt, i, i));
  EXPECT_EQ(err(contexts::set_context_value_place(*t, values[10], std::nullopt, 1, 1).error()),
            "invalid_value: invalid value for field “places”: at most 10 places have a position");
  EXPECT_OK(contexts::set_context_value_place(*t, values[0], std::nullopt, 2, 2));
  // The limit counts positions, not addresses, so a value with an address alone is accepted while
  // ten others are placed.
  EXPECT_OK(contexts::set_context_value_place(*t, values[10], "only an address", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace orvane
