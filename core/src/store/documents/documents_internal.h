// What the document files share: entity tests, the body cache and the
// property checks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc_text/doc_text.h"
#include "store/documents/document_state.h"
#include "store/documents/documents.h"

namespace orvane {

namespace documents::detail {

inline constexpr std::string_view kBodyChange = "body_change/";
inline constexpr std::string_view kProperty = "property/";
inline constexpr std::string_view kPropertyType = "property_type/";

bool is_live_document(const Store& store, std::string_view id);
bool is_live_folder(const Store& store, std::string_view id);
bool is_archived_flag(const Store& store, std::string_view id);
// Every live document, in id order.
std::vector<std::string> live_documents(const Store& store);

// The body's text (and folded text) as its changes merge now.
std::shared_ptr<const DocumentBodies::Text> body_text(const Store& store, std::string_view id);
// The body's text alone, from the kept edited body when it is current (no
// folding, for the write path).
std::string body_plain(const Store& store, std::string_view id);
// The full merge, for making the next change: the kept one when it is
// still the body's, taken out of the cache (the writer edits it in place).
std::shared_ptr<doc_text::Body> take_body(const Store& store, std::string_view id);
// Keeps the edited body for the next edit, as the merge of the changes the
// document holds now.
void keep_body(const Store& store, std::string_view id, std::shared_ptr<doc_text::Body> body);
// The writer id of this store's body changes, made once per store.
std::string body_actor(const Store& store);

// An agent's level on one folder; none without a grant.
std::optional<DocumentAccess> grant_of(const Store& store, std::string_view folder, std::string_view agent);

DocumentSummary summary_of(const Store& store, std::string_view id);
std::vector<DocumentProperty> properties_of(const Store& store, std::string_view id);

// A property as it will be stored: null removes it (no type then).
struct ResolvedProperty {
  std::string name;
  std::optional<PropertyType> type;
  json::Value value;
};
// Checks each value against its declared, registered or inferred type.
Result<std::vector<ResolvedProperty>> resolve_properties(const Store& store, const std::vector<PropertyArg>& args);
// The rows that store them on a document, and the registrations of the
// names new to the store (on the settings entity).
void property_rows(const Store& store, const std::vector<ResolvedProperty>& props, Rows& doc_rows,
                   Rows& type_rows);

// Sorting keys: the folded title, then the id.
bool by_title(const std::string& folded_a, std::string_view id_a, const std::string& folded_b,
              std::string_view id_b);

}  // namespace documents::detail
}  // namespace orvane
