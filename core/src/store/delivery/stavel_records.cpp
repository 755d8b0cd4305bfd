/*
 * Keeps a project's delivery records as facts in the store's log, where the winning fact of an
 * attribute is the current record. Each write first asks delivery_settings::stavel_project and
 * stops at its refusal. Set-up and doctor reports are compared with the stored record, so a repeat
 * writes nothing unless a doctor report is forced. That a pull request has ended or a check is
 * pending is not stored as a state: it follows from comparing the times of two facts.
 */
#include "store/delivery/stavel_records.h"

#include "model/release_state.h"
#include "store/delivery/delivery_settings.h"

namespace orvane {

namespace {

template <class T>
std::optional<T> record_of(const Store& store, std::string_view project, std::string_view attr) {
  const Fact* f = store.log().winner(project, attr);
  // A fact holding null reads like a missing one.
  if (!f || f->v.is_null()) return std::nullopt;
  return json::read_as<T>(&f->v.get());
}

// An https address on GitHub's web site, with a path: the view links it.
bool is_github_address(std::string_view url) {
  const std::string origin = std::string(kCodeHostBase) + "/";
  // The slash is part of the prefix, so a longer host name that merely begins with the same text
  // does not match; the bare origin has no path and is refused.
  if (!url.starts_with(origin) || url.size() == origin.size()) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::optional<StavelSetup> stavel_records::stavel_setup(const Store& store, std::string_view project) {
  return record_of<StavelSetup>(store, project, "stavel_setup");
}

Result<bool> stavel_records::record_stavel_setup(Store& store, std::string_view project, const StavelSetup& setup) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  if (auto stored = stavel_setup(store, project); stored && *stored == setup) return false;
  ORV_TRY(store.w1(project, "stavel_setup", setup.to_json()));
  return true;
}

std::optional<StavelDoctor> stavel_records::stavel_doctor(const Store& store, std::string_view project) {
  auto d = record_of<StavelDoctor>(store, project, "stavel_doctor");
  // "at" is a time: a negative one does not read.
  if (d && d->at < 0) return std::nullopt;
  return d;
}

Result<bool> stavel_records::record_stavel_doctor(Store& store, std::string_view project, std::string_view overlay,
                                                  const std::vector<StavelCheck>& checks, bool force) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  if (!force) {
    auto stored = stavel_doctor(store, project);
    // The time is not compared. An unforced rerun with the same outcome therefore writes no fact,
    // and a request that stavel_check_pending reports stays pending; a forced one writes a new
    // report.
    if (stored && stored->checks == checks && stored->overlay == overlay && stored->version == kEmbeddedStavelVersion)
      return false;
  }
  const StavelDoctor report{store.now(), std::string(kEmbeddedStavelVersion), std::string(overlay), checks};
  ORV_TRY(store.w1(project, "stavel_doctor", report.to_json()));
  return true;
}

std::optional<StavelOpenedPr> stavel_records::stavel_opened_pr(const Store& store, std::string_view project) {
  auto pr = record_of<StavelOpenedPr>(store, project, "stavel_opened_pr");
  if (!pr || pr->at < 0) return std::nullopt;
  const Fact* ended = store.log().winner(project, "stavel_pr_ended");
  const Fact* opened = store.log().winner(project, "stavel_opened_pr");
  // The end counts only if it names this url and is later: opened at 100 and ended at 200 is
  // closed, and recording the same url again at 300 opens it. `opened` is not null here, as the
  // record was just read from it.
  if (ended && ended->v.is_string() && ended->v.get_ref<const std::string&>() == pr->url && opened->ts < ended->ts)
    return std::nullopt;
  return pr;
}

Result<void> stavel_records::record_stavel_pr(Store& store, std::string_view project, std::string_view url,
                                              StavelPrKind kind, std::string_view minor_line) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  if (!is_github_address(url)) return store::invalid("url", "an https address on " + std::string(kCodeHostBase));
  const StavelOpenedPr pr{std::string(url), kind, std::string(minor_line), store.now()};
  return store.w1(project, "stavel_opened_pr", pr.to_json());
}

Result<bool> stavel_records::end_stavel_pr(Store& store, std::string_view project, std::string_view url) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  auto open = stavel_opened_pr(store, project);
  // An end for a url that is not the open one changes nothing, so a late answer about a replaced
  // pull request leaves the current one open.
  if (!open || open->url != url) return false;
  ORV_TRY(store.w1(project, "stavel_pr_ended", json::Value(std::string(url))));
  return true;
}

Result<void> stavel_records::request_stavel_check(Store& store, std::string_view project) {
  ORV_TRY(delivery_settings::stavel_project(store, project));
  return store.w1(project, "stavel_check_requested", json::Value(store.now()));
}

bool stavel_records::stavel_check_pending(const Store& store, std::string_view project) {
  const Fact* asked = store.log().winner(project, "stavel_check_requested");
  if (!asked) return false;
  const Fact* report = store.log().winner(project, "stavel_doctor");
  // A report with the same time as the request counts as its answer.
  return !report || report->ts < asked->ts;
}

}  // namespace orvane
