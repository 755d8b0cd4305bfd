// Documents: who reaches what, the document and folder reads, backlinks,
// search and the body cache.
#include "store/documents/documents.h"

#include <algorithm>
#include <mutex>

#include "base/json_read.h"
#include "base/fold_text.h"
#include "base/text.h"
#include "store/documents/documents_internal.h"
#include "store/entities.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/system.h"

namespace orvane::documents {
namespace detail {

// Live means of the right kind and not deleted. An archived document still counts as live, so
// callers that want archived ones left out test that flag themselves.
bool is_live_document(const Store& store, std::string_view id) {
  return entities::is_kind(store, id, "document") && !entities::is_deleted(store, id);
}

bool is_live_folder(const Store& store, std::string_view id) {
  return entities::is_kind(store, id, "folder") && !entities::is_deleted(store, id);
}

// A missing value, or one that is not a boolean, counts as not archived.
bool is_archived_flag(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "archived");
  return v && v->is_boolean() && v->get<bool>();
}

namespace {

// The empty prefix walks every entity in the log, so the cost of each call grows with the whole
// store, not with the number of matches.
std::vector<std::string> live_of_kind(const Store& store, std::string_view kind) {
  std::vector<std::string> out;
  for (std::string_view e : store.log().entities_with_prefix(""))
    if (entities::is_kind(store, e, kind) && !entities::is_deleted(store, e)) out.emplace_back(e);
  return out;
}

// Which changes a body holds: their ids and the facts that carry them, so a
// body is merged again only when its set of changes moved. Texts of facts
// are interned for the process's life, so their addresses stand for them.
std::uint64_t body_signature(const Store& store, std::string_view id, std::vector<std::string_view>* texts) {
  std::uint64_t h = 1469598103934665603ull;
  // Each step folds the running value into the next, so the result depends on order as well as
  // content. Because addresses go in, a signature means something only within this process and
  // must not be stored or compared across runs.
  auto mix = [&h](std::uint64_t x) { h = (h ^ x) * 1099511628211ull + (x >> 29); };
  for (const auto& af : store.log().attrs_with_prefix(id, kBodyChange)) {
    if (!af.attr.starts_with(kBodyChange)) break;
    // Skipped for the hash and the texts alike, so the signature covers exactly the changes that
    // get merged.
    if (!af.fact.v.is_string()) continue;
    mix(reinterpret_cast<std::uintptr_t>(af.fact.a.c_str()));
    mix(reinterpret_cast<std::uintptr_t>(af.fact.dev.c_str()));
    mix(af.fact.seq);
    if (texts) texts->push_back(af.fact.v.get_ref<const std::string&>());
  }
  return h;
}

// Takes no lock itself: callers hold the state's mu for as long as they use the reference.
DocumentBodies& bodies(const Store& store) { return store.state<DocumentState>().bodies; }

}  // namespace

std::vector<std::string> live_documents(const Store& store) { return live_of_kind(store, "document"); }

// Tries the cached text, then the edited body held in memory, and merges all changes only when
// neither has the current signature. The shared pointer keeps the result valid for the caller even
// if the cache entry is replaced meanwhile.
std::shared_ptr<const DocumentBodies::Text> body_text(const Store& store, std::string_view id) {
  const std::uint64_t sig = body_signature(store, id, nullptr);
  // Only what the journal holds is kept: inside an open operation the facts
  // may still be rolled back and their (id, seq) written again otherwise.
  const bool keep = !store.in_operation();
  {
    std::lock_guard<std::mutex> lock(store.state<DocumentState>().mu);
    DocumentBodies& b = bodies(store);
    // A stale entry is not erased here; its signature no longer matches, and a later kept result
    // overwrites it.
    if (auto it = b.texts.find(std::string(id)); it != b.texts.end() && it->second->signature == sig)
      return it->second;
    if (b.edited == id && b.edited_body && b.edited_signature == sig) {
      auto t = std::make_shared<DocumentBodies::Text>();
      t->signature = sig;
      t->text = b.edited_body->text();
      t->folded = fold_text(t->text);
      if (keep) b.texts[std::string(id)] = t;
      return t;
    }
  }
  // The merge runs without the lock, so a long one does not block other readers. Two threads may
  // then merge the same body at once; the later one simply replaces the entry.
  std::vector<std::string_view> texts;
  body_signature(store, id, &texts);
  auto t = std::make_shared<DocumentBodies::Text>();
  t->signature = sig;
  t->text = doc_text::merged_text(texts);
  t->folded = fold_text(t->text);
  if (keep) {
    std::lock_guard<std::mutex> lock(store.state<DocumentState>().mu);
    bodies(store).texts[std::string(id)] = t;
  }
  return t;
}

// Gives the plain text without folding or caching it when the edited body is current, which spares
// work while a document is being edited.
std::string body_plain(const Store& store, std::string_view id) {
  const std::uint64_t sig = body_signature(store, id, nullptr);
  {
    std::lock_guard<std::mutex> lock(store.state<DocumentState>().mu);
    DocumentBodies& b = bodies(store);
    if (b.edited == id && b.edited_body && b.edited_signature == sig) return b.edited_body->text();
  }
  // Called only after the block above has released the lock, since body_text locks the same
  // non-recursive mutex and would otherwise deadlock.
  return body_text(store, id)->text;
}

// Hands the body over for editing. If the kept one is current it leaves the slot, so nobody can
// read it there while the caller changes it; otherwise a fresh one is merged. Until keep_body puts
// a body back, another take merges again.
std::shared_ptr<doc_text::Body> take_body(const Store& store, std::string_view id) {
  std::vector<std::string_view> texts;
  const std::uint64_t sig = body_signature(store, id, &texts);
  {
    std::lock_guard<std::mutex> lock(store.state<DocumentState>().mu);
    DocumentBodies& b = bodies(store);
    if (b.edited == id && b.edited_body && b.edited_signature == sig) {
      auto body = std::const_pointer_cast<doc_text::Body>(std::move(b.edited_body));
      // Readers test this pointer before using the slot, so clearing it is enough; the id and
      // signature left behind do no harm.
      b.edited_body.reset();
      return body;
    }
  }
  return std::make_shared<doc_text::Body>(doc_text::Body::merge(texts));
}

// Call this after the facts of the edit are in the store: the signature is taken from the store
// now, and the body is assumed to hold exactly those changes. There is a single slot, so keeping
// one document's body drops the one held before.
void keep_body(const Store& store, std::string_view id, std::shared_ptr<doc_text::Body> body) {
  const std::uint64_t sig = body_signature(store, id, nullptr);
  std::lock_guard<std::mutex> lock(store.state<DocumentState>().mu);
  DocumentBodies& b = bodies(store);
  b.edited = std::string(id);
  b.edited_signature = sig;
  b.edited_body = std::move(body);
}

std::string body_actor(const Store& store) {
  std::lock_guard<std::mutex> lock(store.state<DocumentState>().mu);
  DocumentBodies& b = bodies(store);
  // Made on first use and then reused for as long as this state lives; the lock keeps two threads
  // from making different ones.
  if (b.actor.empty()) b.actor = doc_text::new_actor();
  return b.actor;
}

// The grant sits on the folder under the agent's id, so agent "a1" is looked up as "access/a1". A
// missing value or an unknown word gives no grant.
std::optional<DocumentAccess> grant_of(const Store& store, std::string_view folder, std::string_view agent) {
  if (agent.empty()) return std::nullopt;
  auto level = reads::str_view(store, folder, "access/" + std::string(agent));
  return level ? parse_access(*level) : std::nullopt;
}

// Checks no access; callers ask access_to first. A document without a title gets an empty one.
DocumentSummary summary_of(const Store& store, std::string_view id) {
  DocumentSummary s;
  s.id = std::string(id);
  s.title = reads::str_attr(store, id, "title").value_or("");
  s.folders = entities::members(store, id, "folder/");
  s.archived = is_archived_flag(store, id);
  s.updated_at = entities::updated_at(store, id);
  return s;
}

std::vector<DocumentProperty> properties_of(const Store& store, std::string_view id) {
  std::vector<DocumentProperty> out;
  for (const auto& af : store.log().attrs_with_prefix(id, kProperty)) {
    if (!af.attr.starts_with(kProperty)) break;
    // A null value marks a property as cleared, so it is not listed.
    if (af.fact.v.is_null()) continue;
    DocumentProperty p;
    p.name = std::string(af.attr.substr(kProperty.size()));
    p.type = property_type(store, p.name);
    p.value = af.fact.v;
    out.push_back(std::move(p));
  }
  return out;
}

// Expects titles that are already folded. The id breaks ties, so documents with equal titles keep
// a stable order between calls.
bool by_title(const std::string& folded_a, std::string_view id_a, const std::string& folded_b,
              std::string_view id_b) {
  if (folded_a != folded_b) return folded_a < folded_b;
  return id_a < id_b;
}

}  // namespace detail

