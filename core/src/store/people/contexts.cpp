// Contexts and their values: the listing as one participant sees it, and
// the operations that create, rename, delete, switch and place them.
// Built-in contexts and values exist without facts; facts written on their
// ids override the table where a field allows it.
#include "model/contexts.h"

#include <algorithm>

#include "base/text.h"
#include "log/fractional.h"
#include "store/people/contexts.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

namespace {

// The limit counts live values with both coordinates, leaving out the one being placed. With nine
// others placed a tenth is accepted, with ten others the next is refused, and one of the ten can
// still be moved.
constexpr std::size_t kMaxPlaces = 10;

// The attribute when it is a text that is not empty.
std::optional<std::string> non_empty_attr(const Store& s, std::string_view e, std::string_view a) {
  auto v = reads::str_view(s, e, a);
  // An empty stored text counts as absent, so list_contexts falls back to the built-in table's
  // name, icon or order instead of showing a blank.
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// An absent, null or non-numeric fact all read as none. set_context_value_place clears a
// coordinate by writing null, so a cleared place reads like one that was never set.
std::optional<double> number_attr(const Store& s, std::string_view e, std::string_view a) {
  const json::Value* v = reads::value_of(s, e, a);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

ContextMode mode_of(const Store& s, std::string_view context) {
  if (auto m = reads::str_view(s, context, "mode")) {
    const auto& words = json::EnumWords<ContextMode>::words;
    // The position of a word in the table is taken as the enumerator's number, so the words must
    // stay in the order of the ContextMode enumerators.
    for (std::size_t i = 0; i < words.size(); ++i)
      if (words[i] == *m) return static_cast<ContextMode>(i);
  }
  // A missing or unknown word ends here, which covers a built-in context that has no facts yet.
  return ContextMode::Manual;
}

// Order keys compare as plain strings. The id settles equal keys, because std::sort does not keep
// the input order of equal elements and the listing could otherwise vary.
bool by_order_then_id(const std::string& ao, const std::string& ai, const std::string& bo, const std::string& bi) {
  if (ao != bo) return ao < bo;
  return ai < bi;
}

// The key after the greatest of `orders`, or a first key when there is none.
Result<std::string> key_after(const std::vector<std::string_view>& orders) {
  // The views point into the caller's strings, which must stay alive until the key is made. With
  // no orders `top` stays empty and the new key has no bound on either side.
  std::optional<std::string_view> top;
  for (std::string_view o : orders)
    if (!top || o > *top) top = o;
  return fractional::key_between(top, std::nullopt);
}

}  // namespace

std::map<std::string, std::string> contexts::live_context_values(const Store& store) {
  std::map<std::string, std::string> out;
  for (const auto& b : builtin_context_values())
    if (!entities::is_deleted(store, b.id)) out.emplace(std::string(b.id), std::string(b.context));
  // The snapshot is held in a local for the whole loop, so the registry being walked stays that of
  // one state.
  const auto snapshot = store.index();
  for (const Sym& e : snapshot->of_kind("context_value")) {
    // A built-in value gets its kind with its first write and then turns up in the registry too.
    // The table pass above has already decided whether it is listed.
    if (builtin_context_value(e)) continue;
    if (auto c = contexts::context_of_value(store, e)) out.emplace(std::string(e), std::move(*c));
  }
  return out;
}

std::map<std::string, std::string> contexts::current_context_values(const Store& store) {
  std::map<std::string, std::string> out;
  for (const std::string& c : contexts::context_ids(store)) {
    auto v = reads::str_view(store, c, "current");
    if (!v || v->empty()) continue;
    auto of = contexts::context_of_value(store, *v);
    // The shared fact is not cleared when its value is deleted, and set_current_context stores
    // what it is given. A value that is gone, or that belongs to another context, is therefore
    // dropped on reading.
    if (of && *of == c) out.emplace(c, std::string(*v));
  }
  return out;
}

std::vector<Context> contexts::list_contexts(const Store& store, const Caller& caller) {
  std::map<std::string, std::string> current;
  const auto& reader = caller.context_reader();
  // Without a reader, or with a human one, the shared values apply. Any other reader, including an
  // id that is not a participant, gets what is stored under its own "current_context/" keys.
  if (!reader || (entities::is_participant(store, *reader) && participants::participant_type(store, *reader) == ParticipantType::Human))
    current = contexts::current_context_values(store);
  else
    current = entities::keyed_values(store, *reader, "current_context/");

  // The live values are grouped by context in one pass, so the loop over contexts below only has
  // to look up its own group.
  std::map<std::string, std::vector<ContextValue>> groups;
  for (const auto& [id, context] : contexts::live_context_values(store)) {
    auto b = builtin_context_value(id);
    ContextValue v;
    v.id = id;
    v.context = context;
    auto name = non_empty_attr(store, id, "name");
    // A stored name wins, then the table's name for a built-in value, then an empty text. The
    // order below, and the fields of contexts further down, resolve the same way.
    v.name = name ? *name : b ? std::string(b->name) : std::string();
    auto order = non_empty_attr(store, id, "order");
    v.order = order ? *order : b ? std::string(b->order) : std::string();
    v.address = non_empty_attr(store, id, "address");
    v.lat = number_attr(store, id, "lat");
    v.lon = number_attr(store, id, "lon");
    v.builtin = b.has_value();
    // The flag follows the presence of a stored name, not a difference: a built-in value renamed
    // to exactly its table name still counts as renamed.
    v.renamed = b.has_value() && name.has_value();
    groups[context].push_back(std::move(v));
  }

  std::vector<Context> out;
  for (const std::string& id : contexts::context_ids(store)) {
    auto b = builtin_context(id);
    Context c;
    c.id = id;
    auto name = non_empty_attr(store, id, "name");
    c.name = name ? *name : b ? std::string(b->name) : std::string();
    auto icon = non_empty_attr(store, id, "icon");
    c.icon = icon ? *icon : b ? std::string(b->icon) : std::string();
    c.mode = mode_of(store, id);
    auto order = non_empty_attr(store, id, "order");
    c.order = order ? *order : b ? std::string(b->default_order()) : std::string();
    if (auto g = groups.find(id); g != groups.end()) {
      // The group is moved out, since nothing reads it again after its context has taken it.
      c.values = std::move(g->second);
      std::sort(c.values.begin(), c.values.end(), [](const ContextValue& x, const ContextValue& y) {
        return by_order_then_id(x.order, x.id, y.order, y.id);
      });
    }
    if (auto cur = current.find(id); cur != current.end()) c.current = cur->second;
    c.builtin = b.has_value();
    out.push_back(std::move(c));
  }
  // The ids arrive with the built-in contexts first; this sort replaces that order, so a stored
  // context can stand between built-in ones.
  std::sort(out.begin(), out.end(),
            [](const Context& x, const Context& y) { return by_order_then_id(x.order, x.id, y.order, y.id); });
  return out;
}

std::vector<std::string> contexts::item_contexts(const Store& store, std::string_view item,
                                                 const std::map<std::string, std::string>& live) {
  std::vector<std::string> out;
  for (std::string& v : entities::members(store, item, "context/"))
    if (live.count(v)) out.push_back(std::move(v));
  std::sort(out.begin(), out.end());
  return out;
}

Result<void> contexts::require_context(const Store& store, std::string_view context) {
  if (!contexts::is_live_context(store, context))
    return store::invalid("context", "context " + std::string(context) + " not found");
  return {};
}

Result<std::string> contexts::require_context_value(const Store& store, std::string_view value) {
  auto c = contexts::context_of_value(store, value);
  if (!c) return store::invalid("contexts", "context value " + std::string(value) + " not found");
  return std::move(*c);
}

Result<void> contexts::require_value_of(const Store& store, std::string_view context,
                                        std::optional<std::string_view> value) {
  ORV_TRY(contexts::require_context(store, context));
  // No value means clearing the choice, so it is enough that the context is live.
  if (!value) return {};
  ORV_ASSIGN(std::string of, contexts::require_context_value(store, *value));
  if (of != context)
    return store::invalid("value", "value " + std::string(*value) + " does not belong to context " +
                                       std::string(context));
  return {};
}

Result<std::string> contexts::non_empty(std::string_view name, std::string_view field) {
  std::string_view t = trim_white_space(name);
  if (t.empty()) return store::invalid(field, "empty " + std::string(field));
  return std::string(t);
}

Result<void> contexts::write_context_entity(Store& store, std::string_view id, Rows rows) {
  // Only an entity without a kind fact gets the extra rows. The first rename of a built-in value
  // writes name, context and kind together; a second rename writes the name alone. An id outside
  // both tables passes through with its rows unchanged.
  if (!store.log().winner(id, "kind")) {
    if (auto b = builtin_context_value(id)) {
      rows.emplace_back("context", json::Value(std::string(b->context)));
      rows.emplace_back("kind", json::Value("context_value"));
    } else if (builtin_context(id)) {
      rows.emplace_back("kind", json::Value("context"));
    }
  }
  return store.write(id, std::move(rows));
}

Result<std::string> contexts::create_context(Store& store, std::string_view name, std::string_view icon) {
  ORV_ASSIGN(std::string n, contexts::non_empty(name));
  ORV_ASSIGN(std::string i, contexts::non_empty(icon, "icon"));
  // The listing has to outlive `orders`, which holds views into its strings. The caller only
  // affects the current values in it, so the order keys are the same for everyone.
  const std::vector<Context> listed = contexts::list_contexts(store, store.caller());
  std::vector<std::string_view> orders;
  for (const Context& c : listed) orders.push_back(c.order);
  ORV_ASSIGN(std::string order, key_after(orders));
  // One time serves both the id and the facts, so the id is made for the same moment as the write.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("context"));
  rows.emplace_back("name", json::Value(std::move(n)));
  rows.emplace_back("icon", json::Value(std::move(i)));
  rows.emplace_back("order", json::Value(std::move(order)));
  rows.emplace_back("mode", json::Value("manual"));
  rows.emplace_back("deleted", json::Value(false));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

Result<void> contexts::rename_context(Store& store, std::string_view context, std::string_view name) {
  ORV_TRY(contexts::require_context(store, context));
  ORV_ASSIGN(std::string n, contexts::non_empty(name));
  Rows rows;
  rows.emplace_back("name", json::Value(std::move(n)));
  return contexts::write_context_entity(store, context, std::move(rows));
}

Result<void> contexts::delete_context(Store& store, std::string_view context) {
  ORV_TRY(contexts::require_context(store, context));
  // is_live_context accepts a built-in context without looking at its facts, so a deleted fact on
  // one would have no effect; the request is refused instead.
  if (builtin_context(context)) return store::invalid("context", "a built-in context cannot be deleted");
  // The values of the context are not touched. They stop being live because context_of_value also
  // requires a live context.
  return store.w1(context, "deleted", json::Value(true));
}

// Asking for Manual on ctx-weather is not an error: the call succeeds and stores Auto.
Result<void> contexts::set_context_mode(Store& store, std::string_view context, ContextMode mode) {
  ORV_TRY(contexts::require_context(store, context));
  // The weather is read from forecasts, never chosen by hand.
  if (context == "ctx-weather") mode = ContextMode::Auto;
  Rows rows;
  rows.emplace_back("mode", json::Value(std::string(json::word(mode))));
  return contexts::write_context_entity(store, context, std::move(rows));
}

Result<std::string> contexts::create_context_value(Store& store, std::string_view context, std::string_view name) {
  ORV_TRY(contexts::require_context(store, context));
  ORV_ASSIGN(std::string n, contexts::non_empty(name));
  const std::vector<Context> listed = contexts::list_contexts(store, store.caller());
  std::vector<std::string_view> orders;
  // Only the values of this context count, so the new value goes last among its siblings; the
  // first value of an empty context gets a first key.
  for (const Context& c : listed)
    if (c.id == context)
      for (const ContextValue& v : c.values) orders.push_back(v.order);
  ORV_ASSIGN(std::string order, key_after(orders));
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  // Kind and context are both needed: context_of_value finds no context for a stored value that
  // lacks either.
  rows.emplace_back("kind", json::Value("context_value"));
  rows.emplace_back("context", json::Value(std::string(context)));
  rows.emplace_back("name", json::Value(std::move(n)));
  rows.emplace_back("order", json::Value(std::move(order)));
  rows.emplace_back("deleted", json::Value(false));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

Result<void> contexts::rename_context_value(Store& store, std::string_view value, std::string_view name) {
  ORV_TRY(contexts::require_context_value(store, value));
  ORV_ASSIGN(std::string n, contexts::non_empty(name));
  Rows rows;
  // The table's name stays underneath for a built-in value, but a blank name is refused above, so
  // this call cannot uncover it again.
  rows.emplace_back("name", json::Value(std::move(n)));
  return contexts::write_context_entity(store, value, std::move(rows));
}

Result<void> contexts::delete_context_value(Store& store, std::string_view value) {
  ORV_TRY(contexts::require_context_value(store, value));
  // The domains are the person's own choice; the weather values are what
  // forecasts map to.
  if (auto b = builtin_context_value(value); b && b->context != "ctx-work")
    return store::invalid("contexts", "a built-in context value cannot be deleted");
  Rows rows;
  rows.emplace_back("deleted", json::Value(true));
  // A built-in value cannot leave the table, so the deleted fact is what hides it from
  // live_context_values and context_of_value.
  return contexts::write_context_entity(store, value, std::move(rows));
}

Result<void> contexts::set_context_value_place(Store& store, std::string_view value,
                                               std::optional<std::string_view> address, std::optional<double> lat,
                                               std::optional<double> lon) {
  ORV_TRY(contexts::require_context_value(store, value));
  if (lat.has_value() != lon.has_value()) return store::invalid("lat", "latitude and longitude go together");
  if (lat) {
    // The range is written as a negated test so that NaN is refused as well: each comparison with
    // NaN is false, and testing for "below or above" would let it through.
    if (!(*lat >= -90.0 && *lat <= 90.0)) return store::invalid("lat", "latitude is between -90 and 90");
    if (!(*lon >= -180.0 && *lon <= 180.0)) return store::invalid("lon", "longitude is between -180 and 180");
    // The weather is fetched for every place with a position: keep that
    // number small. The value itself does not count against it.
    std::size_t placed = 0;
    for (const auto& [id, context] : contexts::live_context_values(store)) {
      if (id == value) continue;
      if (number_attr(store, id, "lat") && number_attr(store, id, "lon")) ++placed;
    }
    if (placed >= kMaxPlaces)
      return store::invalid("places", "at most " + std::to_string(kMaxPlaces) + " places have a position");
  }
  json::Value addr(nullptr);
  if (address) {
    std::string_view t = trim_white_space(*address);
    if (!t.empty()) addr = std::string(t);
  }
  // All three facts are written each time, with null for what was not given. Passing only a new
  // address therefore also removes an earlier position, so a caller changing one part has to pass
  // the rest again.
  Rows rows;
  rows.emplace_back("address", std::move(addr));
  rows.emplace_back("lat", lat ? json::number(*lat) : json::Value(nullptr));
  rows.emplace_back("lon", lon ? json::number(*lon) : json::Value(nullptr));
  return contexts::write_context_entity(store, value, std::move(rows));
}

// Neither the context nor the value is checked here; the caller does that first, as
// set_participant_context does with require_value_of.
Result<void> contexts::set_current_context(Store& store, std::string_view context,
                                           std::optional<std::string_view> value) {
  Rows rows;
  rows.emplace_back("current", value ? json::Value(std::string(*value)) : json::Value(nullptr));
  return contexts::write_context_entity(store, context, std::move(rows));
}

Result<void> contexts::set_participant_context(Store& store, std::string_view participant, std::string_view context,
                                               std::optional<std::string_view> value) {
  ORV_ASSIGN(Participant p, participants::require_participant(store, participant));
  ORV_TRY(contexts::require_value_of(store, context, value));
  // For ctx-place, a person's choice becomes the fact "current" on ctx-place itself, while an
  // agent's becomes "current_context/ctx-place" on the agent. list_contexts reads back the same
  // two spots.
  if (p.type == ParticipantType::Human) return contexts::set_current_context(store, context, value);
  return store.w1(participant, "current_context/" + std::string(context),
                  value ? json::Value(std::string(*value)) : json::Value(nullptr));
}

// ------------------------------------------------------------- contexts

std::vector<std::string> contexts::context_ids_in(const Store& store, const Index& index) {
  std::vector<std::string> out;
  for (const auto& b : builtin_contexts()) out.emplace_back(b.id);
  // Built-in contexts that have facts are in the registry too and are skipped here, or they would
  // be listed twice.
  for (const Sym& id : index.of_kind("context"))
    if (!builtin_context(id) && !entities::is_deleted(store, id)) out.push_back(id);
  return out;
}

std::vector<std::string> contexts::context_ids(const Store& store) { return store.index()->context_ids(); }

bool contexts::is_live_context(const Store& store, std::string_view id) {
  if (builtin_context(id)) return true;
  return entities::is_kind(store, id, "context") && !entities::is_deleted(store, id);
}

std::optional<std::string> contexts::context_of_value(const Store& store, std::string_view value) {
  // This test comes before the table lookup, so that a deleted built-in value is not live either.
  if (entities::is_deleted(store, value)) return std::nullopt;
  // The table decides the context of a built-in value; a stored "context" fact on it is not
  // consulted.
  if (auto b = builtin_context_value(value)) return std::string(b->context);
  if (!entities::is_kind(store, value, "context_value")) return std::nullopt;
  auto ctx = reads::str_view(store, value, "context");
  if (!ctx || !contexts::is_live_context(store, *ctx)) return std::nullopt;
  return std::string(*ctx);
}

}  // namespace orvane
