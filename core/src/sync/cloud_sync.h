// CloudSync: the sync engine. One engine serves one pass over a cloud
// folder: the host builds it from the saved state, asks it for requests
// (start), performs them and hands every answer back under its tag
// (answer, or no_response when none came), stores take_state after each
// answer, and stops when nothing is in flight or a call fails. The engine
// does no input or output and holds the store only during a call; answers
// are taken strictly in the order their requests were handed out.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "cloud/cloud_api.h"
#include "cloud/presence.h"
#include "store/people/access_points.h"
#include "store/store.h"
#include "sync/memory.h"

namespace orvane::sync {

enum class FailureKind : std::uint8_t { RateLimited, Unauthorized, Network, Server, NoResponse };
enum class FailureStep : std::uint8_t { TokenRefresh, Listing, Download, Upload, Delete };
std::string_view failure_kind_word(FailureKind k);
std::string_view failure_step_word(FailureStep s);
FailureStep failure_step_of(Step step);

// What a failed pass leaves for the host: where, why, and when to try again.
struct SyncFailure {
  std::string cloud;
  FailureStep step = FailureStep::Listing;
  std::string target;  // never a token or a query
  FailureKind kind = FailureKind::Server;
  std::optional<std::uint16_t> status;
  std::optional<std::string> error_tag;
  std::uint64_t succeeded = 0;
  std::int64_t at = 0;
  std::int64_t next_attempt_at = 0;
  std::string detail;

  std::string to_json() const;
};

// One file of the pass that could not be read or applied.
struct FileError {
  std::string path;
  std::string reason;
  std::uint32_t failures = 0;

  std::string text() const;
};

struct SyncReport {
  std::uint64_t facts_pushed = 0, facts_pulled = 0, blobs_pushed = 0, blobs_pulled = 0;
  std::string to_json() const;
};

struct CloudProbe {
  bool needs_confirmation = false;
  std::uint64_t remote_items = 0;
  std::vector<access_points::AccessPoint> remote_devices;
  std::uint64_t local_items = 0;
};

namespace cloud_errors {
// The provider's error tag in an answer body, at most 80 characters.
std::optional<std::string> error_tag(std::string_view body);
// What a failure record keeps of an answer: its status, and its body cut
// to 2,000 characters when the status is 400 or more.
HttpResponse seen_of(const HttpResponse& answer);
// The bytes of a binary answer.
Result<std::string> blob_bytes(const HttpResponse& answer);
// The notice task exists, is not deleted and is not closed.
bool task_open(const Store& store, std::string_view id);
}  // namespace cloud_errors

class CloudSync {
 public:
  static constexpr std::int64_t kRetryBaseMs = 120'000;
  static constexpr std::uint64_t kMaxDelayMs = 60'000;
  static constexpr std::uint32_t kGiveUpAfter = 8;

  CloudSync(std::unique_ptr<cloud::CloudApi> api, cloud::Tokens tokens, std::int64_t now);
  CloudSync(const CloudSync&) = delete;
  CloudSync& operator=(const CloudSync&) = delete;

  // Builders, before the first start.
  CloudSync& in_a_browser();
  CloudSync& with_state(const std::optional<std::string>& text);
  CloudSync& with_presence(Presence presence);
  CloudSync& probe();
  // The wait after a failure before the next attempt (the host's pass
  // interval); kRetryBaseMs unless set.
  CloudSync& with_retry_base(std::int64_t ms);
  // Leaves out the step that reads the store's access points to decide
  // whether this device, as the main one, writes packs.
  CloudSync& without_access_point_step();
  // Every handed-out request still unanswered is handed out again.
  void clear_pending_marks();

  Result<std::vector<SyncRequest>> start(Store& store) { return start_checked(store, UINT64_MAX); }
  Result<std::vector<SyncRequest>> start_checked(Store& store, std::uint64_t cap);
  Result<void> answer(Store& store, std::uint64_t tag, HttpResponse response, std::int64_t now);
  Result<void> no_response(std::uint64_t tag, std::string_view message, std::int64_t now);

  std::size_t in_flight() const { return flights_.size(); }
  // {"phase","listed","push_facts",...}
  std::string progress() const;
  // The state text when it changed since the last call; never while probing.
  std::optional<std::string> take_state();
  const std::optional<SyncFailure>& failure() const { return failure_; }
  const std::vector<FileError>& file_errors() const { return file_errors_; }
  std::string log_line() const;
  CloudProbe probe_report(Store& store) const;

  const SyncReport& report() const { return report_; }
  // This pass listed the whole folder instead of the changes since the cursor.
  bool full_listing() const { return full_listing_; }
  const cloud::Tokens& tokens() const { return tokens_; }
  const std::optional<std::string>& presence_error() const { return presence_error_; }
  const std::optional<std::string>& pack_error() const { return pack_error_; }
  // The blobs of this pass kept back from the cloud (damaged here), one
  // text each.
  const std::vector<std::string>& blob_errors() const { return blob_errors_; }
  // Facts of this pass that came under a (device, seq) the log holds with
  // other content, which it kept: two writers share a device id. The text
  // for the person, none when there were none.
  std::optional<std::string> seq_conflict_note() const;
  Step step() const { return m_.step; }
  const cloud::CloudState& state() const { return m_.state; }

