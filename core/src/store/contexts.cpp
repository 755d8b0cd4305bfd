// Contexts and their values: the listing as one participant sees it, and
// the operations that create, rename, delete, switch and place them.
// Built-in contexts and values exist without facts; facts written on their
// ids override the table where a field allows it.
#include <algorithm>

#include "log/fractional.h"
#include "model/contexts.h"
#include "store/store.h"
#include "base/text.h"

namespace orvane {

namespace {

constexpr std::size_t kMaxPlaces = 10;

// The attribute when it is a text that is not empty.
std::optional<std::string> non_empty_attr(const Store& s, std::string_view e, std::string_view a) {
  auto v = s.str_view(e, a);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// None when the fact is missing or null, so a place cleared by writing null reads as having no
// position.
std::optional<double> number_attr(const Store& s, std::string_view e, std::string_view a) {
  const json::Value* v = s.value_of(e, a);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

ContextMode mode_of(const Store& s, std::string_view context) {
  if (auto m = s.str_view(context, "mode")) {
    const auto& words = json::EnumWords<ContextMode>::words;
    // The position of the word is taken as the enumerator's value, so the table must list the
    // words in the enum's order. A missing or unknown word falls through to Manual.
    for (std::size_t i = 0; i < words.size(); ++i)
      if (words[i] == *m) return static_cast<ContextMode>(i);
  }
  return ContextMode::Manual;
}

// Two entries can carry the same order key, or none; the id then decides, so the sort gives the
// same result on each run.
bool by_order_then_id(const std::string& ao, const std::string& ai, const std::string& bo, const std::string& bi) {
  if (ao != bo) return ao < bo;
  return ai < bi;
}

// The key after the greatest of `orders`, or a first key when there is none.
Result<std::string> key_after(const std::vector<std::string_view>& orders) {
  std::optional<std::string_view> top;
  for (std::string_view o : orders)
    if (!top || o > *top) top = o;
  // No upper bound, so the new key sorts after the greatest one; with no orders at all both ends
  // are open.
  return fractional::key_between(top, std::nullopt);
}

}  // namespace

// Maps each live value's id to its context. Built-ins come from the table because they may have no
// facts to be indexed by; once written to they can also show up in the index, so the second loop
// skips them. A value for which context_of_value gives nothing is left out.
std::map<std::string, std::string> Store::live_context_values() const {
  std::map<std::string, std::string> out;
  for (const auto& b : builtin_context_values())
    if (!is_deleted(b.id)) out.emplace(std::string(b.id), std::string(b.context));
  const auto snapshot = index();
  for (const std::string& e : snapshot->of_kind("context_value")) {
    if (builtin_context_value(e)) continue;
    if (auto c = context_of_value(e)) out.emplace(std::string(e), std::move(*c));
  }
  return out;
}

std::map<std::string, std::string> Store::current_context_values() const {
  std::map<std::string, std::string> out;
  for (const std::string& c : context_ids()) {
    auto v = str_view(c, "current");
    if (!v || v->empty()) continue;
    // The stored choice can be out of date: it is dropped when the value no longer resolves to a
    // context, or resolves to a different one.
    auto of = context_of_value(*v);
    if (of && *of == c) out.emplace(c, std::string(*v));
  }
  return out;
}

std::vector<Context> Store::list_contexts(const Caller& caller) const {
  std::map<std::string, std::string> current;
  const auto& reader = caller.context_reader();
  // People share the choice stored on the context itself, as does a caller with no reader. Any
  // other reader gets the choices stored on its own entity, where set_participant_context writes
  // them.
  if (!reader || (is_participant(*reader) && participant_type(*reader) == ParticipantType::Human))
    current = current_context_values();
  else
    current = keyed_values(*reader, "current_context/");

  std::map<std::string, std::vector<ContextValue>> groups;
  for (const auto& [id, context] : live_context_values()) {
    auto b = builtin_context_value(id);
    ContextValue v;
    v.id = id;
    v.context = context;
    auto name = non_empty_attr(*this, id, "name");
    // A written name wins, then the built-in's own, then empty text. An empty written name counts
    // as none, so it brings the built-in name back.
    v.name = name ? *name : b ? std::string(b->name) : std::string();
    auto order = non_empty_attr(*this, id, "order");
    v.order = order ? *order : b ? std::string(b->order) : std::string();
    v.address = non_empty_attr(*this, id, "address");
    v.lat = number_attr(*this, id, "lat");
    v.lon = number_attr(*this, id, "lon");
    v.builtin = b.has_value();
    v.renamed = b.has_value() && name.has_value();
    groups[context].push_back(std::move(v));
  }

  std::vector<Context> out;
  for (const std::string& id : context_ids()) {
    auto b = builtin_context(id);
    Context c;
    c.id = id;
    auto name = non_empty_attr(*this, id, "name");
    c.name = name ? *name : b ? std::string(b->name) : std::string();
    auto icon = non_empty_attr(*this, id, "icon");
    c.icon = icon ? *icon : b ? std::string(b->icon) : std::string();
    c.mode = mode_of(*this, id);
    auto order = non_empty_attr(*this, id, "order");
    c.order = order ? *order : b ? std::string(b->default_order()) : std::string();
    // A group whose context is not among context_ids is not looked up, so its values do not appear
    // in the listing.
    if (auto g = groups.find(id); g != groups.end()) {
      c.values = std::move(g->second);
      std::sort(c.values.begin(), c.values.end(), [](const ContextValue& x, const ContextValue& y) {
        return by_order_then_id(x.order, x.id, y.order, y.id);
      });
    }
    if (auto cur = current.find(id); cur != current.end()) c.current = cur->second;
    c.builtin = b.has_value();
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(),
            [](const Context& x, const Context& y) { return by_order_then_id(x.order, x.id, y.order, y.id); });
  return out;
}

// Keeps the item's values that are still in `live` and gives them in id order. The caller passes
// the map, so one result of live_context_values can serve many items.
std::vector<std::string> Store::item_contexts(std::string_view item,
                                              const std::map<std::string, std::string>& live) const {
  std::vector<std::string> out;
  for (std::string& v : members(item, "context/"))
    if (live.count(v)) out.push_back(std::move(v));
  std::sort(out.begin(), out.end());
  return out;
}

Result<void> Store::require_context(std::string_view context) const {
  if (!is_live_context(context)) return store::invalid("context", "context " + std::string(context) + " not found");
  return {};
}

Result<std::string> Store::require_context_value(std::string_view value) const {
  auto c = context_of_value(value);
  if (!c) return store::invalid("contexts", "context value " + std::string(value) + " not found");
  return std::move(*c);
}

// No value means clearing the choice, which still needs a live context. A value must belong to
// that very context: one of ctx-weather given for ctx-work is refused.
Result<void> Store::require_value_of(std::string_view context, std::optional<std::string_view> value) const {
  ORV_TRY(require_context(context));
  if (!value) return {};
  ORV_ASSIGN(std::string of, require_context_value(*value));
  if (of != context)
    return store::invalid("value", "value " + std::string(*value) + " does not belong to context " +
                                       std::string(context));
  return {};
}

// Gives the trimmed text, not the original, so a name of only white space is refused and
// surrounding blanks are not stored.
Result<std::string> Store::non_empty(std::string_view name, std::string_view field) {
  std::string_view t = trim_white_space(name);
  if (t.empty()) return store::invalid(field, "empty " + std::string(field));
  return std::string(t);
}

Result<void> Store::write_context_entity(std::string_view id, Rows rows) {
  // A built-in has no facts until its first write, so that write also records its kind, and for a
  // value its context. Once a kind is in the log, or for an id outside both tables, the rows go
  // through unchanged.
  if (!log_.winner(id, "kind")) {
    if (auto b = builtin_context_value(id)) {
      rows.emplace_back("context", json::Value(std::string(b->context)));
      rows.emplace_back("kind", json::Value("context_value"));
    } else if (builtin_context(id)) {
      rows.emplace_back("kind", json::Value("context"));
    }
  }
  return write(id, std::move(rows));
}

Result<std::string> Store::create_context(std::string_view name, std::string_view icon) {
  ORV_ASSIGN(std::string n, non_empty(name));
  ORV_ASSIGN(std::string i, non_empty(icon, "icon"));
  // The order keys below are views into this list, so it has to stay alive until key_after has
  // run.
  const std::vector<Context> listed = list_contexts(caller());
  std::vector<std::string_view> orders;
  for (const Context& c : listed) orders.push_back(c.order);
  ORV_ASSIGN(std::string order, key_after(orders));
  const std::int64_t ts = write_time();
  std::string id = new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("context"));
  rows.emplace_back("name", json::Value(std::move(n)));
  rows.emplace_back("icon", json::Value(std::move(i)));
  rows.emplace_back("order", json::Value(std::move(order)));
  rows.emplace_back("mode", json::Value("manual"));
  rows.emplace_back("deleted", json::Value(false));
  ORV_TRY(write_at(id, std::move(rows), ts));
  return id;
}

Result<void> Store::rename_context(std::string_view context, std::string_view name) {
  ORV_TRY(require_context(context));
  ORV_ASSIGN(std::string n, non_empty(name));
  Rows rows;
  rows.emplace_back("name", json::Value(std::move(n)));
  return write_context_entity(context, std::move(rows));
}

Result<void> Store::delete_context(std::string_view context) {
  ORV_TRY(require_context(context));
  // With built-ins refused here, the plain write below needs no added kind row and does not go
  // through write_context_entity.
  if (builtin_context(context)) return store::invalid("context", "a built-in context cannot be deleted");
  return w1(context, "deleted", json::Value(true));
}

// For ctx-weather the request is overridden, not refused: asking for Manual succeeds and stores
// the word for Auto.
Result<void> Store::set_context_mode(std::string_view context, ContextMode mode) {
  ORV_TRY(require_context(context));
  // The weather is read from forecasts, never chosen by hand.
  if (context == "ctx-weather") mode = ContextMode::Auto;
  Rows rows;
  rows.emplace_back("mode", json::Value(std::string(json::word(mode))));
  return write_context_entity(context, std::move(rows));
}

Result<std::string> Store::create_context_value(std::string_view context, std::string_view name) {
  ORV_TRY(require_context(context));
  ORV_ASSIGN(std::string n, non_empty(name));
  const std::vector<Context> listed = list_contexts(caller());
  std::vector<std::string_view> orders;
  // Only the values of the same context matter: their order keys are compared within that context,
  // so other contexts may use the same ones.
  for (const Context& c : listed)
    if (c.id == context)
      for (const ContextValue& v : c.values) orders.push_back(v.order);
  ORV_ASSIGN(std::string order, key_after(orders));
  const std::int64_t ts = write_time();
  std::string id = new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("context_value"));
  rows.emplace_back("context", json::Value(std::string(context)));
  rows.emplace_back("name", json::Value(std::move(n)));
  rows.emplace_back("order", json::Value(std::move(order)));
  rows.emplace_back("deleted", json::Value(false));
  ORV_TRY(write_at(id, std::move(rows), ts));
  return id;
}

Result<void> Store::rename_context_value(std::string_view value, std::string_view name) {
  ORV_TRY(require_context_value(value));
  ORV_ASSIGN(std::string n, non_empty(name));
  Rows rows;
  rows.emplace_back("name", json::Value(std::move(n)));
  return write_context_entity(value, std::move(rows));
}

Result<void> Store::delete_context_value(std::string_view value) {
  ORV_TRY(require_context_value(value));
  // The domains are the person's own choice; the weather values are what
  // forecasts map to.
  if (auto b = builtin_context_value(value); b && b->context != "ctx-work")
    return store::invalid("contexts", "a built-in context value cannot be deleted");
  // A built-in of ctx-work still stays in the table; this fact is what makes live_context_values
  // skip it.
  Rows rows;
  rows.emplace_back("deleted", json::Value(true));
  return write_context_entity(value, std::move(rows));
}

// Replaces the whole place: whatever is not given is written as null, so passing an address alone
// clears the position.
Result<void> Store::set_context_value_place(std::string_view value, std::optional<std::string_view> address,
                                            std::optional<double> lat, std::optional<double> lon) {
  ORV_TRY(require_context_value(value));
  if (lat.has_value() != lon.has_value()) return store::invalid("lat", "latitude and longitude go together");
  if (lat) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(*lat >= -90.0 && *lat <= 90.0)) return store::invalid("lat", "latitude is between -90 and 90");
    if (!(*lon >= -180.0 && *lon <= 180.0)) return store::invalid("lon", "longitude is between -180 and 180");
    // The weather is fetched for every place with a position: keep that
    // number small. The value itself does not count against it.
    std::size_t placed = 0;
    // With nine other places this one becomes the tenth and is accepted; with ten others it is
    // refused. Moving one of ten existing places counts nine and goes through. Clearing a position
    // skips the count, since lat is then empty.
    for (const auto& [id, context] : live_context_values()) {
      if (id == value) continue;
      if (number_attr(*this, id, "lat") && number_attr(*this, id, "lon")) ++placed;
    }
    if (placed >= kMaxPlaces)
      return store::invalid("places", "at most " + std::to_string(kMaxPlaces) + " places have a position");
  }
  json::Value addr(nullptr);
  if (address) {
    std::string_view t = trim_white_space(*address);
    if (!t.empty()) addr = std::string(t);
  }
  Rows rows;
  rows.emplace_back("address", std::move(addr));
  rows.emplace_back("lat", lat ? json::number(*lat) : json::Value(nullptr));
  rows.emplace_back("lon", lon ? json::number(*lon) : json::Value(nullptr));
  return write_context_entity(value, std::move(rows));
}

// Does not check its arguments; set_participant_context runs require_value_of first. Null clears
// the choice, and current_context_values skips a context without one.
Result<void> Store::set_current_context(std::string_view context, std::optional<std::string_view> value) {
  Rows rows;
  rows.emplace_back("current", value ? json::Value(std::string(*value)) : json::Value(nullptr));
  return write_context_entity(context, std::move(rows));
}

Result<void> Store::set_participant_context(std::string_view participant, std::string_view context,
                                            std::optional<std::string_view> value) {
  ORV_ASSIGN(Participant p, require_participant(participant));
  ORV_TRY(require_value_of(context, value));
  // A person's choice goes on the context and is shared by all people; another participant's goes
  // on its own entity, under a key such as current_context/ctx-work, so neither overwrites the
  // other.
  if (p.type == ParticipantType::Human) return set_current_context(context, value);
  return w1(participant, "current_context/" + std::string(context),
            value ? json::Value(std::string(*value)) : json::Value(nullptr));
}

}  // namespace orvane