using namespace detail;

// ------------------------------------------------------------- caller and words

DocCaller doc_caller(const Store& store, std::string_view author) {
  // The id is looked up without surrounding white space. An unknown or deleted participant, or one
  // that is neither human nor agent, gets the default caller.
  const std::string_view id = trim_white_space(author);
  if (id.empty()) return {};
  auto type = participants::stored_participant_type(store, id);
  if (!type || entities::is_deleted(store, id)) return {};
  if (*type == ParticipantType::Human) return {CallerKind::Person, std::string(id)};
  if (*type == ParticipantType::Agent) return {CallerKind::Agent, std::string(id)};
  return {};
}

std::optional<PropertyType> parse_property_type(std::string_view text) { return json::from_word<PropertyType>(text); }

std::optional<DocumentAccess> parse_access(std::string_view text) { return json::from_word<DocumentAccess>(text); }

// The type belongs to the name and is stored in the settings entity, so a property has the same
// type in every document that uses it.
std::optional<PropertyType> property_type(const Store& store, std::string_view name) {
  auto t = reads::str_view(store, store::system::kSettings, std::string(kPropertyType) + std::string(name));
  return t ? parse_property_type(*t) : std::nullopt;
}

// ------------------------------------------------------------- reads

std::optional<DocumentAccess> access_to(const Store& store, const DocCaller& caller, std::string_view id) {
  if (caller.kind == CallerKind::None || !is_live_document(store, id)) return std::nullopt;
  // People may write every live document; folder grants limit agents only.
  if (caller.kind == CallerKind::Person) return DocumentAccess::Write;
  std::optional<DocumentAccess> lowest;
  for (const std::string& f : entities::members(store, id, "folder/")) {
    if (!is_live_folder(store, f)) continue;
    // The lowest grant wins, by the declared order of the levels: if one folder grants Write and
    // another a level declared before it, the agent gets that lower one. Folders without a grant
    // for the agent are passed over, and with no grant at all there is no access. Only the
    // document's own folders count, not the folders those lie in.
    if (auto g = grant_of(store, f, caller.id)) lowest = lowest ? std::min(*lowest, *g) : *g;
  }
  return lowest;
}

