// Documents: Markdown pages in folders, with typed properties, links and a
// collaborative body (doc_text), under the access people give each agent
// per folder.
//
// Facts. A folder is an entity of kind "folder" with "title", its parents
// under "folder/" (true), "archived" and one "access/<agent>" per agent
// ("read", "propose" or "write"; null removes it). A document is an entity of
// kind "document" with "title", its folders under "folder/", its plain links
// under "link/" (true), its properties under "property/<name>" (null removes
// one), "archived", and its body as the set of "body_change/<change id>"
// facts whose values are doc_text change texts. A property name's type is
// one fact "property_type/<name>" on the settings entity, written the first
// time the name is used, so a name has one type across the whole store. A
// proposal is an entity of kind "document_proposal" (documents_proposals.cpp).
//
// Who calls: every operation takes a DocCaller made from the author text
// (doc_caller). A person reaches everything; an agent reaches the folders
// that grant it a level and the documents filed there; anyone else (the
// store's own access point, a service, an id that names no participant)
// reaches nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "model/enums.h"
#include "model/lists.h"
#include "model/participant.h"
#include "store/store.h"

namespace orvane::documents {

enum class CallerKind { None, Person, Agent };

struct DocCaller {
  CallerKind kind = CallerKind::None;
  std::string id;  // the participant; empty for None
};

// The author text as a document caller: a human participant is a person, an
// agent participant an agent; the empty text, a service and an unknown id
// reach nothing.
DocCaller doc_caller(const Store& store, std::string_view author);

std::optional<PropertyType> parse_property_type(std::string_view text);
std::optional<DocumentAccess> parse_access(std::string_view text);
// The registered type of a property name; none when unregistered.
std::optional<PropertyType> property_type(const Store& store, std::string_view name);

// ------------------------------------------------------------- reads

struct FolderRow {
  Folder folder;
  // Participant id -> level: every grant for a person, its own for an agent.
  std::map<std::string, DocumentAccess> grants;
};
// The live folders the caller sees, by folded title, then id.
std::vector<FolderRow> folders_for(const Store& store, const DocCaller& caller);

struct DocumentRow {
  DocumentSummary summary;
  DocumentAccess access = DocumentAccess::Read;
  json::Value to_json() const;  // the summary with "access"
};
// The caller's level on a document; none when it cannot read it. An agent
// holds the lowest level among the document's folders that grant it one, so
// a write folder does not open a document it shares with a read folder.
std::optional<DocumentAccess> access_to(const Store& store, const DocCaller& caller, std::string_view id);
// The documents the caller reads (in `folder` when given), archived ones
// only on request, by folded title, then id.
std::vector<DocumentRow> documents_for(const Store& store, const DocCaller& caller,
                                       const std::optional<std::string>& folder, bool include_archived);
// The document as the caller may see it; "not a document" for anything the
// caller cannot read, so an agent learns nothing of what it does not reach.
Result<Document> document_for(const Store& store, const DocCaller& caller, std::string_view id);

struct BacklinkGroup {
  std::optional<std::string> field;  // the relation property; none for plain links
  std::vector<DocumentRow> documents;
  json::Value to_json() const;
};
// The readable documents that point to the document, plain links first,
// then by field name; documents within a group by folded title, then id.
Result<std::vector<BacklinkGroup>> backlinks_for(const Store& store, const DocCaller& caller, std::string_view id);

// Where a search matched, in the order hits are sorted by.
enum class HitField { Title, Property, Body };
std::string_view hit_field_word(HitField f);
struct Hit {
  DocumentRow document;
  std::uint32_t score = 0;
  HitField field = HitField::Title;
  json::Value to_json() const;
};
// Every word of the folded query in the title (3), a property text (2) or
// the body (1, not for archived documents); sorted by score, field, folded
// title and id, then cut to `limit`. No words, no hits.
std::vector<Hit> search(const Store& store, const DocCaller& caller, std::string_view query,
                        std::size_t limit = 200);

// ------------------------------------------------------------- writes

// One entry of "properties": a bare value, or a value with a declared type.
// A null value removes the property.
struct PropertyArg {
  std::string name;
  std::optional<PropertyType> type;
  json::Value value;
};

struct WriteOutcome {
  bool proposed = false;
  std::string id;                      // applied
  std::vector<std::string> proposals;  // proposed
  json::Value to_json() const;
};

struct NewDocument {
  std::string title;
  std::string body;
  std::vector<std::string> folders;
  std::vector<PropertyArg> properties;
  std::vector<std::string> links;
};
// A person creates anywhere (no folder: the inbox); an agent names at least
// one folder and is held to the lowest level among them: read refuses,
// propose makes a proposal and no document.
Result<WriteOutcome> create_document_for(Store& store, const DocCaller& caller, const NewDocument& doc);

struct BodyEdit {
  enum class Kind { None, Whole, Passage } kind = Kind::None;
  std::string body;     // Whole
  std::string find;     // Passage
  std::string replace;  // Passage
};
struct DocumentChange {
  std::optional<std::string> title;
  BodyEdit body;
  std::vector<PropertyArg> properties;
  std::vector<std::string> link;
  std::vector<std::string> unlink;
  std::optional<bool> archived;
};
// With write the change applies; with propose each changed field becomes a
// proposal; with read it is refused.
Result<WriteOutcome> change_document_for(Store& store, const DocCaller& caller, std::string_view id,
                                         const DocumentChange& change);

// A person gives an agent a level on a folder, or takes it away (none).
Result<void> set_folder_access(Store& store, const DocCaller& caller, std::string_view folder,
                               std::string_view agent, std::optional<DocumentAccess> level);
// A person makes a folder (under live parent folders); its id.
Result<std::string> create_folder(Store& store, const DocCaller& caller, std::string_view title,
                                  const std::vector<std::string>& parents);
// What a grant of the folder would open to the agent: the documents filed
// there that it cannot read now ({"folder", "agent", "documents"}). People
// only.
Result<json::Value> document_access_gains(const Store& store, const DocCaller& caller, std::string_view folder,
                                          std::string_view agent);

// ------------------------------------------------------------- proposals

struct Proposal {
  std::string id;
  std::optional<std::string> document;  // none for a new document
  std::string field;                    // "create", "title", "body", "property", "links", "archived"
  json::Value value;
  std::string author;
  std::int64_t created_at = 0;
  json::Value to_json() const;
};
// The pending proposals, oldest first; people only (empty for anyone else).
std::vector<Proposal> document_proposals(const Store& store, const DocCaller& caller);
// Applies a pending proposal to the document as it is now; a passage that is
// no longer found once refuses with the passage messages and leaves the
// proposal pending.
Result<WriteOutcome> accept_document_proposal(Store& store, const DocCaller& caller, std::string_view id);
Result<void> refuse_document_proposal(Store& store, const DocCaller& caller, std::string_view id,
                                      const std::optional<std::string>& reason);

// ------------------------------------------------------------- export

struct DocumentExport {
  struct File {
    std::string path;  // "<folder title>/<document title>.md", inbox files at the top
    std::string id;
    std::string title;
    std::string content;
    std::int64_t updated_at = 0;
  };
  std::vector<File> files;
  // {"documents": n, "files": [{"path", "id", "title"}]}
  json::Value to_json() const;
  // The files as a zip archive of stored entries.
  Result<std::string> zip() const;
};
// Every document the caller reads (in `folder` when given), archived ones
// included, one file each.
DocumentExport export_documents(const Store& store, const DocCaller& caller, const std::optional<std::string>& folder);

}  // namespace orvane::documents
