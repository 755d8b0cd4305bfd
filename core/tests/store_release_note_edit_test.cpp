// A ticket's release note written from the release screens: the section's
// body replaced in place, or a section added at the end.
#include "model/release_notes.h"
#include "store/releases/release_note_edit.h"
#include "support/test_store.h"

namespace orvane::testing {
namespace {

TEST(ReleaseNoteEdit, ReplacesTheSectionOrAddsOne) {
  struct Case {
    const char* description;
    const char* note;
    const char* want;
  };
  const Case cases[] = {
      {"", "EN: New\nFR: Neuf", "## Release note\n\nEN: New\nFR: Neuf\n"},
      {"Goal\n\n", " EN: a\nFR: b \n", "Goal\n\n## Release note\n\nEN: a\nFR: b\n"},
      // The body up to the next heading of the same level or higher; deeper
      // headings belong to it.
      {"## Goal\nx\n## Release note\nEN: old\n### Deeper\nFR: vieux\n## Tests\nnone\n", "EN: new\nFR: neuf",
       "## Goal\nx\n## Release note\n\nEN: new\nFR: neuf\n\n## Tests\nnone\n"},
      {"# RELEASE NOTE\r\nEN: a\r\n", "Internal: tooling", "# RELEASE NOTE\n\nInternal: tooling\n"},
      // Only the first section is written.
      {"## Release note\nEN: 1\n## Release note\nEN: 2", "EN: x\nFR: y",
       "## Release note\n\nEN: x\nFR: y\n\n## Release note\nEN: 2"},
  };
  for (const Case& c : cases) {
    const std::string got = release::with_release_note(c.description, c.note);
    EXPECT_EQ(got, c.want) << c.description;
    // What was written reads back as the note.
    EXPECT_EQ(release::with_release_note(got, c.note), got) << c.description;
  }
}

TEST(ReleaseNoteEdit, WritesTheDescriptionOnce) {
  TestStore t;
  const std::string id = make(*t, ItemType::Ticket, "A", "## Goal\nship it");
  ASSERT_OK(release_note_edit::set_release_note(*t, id, "EN: New\nFR: Neuf"));
  EXPECT_EQ(t->get_item(id)->description, "## Goal\nship it\n\n## Release note\n\nEN: New\nFR: Neuf\n");
  EXPECT_EQ(release::note_state(release::release_note_of(t->get_item(id)->description)), "ok");
  const auto facts = t->log().size();
  ASSERT_OK(release_note_edit::set_release_note(*t, id, "EN: New\nFR: Neuf"));
  EXPECT_EQ(t->log().size(), facts);
  EXPECT_EQ(std::string(release_note_edit::set_release_note(*t, "nope", "EN: x").error().code()), "item_not_found");
}

}  // namespace
}  // namespace orvane::testing
