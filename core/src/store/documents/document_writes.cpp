// Documents: creating and changing them, folders and their grants, typed
// properties, and the proposals of agents that may only propose.
#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "store/documents/documents.h"
#include "store/documents/documents_internal.h"
#include "store/entities.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/system.h"

namespace orvane::documents {
namespace detail {
namespace {

std::string quoted(std::string_view s) { return "“" + std::string(s) + "”"; }

// What a value of each type is, for the refusals.
std::string_view type_takes(PropertyType t) {
  switch (t) {
    case PropertyType::Text: return "a text";
    case PropertyType::List: return "a list of texts";
    case PropertyType::Number: return "a number";
    case PropertyType::Checkbox: return "true or false";
    case PropertyType::Date: return "a date YYYY-MM-DD";
    case PropertyType::Relation: return "a list of ids";
  }
  return "a text";
}

// An empty array passes, so it is a valid list and a valid relation.
bool is_text_list(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!e.is_string()) return false;
  return true;
}

bool is_date(const json::Value& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // With digits checked at each of these positions, the std::stoi calls below cannot throw or meet
  // a sign.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  // February is given 29 days here; the leap year test at the end takes the 29th away again in
  // other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  // 2024-02-29 and 2000-02-29 pass; 2023-02-29 and 1900-02-29 do not, as 1900 divides by 100 but
  // not by 400.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

bool fits(PropertyType t, const json::Value& v) {
  switch (t) {
    case PropertyType::Text: return v.is_string();
    case PropertyType::List: return is_text_list(v);
    case PropertyType::Number: return v.is_number();
    case PropertyType::Checkbox: return v.is_boolean();
    case PropertyType::Date: return is_date(v);
    case PropertyType::Relation:
      // Has to come before the loop, which takes each element as a string.
      if (!is_text_list(v)) return false;
      for (const auto& e : v)
        if (is_blank(e.get_ref<const std::string&>())) return false;
      return true;
  }
  return false;
}

// A date or a relation is not inferred: "2024-05-01" without a type becomes a text and a list of
// ids a plain list. An object or a mixed array gives none, which the caller refuses.
std::optional<PropertyType> inferred(const json::Value& v) {
  if (v.is_string()) return PropertyType::Text;
  if (v.is_boolean()) return PropertyType::Checkbox;
  if (v.is_number()) return PropertyType::Number;
  if (is_text_list(v)) return PropertyType::List;
  return std::nullopt;
}

}  // namespace

Result<std::vector<ResolvedProperty>> resolve_properties(const Store& store, const std::vector<PropertyArg>& args) {
  std::vector<ResolvedProperty> out;
  for (const PropertyArg& a : args) {
    const std::string_view name = trim_white_space(a.name);
    if (name.empty()) return store::invalid("properties", "a property needs a name");
    // Null means removal. It carries no type and skips the type checks, so a property can be
    // removed whatever its registered type.
    if (a.value.is_null()) {
      out.push_back({std::string(name), std::nullopt, nullptr});
      continue;
    }
    // A property has one type across the documents, so a request naming a different type is
    // refused rather than changing the registered one.
    const auto registered = property_type(store, name);
    if (registered && a.type && *a.type != *registered)
      return store::invalid("properties", "property " + quoted(name) + " has type " +
                                              std::string(json::word(*registered)) + " everywhere, not " +
                                              std::string(json::word(*a.type)));
    // The given type comes first, then the registered one, then a guess from the value. If "due"
    // is registered as a date, "2024-05-01" is checked as a date and not taken for a text.
    auto type = a.type ? a.type : registered ? registered : inferred(a.value);
    if (!type)
      return store::invalid("properties", "property " + quoted(name) +
                                              ": a value is a text, a list of texts, a number, true or false, or "
                                              "{\"type\", \"value\"}");
    if (!fits(*type, a.value))
      return store::invalid("properties", "property " + quoted(name) + " has type " +
                                              std::string(json::word(*type)) + (registered ? " everywhere" : "") +
                                              ": its value is " + std::string(type_takes(*type)));
    out.push_back({std::string(name), type, a.value});
  }
  return out;
}

// Splits the properties in two: values go to the document's rows, and types not yet registered to
// type_rows, which the callers write to the settings. A removal has no type and so registers
// nothing.
void property_rows(const Store& store, const std::vector<ResolvedProperty>& props, Rows& doc_rows, Rows& type_rows) {
  for (const auto& p : props) {
    doc_rows.emplace_back(std::string(kProperty) + p.name, p.value);
    // type_rows is searched too, because a name given twice in one call is not in the store yet
    // and would otherwise register its type twice.
    if (p.type && !property_type(store, p.name) &&
        std::none_of(type_rows.begin(), type_rows.end(),
                     [&](const Row& r) { return r.first == std::string(kPropertyType) + p.name; }))
      type_rows.emplace_back(std::string(kPropertyType) + p.name, std::string(json::word(*p.type)));
  }
}

}  // namespace detail

using namespace detail;

namespace {

Error no_access() { return store::invalid("access", "no access to the documents"); }
Error people_only(std::string_view what) { return store::invalid("access", "only a person " + std::string(what)); }
Error needs_title() { return store::invalid("title", "a document needs a title"); }

// Writes the shape property_args reads back when a proposal to create a document is accepted: an
// object by name, each entry with "type" and "value".
json::Value properties_value(const std::vector<ResolvedProperty>& props) {
  json::Value out = json::Value::object();
  for (const auto& p : props) {
    json::Value e = json::Value::object();
    e["type"] = p.type ? json::Value(std::string(json::word(*p.type))) : json::Value(nullptr);
    e["value"] = p.value;
    out[p.name] = std::move(e);
  }
  return out;
}

// Reads leniently, as the value comes from a stored fact: an entry without "value" keeps null,
// which resolve_properties takes as a removal. A type that is not a text is left out, so the
// registered or inferred one applies.
std::vector<PropertyArg> property_args(const json::Value& v) {
  std::vector<PropertyArg> out;
  if (!v.is_object()) return out;
  for (const auto& [name, e] : v.items()) {
    PropertyArg a{name, std::nullopt, nullptr};
    if (e.is_object() && e.contains("value")) {
      a.value = e["value"];
      if (e.contains("type") && e["type"].is_string()) a.type = parse_property_type(e["type"].get<std::string>());
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Elements that are not texts are dropped without an error, and anything but an array gives an
// empty list.
std::vector<std::string> texts_of(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// An edit whose change would not read is refused, not written: no device
// would take it in, so the write would change nothing.
Result<void> check_made(const doc_text::Change& c) {
  switch (c.unmade) {
    case doc_text::Unmade::No:
      return {};
    case doc_text::Unmade::TooBig:
      return store::invalid("body", "the change to the body is over " + std::to_string(doc_text::kMaxChangeBytes) +
                                        " bytes: make it in smaller parts");
    case doc_text::Unmade::NoCounterLeft:
      break;
  }
  return store::invalid("body", "the body takes no more edits: its change counter is at its limit");
}

// Writes a new document as the bound caller; its id.
Result<std::string> write_new(Store& store, const NewDocument& doc, const std::vector<ResolvedProperty>& props) {
  // One batch holds the document and the types it introduces, so they are written as one unit.
  return store.in_batch([&]() -> Result<std::string> {
    // The id is made before the rows so that a link of the document to itself can be left out.
    const std::string id = store.new_id_at(store.write_time());
    Rows rows{{"kind", "document"}, {"title", std::string(trim_white_space(doc.title))}};
    for (const auto& f : doc.folders) rows.emplace_back("folder/" + f, true);
    for (const auto& l : doc.links)
      if (l != id) rows.emplace_back("link/" + l, true);
    Rows types;
    // A new document has nothing to remove, so properties set to null are dropped.
    std::vector<ResolvedProperty> set;
    for (const auto& p : props)
      if (!p.value.is_null()) set.push_back(p);
    property_rows(store, set, rows, types);
    // The first body is stored as a change to an empty body, in the same form as later edits, so
    // apply_plan can build on it.
    doc_text::Change body = doc_text::Body().set_text(doc.body, body_actor(store));
    ORV_TRY(check_made(body));
    if (!body.id.empty()) rows.emplace_back(std::string(kBodyChange) + body.id, body.text);
    ORV_TRY(store.write(id, std::move(rows)));
    // Types live on the settings entity, not on the document, which is why they hold for the other
    // documents too.
    if (!types.empty()) ORV_TRY(store.write(store::system::kSettings, std::move(types)));
    return id;
  });
}

Result<std::string> write_proposal(Store& store, const std::optional<std::string>& document, std::string_view field,
                                   json::Value value) {
  // No "outcome" row is written: its absence is what makes pending() treat the proposal as open.
  const std::string id = store.new_id_at(store.write_time());
  Rows rows{{"kind", "document_proposal"}, {"field", std::string(field)}, {"value", std::move(value)}};
  if (document) rows.emplace_back("document", *document);
  ORV_TRY(store.write(id, std::move(rows)));
  return id;
}

// The byte offsets of the passage in the text, up to two.
std::vector<std::size_t> passage_at(std::string_view text, std::string_view find) {
  std::vector<std::size_t> at;
  // Moves on by one byte, so overlapping matches count: "aa" in "aaa" is found at 0 and 1 and is
  // ambiguous. The search stops at two, since callers only need to tell none, one and more apart.
  for (std::size_t p = text.find(find); p != std::string_view::npos && at.size() < 2; p = text.find(find, p + 1))
    at.push_back(p);
  return at;
}

Result<void> check_passage(std::string_view text, std::string_view find) {
  // Must come before the search, as an empty passage would match at each position.
  if (find.empty()) return store::invalid("body", "the passage to replace is empty");
  const auto at = passage_at(text, find);
  if (at.empty()) return store::invalid("body", "the passage is not in the document");
  if (at.size() > 1)
    return store::invalid("body", "the passage is in the document more than once: give a longer passage that occurs once");
  return {};
}

// The change narrowed to what differs from the document now, checked.
struct Plan {
  std::optional<std::string> title;
  // Keeps the kind None when the edit would leave the body as it is, which is what empty() tests.
  BodyEdit body;
  std::vector<ResolvedProperty> properties;
  std::vector<std::string> link;
  std::vector<std::string> unlink;
  std::optional<bool> archived;
  bool empty() const {
    return !title && body.kind == BodyEdit::Kind::None && properties.empty() && link.empty() && unlink.empty() &&
           !archived;
  }
};

Result<Plan> plan_change(const Store& store, std::string_view id, const DocumentChange& change) {
  Plan plan;
  if (change.title) {
    const std::string title(trim_white_space(*change.title));
    if (title.empty()) return needs_title();
    // Compared after trimming, so a title that differs only in the spaces around it is no change.
    if (title != reads::str_attr(store, id, "title").value_or("")) plan.title = title;
  }
  if (change.body.kind != BodyEdit::Kind::None) {
    const std::string now = body_plain(store, id);
    if (change.body.kind == BodyEdit::Kind::Whole) {
      if (change.body.body != now) plan.body = change.body;
    } else {
      // The passage has to occur exactly once even when the replacement equals it; such an edit is
      // then left out of the plan.
      ORV_TRY(check_passage(now, change.body.find));
      if (change.body.find != change.body.replace) plan.body = change.body;
    }
  }
  ORV_ASSIGN(auto props, resolve_properties(store, change.properties));
  for (auto& p : props) {
    const json::Value* now = reads::value_of(store, id, std::string(kProperty) + p.name);
    const bool absent = !now || now->is_null();
    // Removing what is absent and setting a value equal to the stored one are both dropped. A
    // stored null counts as absent, being what an earlier removal left.
    if (p.value.is_null() ? absent : (!absent && json::equal(*now, p.value))) continue;
    plan.properties.push_back(std::move(p));
  }
  const auto links = entities::members(store, id, "link/");
  // Drops a link to the document itself, links already there and repeats within the request.
  for (const auto& l : change.link)
    if (l != id && std::find(links.begin(), links.end(), l) == links.end() &&
        std::find(plan.link.begin(), plan.link.end(), l) == plan.link.end())
      plan.link.push_back(l);
  // Only existing links can be removed and only missing ones added, so an id named in both lists
  // ends up in just one: unlinked if it was there, linked if not.
  for (const auto& l : change.unlink)
    if (std::find(links.begin(), links.end(), l) != links.end() &&
        std::find(plan.unlink.begin(), plan.unlink.end(), l) == plan.unlink.end())
      plan.unlink.push_back(l);
  // Setting the flag to the state the document already has is no change.
  if (change.archived && *change.archived != is_archived_flag(store, id)) plan.archived = change.archived;
  return plan;
}

Result<void> apply_plan(Store& store, std::string_view id, const Plan& plan) {
  // The body is edited in place and kept only once its change is in the
  // journal: inside an open operation it could still be rolled back, and a
  // later change could then reuse its id and seq.
  std::shared_ptr<doc_text::Body> body;
  auto r = store.in_batch([&]() -> Result<void> {
    Rows rows;
    if (plan.title) rows.emplace_back("title", *plan.title);
    if (plan.body.kind != BodyEdit::Kind::None) {
      // Set only when the body is edited, so the test after the batch can tell whether there is a
      // body to keep.
      body = take_body(store, id);
      doc_text::Change c;
      if (plan.body.kind == BodyEdit::Kind::Whole) {
        c = body->edit_to(plan.body.body, body_actor(store));
      } else {
        const std::string& text = body->text();
        // Checked again on the very body being edited; this also guarantees that passage_at has a
        // first element for front().
        ORV_TRY(check_passage(text, plan.body.find));
        const std::size_t at = passage_at(text, plan.body.find).front();
        // The edit counts Unicode scalars, while the search gives bytes. In "é b" the "b" is at
        // byte 3, as "é" takes two bytes, but the edit has to start at scalar 2.
        const std::size_t start = scalar_count(std::string_view(text).substr(0, at));
        c = body->edit(start, scalar_count(plan.body.find), plan.body.replace, body_actor(store));
      }
      ORV_TRY(check_made(c));
      // A change without an id made no difference to the body and gets no row.
      if (!c.id.empty()) rows.emplace_back(std::string(kBodyChange) + c.id, c.text);
    }
    Rows types;
    property_rows(store, plan.properties, rows, types);
    for (const auto& l : plan.link) rows.emplace_back("link/" + l, true);
    // A null value is how a link is taken away, where true adds it.
    for (const auto& l : plan.unlink) rows.emplace_back("link/" + l, nullptr);
    if (plan.archived) rows.emplace_back("archived", *plan.archived);
    // Reached with an empty plan as well, which accepting a proposal can produce; nothing is
    // written and the call succeeds.
    if (rows.empty()) return {};
    ORV_TRY(store.write(id, std::move(rows)));
    if (!types.empty()) ORV_TRY(store.write(store::system::kSettings, std::move(types)));
    return {};
  });
  if (r.ok() && body && !store.in_operation()) keep_body(store, id, std::move(body));
  return r;
}

// One proposal per changed field (one per property).
Result<std::vector<std::string>> propose_plan(Store& store, std::string_view id, const Plan& plan) {
  // The proposals of one change are written in one batch, so an error on the way does not hand
  // back part of the ids.
  return store.in_batch([&]() -> Result<std::vector<std::string>> {
    std::vector<std::string> made;
    const std::optional<std::string> doc{std::string(id)};
    auto add = [&](std::string_view field, json::Value v) -> Result<void> {
      ORV_ASSIGN(auto p, write_proposal(store, doc, field, std::move(v)));
      made.push_back(std::move(p));
      return {};
    };
    if (plan.title) ORV_TRY(add("title", *plan.title));
    // The keys tell the two kinds of edit apart on acceptance: "body" replaces the whole text,
    // "find" with "replace" a single passage.
    if (plan.body.kind == BodyEdit::Kind::Whole) ORV_TRY(add("body", json::Value{{"body", plan.body.body}}));
    if (plan.body.kind == BodyEdit::Kind::Passage)
      ORV_TRY(add("body", json::Value{{"find", plan.body.find}, {"replace", plan.body.replace}}));
    for (const auto& p : plan.properties) {
      json::Value v = json::Value::object();
      v["name"] = p.name;
      v["type"] = p.type ? json::Value(std::string(json::word(*p.type))) : json::Value(nullptr);
      v["value"] = p.value;
      ORV_TRY(add("property", std::move(v)));
    }
    // Added and removed links share one proposal and are decided together.
    if (!plan.link.empty() || !plan.unlink.empty()) {
      json::Value v = json::Value::object();
      v["link"] = plan.link;
      v["unlink"] = plan.unlink;
      ORV_TRY(add("links", std::move(v)));
    }
    if (plan.archived) ORV_TRY(add("archived", *plan.archived));
    return made;
  });
}

WriteOutcome applied(std::string id) { return WriteOutcome{false, std::move(id), {}}; }
WriteOutcome proposed(std::vector<std::string> ids) { return WriteOutcome{true, {}, std::move(ids)}; }

}  // namespace

json::Value WriteOutcome::to_json() const {
  json::Value v = json::Value::object();
  if (proposed) {
    v["outcome"] = "proposed";
    v["proposals"] = proposals;
  } else {
    v["outcome"] = "applied";
    v["id"] = id;
  }
  return v;
}

Result<WriteOutcome> create_document_for(Store& store, const DocCaller& caller, const NewDocument& doc) {
  if (caller.kind == CallerKind::None) return no_access();
  if (is_blank(doc.title)) return needs_title();
  bool propose = false;
  if (caller.kind == CallerKind::Agent) {
    // Held to the lowest level among the folders, so a write folder cannot
    // carry a document into a read one.
    const Error outside =
        store::invalid("folders", "an agent creates a document in a folder it has access to");
    // The same refusal covers no folder at all, a folder that is not live and one without a grant,
    // so the answer does not say which it was.
    if (doc.folders.empty()) return outside;
    std::optional<DocumentAccess> lowest;
    for (const auto& f : doc.folders) {
      auto g = is_live_folder(store, f) ? grant_of(store, f, caller.id) : std::nullopt;
      if (!g) return outside;
      // Relies on DocumentAccess being ordered from least to most access: a write grant on one
      // folder and a propose grant on another give propose.
      lowest = lowest ? std::min(*lowest, *g) : *g;
    }
    // `lowest` has a value here, because the folder list is not empty and each folder without a
    // grant has already returned.
    if (*lowest == DocumentAccess::Read) return store::invalid("folders", "read-only access to a folder");
    propose = *lowest == DocumentAccess::Propose;
  } else {
    for (const auto& f : doc.folders)
      if (!is_live_folder(store, f)) return store::invalid("folders", "not a folder: " + f);
  }
  // Resolved before the two ways part, so a wrong property is refused at once and not first when a
  // person accepts the proposal.
  ORV_ASSIGN(auto props, resolve_properties(store, doc.properties));
  if (propose) {
    json::Value v = json::Value::object();
    v["title"] = std::string(trim_white_space(doc.title));
    v["body"] = doc.body;
    v["folders"] = doc.folders;
    v["properties"] = properties_value(props);
    v["links"] = doc.links;
    // There is no document id yet: the proposal names none, and the document is made only on
    // acceptance.
    ORV_ASSIGN(auto p, store.atomically([&] { return write_proposal(store, std::nullopt, "create", std::move(v)); }));
    return proposed({std::move(p)});
  }
  ORV_ASSIGN(auto id, write_new(store, doc, props));
  return applied(std::move(id));
}

Result<WriteOutcome> change_document_for(Store& store, const DocCaller& caller, std::string_view id,
                                         const DocumentChange& change) {
  if (caller.kind == CallerKind::None) return no_access();
  auto level = access_to(store, caller, id);
  // A document the caller has no access to gets the same answer as an id that is no document.
  if (!level) return store::invalid("id", "not a document: " + std::string(id));
  if (*level == DocumentAccess::Read) return store::invalid("access", "read-only access to this document");
  // Planned before the access level is looked at again, so proposals too hold only what differs
  // from the document now.
  ORV_ASSIGN(Plan plan, plan_change(store, id, change));
  if (plan.empty()) return store::invalid("change", "nothing to change");
  if (*level == DocumentAccess::Propose) {
    ORV_ASSIGN(auto made, propose_plan(store, id, plan));
    return proposed(std::move(made));
  }
  ORV_TRY(apply_plan(store, id, plan));
  return applied(std::string(id));
}

Result<void> set_folder_access(Store& store, const DocCaller& caller, std::string_view folder, std::string_view agent,
                               std::optional<DocumentAccess> level) {
  if (caller.kind == CallerKind::Agent)
    return store::invalid(
        "access", "only a human grants an agent access to a folder: an agent connection cannot, not even for itself");
  if (caller.kind == CallerKind::None) return no_access();
  if (!is_live_folder(store, folder)) return store::invalid("folder", "not a folder: " + std::string(folder));
  // The stored type decides and a deleted agent is refused, so a grant cannot be given to a
  // person.
  if (participants::stored_participant_type(store, agent) != ParticipantType::Agent || entities::is_deleted(store, agent))
    return store::invalid("agent", "not an agent: " + std::string(agent));
  const std::string attr = "access/" + std::string(agent);
  // No level takes the grant away by writing null.
  json::Value v = level ? json::Value(std::string(json::word(*level))) : json::Value(nullptr);
  // Without a stored value only a removal counts as no change; with one, an equal value does.
  // Repeating a grant therefore writes no new fact.
  if (const json::Value* now = reads::value_of(store, folder, attr); now ? json::equal(*now, v) : v.is_null())
    return {};
  return store.w1(folder, attr, std::move(v));
}

Result<std::string> create_folder(Store& store, const DocCaller& caller, std::string_view title,
                                  const std::vector<std::string>& parents) {
  if (caller.kind != CallerKind::Person) return people_only("makes a folder");
  const std::string name(trim_white_space(title));
  if (name.empty()) return store::invalid("title", "a folder needs a title");
  // The parents are checked before anything is written, so a wrong one leaves no folder behind.
  for (const auto& p : parents)
    if (!is_live_folder(store, p)) return store::invalid("folders", "not a folder: " + p);
  return store.atomically([&]() -> Result<std::string> {
    const std::string id = store.new_id_at(store.write_time());
    Rows rows{{"kind", "folder"}, {"title", name}};
    for (const auto& p : parents) rows.emplace_back("folder/" + p, true);
    ORV_TRY(store.write(id, std::move(rows)));
    return id;
  });
}

Result<json::Value> document_access_gains(const Store& store, const DocCaller& caller, std::string_view folder,
                                          std::string_view agent) {
  if (caller.kind != CallerKind::Person) return people_only("sees what a grant opens");
  if (!is_live_folder(store, folder)) return store::invalid("folder", "not a folder: " + std::string(folder));
  if (participants::stored_participant_type(store, agent) != ParticipantType::Agent)
    return store::invalid("agent", "not an agent: " + std::string(agent));
  // Stands in for the agent in the access check, while the list itself is read as the person
  // asking.
  const DocCaller as_agent{CallerKind::Agent, std::string(agent)};
  json::Value docs = json::Value::array();
  // Documents the agent already reaches in some other way are left out, so the list shows what a
  // grant on this folder would add. It covers only documents the asking person can read.
  for (const auto& row : documents_for(store, caller, std::string(folder), true))
    if (!access_to(store, as_agent, row.summary.id)) docs.push_back(row.summary.to_json());
  json::Value v = json::Value::object();
  v["folder"] = std::string(folder);
  v["agent"] = std::string(agent);
  v["documents"] = std::move(docs);
  return v;
}

// ------------------------------------------------------------- proposals

json::Value Proposal::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  // Null for a proposal to create a document.
  v["document"] = document ? json::Value(*document) : json::Value(nullptr);
  v["field"] = field;
  v["value"] = value;
  v["author"] = author;
  v["created_at"] = created_at;
  return v;
}

namespace {

std::optional<Proposal> pending(const Store& store, std::string_view id) {
  if (!entities::is_kind(store, id, "document_proposal") || entities::is_deleted(store, id)) return std::nullopt;
  // An outcome closes the proposal, whether accepted or refused; a null one counts as none.
  if (const json::Value* o = reads::value_of(store, id, "outcome"); o && !o->is_null()) return std::nullopt;
  Proposal p;
  p.id = std::string(id);
  p.document = reads::str_attr(store, id, "document");
  p.field = reads::str_attr(store, id, "field").value_or("");
  if (const json::Value* v = reads::value_of(store, id, "value")) p.value = *v;
  // Author and time come from the fact that set the kind, written along with the proposal, so the
  // later "outcome" and "reason" rows do not alter them.
  if (const Fact* k = store.log().winner(id, "kind")) {
    p.author = k->by.str();
    p.created_at = k->ts;
  }
  return p;
}

Result<Proposal> pending_or_refuse(const Store& store, const DocCaller& caller, std::string_view id) {
  // Comes before the lookup, so a caller who is not a person learns nothing about whether the id
  // is a proposal.
  if (caller.kind != CallerKind::Person) return people_only("decides a proposal");
  auto p = pending(store, id);
  if (!p) return store::invalid("id", "not a pending proposal: " + std::string(id));
  return *p;
}

Result<void> close_proposal(Store& store, std::string_view id, std::string_view outcome,
                            const std::optional<std::string>& reason) {
  Rows rows{{"outcome", std::string(outcome)}};
  // A blank reason is not stored, and a given one is trimmed.
  if (reason && !is_blank(*reason)) rows.emplace_back("reason", std::string(trim_white_space(*reason)));
  return store.write(id, std::move(rows));
}

}  // namespace

std::vector<Proposal> document_proposals(const Store& store, const DocCaller& caller) {
  std::vector<Proposal> out;
  // Others get an empty list here, not an error as when deciding a proposal.
  if (caller.kind != CallerKind::Person) return out;
  for (std::string_view e : store.log().entities_with_prefix(""))
    if (auto p = pending(store, e)) out.push_back(std::move(*p));
  // Oldest first; the id settles equal times, so the order does not depend on how the log lists
  // its entities.
  std::sort(out.begin(), out.end(), [](const Proposal& a, const Proposal& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  return out;
}

Result<WriteOutcome> accept_document_proposal(Store& store, const DocCaller& caller, std::string_view id) {
  ORV_ASSIGN(Proposal p, pending_or_refuse(store, caller, id));
  // The change and the closing row share a batch, and the row comes last: when the change is
  // refused, the function returns before it and the proposal stays pending.
  return store.in_batch([&]() -> Result<WriteOutcome> {
    if (p.field == "create") {
      NewDocument doc;
      // The value is a stored fact and may have a different shape, so each part is tested before
      // use. Without a title this gives "", which create_document_for refuses.
      doc.title = p.value.is_object() && p.value.contains("title") && p.value["title"].is_string()
                      ? p.value["title"].get<std::string>()
                      : "";
      if (p.value.is_object() && p.value.contains("body") && p.value["body"].is_string())
        doc.body = p.value["body"].get<std::string>();
      if (p.value.is_object()) {
        doc.folders = p.value.contains("folders") ? texts_of(p.value["folders"]) : std::vector<std::string>{};
        doc.links = p.value.contains("links") ? texts_of(p.value["links"]) : std::vector<std::string>{};
        if (p.value.contains("properties")) doc.properties = property_args(p.value["properties"]);
      }
      // Runs with the rights of the person accepting, not the agent's, and checks everything anew:
      // a folder deleted since the proposal makes it fail.
      ORV_ASSIGN(auto made, create_document_for(store, caller, doc));
      ORV_TRY(close_proposal(store, id, "accepted", std::nullopt));
      return made;
    }
    // Only a proposal to create may lack a document.
    if (!p.document) return store::invalid("id", "not a pending proposal: " + std::string(id));
    DocumentChange change;
    const json::Value& v = p.value;
    if (p.field == "title" && v.is_string()) {
      change.title = v.get<std::string>();
    } else if (p.field == "body" && v.is_object()) {
      if (v.contains("body") && v["body"].is_string()) {
        // The members are the kind, the whole body, the passage to find and its replacement; those
        // the kind does not use stay empty.
        change.body = BodyEdit{BodyEdit::Kind::Whole, v["body"].get<std::string>(), {}, {}};
      } else if (v.contains("find") && v["find"].is_string() && v.contains("replace") && v["replace"].is_string()) {
        change.body = BodyEdit{BodyEdit::Kind::Passage, {}, v["find"].get<std::string>(), v["replace"].get<std::string>()};
      }
    } else if (p.field == "property" && v.is_object() && v.contains("name") && v["name"].is_string()) {
      // A missing value becomes null and so removes the property, the same as a proposed removal.
      PropertyArg a{v["name"].get<std::string>(), std::nullopt, v.contains("value") ? v["value"] : json::Value(nullptr)};
      if (v.contains("type") && v["type"].is_string()) a.type = parse_property_type(v["type"].get<std::string>());
      change.properties.push_back(std::move(a));
    } else if (p.field == "links" && v.is_object()) {
      if (v.contains("link")) change.link = texts_of(v["link"]);
      if (v.contains("unlink")) change.unlink = texts_of(v["unlink"]);
    } else if (p.field == "archived" && v.is_boolean()) {
      change.archived = v.get<bool>();
    }
    // The document may have been deleted while the proposal waited.
    if (!is_live_document(store, *p.document)) return store::invalid("id", "not a document: " + *p.document);
    // The body may have moved on since: the passage is sought in the body
    // as it is now, and refused when no longer found exactly once.
    ORV_ASSIGN(Plan plan, plan_change(store, *p.document, change));
    // A plan can be empty when the document has meanwhile got the proposed value. Unlike
    // change_document_for, this does not refuse it: nothing is written to the document and the
    // proposal is closed as accepted.
    ORV_TRY(apply_plan(store, *p.document, plan));
    ORV_TRY(close_proposal(store, id, "accepted", std::nullopt));
    return applied(*p.document);
  });
}

Result<void> refuse_document_proposal(Store& store, const DocCaller& caller, std::string_view id,
                                      const std::optional<std::string>& reason) {
  // Only the proposal is closed; the document it names is neither read nor changed.
  ORV_TRY(pending_or_refuse(store, caller, id));
  return close_proposal(store, id, "refused", reason);
}

}  // namespace orvane::documents
