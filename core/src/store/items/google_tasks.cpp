/*
 * Reads task lists and tasks from Google Tasks and turns the tasks into items, without sending any
 * HTTP request itself. The caller takes a request from next_request, sends it and hands the answer
 * to receive, until next_request gives none. In both readings a pending token renewal goes out
 * before the next page, and receive offers each answer to token_ first. The import only gathers
 * tasks while pages arrive and writes them in one batch after the last. Each item keeps an address
 * made from its task's id, by which a later import recognises it.
 */
#include "store/items/google_tasks.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "model/base_fields.h"
#include "model/names.h"
#include "model/when.h"
#include "store/entities.h"
#include "store/items/create.h"
#include "store/items/status.h"
#include "store/reads.h"
#include "store/time/time_zone.h"

namespace orvane::task_import {

namespace {

constexpr std::string_view kService = "Google Tasks";

// A missing key, a null and a value of another type all read as the empty string, so callers have
// a single case to test.
std::string text_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// An empty token counts as no further page, which ends the paging.
std::optional<std::string> next_page(const json::Value& v) {
  std::string t = text_of(v, "nextPageToken");
  return t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
}

// The answer of a reading's own request as a JSON object, or the reading's
// failure. Google's answer stays out of the message: it reaches the page's log.
Result<json::Value> object_answer(std::uint16_t status, std::string_view body) {
  if (status != 200) return Error::sync("Google Tasks: HTTP " + std::to_string(status));
  auto parsed = cloud::parse_body(HttpResponse::text(status, std::string(body)));
  if (!parsed.ok() || !parsed.value().is_object())
    return Error::sync("Google Tasks: an answer that is not a JSON object");
  return std::move(parsed).value();
}

// Google keeps a due date as that day's UTC midnight; the time is dropped.
std::optional<std::string> due_date(const std::string& text) {
  // The day is checked by reading it back as a full timestamp: "2024-03-05T00:00:00.000Z" gives
  // "2024-03-05". write() later cuts year, month and day from fixed positions and relies on this
  // check for digits there.
  if (text.size() < 10) return std::nullopt;
  const std::string day = text.substr(0, 10);
  if (!rfc3339_ms(day + "T00:00:00Z")) return std::nullopt;
  return day;
}

// Starts with "&", so it has to follow a query that already holds a parameter.
std::string page_query(const std::optional<std::string>& page) {
  return page ? "&pageToken=" + cloud::google::encode(*page) : "";
}

}  // namespace

json::Value ImportReport::to_json() const {
  json::Value ids = json::Value::array();
  for (const auto& i : items) ids.push_back(i);
  return json::Value{{"created", created}, {"already_imported", already_imported}, {"skipped", skipped}, {"items", ids}};
}

// ----------------------------------------------------------------- token

// ----------------------------------------------------------------- lists

GoogleTaskLists::GoogleTaskLists(cloud::GoogleSettings settings, cloud::Tokens tokens, std::int64_t now)
    : token_(std::move(settings), std::move(tokens), now, kService) {}

// page_ changes only in receive, so after a renewal the request built here is still for the page
// that was due.
Result<std::optional<HttpRequest>> GoogleTaskLists::next_request() {
  if (done_ || failed_) return std::optional<HttpRequest>();
  ORV_ASSIGN(std::optional<HttpRequest> renewal, token_.pending());
  if (renewal) return renewal;
  return std::optional<HttpRequest>(
      token_.get(std::string(kApi) + "/users/@me/lists?maxResults=100" + page_query(page_)));
}

Result<void> GoogleTaskLists::receive(std::uint16_t status, std::string_view body, std::int64_t now) {
  if (done_ || failed_) return Error::sync("Google Tasks: the reading has ended");
  auto fail = [&](Error e) -> Result<void> {
    failed_ = true;
    return e;
  };
  auto token = token_.take(status, body, now);
  if (!token.ok()) return fail(token.error());
  // The answer belonged to the token renewal; there is no page in it to read.
  if (token.value()) return {};
  auto v = object_answer(status, body);
  if (!v.ok()) return fail(v.error());
  // An answer without "items" is an empty page, while "items" of another type ends the reading as
  // failed.
  if (auto items = v.value().find("items"); items != v.value().end()) {
    if (!items->is_array()) return fail(Error::sync("Google Tasks: a list of task lists without items"));
    for (const auto& l : *items) {
      // A list without an id is passed over, since its tasks could not be asked for.
      if (!l.is_object() || text_of(l, "id").empty()) continue;
      TaskList list{text_of(l, "id"), text_of(l, "title")};
      if (trim_white_space(list.title).empty()) list.title = list.id;
      lists_.push_back(std::move(list));
    }
  }
  page_ = next_page(v.value());
  if (!page_) done_ = true;
  return {};
}

// Holds the pages received so far, so the text is complete only once done_ is set.
std::string GoogleTaskLists::lists() const {
  json::Value out = json::Value::array();
  for (const auto& l : lists_) out.push_back(json::Value{{"id", l.id}, {"title", l.title}});
  return json::write(out);
}

// ----------------------------------------------------------------- import

GoogleTasksImport::GoogleTasksImport(Store& store, cloud::GoogleSettings settings, cloud::Tokens tokens,
                                     std::string list, std::string language, std::int64_t now)
    : store_(store), token_(std::move(settings), std::move(tokens), now, kService), list_(std::move(list)),
      language_(std::move(language)) {}

Result<std::optional<HttpRequest>> GoogleTasksImport::next_request() {
  if (ended_) return std::optional<HttpRequest>();
  if (list_.empty()) return Error::sync("Google Tasks: no task list chosen");
  ORV_ASSIGN(std::optional<HttpRequest> renewal, token_.pending());
  if (renewal) return renewal;
  // Tasks completed in Google's own apps are hidden as well, so showCompleted alone would miss
  // them.
  return std::optional<HttpRequest>(token_.get(std::string(kApi) + "/lists/" + cloud::google::encode(list_) +
                                               "/tasks?maxResults=100&showCompleted=true&showHidden=true" +
                                               page_query(page_)));
}

// Nothing reaches the store before the last page: a failure on page three drops the tasks of pages
// one and two and leaves no half import.
Result<void> GoogleTasksImport::receive(std::uint16_t status, std::string_view body, std::int64_t now) {
  if (ended_) return Error::sync("Google Tasks: the import has ended");
  auto fail = [&](Error e) -> Result<void> {
    ended_ = true;
    tasks_.clear();
    return e;
  };
  auto token = token_.take(status, body, now);
  if (!token.ok()) return fail(token.error());
  if (token.value()) return {};
  if (status == 404) return fail(Error::sync("Google Tasks: the task list is gone"));
  auto v = object_answer(status, body);
  if (!v.ok()) return fail(v.error());
  take_page(v.value());
  page_ = next_page(v.value());
  if (page_) return {};
  // Set before writing, so a refused write also ends the import. done_ is set only when the write
  // succeeded.
  ended_ = true;
  auto written = write();
  tasks_.clear();
  if (!written.ok()) return written;
  done_ = true;
  return {};
}

// Ends the import and drops the gathered tasks and the report. Items already written stay in the
// store.
void GoogleTasksImport::delete_unreachable() {
  ended_ = true;
  tasks_.clear();
  report_ = ImportReport{};
}

void GoogleTasksImport::take_page(const json::Value& body) {
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return;
  for (const auto& t : *items) {
    Task task;
    if (t.is_object()) task.id = text_of(t, "id");
    // An entry that is no object leaves the id empty, so flag_of is not called on it.
    if (task.id.empty() || flag_of(t, "deleted")) {
      ++report_.skipped;
      continue;
    }
    task.title = std::string(trim_white_space(text_of(t, "title")));
    task.notes = text_of(t, "notes");
    task.due = due_date(text_of(t, "due"));
    if (std::string p = text_of(t, "parent"); !p.empty()) task.parent = std::move(p);
    task.completed = text_of(t, "status") == "completed";
    tasks_.push_back(std::move(task));
  }
}

Result<void> GoogleTasksImport::write() {
  if (tasks_.empty()) return {};
  // Every Google task imported before, on any device, by its address.
  std::map<std::string, std::string, std::less<>> known;
  for (std::string_view e : store_.log().entities_with_prefix("")) {
    // Asks is_item here, but is_live_item for a parent further down: an imported item that is no
    // longer live still keeps its task from coming in again, yet gets no new subtasks.
    if (!entities::is_item(store_, e) || reads::str_view(store_, e, "source") != kSource) continue;
    if (auto url = reads::str_view(store_, e, "source_url")) known.emplace(std::string(*url), std::string(e));
  }
  // Google keeps one level of subtasks: parents first, so a subtask finds its own.
  std::stable_partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.parent; });
  // Tests the start of the text only, so "fr" and "fr-CA" both choose the French title.
  const bool french = language_.rfind("fr", 0) == 0;
  return store_.in_batch([&]() -> Result<void> {
    // Of three tasks, one imported before, one without title and notes and one new, the report
    // counts one each as already_imported, skipped and created.
    for (const Task& t : tasks_) {
      const std::string address = std::string(kTaskAddress) + t.id;
      if (known.count(address)) {
        ++report_.already_imported;
        continue;
      }
      if (t.title.empty() && trim_white_space(t.notes).empty()) {
        ++report_.skipped;
        continue;
      }
      BaseFields f;
      f.title = !t.title.empty() ? t.title : french ? "Tâche Google sans titre" : "Untitled Google task";
      if (!trim_white_space(t.notes).empty()) f.description = t.notes;
      f.source = std::string(kSource);
      f.source_url = address;
      if (t.parent) {
        // When the parent was skipped, refused or is no longer live, f.parent stays unset and the
        // subtask becomes an item of its own.
        auto parent = known.find(std::string(kTaskAddress) + *t.parent);
        if (parent != known.end() && entities::is_live_item(store_, parent->second)) f.parent = parent->second;
      }
      if (t.due) {
        // "2024-03-05" is cut into 2024, 3 and 5. The due time then spans that day from local
        // midnight to the local day end; without a midnight the item gets no due date.
        const auto start = time_zone::local_midnight(store_, std::stoll(t.due->substr(0, 4)),
                                                     static_cast<unsigned>(std::stoul(t.due->substr(5, 2))),
                                                     static_cast<unsigned>(std::stoul(t.due->substr(8, 2))));
        if (start) f.due = time::When::fixed(*start, time_zone::local_day_end(store_, *start, 0));
      }
      // One task the store refuses is skipped; the others still come in.
      auto made = store_.atomically([&]() -> Result<std::string> {
        ORV_ASSIGN(std::string id, create::create_item_with(store_, ItemType::Task, f));
        // Runs inside the same atomically call as the creation, so a refused status makes the
        // whole task count as skipped.
        if (t.completed) ORV_TRY(status::set_status(store_, id, "done"));
        return id;
      });
      if (!made.ok()) {
        ++report_.skipped;
        continue;
      }
      // Lets later subtasks find this parent, and a task listed twice count as already imported.
      known.emplace(address, made.value());
      report_.items.push_back(made.value());
      ++report_.created;
    }
    return {};
  });
}

}  // namespace orvane::task_import
