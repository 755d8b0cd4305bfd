// Documents in the store: who reaches what, proposals and their acceptance
// after the body moved on, bodies edited on several devices, changes from
// peers that do not read, and the export read back with libzip.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <random>

#include "base/json.h"
#include "base/zip.h"
#include "doc_text/doc_text.h"
#include "store/caller_binding.h"
#include "store/documents/documents.h"
#include "support/ok.h"
#include "support/peers.h"
#include "support/test_store.h"

namespace orvane {
namespace {

using documents::BodyEdit;
using documents::CallerKind;
using documents::DocCaller;
using documents::DocumentChange;
using documents::NewDocument;
using testing::add_participant;
using testing::put;

// Both are built by hand, so a test that uses them doesn't go through doc_caller. The ids must
// match the participants that people() adds.
const DocCaller kAnn{CallerKind::Person, "ann"};
const DocCaller kBot{CallerKind::Agent, "bot"};

// One participant of each type the tests tell apart. "cron" is there as the known participant who
// still gets no access to documents.
void people(Store& s) {
  add_participant(s, "ann", "Ann", "human");
  add_participant(s, "bot", "Bot", "agent");
  add_participant(s, "cron", "Cron", "service");
}

// The folder is created by ann at the top level. A failed creation is recorded as a test failure
// and gives an empty id, so the test runs on and later checks may fail for the same cause.
std::string folder(Store& s, std::string_view title) {
  auto id = documents::create_folder(s, kAnn, title, {});
  EXPECT_OK(id);
  return id.ok() ? *id : "";
}

// Writes as the participant, as a tool call made for it would.
template <class F>
auto as(Store& s, std::string_view who, F&& op) {
  // The tests name the writer twice: here as the bound author, and as the DocCaller given to the
  // call inside op. Keep the two the same, or a write is judged for one participant and made under
  // another.
  Caller c;
  c.set_author(who);
  return s.as(c, op);
}

// Takes the id from the outcome, so it suits a caller whose write applies at once. An agent at the
// Propose level would get a proposal instead, and its test has to read the outcome's proposals.
std::string created(Store& s, const DocCaller& who, NewDocument doc) {
  auto r = as(s, who.id, [&] { return documents::create_document_for(s, who, doc); });
  EXPECT_OK(r);
  return r.ok() ? r->id : "";
}

// Title, archived state and properties stay unset, so the change touches nothing but the body. The
// text in find has to be in the body when the change is applied, which for a proposal is the
// moment of acceptance.
DocumentChange passage(std::string find, std::string replace) {
  DocumentChange c;
  c.body = BodyEdit{BodyEdit::Kind::Passage, {}, std::move(find), std::move(replace)};
  return c;
}

// Reads as ann, a person, so that folder grants for the agent play no part. The empty string on
// failure looks like an empty body, and the EXPECT_OK is what tells the two apart.
std::string body(const Store& s, std::string_view id) {
  auto d = documents::document_for(s, kAnn, id);
  EXPECT_OK(d);
  return d.ok() ? d->body : "";
}

// Turns a result into one string, so a single comparison checks both the refusal and its reason. A
// write that merely became a proposal is ok too and reads "applied"; check proposed where that
// matters.
std::string message(const Result<documents::WriteOutcome>& r) { return r.ok() ? "applied" : r.error().message(); }

TEST(Documents, TheAuthorTextDecidesWhoReachesWhat) {
  testing::TestStore t;
  people(*t);
  struct Case {
    const char* author;
    CallerKind kind;
  };
  // A blank author, a service and an unknown name all end as None. Spaces around a name are
  // ignored: " bot " resolves to the agent.
  for (const Case& c : {Case{"", CallerKind::None}, Case{"  ", CallerKind::None}, Case{"cron", CallerKind::None},
                        Case{"nobody", CallerKind::None}, Case{"ann", CallerKind::Person},
                        Case{" bot ", CallerKind::Agent}}) {
    EXPECT_EQ(documents::doc_caller(*t, c.author).kind, c.kind) << c.author;
  }
  // No access fails closed everywhere, reads included.
  const std::string f = folder(*t, "F");
  const std::string d = created(*t, kAnn, {"Doc", "text", {f}, {}, {}});
  // The folder and the document exist by now, so the empty answers below come from the missing
  // access and not from an empty store. Lists, search and export answer with nothing, while
  // reading a single document by id is an error.
  const DocCaller none;
  EXPECT_TRUE(documents::folders_for(*t, none).empty());
  EXPECT_TRUE(documents::documents_for(*t, none, std::nullopt, true).empty());
  EXPECT_FALSE(documents::document_for(*t, none, d).ok());
  EXPECT_TRUE(documents::search(*t, none, "text").empty());
  EXPECT_TRUE(documents::export_documents(*t, none, std::nullopt).files.empty());
}

// Folders without a grant are left out when the lowest level is taken. "Both" lies in W (Write)
// and R (Read) and gives Read; "Only W" lies in W and the ungranted H and still gives Write. With
// no granted folder there is no level at all.
TEST(Documents, AnAgentHoldsTheLowestLevelAmongADocumentsFolders) {
  testing::TestStore t;
  people(*t);
  const std::string w = folder(*t, "W"), r = folder(*t, "R"), hidden = folder(*t, "H");
  ASSERT_OK(documents::set_folder_access(*t, kAnn, w, "bot", DocumentAccess::Write));
  ASSERT_OK(documents::set_folder_access(*t, kAnn, r, "bot", DocumentAccess::Read));
  const std::string both = created(*t, kAnn, {"Both", "x", {w, r}, {}, {}});
  const std::string only_w = created(*t, kAnn, {"Only W", "x", {w, hidden}, {}, {}});
  const std::string inbox = created(*t, kAnn, {"Inbox", "x", {}, {}, {}});
  EXPECT_EQ(documents::access_to(*t, kBot, both), DocumentAccess::Read);
  EXPECT_EQ(documents::access_to(*t, kBot, only_w), DocumentAccess::Write);
  EXPECT_EQ(documents::access_to(*t, kBot, inbox), std::nullopt);  // the inbox is for people
  // Read access refuses the change outright; it does not turn it into a proposal, as the Propose
  // level would.
  DocumentChange retitle;
  retitle.title = "New";
  EXPECT_EQ(message(as(*t, "bot", [&] { return documents::change_document_for(*t, kBot, both, retitle); })),
            "invalid value for field “access”: read-only access to this document");
  // No grant reaches a sub-folder.
  auto sub = documents::create_folder(*t, kAnn, "Sub", {w});
  ASSERT_OK(sub);
  // The bot may write in W, the parent of this folder, yet here it counts as having no access.
  // Creation is therefore refused with a message about folders.
  NewDocument in_sub{"t", "", {*sub}, {}, {}};
  EXPECT_EQ(message(as(*t, "bot", [&] { return documents::create_document_for(*t, kBot, in_sub); })),
            "invalid value for field “folders”: an agent creates a document in a folder it has access to");
  // What a grant of the hidden folder would open.
  auto gains = documents::document_access_gains(*t, kAnn, hidden, "bot");
  // Gains list what the agent would newly reach, not all that the folder holds. H contains "Only
  // W" at this point, but the bot has it through W, so the list is empty.
  ASSERT_OK(gains);
  EXPECT_TRUE(gains->at("documents").empty());  // "Only W" is reached already
  auto gains_r = documents::document_access_gains(*t, kAnn, *sub, "bot");
  ASSERT_OK(gains_r);
  EXPECT_TRUE(gains_r->at("documents").empty());
  // This document lies in H alone, so it is the one that a grant would open. The gains have to be
  // asked for again, as the earlier answer was taken before it existed.
  const std::string in_hidden = created(*t, kAnn, {"Secret", "", {hidden}, {}, {}});
  gains = documents::document_access_gains(*t, kAnn, hidden, "bot");
  ASSERT_OK(gains);
  ASSERT_EQ(gains->at("documents").size(), 1u);
  EXPECT_EQ(gains->at("documents")[0].at("id"), in_hidden);
  // An agent may not ask, even about itself: the answer would name documents it cannot reach.
  EXPECT_FALSE(documents::document_access_gains(*t, kBot, hidden, "bot").ok());
}

TEST(Documents, ProposalsWaitForAPersonAndMeetTheBodyAsItIsThen) {
  testing::TestStore t;
  people(*t);
  const std::string p = folder(*t, "P");
  ASSERT_OK(documents::set_folder_access(*t, kAnn, p, "bot", DocumentAccess::Propose));

  // A new document: nothing until accepted.
  NewDocument draft{"Draft", "first words", {p}, {{"n", PropertyType::Number, 2}}, {}};
  auto made = as(*t, "bot", [&] { return documents::create_document_for(*t, kBot, draft); });
  ASSERT_OK(made);
  // A proposed write is a success as well, so ok() alone does not say that the document exists.
  ASSERT_TRUE(made->proposed);
  EXPECT_TRUE(documents::documents_for(*t, kAnn, std::nullopt, true).empty());
  // The list of proposals is for people. The bot sees nothing in it, not even the proposal it has
  // just made.
  EXPECT_TRUE(documents::document_proposals(*t, kBot).empty());
  ASSERT_EQ(documents::document_proposals(*t, kAnn).size(), 1u);
  EXPECT_EQ(documents::document_proposals(*t, kAnn)[0].author, "bot");
  EXPECT_FALSE(documents::accept_document_proposal(*t, kBot, made->proposals[0]).ok());
  auto accepted = as(*t, "ann", [&] { return documents::accept_document_proposal(*t, kAnn, made->proposals[0]); });
  ASSERT_OK(accepted);
  const std::string doc = accepted->id;
  EXPECT_EQ(body(*t, doc), "first words");
  EXPECT_EQ(documents::property_type(*t, "n"), PropertyType::Number);
  EXPECT_TRUE(documents::document_proposals(*t, kAnn).empty());

  // Two passages proposed, then a person edits the body.
  auto keep = as(*t, "bot", [&] { return documents::change_document_for(*t, kBot, doc, passage("words", "lines")); });
  auto lost = as(*t, "bot", [&] { return documents::change_document_for(*t, kBot, doc, passage("first", "1st")); });
  ASSERT_OK(keep);
  ASSERT_OK(lost);
  EXPECT_EQ(body(*t, doc), "first words");
  ASSERT_OK(as(*t, "ann", [&] { return documents::change_document_for(*t, kAnn, doc, passage("first", "Some")); }));
  ASSERT_OK(as(*t, "ann", [&] { return documents::accept_document_proposal(*t, kAnn, keep->proposals[0]); }));
  EXPECT_EQ(body(*t, doc), "Some lines");
  auto stale = as(*t, "ann", [&] { return documents::accept_document_proposal(*t, kAnn, lost->proposals[0]); });
  EXPECT_EQ(message(stale), "invalid value for field “body”: the passage is not in the document");
  ASSERT_EQ(documents::document_proposals(*t, kAnn).size(), 1u);  // still pending
  // A failed acceptance leaves the proposal in place, so a person has to refuse it to clear it.
  // The refusal does not touch the body.
  ASSERT_OK(documents::refuse_document_proposal(*t, kAnn, lost->proposals[0], "gone"));
  EXPECT_TRUE(documents::document_proposals(*t, kAnn).empty());
  EXPECT_EQ(body(*t, doc), "Some lines");

  // Each changed field is a proposal of its own.
  DocumentChange many;
  // Title, archived state and two properties make four proposals from one call, so a person can
  // accept one and refuse another.
  many.title = "Renamed";
  many.archived = true;
  many.properties = {{"n", std::nullopt, 5}, {"tag", std::nullopt, "x"}};
  auto four = as(*t, "bot", [&] { return documents::change_document_for(*t, kBot, doc, many); });
  ASSERT_OK(four);
  EXPECT_EQ(four->proposals.size(), 4u);
}

TEST(Documents, BodiesEditedOnTwoDevicesMergeWhateverTheOrder) {
  testing::Peers peers({"dev-a", "dev-b"});
  for (std::size_t i = 0; i < 2; ++i) people(peers.store(i));
  const std::string doc = created(peers.store(0), kAnn, {"Shared", "one two three four", {}, {}, {}});
  peers.settle();
  ASSERT_EQ(body(peers.store(1), doc), "one two three four");
  // Both edits are made before the next settle, so neither device knows of the other's change when
  // it writes its own.
  ASSERT_OK(as(peers.store(0), "ann", [&] {
    return documents::change_document_for(peers.store(0), kAnn, doc, passage("two", "TWO"));
  }));
  // A whole-body rewrite changes only the span between the common ends.
  DocumentChange rewrite;
  // The old and new bodies share the 14 characters "one two three ", so the change replaces "four"
  // with "4" and leaves "two" alone. That is why the other device's "TWO" survives the merge.
  rewrite.body = BodyEdit{BodyEdit::Kind::Whole, "one two three 4", {}, {}};
  ASSERT_OK(as(peers.store(1), "ann", [&] { return documents::change_document_for(peers.store(1), kAnn, doc, rewrite); }));
  peers.settle();
  EXPECT_EQ(body(peers.store(0), doc), "one TWO three 4");
  EXPECT_EQ(body(peers.store(1), doc), "one TWO three 4");

  // The same facts in any order, or twice, give that body.
  std::vector<Fact> all;
  for (std::size_t i = 0; i < peers.store(0).log().size(); ++i) all.push_back(peers.store(0).log().at(i));
  // A fixed seed repeats the same orders on the next run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(all.begin(), all.end(), rng);
    // A new store for each round, so no round can lean on facts that an earlier order had already
    // put in place. The second pass over the facts must leave the body as the first one made it.
    testing::TestStore other("dev-c");
    for (const Fact& f : all) other->log_mut().apply(f);
    for (const Fact& f : all) other->log_mut().apply(f);
    EXPECT_EQ(body(*other, doc), "one TWO three 4");
  }
}

TEST(Documents, AChangeFromAPeerThatDoesNotReadIsSkipped) {
  testing::TestStore t;
  people(*t);
  const std::string doc = created(*t, kAnn, {"Doc", "kept text", {}, {}, {}});
  // The values fail at different depths: a string that holds no JSON, a change with another v, one
  // with an oversized number in d, and a bare number where a string belongs. The value is also
  // part of the attribute name, so no bad change replaces another.
  for (const char* bad : {R"("not json")", R"("{\"v\":2,\"a\":\"aaaaaaaaaaaaaaaa\",\"n\":5}")",
                          R"("{\"v\":1,\"a\":\"aaaaaaaaaaaaaaaa\",\"n\":9,\"d\":[[\"bbbbbbbbbbbbbbbb\",1,99999999999]]}")",
                          R"(42)"})
    t.remote(doc, std::string("body_change/x") + bad, bad, testing::kNow + 5);
  EXPECT_EQ(body(*t, doc), "kept text");
  // And the document still takes edits.
  ASSERT_OK(as(*t, "ann", [&] { return documents::change_document_for(*t, kAnn, doc, passage("kept", "still")); }));
  EXPECT_EQ(body(*t, doc), "still text");
}

// A peer's change sent through sync: one at the top counter, one claiming a
// character the body already has, one deleting what is typed after it. The
// body keeps its text and takes the next edits; an edit its change could
// not carry is refused, never answered as applied.
TEST(Documents, PeerChangesNeverStopOrBlankTheBody) {
  testing::TestStore t;
  people(*t);
  const std::string doc = created(*t, kAnn, {"Doc", "Hello world and more text", {}, {}, {}});
  std::string actor;
  // The name is "body_change/", 12 characters, followed by the 16 of the actor that wrote the
  // change. The actor is needed below to forge changes in this store's own name.
  for (const auto& af : t->log().attrs_with_prefix(doc, "body_change/"))
    if (af.attr.starts_with("body_change/")) actor = af.attr.substr(12, 16);
  ASSERT_EQ(actor.size(), 16u);
  // The change goes in as a JSON string that itself holds JSON text. Using that text in the
  // attribute name gives each forged change its own attribute.
  auto peer = [&](const std::string& change) {
    t.remote(doc, "body_change/x" + change, json::write(json::Value(change)), testing::kNow + 5);
  };
  auto edit = [&](const char* find, const char* with) {
    return message(as(*t, "ann", [&] { return documents::change_document_for(*t, kAnn, doc, passage(find, with)); }));
  };
  // This counter is 2 to the power of 53. If the body took it over, no counter would be left for
  // the edits below.
  peer(R"({"v":1,"a":"00000000000000ff","n":9007199254740992})");
  // Counter 1 under this actor is already a character of the body, so the "X" must not replace it
  // or appear beside it.
  peer(R"({"v":1,"a":")" + actor + R"(","n":1,"i":[[1,0,"","X"]]})");
  // The body has 25 characters, so 26 is the next counter this store would use. If this deletion
  // held, the words typed next would vanish as soon as they were written.
  peer(R"({"v":1,"a":")" + actor + R"(","n":40,"d":[[")" + actor + R"(",26,999]]})");
  EXPECT_EQ(body(*t, doc), "Hello world and more text");
  EXPECT_EQ(edit("world", "there"), "applied");
  EXPECT_EQ(body(*t, doc), "Hello there and more text");
  // Another process reads what was written, not what this one keeps.
  testing::TestStore fresh = testing::TestStore::reopen(*t, "dev-c");
  EXPECT_EQ(body(*fresh, doc), "Hello there and more text");

  // A peer that leaves no counter for a three-character edit.
  peer(R"({"v":1,"a":"00000000000000ff","n":9007199254740989})");
  // Counting facts before the refused edit shows that it left nothing in the log, which the body
  // text alone could not prove.
  const std::size_t facts = t->log().size();
  EXPECT_EQ(edit("there", "you"),
            "invalid value for field “body”: the body takes no more edits: its change counter is at its limit");
  EXPECT_EQ(t->log().size(), facts) << "nothing written";
  EXPECT_EQ(body(*t, doc), "Hello there and more text");
  // Each new character takes one counter. From 9007199254740989, "you" would need the one ending
  // in 992, the value at the limit, while "yo" stops at 991.
  EXPECT_EQ(edit("there", "yo"), "applied") << "two characters still fit";
  EXPECT_EQ(body(*t, doc), "Hello yo and more text");
}

TEST(Documents, ABodyTooBigForOneChangeIsRefused) {
  testing::TestStore t;
  people(*t);
  // The text alone fills the limit exactly. A change also carries its own structure around the
  // text, and that pushes it over.
  const std::string big(doc_text::kMaxChangeBytes, 'x');
  auto r = as(*t, "ann", [&] { return documents::create_document_for(*t, kAnn, {"Big", big, {}, {}, {}}); });
  EXPECT_EQ(message(r), "invalid value for field “body”: the change to the body is over 4194304 bytes: make it in smaller parts");
  EXPECT_TRUE(documents::documents_for(*t, kAnn, std::nullopt, true).empty()) << "no document without its body";
  const std::string doc = created(*t, kAnn, {"Doc", "small", {}, {}, {}});
  DocumentChange whole;
  // The limit holds for a rewrite as it does for a creation, and the refused rewrite must leave
  // the old body whole.
  whole.body = BodyEdit{BodyEdit::Kind::Whole, big, {}, {}};
  EXPECT_EQ(message(as(*t, "ann", [&] { return documents::change_document_for(*t, kAnn, doc, whole); })),
            "invalid value for field “body”: the change to the body is over 4194304 bytes: make it in smaller parts");
  EXPECT_EQ(body(*t, doc), "small");
}

TEST(Documents, TheExportIsAZipThatLibzipReads) {
  testing::TestStore t;
  people(*t);
  // The colon here and the slash in the titles below become dashes in the file names. A slash left
  // as it is would open another folder inside the archive.
  const std::string f = folder(*t, "Écrits: 2026");
  created(*t, kAnn, {"Café / notes", "body é", {f}, {{"n", std::nullopt, 1}}, {}});
  // Same folder and same title as the document before it, so its entry needs the suffix " (2)" to
  // keep both.
  created(*t, kAnn, {"Café / notes", "second", {f}, {}, {}});
  created(*t, kAnn, {"Inbox page", "", {}, {}, {}});
  const auto exported = documents::export_documents(*t, kAnn, std::nullopt);
  auto bytes = exported.zip();
  ASSERT_OK(bytes);

  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from it without a copy, so bytes
  // must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  ASSERT_NE(src, nullptr);
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse to open it
  // if they disagree. A plain open is more lenient.
  zip_t* z = zip_open_from_source(src, ZIP_CHECKCONS, &error);
  ASSERT_NE(z, nullptr) << zip_error_strerror(&error);
  ASSERT_EQ(zip_get_num_entries(z, 0), 3);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < 3; ++i) {
    // Raw gives the name as the bytes stored in the archive, with no guess at its encoding, so the
    // accents are compared as they were written.
    names.emplace_back(zip_get_name(z, i, ZIP_FL_ENC_RAW));
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(z, i, 0);
    ASSERT_NE(file, nullptr);
    // Reading to the end checks the CRC.
    EXPECT_EQ(zip_fread(file, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    // A read of exactly st.size bytes may stop short of the end, where the CRC is compared. One
    // more byte forces that step: 0 is a proper end, and -1 would report a mismatch.
    char more;
    EXPECT_EQ(zip_fread(file, &more, 1), 0) << zip_error_strerror(zip_file_get_error(file));
    zip_fclose(file);
    // Entry i of the archive must be file i of the export, so the order matters here, although the
    // names are sorted before they are compared.
    EXPECT_EQ(data, exported.files[static_cast<std::size_t>(i)].content);
  }
  zip_close(z);
  // The order is by bytes: "I" comes before the first byte of "É", and the space in " (2).md"
  // before the dot in ".md".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Inbox page.md", "Écrits- 2026/Café - notes (2).md",
                                             "Écrits- 2026/Café - notes.md"}));
  // This is the well-known check value of CRC-32 for these nine digits, so it tests the function
  // against the standard and not against itself.
  EXPECT_EQ(zip::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip::crc32("6789", zip::crc32("12345")), 0xCBF43926u);  // taken on from a part
}

}  // namespace
}  // namespace orvane
