// The seven document tools, the catalogue's last entries.
#include "tools/catalogue.h"
#include "tools/schema.h"

namespace orvane::tools {

using namespace schema;

namespace {

// Every document tool names its author the same way.
Schema participant() { return string("Who reads or writes (recorded as the author)."); }

// The typed properties of a document, as create_document and write_document take them.
Schema properties() {
  // No member is declared, because property names are free and the schema can't list them, so the
  // description carries the accepted value forms instead. Both create_document and write_document
  // call this, so a change of wording here reaches the two tools alike.
  return object(
      "Property name → value: a text, a list of texts, a number, a checkbox (true/false), "
      "{\"type\": \"date\", \"value\": \"YYYY-MM-DD\"}, or {\"type\": \"relation\", \"value\": "
      "[ids]} (items and documents it points to, stored as its links named by the field) "
      "({\"type\", \"value\"} works for any type); null removes it. A name has one type across "
      "the whole vault: another type is refused.");
}

}  // namespace

// The order of the push_back calls is the order of the returned array, so moving a block moves the
// tool in whatever is built from it. The reserve matches the seven calls and merely spares
// reallocation; an eighth entry would still fit. No entry puts participant in its required list.
json::Array document_tool_definitions() {
  json::Array out;
  out.reserve(7);
  // There is no required list, so an empty argument object fits this schema. The three levels
  // explained here are the ones set_folder_access accepts beside none, so the two texts have to
  // change together.
  out.push_back(tool("list_folders",
      "The document folders you have access to, with your level on each: read, propose (your "
      "writes become proposals a human accepts or refuses in Triage) or write. A new agent has "
      "access to none until a human gives it some.",
      object()
          .member("participant", participant())));

  // Every member is optional, and the schema states no default for folder or include_archived, so
  // what leaving one out means has to stand in the description.
  out.push_back(tool("list_documents",
      "The documents you can read (title, folders, archived, updated_at, your level), by "
      "title; without `folder`, every one you reach. Archived documents only with "
      "include_archived. Read a document's body with get_document.",
      object()
          .member("folder", string("A folder id (list_folders)."))
          .member("include_archived", boolean())
          .member("participant", participant())));

  // The schema describes the input alone. The shape of the answer, such as the null field of a
  // plain backlink, is therefore told in the text.
  out.push_back(tool("get_document",
      "A document you can read: title, Markdown body, folders, typed properties (a relation "
      "field's value is the ids it points to), links (items and documents), your level on it, "
      "and `backlinks`: the documents pointing to it, by field (`field` null = a plain link).",
      object()
          .member("id", string())
          .member("participant", participant())
          .required({"id"})));

  // The matching rule shapes what a caller should send: as every word must appear, a query of
  // three words misses a document that holds two of them.
  out.push_back(tool("search_documents",
      "Searches the documents you can read: every word must appear (case and accents ignored) "
      "in the title, the properties or the body; an archived document is searched by its title "
      "and properties only. Best first.",
      object()
          .member("query", string())
          .member("participant", participant())
          .required({"query"})));

  // Only title is required, although an agent must also name a folder: humans and agents share one
  // schema, so that rule can't be a required member. links gives the starting set, whereas
  // write_document changes links through link and unlink.
  out.push_back(tool("create_document",
      "Creates a document (raw Markdown body) in folders you may write in. With « propose » on "
      "one of them, it becomes a proposal a human accepts or refuses in Triage (`outcome: "
      "proposed`): nothing is created yet. An agent always names at least one folder.",
      object()
          .member("title", string())
          .member("body", string("Raw Markdown."))
          .member("folders", strings())
          .member("properties", properties())
          .member("links", strings("Ids of items or documents it links to (metadata links)."))
          .member("participant", participant())
          .required({"title"})));

  // Only id is required, since each other member is one possible change: an id with archived set
  // to true is a complete call by this schema. Nothing in it ties find to replace or sets them
  // against body, so the description says how they relate.
  out.push_back(tool("write_document",
      "Changes a document: prefer a passage (`find` = text that occurs exactly once, `replace` "
      "= its new text) over the whole `body` (to create or rewrite it all). Also `title`, "
      "`properties`, `link` / `unlink` (item or document ids) and `archived` (archive or "
      "restore). With « write » it applies (`outcome: applied`); with « propose » each changed "
      "field becomes a proposal a human accepts or refuses in Triage (`outcome: proposed`); "
      "with « read » it is refused.",
      object()
          .member("id", string())
          .member("title", string())
          .member("body", string("The whole new Markdown body."))
          .member("find", string())
          .member("replace", string())
          .member("properties", properties())
          .member("link", strings())
          .member("unlink", strings())
          .member("archived", boolean())
          .member("participant", participant())
          .required({"id"})));

  // All three members are required, so no level is assumed for the caller. agent is the one who
  // receives the level, while participant is the one making the call.
  out.push_back(tool("set_folder_access",
      "Gives an agent a level on a document folder: none, read, propose (its writes become "
      "proposals a human accepts or refuses in Triage) or write. Only a human's connection may "
      "call it: an agent's connection is refused, even for itself. The documents' inbox "
      "(documents in no folder) is for humans only: it is no folder and cannot be granted. "
      "list_folders shows a human every folder with each agent's level (`grants`).",
      object()
          .member("folder", string("A folder id (list_folders)."))
          .member("agent", string("The agent's participant id (list_participants)."))
          .member("level", string().one_of({"none", "read", "propose", "write"}))
          .member("participant", participant())
          .required({"folder", "agent", "level"})));
  return out;
}

}  // namespace orvane::tools
