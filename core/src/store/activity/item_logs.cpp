// Log entries that tools record about an item: entities of their own that
// point to the item, shown in its activity and never among its comments.
#include "store/activity/item_logs.h"
#include "store/reads.h"
#include "store/store.h"
#include "base/text.h"
#include "store/entities.h"

namespace orvane {

// Refuses blank text, yet stores the text as given, with any white space around it. One timestamp
// serves both the new id and the facts written under it.
Result<std::string> item_logs::write_log(Store& store, std::string_view item, std::string_view author,
                                         std::string_view text) {
  if (auto r = entities::require_item(store, item); !r.ok()) return r.error();
  if (trim_white_space(text).empty()) return Error::invalid_value("text", "a log entry says something");
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("log"));
  rows.emplace_back("item", json::Value(std::string(item)));
  rows.emplace_back("author", json::Value(std::string(author)));
  rows.emplace_back("text", json::Value(std::string(text)));
  if (auto r = store.write_at(id, std::move(rows), ts); !r.ok()) return r.error();
  return id;
}

// The winning `text` fact supplies the time, device, session and batch, so if the text is written
// again the entry moves to the time of that write.
std::optional<ActivityEntry> log_activity_entry(const Store& store, std::string_view id) {
  const Fact* text = store.log().winner(id, "text");
  if (!text) return std::nullopt;
  ActivityEntry a;
  a.kind = ActivityKind::Logged;
  a.field = "log";
  a.new_value = text->v;
  // The stated author goes before the participant who wrote the fact, who is used only when there
  // is no `author` attribute.
  a.author = reads::str_attr(store, id, "author").value_or(text->by);
  a.timestamp = text->ts;
  a.access_point = "access_point:" + text->dev;
  if (text->ses) a.session = text->ses->str();
  if (text->bat) a.batch = text->bat->str();
  return a;
}

}  // namespace orvane
