// The Sentry project and issue readers and the release marker: what the
// bridges take from free text, edge cases first.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/release_marker.h"
#include "model/sentry_refs.h"

namespace orvane {
namespace {

using sentry::IssueLink;

TEST(SentryRefs, ProjectReferences) {
  // The two slugs sit on either side of the length bound: 100 letters are accepted and come back
  // unchanged, 101 are refused in the plain form and in an address alike.
  const std::string long_slug(101, 'a');
  const std::string max_slug(100, 'a');
  // A nullopt marks a text that must be refused. In the plain form blanks at the ends and empty
  // parts between slashes are dropped and letters are lowered, so /acme//web/ gives acme/web, but
  // a third part is not cut off: acme/web/extra gives nothing.
  const struct {
    std::string text;
    std::optional<std::string> normalized;
  } cases[] = {
      {"Acme/Web-App", "acme/web-app"},
      {"  acme/web\n", "acme/web"},
      {"/acme//web/", "acme/web"},
      {"acme/web/extra", std::nullopt},
      {"acme", std::nullopt},
      {"", std::nullopt},
      {"a_b.c/x-1", "a_b.c/x-1"},
      {"acme/web#", std::nullopt},
      {"acme/" + long_slug, std::nullopt},
      {"acme/" + max_slug, "acme/" + max_slug},
      {"acme/w\xC3\xA9" "b", std::nullopt},
      {"acme/my web", std::nullopt},
      // On the organization's own subdomain.
      {"https://acme.sentry.io/projects/web/", "acme/web"},
      {"https://Acme.sentry.io:443/projects/Web?tab=1", "acme/web"},
      {"https://www.sentry.io/projects/web/", std::nullopt},
      {"https://us.sentry.io/projects/web/", std::nullopt},
      {"https://a.b.sentry.io/projects/web/", std::nullopt},
      {"https://sentry.io/projects/web/", std::nullopt},
      {"https://.sentry.io/projects/web/", std::nullopt},
      // The organization in the path, on any host.
      {"https://errors.example.com/organizations/acme/projects/web/", "acme/web"},
      {"https://sentry.io/settings/acme/projects/web/", "acme/web"},
      {"https://acme.sentry.io/settings/projects/web/", "acme/web"},
      {"https://other.sentry.io/organizations/acme/projects/web/", "acme/web"},
      {"https://example.com/settings/projects/web/", std::nullopt},
      {"https://acme.sentry.io/organizations/", std::nullopt},
      {"https://acme.sentry.io/organizations/projects/web", "acme/web"},
      {"https://acme.sentry.io/projects/", std::nullopt},
      {"https://acme.sentry.io", std::nullopt},
      // Any scheme reads as an address.
      {"ftp://acme.sentry.io/projects/web/", "acme/web"},
      {"https://example.com/organizations/acme/projects/" + long_slug, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sentry::normalize_project(c.text), c.normalized);
    // project_ref has to accept and refuse the same texts as normalize_project. Just the presence
    // of its result is compared here, so a change in what it returns would not show up in this
    // line.
    EXPECT_EQ(sentry::project_ref(c.text).has_value(), c.normalized.has_value());
  }
  const auto p = sentry::parse_project("ACME/Web");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->organization, "acme");
  EXPECT_EQ(p->project, "web");
}

TEST(SentryRefs, SubdomainOrganization) {
  // One label must stand directly before sentry.io, and that ending must close the host once a
  // port is taken off: acme.sentry.io:8443 gives acme, while x.acme.sentry.io and
  // acme.sentry.io.evil.com give nothing. The labels us, de and www are not organizations.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"acme.sentry.io", "acme"}, {"acme.sentry.io:8443", "acme"}, {"us.sentry.io", std::nullopt},
      {"de.sentry.io", std::nullopt}, {"www.sentry.io", std::nullopt}, {"sentry.io", std::nullopt},
      {"x.acme.sentry.io", std::nullopt}, {"acme.sentry.io.evil.com", std::nullopt},
      {"acmesentry.io", std::nullopt},
  };
  for (const auto& [host, org] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(sentry::subdomain_org(host), org);
  }
}

