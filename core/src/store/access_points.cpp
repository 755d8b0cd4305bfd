// The access point of this process: the role it runs in, its host and its
// device slot, kept on "access_point:" + the device id.
#include "store/store.h"

namespace orvane {

Result<void> Store::declare_access_point(std::string_view role, std::optional<std::string_view> host,
                                         std::optional<std::uint32_t> slot) {
  const std::string e = "access_point:" + device_;
  Rows candidates;
  candidates.emplace_back("role", json::Value(std::string(role)));
  candidates.emplace_back("host", host ? json::Value(std::string(*host)) : json::Value());
  candidates.emplace_back("slot", slot ? json::Value(*slot) : json::Value());
  Rows rows;
  // Only what changed is written, so a process that opens the store again
  // and again with the same identity adds nothing.
  for (Row& r : candidates)
    if (changes_winner(log_, e, r.first, r.second)) rows.push_back(std::move(r));
  if (rows.empty()) return {};
  if (log_.facts_of(e).empty()) rows.insert(rows.begin(), Row{"kind", json::Value("access_point")});
  return write(e, std::move(rows));
}

}  // namespace orvane
