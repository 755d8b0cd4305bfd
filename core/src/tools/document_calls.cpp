// The tool calls of the document tools. Each reads all of its arguments
// before it calls the store, which decides who reaches what from the
// author the call is made for.
#include <array>
#include <utility>

#include "store/documents/documents.h"
#include "tools/args.h"
#include "tools/handlers.h"

namespace orvane::tools {
namespace {

using documents::DocCaller;

// Who calls: the author held for this call, read once.
DocCaller caller_of(const Store& store) { return documents::doc_caller(store, store.caller().author()); }

// Turns a store result into a tool result, so that ORV_ASSIGN can pass a store error out of a
// handler as a ToolError. The result is taken by value because its content is moved out.
template <class T>
ToolResult<T> from_store(Result<T> r) {
  if (!r.ok()) return ToolError::from(r.error());
  return std::move(r).value();
}
// Handles calls that yield nothing and so have no value to move out. Being a plain function, it is
// chosen over the template for Result<void>.
ToolResult<void> from_store(Result<void> r) {
  if (!r.ok()) return ToolError::from(r.error());
  return {};
}

// Absent or null: no ids; otherwise a list of texts.
ToolResult<std::vector<std::string>> ids_arg(const json::Value& args, std::string_view key) {
  // Order and duplicates are kept, and nothing here checks that an id exists. ["a", "a"] gives
  // both entries, while ["a", 3] refuses the whole list. An absent key and an empty list give the
  // same result, so a handler can't tell them apart.
  const json::Value* v = arg(args, key);
  std::vector<std::string> out;
  if (!v || v->is_null()) return out;
  const ToolError wrong = bad_args(in_quotes(key) + " is a list of ids");
  if (!v->is_array()) return wrong;
  for (const auto& e : *v) {
    if (!e.is_string()) return wrong;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// "properties": name -> a bare value, or {"type", "value"} with a declared
// type; entries in the object's order.
ToolResult<std::vector<documents::PropertyArg>> property_args(const json::Value& args) {
  const json::Value* v = arg(args, "properties");
  std::vector<documents::PropertyArg> out;
  if (!v || v->is_null()) return out;
  if (!v->is_object()) return bad_args(in_quotes("properties") + " is an object: name → value");
  for (const auto& [name, entry] : v->items()) {
    // Starts as a bare value with no type, which is what stays unless the test below finds both
    // keys.
    documents::PropertyArg p{name, std::nullopt, entry};
    // {"n": 3} gives the value 3 without a type, and {"n": {"type": "number", "value": 3}} gives 3
    // as a number. An object with only one of the two keys is kept whole as a bare value.
    if (entry.is_object() && entry.contains("type") && entry.contains("value")) {
      const json::Value& t = entry["type"];
      // A "type" that is not text ends up as no type, just like an unknown word, so one refusal
      // covers both.
      auto type = t.is_string() ? documents::parse_property_type(t.get_ref<const std::string&>()) : std::nullopt;
      if (!type) return bad_args(in_quotes(name) + ": type is text, list, number, checkbox, date or relation");
      p.type = type;
      p.value = entry["value"];
    }
    out.push_back(std::move(p));
  }
  return out;
}

json::Value rows_json(const std::vector<documents::DocumentRow>& rows) {
  json::Value out = json::Value::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

// The arguments are ignored, but the parameter has to stay for the function to fit the Handler
// type in kDocumentCalls.
Answer list_folders(Store& store, const json::Value&) {
  const DocCaller caller = caller_of(store);
  json::Value rows = json::Value::array();
  for (const auto& f : documents::folders_for(store, caller)) {
    // Made as an object up front so that a folder without grants shows {} and not null; rows_json
    // and the other lists here start as arrays for the same reason.
    json::Value grants = json::Value::object();
    for (const auto& [agent, level] : f.grants) grants[agent] = std::string(json::word(level));
    json::Value row = json::Value::object();
    // The row's name is the folder's title.
    row["id"] = f.folder.id;
    row["name"] = f.folder.title;
    row["access"] = std::string(json::word(f.folder.access));
    row["grants"] = std::move(grants);
    rows.push_back(std::move(row));
  }
  return json::Value{{"folders", std::move(rows)}};
}

Answer list_documents(Store& store, const json::Value& args) {
  const DocCaller caller = caller_of(store);
  const std::optional<std::string> folder = opt_text(args, "folder");
  const json::Value* archived = arg(args, "include_archived");
  // Only a JSON true includes archived documents; the text "true", a number or null counts as
  // false and is not refused.
  const bool include_archived = archived && archived->is_boolean() && archived->get<bool>();
  return json::Value{{"documents", rows_json(documents::documents_for(store, caller, folder, include_archived))}};
}

Answer get_document(Store& store, const json::Value& args) {
  const DocCaller caller = caller_of(store);
  ORV_ASSIGN(std::string id, s(args, "id"));
  // The document is read first: if the store refuses it, the handler returns that error and never
  // asks for the backlinks.
  ORV_ASSIGN(Document doc, from_store(documents::document_for(store, caller, id)));
  ORV_ASSIGN(auto groups, from_store(documents::backlinks_for(store, caller, id)));
  json::Value backlinks = json::Value::array();
  for (const auto& g : groups) backlinks.push_back(g.to_json());
  return json::Value{{"document", doc.to_json()}, {"backlinks", std::move(backlinks)}};
}

Answer search_documents(Store& store, const json::Value& args) {
  const DocCaller caller = caller_of(store);
  ORV_ASSIGN(std::string query, s(args, "query"));
  json::Value results = json::Value::array();
  for (const auto& h : documents::search(store, caller, query, 200)) results.push_back(h.to_json());
  return json::Value{{"results", std::move(results)}};
}

Answer create_document(Store& store, const json::Value& args) {
  const DocCaller caller = caller_of(store);
  documents::NewDocument doc;
  ORV_ASSIGN(doc.title, s(args, "title"));
  doc.body = opt_text(args, "body").value_or("");
  ORV_ASSIGN(doc.folders, ids_arg(args, "folders"));
  ORV_ASSIGN(doc.properties, property_args(args));
  ORV_ASSIGN(doc.links, ids_arg(args, "links"));
  ORV_ASSIGN(auto outcome, from_store(documents::create_document_for(store, caller, doc)));
  return outcome.to_json();
}

Answer write_document(Store& store, const json::Value& args) {
  const DocCaller caller = caller_of(store);
  const auto body = opt_text(args, "body");
  const auto find = opt_text(args, "find");
  const auto replace = opt_text(args, "replace");
  documents::DocumentChange change;
  // The two ways of editing the body exclude each other, and this is checked before either is
  // built. With neither, change.body keeps its initial state and the call can still change the
  // title, properties, links or archived state.
  if (body && find) return bad_args("give either `body` or `find` + `replace`");
  if (body) {
    // The texts go by position: a whole body fills the second slot, while a passage leaves it
    // empty and puts `find` and `replace` in the last two. All three slots take text, so a swap
    // would compile unnoticed.
    change.body = {documents::BodyEdit::Kind::Whole, *body, {}, {}};
  } else if (find) {
    if (!replace) return bad_args("`find` needs `replace`");
    change.body = {documents::BodyEdit::Kind::Passage, {}, *find, *replace};
  }
  change.title = opt_text(args, "title");
  ORV_ASSIGN(change.properties, property_args(args));
  ORV_ASSIGN(change.link, ids_arg(args, "link"));
  ORV_ASSIGN(change.unlink, ids_arg(args, "unlink"));
  // Both true and false are passed on; an absent or non-boolean value leaves change.archived as it
  // was made, so a title edit does not touch it.
  if (const json::Value* a = arg(args, "archived"); a && a->is_boolean()) change.archived = a->get<bool>();
  // Read last, so a call with a malformed property and no id is refused for the property.
  ORV_ASSIGN(std::string id, s(args, "id"));
  ORV_ASSIGN(auto outcome, from_store(documents::change_document_for(store, caller, id, change)));
  return outcome.to_json();
}

Answer set_folder_access(Store& store, const json::Value& args) {
  const DocCaller caller = caller_of(store);
  ORV_ASSIGN(std::string word, s(args, "level"));
  std::optional<DocumentAccess> level;
  // Keeps two cases apart that would both leave `level` empty: "none", which is meant, and a word
  // parse_access does not know. Without the refusal, a typo such as "wirte" would be handled as
  // "none". The answer gives "none" back as a null level.
  if (word != "none") {
    level = documents::parse_access(word);
    if (!level) return bad_args(in_quotes("level") + " is none, read, propose or write");
  }
  ORV_ASSIGN(std::string folder, s(args, "folder"));
  ORV_ASSIGN(std::string agent, s(args, "agent"));
  ORV_TRY(from_store(documents::set_folder_access(store, caller, folder, agent, level)));
  return json::Value{{"folder", folder},
                     {"agent", agent},
                     {"level", level ? json::Value(std::string(json::word(*level))) : json::Value(nullptr)}};
}

// Both dispatch_documents and add_document_routes read this table, so a handler is entered once.
// The size is part of the type: an extra entry without a larger count does not compile, and a
// count that is too large leaves an empty name with a null handler.
constexpr std::array<std::pair<std::string_view, handlers::Handler>, 7> kDocumentCalls = {{
    {"list_folders", list_folders},
    {"list_documents", list_documents},
    {"get_document", get_document},
    {"search_documents", search_documents},
    {"create_document", create_document},
    {"write_document", write_document},
    {"set_folder_access", set_folder_access},
}};

}  // namespace

Answer dispatch_documents(Store& store, std::string_view name, const json::Value& args) {
  // A plain scan with exact comparison. Through dispatch_verb these tools are normally found in
  // routes() first, so this serves direct callers and names that have no route.
  for (const auto& [tool, handler] : kDocumentCalls)
    if (tool == name) return handler(store, args);
  return ToolError("unknown_verb", "unknown tool: " + std::string(name));
}

namespace handlers {

void add_document_routes(Routes& routes) {
  for (const auto& [tool, handler] : kDocumentCalls) routes[tool] = handler;
}

}  // namespace handlers
}  // namespace orvane::tools
