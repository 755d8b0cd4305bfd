// Small reads and writes that the list views, the serving code and the
// flag jobs share: who reads, what a board shows, a project's work items
// and the marks of a flag request.
#include <algorithm>

#include "model/filter.h"
#include "store/listing.h"
#include "store/store.h"

namespace orvane {

bool Store::reader_is_human(const Caller& caller) const {
  const std::string reader = caller.context_reader() ? *caller.context_reader() : author_of(caller);
  return is_person(reader);
}

std::string Store::board_container(const Filter& filter) const {
  if (filter.project) return *filter.project;
  if (filter.projects.size() == 1) return filter.projects.front();
  if (filter.list) return *filter.list;
  if (filter.lists.size() == 1) return filter.lists.front();
  return filter.inbox ? "inbox" : "board";
}

std::vector<Item> Store::project_work_items(const Caller& caller, const Filter& filter,
                                            std::string_view project) const {
  Filter scoped = filter;
  if (!project.empty()) scoped.project = std::string(project);
  return listing::work_items_only(list_items_scoped(caller, scoped, Sort::Order, nullptr));
}

Result<void> Store::record_flag_request_done(std::string_view flag_item, std::string_view key, json::Value value,
                                             bool done) {
  if (done) return w1(flag_item, "flag_request_done/" + std::string(key), std::move(value));
  // Dropped: the request goes, and so does every mark it had.
  Rows rows;
  rows.emplace_back("flag_request", json::Value());
  for (const auto& af : log_.attrs_with_prefix(flag_item, "flag_request_done/"))
    rows.emplace_back(std::string(af.attr), json::Value());
  return write(flag_item, std::move(rows));
}

}  // namespace orvane