TEST(SentryRefs, IssueAddresses) {
  // The scheme must be http or https in small letters, which is stricter than for projects, where
  // an ftp address is read. The host is compared without regard to case, but the issue keeps its
  // spelling, as PROJ-42 shows.
  const struct {
    const char* text;
    // There are two kinds of nothing here. A nullopt link means that the text is no issue address;
    // a link whose second part is nullopt means that the issue was found without an organization,
    // as on sentry.io or us.sentry.io. On a foreign host a missing organization refuses the whole
    // address.
    std::optional<IssueLink> link;
  } cases[] = {
      {"https://acme.sentry.io/issues/4711/", IssueLink{"4711", "acme"}},
      {"https://acme.sentry.io/issues/4711/?project=5", IssueLink{"4711", "acme"}},
      {"https://acme.sentry.io/issues/4711#events", IssueLink{"4711", "acme"}},
      {" https://ACME.Sentry.io:443/issues/PROJ-42 ", IssueLink{"PROJ-42", "acme"}},
      {"http://sentry.io/issues/42/", IssueLink{"42", std::nullopt}},
      {"https://us.sentry.io/issues/42/", IssueLink{"42", std::nullopt}},
      {"https://sentry.io/organizations/Acme/issues/42/", IssueLink{"42", "acme"}},
      {"https://errors.example.com/organizations/acme/issues/42/", IssueLink{"42", "acme"}},
      {"https://errors.example.com/issues/42/", std::nullopt},
      // The organization counts only before the issue.
      {"https://errors.example.com/issues/42/organizations/acme/", std::nullopt},
      {"https://acme.sentry.io/issues/42/organizations/other/", IssueLink{"42", "acme"}},
      {"https://acme.sentry.io/issues/---/", std::nullopt},
      {"https://acme.sentry.io/issues/42_a/", std::nullopt},
      {"https://acme.sentry.io/issues/", std::nullopt},
      {"https://acme.sentry.io", std::nullopt},
      {"HTTPS://acme.sentry.io/issues/42/", std::nullopt},
      {"ftp://acme.sentry.io/issues/42/", std::nullopt},
      {"acme.sentry.io/issues/42/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sentry::parse_issue_url(c.text), c.link);
    // Both readers must agree on the whole link, organization included, for the refused texts as
    // well.
    EXPECT_EQ(sentry::issue_ref(c.text), c.link);
  }
}

TEST(ReleaseMarker, VersionFromMarkerOrTitle) {
  // A complete marker wins over the title: with version=2.1.0 in the marker and v1.0.0 in the
  // title the answer is 2.1.0. A title counts when it is the word Release, one product and a
  // version that starts with v, with nothing after it; the v stays in the result.
  const struct {
    const char* title;
    const char* description;
    std::optional<std::string> version;
  } cases[] = {
      {"Next", "notes\n<!-- qor-stavel:release product=web version=2.1.0 pulls=4,7 -->\n", "2.1.0"},
      {"Release web v1.0.0", "<!-- qor-stavel:release version=2.1.0 product=web -->", "2.1.0"},
      // Without a product, or unclosed, the marker gives nothing and the title decides.
      {"Release web v1.0.0", "<!-- qor-stavel:release version=2.1.0 -->", "v1.0.0"},
      {"Release web v1.0.0", "<!-- qor-stavel:release product=web version=2.1.0", "v1.0.0"},
      {"Next", "<!-- qor-stavel:release product=web version= version=2.0 -->", std::nullopt},
      {"Next", "<!-- qor-stavel:release product= version=2.0 -->", std::nullopt},
      {"Next", "<!-- qor-stavel:releases product=web version=2.0 -->", std::nullopt},
      {"  Release   web\tv3.2 ", "", "v3.2"},
      {"Release web 1.0.0", "", std::nullopt},
      {"release web v1.0.0", "", std::nullopt},
      {"Release v1.0.0", "", std::nullopt},
      {"Release web v1.0.0 hotfix", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Several rows share a title, so the trace names both texts.
    SCOPED_TRACE(std::string(c.title) + " | " + c.description);
    EXPECT_EQ(release::release_marker(c.title, c.description), c.version);
  }
}

// The delivery process's hidden markers are left out of what people read;
// anything else that looks like one stays.
TEST(ReleaseMarker, TheShownDescriptionLeavesTheMarkersOut) {
  // What is left after a marker is taken out is trimmed at both ends, so the line feeds around
  // "What changed." go too. A comment without its closing sign is left whole, and a bare
  // qor-stavel:verdict line is dropped while the line before it stays.
  struct Case {
    const char* description;
    const char* shown;
  } cases[] = {
      {"<!-- qor-stavel:release product=app version=1.2.0 -->\nWhat changed.\n", "What changed."},
      {"Notes\n\n<!-- orvane:stavel-move 1.2 -->", "Notes"},
      {"Intro <!-- a person's comment --> stays", "Intro <!-- a person's comment --> stays"},
      {"qor-stavel:release first line stays\nqor-stavel:verdict candidate=1\nrest", "qor-stavel:release first line stays\nrest"},
      {"Open <!-- qor-stavel:release product=app", "Open <!-- qor-stavel:release product=app"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(release::release_description_shown(c.description), c.shown) << c.description;
}

TEST(ReleaseMarker, FirstWordOfTheKeyDecides) {
  EXPECT_EQ(release_marker_word("a=1 version=2.0 version=3.0", "version"), "2.0");
  // The first version= decides even though it is empty, so the later 3.0 is not taken as a
  // substitute.
  EXPECT_EQ(release_marker_word("version= version=3.0", "version"), std::nullopt);
  // The key must match up to the equals sign: versions is another key and is passed over.
  EXPECT_EQ(release_marker_word("versions=1 version=2", "version"), "2");
  EXPECT_EQ(release_marker_word("product", "product"), std::nullopt);
  // The word is split at its first equals sign, so a value may hold further ones.
  EXPECT_EQ(release_marker_word("k=a=b", "k"), "a=b");
}

}  // namespace
}  // namespace orvane
