// Google Tasks as the web interface steps it: the person's task lists, and
// the import of one list's tasks into the store, one request at a time; the
// host performs each request and feeds the answer back. A token about to
// end is renewed first when it has a refresh token, and once more on a 401.
//
// An imported task keeps Google's task id in its `source_url`
// ("https://tasks.google.com/task/<id>", `source` "google_tasks"): a fact of
// the item, so every device knows it and no task is imported twice, even
// after the item was deleted here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"
#include "cloud/cloud_api.h"
#include "cloud/google_token.h"
#include "cloud/sign_in.h"
#include "store/store.h"

namespace orvane::task_import {

inline constexpr std::string_view kApi = "https://www.googleapis.com/tasks/v1";
inline constexpr std::string_view kSource = "google_tasks";
inline constexpr std::string_view kTaskAddress = "https://tasks.google.com/task/";

struct TaskList {
  std::string id;
  std::string title;
};

// What one import did: tasks made here, tasks an earlier import (on any
// device) made already, and entries that give no task (empty, deleted, or
// refused by the store).
struct ImportReport {
  std::size_t created = 0;
  std::size_t already_imported = 0;
  std::size_t skipped = 0;
  std::vector<std::string> items;  // the new items' ids

  json::Value to_json() const;
};

class GoogleTaskLists {
 public:
  GoogleTaskLists(cloud::GoogleSettings settings, cloud::Tokens tokens, std::int64_t now);

  Result<std::optional<HttpRequest>> next_request();
  Result<void> receive(std::uint16_t status, std::string_view body, std::int64_t now);

  bool done() const { return done_; }
  // [{id, title}] in Google's order.
  std::string lists() const;
  const std::vector<TaskList>& read() const { return lists_; }
  const cloud::Tokens& tokens() const { return token_.tokens(); }

 private:
  cloud::GoogleToken token_;
  bool done_ = false;
  bool failed_ = false;
  std::optional<std::string> page_;
  std::vector<TaskList> lists_;
};

// One list's tasks read by pages (completed and hidden ones too); once the
// last page arrived, every task not imported before becomes a task of the
// store in one batch: title, notes as its description, due date as a whole
// local day, completed ones done, a subtask under its imported parent.
class GoogleTasksImport {
 public:
  GoogleTasksImport(Store& store, cloud::GoogleSettings settings, cloud::Tokens tokens, std::string list,
                    std::string language, std::int64_t now);

  Result<std::optional<HttpRequest>> next_request();
  Result<void> receive(std::uint16_t status, std::string_view body, std::int64_t now);
  // Google could not be reached: the import ends with nothing written and
  // what was read dropped, so the next import reads the list anew.
  void delete_unreachable();

  bool done() const { return done_; }
  bool ended() const { return ended_; }
  const ImportReport& report() const { return report_; }
  const cloud::Tokens& tokens() const { return token_.tokens(); }

 private:
  struct Task {
    std::string id;
    std::string title;
    std::string notes;
    std::optional<std::string> due;  // YYYY-MM-DD
    std::optional<std::string> parent;
    bool completed = false;
  };
  void take_page(const json::Value& body);
  Result<void> write();

  Store& store_;
  cloud::GoogleToken token_;
  std::string list_;
  std::string language_;
  bool done_ = false;   // the list was read whole and written
  bool ended_ = false;  // nothing more is asked
  std::optional<std::string> page_;
  std::vector<Task> tasks_;
  ImportReport report_;
};

}  // namespace orvane::task_import
