// The sync state and the presence records: their exact JSON forms, the
// strict readers, and the health verdict and node list built from records.
#include <gtest/gtest.h>

#include <limits>

#include "cloud/cloud_api.h"
#include "cloud/cloud_state.h"
#include "cloud/presence.h"
#include "support/ok.h"

namespace orvane::cloud {
namespace {

// Each text is both the input and the expected output, so reading it and writing it again must
// give the same bytes. The first holds just the members that are written even with nothing in
// them; the second fills optional ones too, which fixes their order.
TEST(CloudState, WritesItsKeysInOrderAndLeavesEmptyOnesOut) {
  for (const char* text : {
           R"({"version":2,"device":"d","cloud":"Dropbox","remote":{}})",
           R"({"version":2,"device":"d","cloud":"Google Drive","account":"a","cursor":"c","listing":{"page":"p"},"remote":{"a":{"id":"i","rev":"r","created":"t"},"b":{"unlisted":true}},"duplicates":[{"path":"a","id":"j"}],"retry":{"x":{"reason":"r","failures":3,"task":"t"}},"regroups":{"regrouped/h.jsonl":{"covers":{"d":[[1,5]]},"rows":{"d":[[1,2]]}}},"covered":{"d":[[1,5]]},"read_short":{"y":{"answer":"h","wait":2,"waited":2}},"vouched":[[1,9]],"tip":{"seq":9,"hash":"h"},"sweep_stuck":{"z":{"answer":"","wait":0,"waited":1}},"compare_archives":["m","n"],"bad_packs":["p"]})",
       }) {
    auto s = CloudState::read_text(text);
    ASSERT_OK(s);
    EXPECT_EQ(s.value().to_json(), text);
  }
  CloudState fresh;
  fresh.device = "d";
  fresh.cloud = "Dropbox";
  // An empty set is not the same as an unset one: it is written as [], while the first text above,
  // which never sets vouched, has no such member at all.
  fresh.vouched = RangeSet();
  EXPECT_EQ(fresh.to_json(), R"({"version":2,"device":"d","cloud":"Dropbox","remote":{},"vouched":[]})");
}

// The reader takes members in any order, skips unknown ones, reads a missing remote as empty and a
// missing wait or waited as 0. It sorts compare_archives and drops repeats, so b, a, b comes back
// as a, b, and an empty retry is not written. It refuses another version, a key repeated at the
// top or inside remote, a missing cloud or answer, a value of the wrong type, and arrays where
// objects belong.
TEST(CloudState, ReadsLeniencyAndRefusals) {
  struct Case {
    const char* text;
    const char* want;  // written again, or null when refused
  } cases[] = {
      {R"({"cloud":"Dropbox","device":"d","version":2,"extra":[1]})",
       R"({"version":2,"device":"d","cloud":"Dropbox","remote":{}})"},
      {R"({"version":2,"device":"d","cloud":"c","remote":{"k":{"unlisted":true}},"read_short":{"f":{"answer":"h"}},"compare_archives":["b","a","b"],"retry":{}})",
       R"({"version":2,"device":"d","cloud":"c","remote":{"k":{"unlisted":true}},"read_short":{"f":{"answer":"h","wait":0,"waited":0}},"compare_archives":["a","b"]})"},
      {R"({"version":3,"device":"d","cloud":"Dropbox","remote":{}})", nullptr},
      {R"({"version":2,"device":"d","cloud":"Dropbox","device":"e"})", nullptr},
      {R"({"version":2,"device":"d"})", nullptr},
      {R"({"version":"2","device":"d","cloud":"c"})", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","read_short":{"f":{"wait":1}}})", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","retry":{"f":{"reason":"r"}}})", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","remote":{"k":{"id":null}}})", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","remote":{"a":{},"a":{}}})", nullptr},
      {R"([2,"d","c"])", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","remote":{"k":["i","r","t",false]}})", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","tip":[1,"h"]})", nullptr},
      {R"({"version":2,"device":"d","cloud":"c","duplicates":[["p"]]})", nullptr},
      {"{", nullptr},
  };
  // An accepted text is compared after being written again, so the defaults the reader filled in
  // are checked and not just that it read.
  for (const auto& c : cases) {
    auto s = CloudState::from_json(c.text);
    if (!c.want) {
      EXPECT_FALSE(s) << c.text << " read as " << (s ? s->to_json() : "");
      continue;
    }
    // The assert ends the test when nothing was read, because the next line reads through s.
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->to_json(), c.want);
  }
}

// The bad texts lack refresh, repeat access, and give access as a number. A repeated key is
// refused rather than letting the first or the last value win.
TEST(Tokens, JsonForm) {
  Tokens t{"a", 5, "r", std::string("acc")};
  EXPECT_EQ(t.to_json(), R"({"access":"a","expires_at":5,"refresh":"r","account":"acc"})");
  auto back = Tokens::from_json(t.to_json());
  ASSERT_OK(back);
  EXPECT_EQ(back.value(), t);
  for (const char* bad : {R"({"access":"a","expires_at":5})", R"({"access":"a","access":"b","expires_at":5,"refresh":""})",
                          R"({"access":1,"expires_at":5,"refresh":""})"})
    EXPECT_FALSE(Tokens::from_json(bad).ok()) << bad;
}

}  // namespace
}  // namespace orvane::cloud