json::Value DocumentRow::to_json() const {
  json::Value v = summary.to_json();
  v["access"] = std::string(json::word(access));
  return v;
}

std::vector<FolderRow> folders_for(const Store& store, const DocCaller& caller) {
  std::vector<std::pair<std::string, FolderRow>> rows;
  if (caller.kind == CallerKind::None) return {};
  for (const std::string& id : live_of_kind(store, "folder")) {
    if (is_archived_flag(store, id)) continue;
    FolderRow row;
    if (caller.kind == CallerKind::Agent) {
      auto g = grant_of(store, id, caller.id);
      if (!g) continue;
      row.folder.access = *g;
      // An agent sees its own grant and nobody else's, while a person sees all that parse.
      row.grants[caller.id] = *g;
    } else {
      row.folder.access = DocumentAccess::Write;
      for (const auto& [agent, level] : entities::keyed_values(store, id, "access/"))
        if (auto l = parse_access(level)) row.grants[agent] = *l;
    }
    row.folder.id = id;
    row.folder.title = reads::str_attr(store, id, "title").value_or("");
    row.folder.folders = entities::members(store, id, "folder/");
    row.folder.archived = false;
    row.folder.updated_at = entities::updated_at(store, id);
    // The key is built before the row is moved, as the move empties the title it is made from.
    // Folding once per row also keeps it out of the sort's comparisons.
    std::string key = fold_text(row.folder.title);
    rows.emplace_back(std::move(key), std::move(row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return by_title(a.first, a.second.folder.id, b.first, b.second.folder.id); });
  std::vector<FolderRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

namespace {

void sort_rows(std::vector<DocumentRow>& rows) {
  std::vector<std::pair<std::string, DocumentRow>> keyed;
  keyed.reserve(rows.size());
  for (auto& r : rows) {
    std::string key = fold_text(r.summary.title);
    keyed.emplace_back(std::move(key), std::move(r));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return by_title(a.first, a.second.summary.id, b.first, b.second.summary.id);
  });
  rows.clear();
  for (auto& k : keyed) rows.push_back(std::move(k.second));
}

}  // namespace

std::vector<DocumentRow> documents_for(const Store& store, const DocCaller& caller,
                                       const std::optional<std::string>& folder, bool include_archived) {
  std::vector<DocumentRow> rows;
  if (caller.kind == CallerKind::None) return rows;
  for (const std::string& id : live_documents(store)) {
    auto level = access_to(store, caller, id);
    if (!level) continue;
    DocumentRow row{summary_of(store, id), *level};
    // The filter wants direct membership. It does not change the level, which still comes from all
    // of the document's live folders.
    if (folder && std::find(row.summary.folders.begin(), row.summary.folders.end(), *folder) == row.summary.folders.end())
      continue;
    if (row.summary.archived && !include_archived) continue;
    rows.push_back(std::move(row));
  }
  sort_rows(rows);
  return rows;
}

namespace {

// Used both for an id that is no live document and for one the caller may not reach, so the answer
// does not reveal which it was.
Error not_a_document(std::string_view id) { return store::invalid("id", "not a document: " + std::string(id)); }

}  // namespace

Result<Document> document_for(const Store& store, const DocCaller& caller, std::string_view id) {
  if (caller.kind == CallerKind::None) return store::invalid("access", "no access to the documents");
  auto level = access_to(store, caller, id);
  if (!level) return not_a_document(id);
  Document d;
  DocumentSummary s = summary_of(store, id);
  d.id = s.id;
  d.title = std::move(s.title);
  d.body = body_text(store, id)->text;
  d.folders = std::move(s.folders);
  d.properties = properties_of(store, id);
  d.links = entities::members(store, id, "link/");
  d.archived = s.archived;
  d.created_at = entities::created_at(store, id);
  // The creator is the author of the winning fact that gave the entity its kind.
  if (const Fact* k = store.log().winner(id, "kind")) d.created_by = k->by.str();
  d.updated_at = s.updated_at;
  d.access = *level;
  return d;
}

json::Value BacklinkGroup::to_json() const {
  json::Value docs = json::Value::array();
  for (const auto& d : documents) docs.push_back(d.to_json());
  json::Value v = json::Value::object();
  v["field"] = field ? json::Value(*field) : json::Value(nullptr);
  v["documents"] = std::move(docs);
  return v;
}

Result<std::vector<BacklinkGroup>> backlinks_for(const Store& store, const DocCaller& caller, std::string_view id) {
  if (caller.kind == CallerKind::None) return store::invalid("access", "no access to the documents");
  if (!access_to(store, caller, id)) return not_a_document(id);
  // An empty optional sorts before any string, so the group of plain links comes first and the
  // property groups follow by name.
  std::map<std::optional<std::string>, std::vector<DocumentRow>> groups;
  for (const std::string& other : live_documents(store)) {
    if (other == id) continue;
    auto level = access_to(store, caller, other);
    if (!level) continue;
    std::vector<std::optional<std::string>> fields;
    // The link counts only while its value is true; a false one is treated as no link.
    if (const json::Value* v = reads::value_of(store, other, "link/" + std::string(id));
        v && v->is_boolean() && v->get<bool>())
      fields.emplace_back(std::nullopt);
    for (const auto& p : properties_of(store, other)) {
      if (p.type != PropertyType::Relation || !p.value.is_array()) continue;
      for (const auto& target : p.value)
        if (target.is_string() && target.get_ref<const std::string&>() == id) {
          fields.emplace_back(p.name);
          // One match is enough: a property naming the target twice lists the document once in
          // that group. A document that links plainly and through two relation properties still
          // appears in three groups.
          break;
        }
    }
    for (auto& f : fields) groups[f].push_back(DocumentRow{summary_of(store, other), *level});
  }
  std::vector<BacklinkGroup> out;
  for (auto& [field, rows] : groups) {
    sort_rows(rows);
    out.push_back(BacklinkGroup{field, std::move(rows)});
  }
  return out;
}

// ------------------------------------------------------------- search

std::string_view hit_field_word(HitField f) {
  switch (f) {
    case HitField::Title: return "title";
    case HitField::Property: return "property";
    case HitField::Body: return "body";
  }
  return "title";
}

json::Value Hit::to_json() const {
  json::Value v = json::Value::object();
  v["document"] = document.to_json();
  v["score"] = score;
  v["field"] = std::string(hit_field_word(field));
  return v;
}

namespace {

void property_texts(const json::Value& v, std::string& out) {
  if (v.is_string()) {
    out += v.get_ref<const std::string&>();
    // The line break keeps neighbouring values apart: "ab" and "cd" become "ab\ncd\n", so a search
    // for "bc" finds nothing. Numbers, booleans and objects add no text.
    out += '\n';
  } else if (v.is_array()) {
    for (const auto& e : v) property_texts(e, out);
  }
}

}  // namespace

std::vector<Hit> search(const Store& store, const DocCaller& caller, std::string_view query, std::size_t limit) {
  // Kept in a named string because the words are views and need their text to outlive them.
  const std::string folded_query = fold_text(query);
  std::vector<std::string_view> words = text_words(folded_query);
  std::vector<std::pair<std::string, Hit>> hits;
  if (words.empty() || caller.kind == CallerKind::None) return {};
  for (const std::string& id : live_documents(store)) {
    auto level = access_to(store, caller, id);
    if (!level) continue;
    const std::string title = fold_text(reads::str_attr(store, id, "title").value_or(""));
    std::string props;
    for (const auto& af : store.log().attrs_with_prefix(id, kProperty)) {
      if (!af.attr.starts_with(kProperty)) break;
      property_texts(af.fact.v, props);
    }
    props = fold_text(props);
    const bool archived = is_archived_flag(store, id);
    std::shared_ptr<const DocumentBodies::Text> body;
    std::uint32_t score = 0;
    int best = 0;
    bool all = true;
    for (std::string_view w : words) {
      int weight = 0;
      if (title.find(w) != std::string::npos) {
        weight = 3;
      } else if (props.find(w) != std::string::npos) {
        weight = 2;
      } else if (!archived) {
        // The body is fetched only when a word is in neither title nor properties, and at most
        // once per document. Archived documents are never matched by body.
        if (!body) body = body_text(store, id);
        if (body->folded.find(w) != std::string::npos) weight = 1;
      }
      // Every word has to be found somewhere, so the first miss drops the document.
      if (!weight) {
        all = false;
        break;
      }
      // A word counts once, for the strongest place it is found. With one word in the title and
      // another only in the body, the score is 3 + 1 = 4 and the reported field is Title.
      score += static_cast<std::uint32_t>(weight);
      best = std::max(best, weight);
    }
    if (!all) continue;
    Hit h{DocumentRow{summary_of(store, id), *level}, score,
          best == 3 ? HitField::Title : best == 2 ? HitField::Property : HitField::Body};
    hits.emplace_back(title, std::move(h));
  }
  // Sorted whole before the cut, so the cut keeps the best.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    if (a.second.score != b.second.score) return a.second.score > b.second.score;
    // On equal scores the declared order of the fields decides, then title and id.
    if (a.second.field != b.second.field) return a.second.field < b.second.field;
    return by_title(a.first, a.second.document.summary.id, b.first, b.second.document.summary.id);
  });
  std::vector<Hit> out;
  for (auto& h : hits) {
    // A limit of zero gives an empty list.
    if (out.size() >= limit) break;
    out.push_back(std::move(h.second));
  }
  return out;
}

}  // namespace orvane::documents
