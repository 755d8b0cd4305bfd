// Work tools whose answers depend on what the host gives the store: the
// product's release notes and the agent session.
#include <gtest/gtest.h>

#include <string>

#include "store/caller.h"
#include "support/test_store.h"
#include "tools/dispatch.h"
#include "store/releases/release_host.h"

namespace orvane {
namespace {

using testing::J;
using testing::TestStore;

// Joins the versions with commas in answer order, or gives "code: message" for a failure, so one
// string comparison covers both outcomes.
std::string versions_of(const tools::Answer& r) {
  if (!r.ok()) return r.error().code + ": " + r.error().message;
  std::string out;
  for (const auto& rel : r->at("releases")) out += (out.empty() ? "" : ",") + rel.at("version").get<std::string>();
  return out;
}

TEST(WorkCalls, ReleaseNotesSinceAVersion) {
  TestStore t;
  const Caller host;
  auto notes = [&](const char* args) { return tools::execute(*t, host, "", "list_release_notes", J(args)); };
  // The argument is checked before the notes are looked for: none are set yet, and still the
  // answer is bad_args.
  EXPECT_EQ(versions_of(notes(R"({"since":"1.2"})")), "bad_args: \u201csince\u201d is a version X.Y.Z");
  // A well-formed version gets past that check and meets the missing notes.
  EXPECT_EQ(versions_of(notes(R"({"since":"0.1.0"})")), "host_verb: release notes are not available on this host");
  const std::string doc = R"({"releases":[{"version":"0.2.0","date":"2026-01-02","entries":[]},)"
                          R"({"version":"0.1.0","date":"2026-01-01","entries":[]}],"unreleased":[]})";
  ASSERT_OK(release_host::set_release_notes(*t, doc, "0.2.0"));
  EXPECT_EQ(versions_of(notes("{}")), "0.2.0,0.1.0");
  // An explicit null counts as no "since" at all.
  EXPECT_EQ(versions_of(notes(R"({"since":null})")), "0.2.0,0.1.0");
  // The bound is exclusive: 0.1.0 itself is left out.
  EXPECT_EQ(versions_of(notes(R"({"since":"0.1.0"})")), "0.2.0");
  EXPECT_EQ(notes("{}")->at("version"), "0.2.0");
}

TEST(WorkCalls, NameSession) {
  TestStore t;
  Caller host;
  host.set_session(std::string("ses-1"));
  // Spaces at both ends go, the one inside the name stays.
  const auto named = tools::execute(*t, host, "", "name_session", J(R"({"name":"  Night run "})"));
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(*named, J(R"({"session":"Night run","session_id":"ses-1"})"));
  // A name of spaces only trims to nothing, which clears the session's name to null.
  const auto cleared = tools::execute(*t, host, "", "name_session", J(R"({"name":"   "})"));
  ASSERT_TRUE(cleared.ok()) << cleared.error().message;
  EXPECT_EQ(*cleared, J(R"({"session":null,"session_id":"ses-1"})"));
}

}  // namespace
}  // namespace orvane