namespace orvane {
namespace {

// Sets the device and the time in milliseconds. The other members keep their defaults, an empty
// version and role and no host or checks, so a test sets just what it is about.
Presence record(std::string device, std::int64_t at) {
  Presence p;
  p.device = std::move(device);
  p.at = at;
  return p;
}

// The written form has null for a missing host, self_probe and update, but leaves a missing sync
// out altogether.
TEST(Presence, PrettyFormAndReading) {
  auto p = Presence::from_json(R"({"device":"d","at":5})");
  ASSERT_OK(p);
  EXPECT_EQ(p.value().to_json(),
            "{\n  \"device\": \"d\",\n  \"at\": 5,\n  \"version\": \"\",\n  \"role\": \"\",\n  \"host\": null,\n"
            "  \"checks\": {\n    \"self_probe\": null,\n    \"update\": null\n  }\n}");
  const char* full =
      R"({"device":"d","at":5,"version":"1","role":"mcp","host":"h","checks":{"self_probe":{"status":"down","at":1,"reason":null,"since":0},"update":{"status":"failed","version":null,"at":2,"reason":"x"},"sync":{"state":"asleep","last_success_at":null,"expected_since":3,"failure":"network"}}})";
  auto f = Presence::from_json(full);
  ASSERT_OK(f);
  // The text has its members in the written order and no spaces, so it must come back byte for
  // byte. An update's version may be null here, while a null version of the record itself is
  // refused below.
  EXPECT_EQ(f.value().to_compact_json(), full);
  EXPECT_EQ(Presence::from_json(f.value().to_json()).value(), f.value());

  auto odd = Presence::from_json(
      R"( {"x":1,"at":5,"device":"d","checks":{"self_probe":{"status":"sleepy","at":1},"sync":{"expected_since":0},"update":null}} )");
  ASSERT_OK(odd);
  // An unknown status does not refuse the record: "sleepy" reads as Unknown, and a sync check
  // without a state counts as Running.
  EXPECT_EQ(odd.value().checks.self_probe->status, ProbeStatus::Unknown);
  EXPECT_EQ(odd.value().checks.sync->state, HostState::Running);
  // Refused are a record without its time, a sync check without expected_since, an update with a
  // time alone, a repeated key, text after the object, and arrays for objects. A null checks is
  // refused although a null update inside it was accepted above.
  for (const char* bad : {
           R"({"device":"d"})", R"({"device":"d","at":5,"version":null})", R"({"device":"d","at":5,"at":6})",
           R"({"device":"d","at":5,"checks":{"sync":{"state":"running"}}})", R"({"device":"d","at":5} x)",
           R"({"device":"d","at":5,"checks":null})", R"({"device":"d","at":5,"checks":{"update":{"at":1}}})",
           R"({"device":"d","at":5,"checks":[null,null]})", R"({"device":"d","at":5,"checks":{"sync":["running",null,0]}})"})
    EXPECT_FALSE(Presence::from_json(bad).ok()) << bad;
  // The self-update step's file carries more members; they are skipped.
  auto u = UpdateResult::from_json(R"({"status":"rolled_back","version":"2","previous":"1","at":9,"reason":null})");
  ASSERT_OK(u);
  EXPECT_EQ(u.value().status, UpdateStatus::RolledBack);
}

// Failing outranks stale, and the reasons for both are then listed together. For an ok or stale
// record since_ms is the record's own time; for a failing one it is the time of the trouble. With
// the probe down since 1000 and the update failed at 5000 it is 5000.
TEST(Presence, HealthVerdicts) {
  // The record is written at 10'000'000, so a case evaluated at that same time has an age of 0 and
  // gets no no_news reason on top of what it tests.
  auto with = [](auto change) {
    Presence p = record("d", 10'000'000);
    change(p);
    return p;
  };
  auto sync = [](std::int64_t expected, std::optional<std::int64_t> success, HostState state = HostState::Running) {
    SyncCheck s;
    s.state = state;
    s.expected_since = expected;
    s.last_success_at = success;
    return s;
  };
  // A record of time 5 seen at 1'800'006 is 1'800'001 ms old, which is stale. A sync may be
  // exactly 1'800'000 ms behind and fails one millisecond later. The delay runs from the last
  // success if there is one: 10'000'000 - 9'000'000 is 1'000'000 ms, fine although the sync was
  // expected since 0. An asleep host is neither stale nor failing however old its record.
  struct Case {
    const char* what;
    Presence p;
    std::int64_t now;
    std::string want;
  } cases[] = {
      {"fine", record("d", 5), 5, R"({"status":"ok","since_ms":5,"reasons":[],"resting":null})"},
      {"silent", record("d", 5), 1'800'006, R"({"status":"stale","since_ms":5,"reasons":[{"code":"no_news","detail":null}],"resting":null})"},
      {"probe down without since",
       with([](Presence& p) { p.checks.self_probe = SelfProbe{ProbeStatus::Down, 7, "refused", std::nullopt}; }),
       10'000'000, R"({"status":"failing","since_ms":7,"reasons":[{"code":"self_probe_down","detail":"refused"}],"resting":null})"},
      {"probe and update",
       with([](Presence& p) {
         // The probe's own time is 7 and its since is 1000. The case before has no since, and
         // there the verdict falls back on the time, 7.
         p.checks.self_probe = SelfProbe{ProbeStatus::Down, 7, std::nullopt, 1000};
         p.checks.update = UpdateResult{UpdateStatus::Failed, std::nullopt, 5000, "disk"};
       }),
       10'000'000,
       R"({"status":"failing","since_ms":5000,"reasons":[{"code":"self_probe_down","detail":null},{"code":"update_failed","detail":"disk"}],"resting":null})"},
      {"sync at the limit", with([&](Presence& p) { p.at = 1'800'000; p.checks.sync = sync(0, std::nullopt); }), 1'800'000,
       R"({"status":"ok","since_ms":1800000,"reasons":[],"resting":null})"},
      {"sync past the limit", with([&](Presence& p) { p.at = 1'800'001; p.checks.sync = sync(0, std::nullopt); }), 1'800'001,
       R"({"status":"failing","since_ms":0,"reasons":[{"code":"sync_stopped","detail":null}],"resting":null})"},
      {"last success counts", with([&](Presence& p) { p.checks.sync = sync(0, 9'000'000); }), 10'000'000,
       R"({"status":"ok","since_ms":10000000,"reasons":[],"resting":null})"},
      {"asleep for days",
       with([&](Presence& p) { p.at = 0; p.checks.sync = sync(0, std::nullopt, HostState::Asleep); }), 500'000'000,
       R"({"status":"ok","since_ms":0,"reasons":[],"resting":"asleep"})"},
      {"failing and silent",
       with([&](Presence& p) { p.checks.update = UpdateResult{UpdateStatus::RolledBack, "2", 3, std::nullopt}; }),
       20'000'000,
       R"({"status":"failing","since_ms":3,"reasons":[{"code":"update_rolled_back","detail":null},{"code":"no_news","detail":null}],"resting":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(presence::evaluate(c.p, c.now).to_json(), c.want) << c.what;
}

// A peer's presence file may carry any signed 64-bit time: the verdict and
// the silence notice come out as for near times, never wrapped around.
TEST(Presence, ExtremeTimesFromAPeersFile) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kNear = 1'798'761'600'000;
  auto with_sync = [](std::int64_t at, std::int64_t expected, std::optional<std::int64_t> success) {
    Presence p = record("d", at);
    // The members follow the order of SyncCheck, with the last success before expected_since,
    // which is the reverse of this helper's parameters. Both hold times, so swapping them would
    // still compile.
    p.checks.sync = SyncCheck{HostState::Running, success, expected, std::nullopt};
    return p;
  };
  const std::string min = std::to_string(kMin), max = std::to_string(kMax);
  const std::string ok = R"({"status":"ok","since_ms":)";
  const std::string stale = R"({"status":"stale","since_ms":)";
  const std::string no_news = R"(,"reasons":[{"code":"no_news","detail":null}],"resting":null})";
  const std::string none = R"(,"reasons":[],"resting":null})";
  struct Case {
    const char* what;
    Presence p;
    std::int64_t now;
    std::string health;
    // The time of the silence notice: the record's time plus 21'600'000 ms, six hours. For a
    // record at the highest time that sum does not fit in 64 bits, so the expected value stays at
    // the highest time.
    std::int64_t notify_at;
  } cases[] = {
      {"written at the lowest time", record("d", kMin), kNear, stale + min + no_news, kMin + 21'600'000},
      {"written at the highest time", record("d", kMax), kNear, ok + max + none, kMax},
      {"both ends", record("d", kMin), kMax, stale + min + no_news, kMin + 21'600'000},
      {"the epoch", record("d", 0), 0, ok + "0" + none, 21'600'000},
      {"near now", record("d", kNear - 1'800'001), kNear,
       stale + std::to_string(kNear - 1'800'001) + no_news, kNear - 1'800'001 + 21'600'000},
      {"a sync expected since the lowest time", with_sync(kNear, kMin, std::nullopt), kNear,
       R"({"status":"failing","since_ms":)" + min + R"(,"reasons":[{"code":"sync_stopped","detail":null}],"resting":null})",
       kNear + 21'600'000},
      {"a last success at the highest time", with_sync(kMin, 0, kMax), kMin, ok + min + none, kMin + 21'600'000},
      {"a sync expected since the highest time", with_sync(kMin, kMax, std::nullopt), kMax, stale + min + no_news,
       kMin + 21'600'000},
  };
  // Plain subtraction would overflow here: from the lowest time to kNear is more than a signed
  // 64-bit number holds. The expected verdicts are those of a very long silence or delay, and a
  // time later than now counts as no delay.
  for (const auto& c : cases) {
    EXPECT_EQ(presence::evaluate(c.p, c.now).to_json(), c.health) << c.what;
    // The single device is not "own" and the list of known devices is empty, so node_list must
    // still list it.
    PresenceMap map{{"d", {"rev", c.p}}};
    auto list = presence::node_list(map, {}, "own", c.now);
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list[0].notify_at, c.notify_at) << c.what;
  }
}

TEST(Presence, NodeListLeavesOutOwnAndArchivedDevicesAndSortsByLabel) {
  PresenceMap map;
  auto put = [&map](Presence p) {
    // The key is copied out first, because the right side of the assignment, which moves p, is
    // evaluated before map[device].
    const std::string device = p.device;
    map[device] = {"rev", std::move(p)};
  };
  put(record("own", 1));
  put(record("gone", 1));
  Presence mac = record("mac-device-1", 1);
  mac.role = "mac";
  mac.host = "zeta";
  put(mac);
  Presence named = record("b-dev", 1);
  // An empty host counts as no host: this device gets its label from the known list, "same", and
  // not an empty one.
  named.host = "";
  put(named);
  put(record("a-dev", 1));
  put(record("0123456789", 1));
  Presence asleep = record("sleeper", 1);
  asleep.checks.sync = SyncCheck{HostState::Stopped, std::nullopt, 0, std::nullopt};
  put(asleep);
  // The last member marks a device as archived, which keeps "gone" off the list although it has a
  // record. The record's host, "zeta", is the label of mac-device-1 rather than "Access point".
  std::vector<KnownDevice> known = {{"gone", "Old", "Old", true},
                                    {"mac-device-1", std::nullopt, "Access point", false},
                                    {"b-dev", "laptop", "same", false},
                                    {"a-dev", "desk", "same", false}};
  auto list = presence::node_list(map, known, "own", 1);
  std::vector<std::pair<std::string, std::string>> got;
  for (const NodeStatus& n : list) got.emplace_back(n.label, n.device);
  // Rows sort by label and, where labels are equal, by device, so a-dev comes before b-dev. A
  // device with neither a host nor a known entry is labelled with the first eight characters of
  // its id: 0123456789 becomes 01234567, and sleeper fits whole.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"01234567", "0123456789"}, {"same", "a-dev"}, {"same", "b-dev"}, {"sleeper", "sleeper"},
                     {"zeta", "mac-device-1"}}));
  // Row 3 is the sleeper, whose host is stopped: its silence is expected, so no notice is due.
  EXPECT_EQ(list[3].notify_at, std::nullopt);
  EXPECT_EQ(list[0].notify_at, 1 + 21'600'000);
  EXPECT_EQ(presence::node_list_json({list[0]}),
            R"([{"device":"0123456789","label":"01234567","health":{"status":"ok","since_ms":1,"reasons":[],"resting":null},"notify_at":21600001,"presence":{"device":"0123456789","at":1,"version":"","role":"","host":null,"checks":{"self_probe":null,"update":null}}}])");
  // Known devices alone give no rows; a row needs a presence record.
  EXPECT_TRUE(presence::node_list({}, known, "own", 1).empty());
}

}  // namespace
}  // namespace orvane
