// One cloud-sync pass of the runner: the engine driven through the request
// threads, its state saved after every answer that changed it.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "drive/request_channel.h"
#include "store/store.h"
#include "sync/cloud_sync.h"

namespace orvane::runner {

inline constexpr std::uint64_t kMostRequestsAPass = 100000;

// Runs the pass to its end; the report, or the error that ended it (the
// engine has recorded its failure first where it keeps one). `save` gets
// the state text whenever it changed, also after a failed answer;
// `after_answer`, when given, runs after every answer taken.
Result<sync::SyncReport> drive_cloud_sync(Store& store, sync::CloudSync& engine, RequestChannel& requests,
                                          const std::function<void(const std::string&)>& save,
                                          const std::function<void()>& after_answer = {});

}  // namespace orvane::runner