 private:
  struct Flight {
    HttpRequest request;
    std::optional<HttpResponse> response;
    std::uint64_t tag = 0;
    std::uint64_t generation = 0;
  };
  // The upload under way, kept to send again to an upload session.
  struct Upload {
    enum class Kind : std::uint8_t { None, Batch, Pack, Blob, Job, Copy, Regroup } kind = Kind::None;
    std::string path;
    std::string text;
    std::uint64_t rows = 0;
    std::optional<archive::ArchiveJob> job;
    std::optional<archive::Regroup> regroup;
  };
  struct Pack {
    std::string device;
    std::uint64_t first = 0;
    std::string text;
  };
  enum class Cleanup : std::uint8_t { Nothing, FirstRead, Same };

  // ------------------------------------------------------------- planning
  Result<std::vector<HttpRequest>> window_of(Store& store, std::size_t window);
  void check_state(const Store& store);
  void listing_step();
  void begin_full_listing();
  Result<std::vector<HttpRequest>> pull_window(Store& store, std::size_t window);
  Result<std::optional<HttpRequest>> push_facts(Store& store);
  void after_pull(Store& store);
  void plan_packs(Store& store);
  void plan_checks();
  void plan_regroup();
  std::optional<HttpRequest> session_or_none(const std::optional<cloud::UploadBody>& body) const;

  // ------------------------------------------------------------- answers
  Result<void> receive_one(Store& store, const HttpResponse& response, std::int64_t now);
  Result<void> on_refresh(const HttpResponse& r, std::int64_t now);
  void on_push_presence(cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_start_cursor(cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_list_page(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_changes(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_push_facts(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_pull(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_push_blobs(cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_pull_blobs(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  void on_pull_presence(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_clean_duplicates(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_read_regrouped(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  void on_push_packs(cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_push_archive(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_read_old(cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_compare_archives(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_push_regroup(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_check_regroup(Store& store, cloud::AnswerClass c, const HttpResponse& r);
  Result<void> on_delete(Store& store, cloud::AnswerClass c);
  Result<void> on_read_archive(Store& store, cloud::AnswerClass c, const HttpResponse& r);

  Error error(const HttpResponse& r) const;
  bool open_session(cloud::AnswerClass c, const HttpResponse& r);
  void uploaded(const std::string& path);
  void succeeded(const std::string& path);
  Result<void> failed(Store& store, const std::string& path, std::string reason);
  void reset_pass_work();

  // ------------------------------------------------------------- listing
  void merge(const cloud::ListingPage& page);
  void add_entry(const cloud::Entry& e);
  Result<void> restart_listing(const HttpResponse& r);
  void vouch(const Store& store, std::uint64_t first, std::uint64_t last);
  Result<void> listing_done(Store& store);
  void raise_seq_floor(Store& store);
  void check_own_numbers(Store& store);
  void note_own_unproven(Store& store);
  std::vector<std::string> regroups_unread(const Store& store) const;

  // ------------------------------------------------------------- reading
  Result<void> pull_regrouped(Store& store, const std::string& path, std::string_view body);
  void pull_pack(Store& store, const std::string& path, std::string_view body);
  void note_short_read(const Store& store, const std::string& path, std::string_view body);

  // ------------------------------------------------------------- failures
  void record(Step step, FailureKind kind, const HttpRequest* request, const HttpResponse* seen, const Error& e,
              std::int64_t now);
  Result<void> slow_down(std::size_t at, std::uint64_t wait, const HttpResponse* answer, std::int64_t now);
  void drop_flights() {
    flights_.clear();
    one_at_a_time_ = false;
  }
  void grow_window();
  std::size_t window_max() const;

  std::unique_ptr<cloud::CloudApi> api_;
  cloud::Tokens tokens_;
  std::optional<Presence> presence_;
  Memory m_;
  std::optional<std::string> page_;    // ListPage's page token
  std::string cursor_;                 // Changes' cursor
  std::deque<Flight> flights_;
  std::size_t window_ = 1;
  std::optional<std::size_t> window_limit_;
  std::size_t window_count_ = 0;
  std::uint64_t tags_ = 0;
  std::uint64_t delay_ = 0;
  std::int64_t retry_base_ = kRetryBaseMs;
  bool access_point_step_ = true;
  std::uint64_t generation_ = 0;
  std::uint32_t slowdowns_in_a_row_ = 0;
  std::uint64_t slowdowns_unanswered_ = 0;
  std::uint64_t answers_ = 0, answers_ok_ = 0;
  SyncReport report_;
  std::uint64_t rows_taken_ = 0, rows_left_journal_ = 0, packs_written_ = 0, packs_read_ = 0;
  std::uint64_t push_batches_done_ = 0;
  std::uint64_t archive_uploads_ = 0, presences_read_ = 0, duplicates_removed_ = 0;
  std::optional<SyncFailure> failure_;
  std::vector<FileError> file_errors_;
  std::vector<std::string> probe_bodies_;
  std::optional<std::string> presence_error_, pack_error_;
  std::vector<std::string> blob_errors_;
  std::uint64_t seq_conflicts_ = 0;
  bool started_ = false, full_listing_ = false, restarted_ = false, refreshed_ = false, listing_finished_ = false;
  bool one_at_a_time_ = false, push_again_ = false;
  std::optional<std::string> session_;
  Upload upload_;
  std::deque<Pack> packs_;
  // This device's batches the cloud holds short: written again whole.
  std::deque<std::string> rewrite_;
  Cleanup cleanup_ = Cleanup::Nothing;
  std::string first_copy_;
};

}  // namespace orvane::sync
