/*
 * Pins the exact console output of each presenter by writing into string streams and comparing
 * whole strings: table framing and column widths, JSON indentation and escaping, YAML quoting,
 * ordering, limits and what is left out for empty fields. The YAML tests also read the output back
 * through ReadBack to show it parses to the intended values. Times come from At, which parses RFC
 * 3339 text, and submission records come from Sub so each test varies only the fields it checks.
 * Separate out and err streams let each test check that nothing unexpected reaches standard error.
 */
#include "internal/presenter/presenter.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/yaml/readback.h"
#include "platform/timefmt/timefmt.h"

namespace internal::presenter {
namespace {

using platform::timefmt::Time;

// A parse failure is recorded as a test failure and yields a default Time, so the test goes on
// instead of throwing from value().
Time At(const char* rfc3339) {
  auto t = platform::timefmt::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Time{});
}

// Parses a YAML document into JSON for comparison; on failure the error text and the document are
// printed and null is returned.
nlohmann::json ReadYaml(const std::string& document) {
  auto value = platform::yaml::ReadBack(document);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().Text()) << "\n" << document;
  return value.value_or(nullptr);
}

// ------------------------------------------------------------ output helpers

TEST(PrintJSONTest, FourBlankIndentAndLineFeed) {
  std::ostringstream out;
  // An empty array prints as [] and a line feed, with no leading blank line.
  ASSERT_TRUE(PrintJSON(out, nlohmann::ordered_json::array()).has_value());
  EXPECT_EQ(out.str(), "[]\n");

  std::ostringstream obj;
  nlohmann::ordered_json v = nlohmann::ordered_json::array();
  v.push_back({{"name", "a<b>&c"}, {"tags", "None"}});
  ASSERT_TRUE(PrintJSON(obj, v).has_value());
  EXPECT_EQ(obj.str(),
            "[\n"
            "    {\n"
            "        \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "        \"tags\": \"None\"\n"
            "    }\n"
            "]\n");
}

TEST(PrintJSONTest, FailedWriteIsAnError) {
  std::ostringstream out;
  // badbit makes every write fail, so PrintJSON must report it from the stream state.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(PrintJSON(out, nlohmann::ordered_json::object()).has_value());
}

TEST(PrintTableTest, DrawsTheSharedLayout) {
  std::ostringstream out;
  // The table writer upper-cases headers and pads each column to its widest entry, here four
  // characters.
  PrintTable(out, {"Name", "Tags"}, {{"p1", "a, b"}});
  EXPECT_EQ(out.str(),
            "+------+------+\n"
            "| NAME | TAGS |\n"
            "+------+------+\n"
            "| p1   | a, b |\n"
            "+------+------+\n");
}

// ---------------------------------------------------------------- extension

TEST(ExtensionPresenterTest, VersionsAsJSON) {
  std::ostringstream out;
  consoleExtensionPresenter p(out);
  // DisplayJSON frames even an empty list with a leading line feed and two trailing ones.
  ASSERT_TRUE(p.DisplayJSONVersions({}).has_value());
  EXPECT_EQ(out.str(), "\n[]\n\n");

  out.str("");
  ASSERT_TRUE(p.DisplayJSONVersions({{.Version = "1.2.0",
                                      .Published = true,
                                      .Preview = false,
                                      .SubmittedAt = "2024-03-05T14:07:09.120Z",
                                      .SubmittedBy = "ann&bob"}})
                  .has_value());
  // Field names here are capitalized, unlike connections and log drains, because each entity's
  // ToJSON chooses them; the ampersand in the submitter is escaped.
  EXPECT_EQ(out.str(),
            "\n[\n"
            "  {\n"
            "    \"Version\": \"1.2.0\",\n"
            "    \"Published\": true,\n"
            "    \"Preview\": false,\n"
            "    \"SubmittedAt\": \"2024-03-05T14:07:09.120Z\",\n"
            "    \"SubmittedBy\": \"ann\\u0026bob\"\n"
            "  }\n"
            "]\n\n");
}

TEST(ExtensionPresenterTest, VersionsAsTable) {
  std::ostringstream out;
  consoleExtensionPresenter p(out);
  // An empty list still prints the header between rules and a closing rule, with no rows.
  p.DisplayTabularVersions({});
  EXPECT_EQ(out.str(),
            "+---------+--------------+--------------+-----------+---------+\n"
            "| VERSION | SUBMITTED AT | SUBMITTED BY | PUBLISHED | PREVIEW |\n"
            "+---------+--------------+--------------+-----------+---------+\n"
            "+---------+--------------+--------------+-----------+---------+\n");

  out.str("");
  // Positional order is Version, Published, Preview, SubmittedAt, SubmittedBy; the second entry
  // has every flag unset and an empty time.
  p.DisplayTabularVersions({
      {"1.0.0", true, true, "2024-03-05T14:07:09+02:00", "ann"},
      {"1.1.0-SNAPSHOT", false, false, "", "bob"},
  });
  // Headers are centred over wider columns with the odd blank on the right, false flags give empty
  // cells, and the time text is not reformatted.
  EXPECT_EQ(out.str(),
            "+----------------+---------------------------+--------------+-----------+---------+\n"
            "|    VERSION     |       SUBMITTED AT        | SUBMITTED BY | PUBLISHED | PREVIEW |\n"
            "+----------------+---------------------------+--------------+-----------+---------+\n"
            "| 1.0.0          | 2024-03-05T14:07:09+02:00 | ann          | true      | true    |\n"
            "| 1.1.0-SNAPSHOT |                           | bob          |           |         |\n"
            "+----------------+---------------------------+--------------+-----------+---------+\n");
}

TEST(ExtensionPresenterTest, LogDrains) {
  std::ostringstream out;
  consoleExtensionPresenter p(out);
  // The three drains cover a missing allow list, an empty one and one with two entries.
  const std::vector<entities::LogDrain> drains{
      {.ID = "LD_1", .CollectorEndpoint = "", .BrandAllowList = std::nullopt},
      {.ID = "LD_2", .CollectorEndpoint = "https://c.test/x", .BrandAllowList = std::vector<std::string>{}},
      {.ID = "LD_3", .CollectorEndpoint = "https://c.test/y", .BrandAllowList = std::vector<std::string>{"b1", "b2"}},
  };
  p.DisplayTabularLogDrains(drains);
  // LD_1 and LD_2 both show an empty brands cell, while LD_3 joins its two entries with a comma
  // and blank.
  EXPECT_EQ(out.str(),
            "+------+--------------------+----------------+\n"
            "|  ID  | COLLECTOR ENDPOINT | ALLOWED BRANDS |\n"
            "+------+--------------------+----------------+\n"
            "| LD_1 |                    |                |\n"
            "| LD_2 | https://c.test/x   |                |\n"
            "| LD_3 | https://c.test/y   | b1, b2         |\n"
            "+------+--------------------+----------------+\n");

  out.str("");
  ASSERT_TRUE(p.DisplayJSONLogDrains(drains).has_value());
  // In JSON the missing list is null and the empty one [], and LD_1's empty endpoint is left out.
  EXPECT_EQ(out.str(),
            "\n[\n"
            "  {\n"
            "    \"id\": \"LD_1\",\n"
            "    \"brandAllowList\": null\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"LD_2\",\n"
            "    \"collectorEndpoint\": \"https://c.test/x\",\n"
            "    \"brandAllowList\": []\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"LD_3\",\n"
            "    \"collectorEndpoint\": \"https://c.test/y\",\n"
            "    \"brandAllowList\": [\n"
            "      \"b1\",\n"
            "      \"b2\"\n"
            "    ]\n"
            "  }\n"
            "]\n\n");
}

TEST(ExtensionPresenterTest, Connections) {
  entities::Connection api{.Name = "api", .Scheme = "apikey", .Target = "https://a.test/?x=1&y=2"};
  // The OAuth2 client ID and secret are set, yet appear neither in the table nor in the JSON
  // below.
  api.OAuth2ClientSecret = "secret";
  api.OAuth2ClientID = "client";
  entities::Connection either{.Name = "either", .Scheme = "oauth2", .Target = ""};
  either.OneOf = {{.Name = "inner", .Scheme = "basic", .Target = "t"}};
  either.AutocreateCredentials = true;

  std::ostringstream out;
  consoleExtensionPresenter p(out);
  p.DisplayTabularConnections({api, either});
  // The table shows only name, scheme and target, with the ampersand kept literal.
  EXPECT_EQ(out.str(),
            "+--------+--------+-------------------------+\n"
            "|  NAME  | SCHEME |         TARGET          |\n"
            "+--------+--------+-------------------------+\n"
            "| api    | apikey | https://a.test/?x=1&y=2 |\n"
            "| either | oauth2 |                         |\n"
            "+--------+--------+-------------------------+\n");

  out.str("");
  ASSERT_TRUE(p.DisplayJSONConnections({api, either}).has_value());
  // The empty target of either is still written, while autocreateCredentials and oneOf appear only
  // where set and the nested connection is encoded with the same three fields.
  EXPECT_EQ(out.str(),
            "\n[\n"
            "  {\n"
            "    \"name\": \"api\",\n"
            "    \"scheme\": \"apikey\",\n"
            "    \"target\": \"https://a.test/?x=1\\u0026y=2\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"either\",\n"
            "    \"scheme\": \"oauth2\",\n"
            "    \"target\": \"\",\n"
            "    \"autocreateCredentials\": true,\n"
            "    \"oneOf\": [\n"
            "      {\n"
            "        \"name\": \"inner\",\n"
            "        \"scheme\": \"basic\",\n"
            "        \"target\": \"t\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]\n\n");
}

TEST(ExtensionPresenterTest, InvalidUTF8DoesNotFailJSON) {
  std::ostringstream out;
  consoleExtensionPresenter p(out);
  // The byte 0xff cannot appear in UTF-8; encoding replaces it with U+FFFD instead of failing.
  ASSERT_TRUE(p.DisplayJSONConnections({{.Name = "bad\xff", .Scheme = "basic", .Target = "t"}}).has_value());
  EXPECT_NE(out.str().find("\"name\": \"bad\\ufffd\""), std::string::npos) << out.str();
}

// -------------------------------------------------------------- plugin type

TEST(PluginTypePresenterTest, DisplayNamesAndWrappedDescriptions) {
  std::ostringstream out, err;
  consolePluginTypePresenter p(out, err);
  // actions_event has a display name and comes out as workflows_event; custom_widget has none and
  // is shown as it stands.
  ASSERT_TRUE(p.DisplayPluginTypes({
                                       {.Name = "actions_event", .Description = "Reacts to events", .Status = "active"},
                                       {.Name = "custom_widget",
                                        .Description = "A widget shown on the home page of every signed-in user",
                                        .Status = "beta"},
                                   })
                  .has_value());
  // The long description wraps at a word boundary onto a second line while the other cells of that
  // row stay blank, and nothing reaches err.
  EXPECT_EQ(out.str(),
            "+-----------------+--------+------------------------------+\n"
            "|      NAME       | STATUS |         DESCRIPTION          |\n"
            "+-----------------+--------+------------------------------+\n"
            "| workflows_event | active | Reacts to events             |\n"
            "| custom_widget   | beta   | A widget shown on the home   |\n"
            "|                 |        | page of every signed-in user |\n"
            "+-----------------+--------+------------------------------+\n");
  EXPECT_EQ(err.str(), "");
}

// ------------------------------------------------------------------ session

TEST(SessionPresenterTest, SessionAsYAML) {
  std::ostringstream out, err;
  consoleSessionPresenter p(out, err);
  entities::SessionInfo s{
      .Filepath = "/home/ann/.config/kolv/config.json",
      .User = {.Name = "Ann Lee", .Username = "ann", .Email = "ann@example.com", .ID = "123"},
      .Datacenter = "pdx1",
      .Expiration = At("2024-03-05T14:07:09+01:00"),
  };
  ASSERT_TRUE(p.DisplaySession(s).has_value());
  // Keys follow insertion order; id 123 is quoted so it stays a string, while the expiration is
  // plain.
  EXPECT_EQ(out.str(),
            "filepath: /home/ann/.config/kolv/config.json\n"
            "user:\n"
            "  name: Ann Lee\n"
            "  username: ann\n"
            "  email: ann@example.com\n"
            "  id: \"123\"\n"
            "datacenter: pdx1\n"
            "expiration: 2024-03-05T14:07:09+01:00\n");
  const auto back = ReadYaml(out.str());
  EXPECT_EQ(back["user"], (nlohmann::json{{"name", "Ann Lee"}, {"username", "ann"}, {"email", "ann@example.com"},
                                          {"id", "123"}}));
  // The plain timestamp reads back as a time value rather than a string, which ReadBack reports
  // under a time key.
  EXPECT_EQ(back["expiration"]["time"], "2024-03-05T14:07:09+01:00");
  EXPECT_EQ(err.str(), "");
}

TEST(SessionPresenterTest, EmptyFieldsAreLeftOut) {
  std::ostringstream out, err;
  consoleSessionPresenter p(out, err);
  // An all-empty user and a zero expiration drop both keys.
  ASSERT_TRUE(p.DisplaySession({.Filepath = "/c.json", .User = {}, .Datacenter = "gov1", .Expiration = {}}).has_value());
  EXPECT_EQ(out.str(), "filepath: /c.json\ndatacenter: gov1\n");

  out.str("");
  // Only fractional digits that are present are kept: .5 prints as .5Z.
  ASSERT_TRUE(p.DisplaySession({.User = {.Email = "e@x.test"}, .Expiration = At("2024-01-02T03:04:05.5Z")}).has_value());
  EXPECT_EQ(out.str(), "user:\n  email: e@x.test\nexpiration: 2024-01-02T03:04:05.5Z\n");

  out.str("");
  // With every key left out, the empty mapping is written as {}.
  ASSERT_TRUE(p.DisplaySession({}).has_value());
  EXPECT_EQ(out.str(), "{}\n");
}

TEST(SessionPresenterTest, LdapSessionGroupsAtKeyIndentation) {
  std::ostringstream out, err;
  consoleSessionPresenter p(out, err);
  // The backslashes of a Windows path need no quoting in a plain scalar.
  ASSERT_TRUE(p.DisplayLdapSession({.Filepath = "C:\\Users\\ann\\.config\\kolv\\config.json",
                                    .User = "ann",
                                    .Datacenter = "b1-prv",
                                    .Groups = {"devs", "no", "team: core"}})
                  .has_value());
  // Sequence items sit at the key's own indentation; no is double-quoted so it is not read as a
  // boolean, and a colon followed by a blank forces single quotes.
  EXPECT_EQ(out.str(),
            "filepath: C:\\Users\\ann\\.config\\kolv\\config.json\n"
            "user: ann\n"
            "datacenter: b1-prv\n"
            "groups:\n"
            "- devs\n"
            "- \"no\"\n"
            "- 'team: core'\n");
  const auto back = ReadYaml(out.str());
  EXPECT_EQ(back, (nlohmann::json{{"filepath", "C:\\Users\\ann\\.config\\kolv\\config.json"},
                                  {"user", "ann"},
                                  {"datacenter", "b1-prv"},
                                  {"groups", {"devs", "no", "team: core"}}}));

  out.str("");
  ASSERT_TRUE(p.DisplayLdapSession({.User = "ann"}).has_value());
  // Absent filepath, datacenter and groups are all left out.
  EXPECT_EQ(out.str(), "user: ann\n");
}

TEST(SessionPresenterTest, FailedWriteIsReturned) {
  std::ostringstream out, err;
  // The bad stream makes the YAML writer fail, and DisplayLdapSession returns that error.
  out.setstate(std::ios::badbit);
  consoleSessionPresenter p(out, err);
  EXPECT_FALSE(p.DisplayLdapSession({.User = "ann"}).has_value());
}

// --------------------------------------------------------------- submission

entities::Submission Sub(int n, const char* submitted_at) {
  return {.ID = "SUB_" + std::to_string(n),
          .ExtensionID = "EXT_1",
          .Version = "1.0." + std::to_string(n),
          .Status = "approved",
          .Report = "",
          .SubmittedBy = "ann",
          .SubmittedAt = At(submitted_at),
          .LastModifiedAt = At(submitted_at)};
}

// Header of the submissions table; the doubled blank in EXTENSION  ID comes from the header text
// the presenter passes.
const char* kSubmissionsHeader =
    "+---------------+---------+---------------+----------+--------------+-------------------------+-------------------------+\n"
    "| EXTENSION  ID | VERSION | SUBMISSION ID |  STATUS  | SUBMITTED BY |      SUBMITTED AT       |    LAST MODIFIED AT     |\n"
    "+---------------+---------+---------------+----------+--------------+-------------------------+-------------------------+\n";

TEST(SubmissionPresenterTest, SubmissionsNewestFirstWithTimesInTheirOwnZone) {
  std::ostringstream out, err;
  consoleSubmissionPresenter p(out, err);
  entities::Submission old = Sub(1, "2024-03-05T14:07:09Z");
  old.LastModifiedAt = Time{};
  entities::Submission newer = Sub(2, "2024-03-05T15:30:00+02:00");  // 13:30 UTC: older than 14:07 UTC
  entities::Submission newest = Sub(3, "2024-03-06T00:00:01Z");
  // SUB_2 is given first yet ends last, because sorting compares instants, not wall-clock text.
  ASSERT_TRUE(p.DisplaySubmissions({newer, old, newest}).has_value());
  // Times print in the zone they carry with a UTC label, so SUB_2 shows 15:30:00 UTC, and SUB_1's
  // zero LastModifiedAt prints as year 0001.
  EXPECT_EQ(out.str(),
            std::string(kSubmissionsHeader) +
                "| EXT_1         | 1.0.3   | SUB_3         | approved | ann          | 2024-03-06 00:00:01 UTC | 2024-03-06 00:00:01 UTC |\n"
                "| EXT_1         | 1.0.1   | SUB_1         | approved | ann          | 2024-03-05 14:07:09 UTC | 0001-01-01 00:00:00 UTC |\n"
                "| EXT_1         | 1.0.2   | SUB_2         | approved | ann          | 2024-03-05 15:30:00 UTC | 2024-03-05 15:30:00 UTC |\n"
                "+---------------+---------+---------------+----------+--------------+-------------------------+-------------------------+\n");
  EXPECT_EQ(err.str(), "");
}

TEST(SubmissionPresenterTest, MoreThanTwentyAreLimitedWithANotice) {
  std::vector<entities::Submission> subs;
  // 25 submissions one day apart, SUB_25 the newest.
  for (int i = 1; i <= 25; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2024-01-%02dT00:00:00Z", i);
    subs.push_back(Sub(i, at));
  }
  std::ostringstream out, err;
  consoleSubmissionPresenter p(out, err);
  ASSERT_TRUE(p.DisplaySubmissions(subs).has_value());
  // The notice names the limit, 20, and is the only text on err.
  EXPECT_EQ(err.str(), "Results are limited to the 20 most recent submissions\n");
  const std::string table = out.str();
  EXPECT_NE(table.find("| SUB_25 "), std::string::npos);
  EXPECT_NE(table.find("| SUB_6 "), std::string::npos);
  // The 20 newest are SUB_6 to SUB_25, so SUB_5 and older are dropped; the trailing blank keeps
  // SUB_5 from matching a longer ID.
  EXPECT_EQ(table.find("| SUB_5 "), std::string::npos);
  // Three rules and one header line make 4, plus one line per row.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4 + 20);
  EXPECT_LT(table.find("SUB_25"), table.find("SUB_24"));

  // Exactly the limit gives neither notice nor truncation.
  subs.resize(20);
  out.str("");
  err.str("");
  ASSERT_TRUE(p.DisplaySubmissions(subs).has_value());
  EXPECT_EQ(err.str(), "");
  const std::string twenty = out.str();
  EXPECT_EQ(std::count(twenty.begin(), twenty.end(), '\n'), 4 + 20);
}

TEST(SubmissionPresenterTest, OneSubmissionAsFields) {
  std::ostringstream out, err;
  consoleSubmissionPresenter p(out, err);
  entities::Submission s = Sub(7, "2024-03-05T14:07:09+02:00");
  s.Status = "rejected";
  s.Report = "<p>Icons missing &amp; wrong size.</p><p>See <a href=\"https://docs.test/icons\">docs</a></p>";
  p.DisplaySubmission(s);
  // Paragraphs become blank-line breaks written as CR LF pairs, the entity decodes to &, and a
  // link shows its address instead of its text.
  EXPECT_EQ(out.str(),
            "\n Extension ID: EXT_1\n"
            " Version: 1.0.7\n"
            " Submission ID: SUB_7\n"
            " Status: rejected\n"
            " Submitted By: ann\n"
            " Submitted At: 2024-03-05 14:07:09 UTC\n"
            " Last Modified At: 2024-03-05 14:07:09 UTC\n"
            " Submission Report: Icons missing & wrong size.\r\n\r\nSee https://docs.test/icons\n"
            "\n");

  out.str("");
  // An empty report prints only a line feed.
  p.DisplaySubmissionReport(Sub(1, "2024-03-05T14:07:09Z"));
  EXPECT_EQ(out.str(), "\n");
}

TEST(SubmissionPresenterTest, UserTextIsNeverAFormat) {
  std::ostringstream out, err;
  consoleSubmissionPresenter p(out, err);
  entities::Submission s = Sub(1, "2024-03-05T14:07:09Z");
  // Format-like text must come out verbatim.
  s.SubmittedBy = "%s%n%v";
  // The numeric reference &#27; decodes to the escape control character, which must not survive
  // into the output, as the last check shows.
  s.Report = "100% &#27;[2Jdone";
  p.DisplaySubmission(s);
  EXPECT_NE(out.str().find(" Submitted By: %s%n%v\n"), std::string::npos);
  EXPECT_NE(out.str().find(" Submission Report: 100% [2Jdone\n"), std::string::npos);
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

TEST(SubmissionPresenterTest, SubmissionAsJSONWithPlainReport) {
  std::ostringstream out, err;
  consoleSubmissionPresenter p(out, err);
  // The .25 fraction and the +02:00 offset survive into the JSON.
  entities::Submission s = Sub(4, "2024-03-05T14:07:09.25+02:00");
  s.LastModifiedAt = Time{};
  s.Report = "<h1>Result</h1>Pass <b>&lt;ok&gt;</b>";
  ASSERT_TRUE(p.DisplaySubmissionJSON(s).has_value());
  // The report becomes plain text with CR LF breaks and escaped angle brackets, and the zero
  // LastModifiedAt encodes as year 1 in UTC.
  EXPECT_EQ(out.str(),
            "\n{\n"
            "  \"ID\": \"SUB_4\",\n"
            "  \"ExtensionID\": \"EXT_1\",\n"
            "  \"Version\": \"1.0.4\",\n"
            "  \"Status\": \"approved\",\n"
            "  \"Report\": \"Result\\r\\n\\r\\nPass \\u003cok\\u003e\",\n"
            "  \"SubmittedBy\": \"ann\",\n"
            "  \"SubmittedAt\": \"2024-03-05T14:07:09.25+02:00\",\n"
            "  \"LastModifiedAt\": \"0001-01-01T00:00:00Z\"\n"
            "}\n\n");
}

TEST(SubmissionPresenterTest, JSONOfAnUnwritableYearFailsAndWritesNothing) {
  std::ostringstream out, err;
  consoleSubmissionPresenter p(out, err);
  entities::Submission s = Sub(4, "2024-03-05T14:07:09Z");
  s.SubmittedAt = platform::timefmt::Unix(253402300800);  // 10000-01-01
  EXPECT_FALSE(p.DisplaySubmissionJSON(s).has_value());
  // The year check runs before any write, so nothing reaches out.
  EXPECT_EQ(out.str(), "");
}

// ------------------------------------------------------------------- shares

TEST(SharesPresenterTest, OrderedByOrganizationWithFlags) {
  std::ostringstream out, err;
  consoleSharesPresenter p(out, err);
  // Organizations arrive in reverse order, and ORG_a's audience has a capital P.
  p.DisplayShares({
      {.Version = "1.0.0", .OrganizationID = "ORG_c", .State = "active", .Audience = "latest", .IsAutoUpdate = true, .SharedBy = "ann"},
      {.Version = "1.1.0", .OrganizationID = "ORG_b", .State = "pending", .Audience = "preview", .IsAutoUpdate = false, .SharedBy = "bob"},
      {.Version = "2.0.0", .OrganizationID = "ORG_a", .State = "active", .Audience = "Preview", .IsAutoUpdate = false, .SharedBy = "李"},
  });
  // Preview is true only for ORG_b's exact preview; the CJK name is padded by display width, two
  // columns per character.
  EXPECT_EQ(out.str(),
            "+--------------+---------+---------+-------------+---------+-----------+\n"
            "| ORGANIZATION | VERSION |  STATE  | AUTO-UPDATE | PREVIEW | SHARED BY |\n"
            "+--------------+---------+---------+-------------+---------+-----------+\n"
            "| ORG_a        | 2.0.0   | active  | false       | false   | 李        |\n"
            "| ORG_b        | 1.1.0   | pending | false       | true    | bob       |\n"
            "| ORG_c        | 1.0.0   | active  | true        | false   | ann       |\n"
            "+--------------+---------+---------+-------------+---------+-----------+\n");

  out.str("");
  p.DisplayShares({});
  // With no rows the STATE column shrinks to its header width.
  EXPECT_EQ(out.str(),
            "+--------------+---------+-------+-------------+---------+-----------+\n"
            "| ORGANIZATION | VERSION | STATE | AUTO-UPDATE | PREVIEW | SHARED BY |\n"
            "+--------------+---------+-------+-------------+---------+-----------+\n"
            "+--------------+---------+-------+-------------+---------+-----------+\n");
  EXPECT_EQ(err.str(), "");
}

// --------------------------------------------------------------------- team

TEST(TeamPresenterTest, MembersOnly) {
  std::ostringstream out, err;
  consoleTeamPresenter p(out, err);
  // Team fields other than Users do not appear in the table.
  entities::Team team{.ID = "TEAM_1", .ExtensionID = "EXT_1", .Name = "Core", .CreatedAt = At("2024-01-01T00:00:00Z")};
  team.Users = {
      {.FirstName = "Ann", .LastName = "Lee", .Username = "ann", .RoleName = "Owner"},
      {.FirstName = "太郎", .LastName = "山田", .Username = "taro", .RoleName = "Developer"},
  };
  ASSERT_TRUE(p.DisplayTeam(team).has_value());
  // CJK names are padded by display width, two columns per character, and nothing reaches err.
  EXPECT_EQ(out.str(),
            "+------+------------+-----------+-----------+\n"
            "| USER | FIRST NAME | LAST NAME |   ROLE    |\n"
            "+------+------------+-----------+-----------+\n"
            "| ann  | Ann        | Lee       | Owner     |\n"
            "| taro | 太郎       | 山田      | Developer |\n"
            "+------+------------+-----------+-----------+\n");
  EXPECT_EQ(err.str(), "");
}

TEST(TeamPresenterTest, RolePermissionsMostPrivilegedFirst) {
  // all is built from eight values, one more than the seven rows shown.
  entities::RolePermissions all{true, true, true, true, true, true, true, true};
  entities::RolePermissions view{};
  view.ViewExtension = true;
  entities::RolePermissions four{};
  // DeleteExtension is set but has no row, so developer shows true only for the first three
  // permissions.
  four.ViewExtension = four.SubmitExtension = four.ShareExtension = four.DeleteExtension = true;
  std::ostringstream out, err;
  consoleTeamPresenter p(out, err);
  // The input order differs from the expected columns, which follow ByPrivilege with the most
  // privileged first.
  ASSERT_TRUE(p.DisplayTabularRolePermissions({
                                                  {.ID = "ROLE_viewer", .Name = "viewer", .Permissions = view},
                                                  {.ID = "ROLE_owner", .Name = "team_owner", .Permissions = all},
                                                  {.ID = "ROLE_dev", .Name = "developer", .Permissions = four},
                                              })
                  .has_value());
  // Role names become header cells; team_owner is shown as TEAM OWNER, upper-cased with a blank
  // for the underscore.
  EXPECT_EQ(out.str(),
            "+---------------------+------------+-----------+--------+\n"
            "|     PERMISSION      | TEAM OWNER | DEVELOPER | VIEWER |\n"
            "+---------------------+------------+-----------+--------+\n"
            "| View extension      | true       | true      | true   |\n"
            "| Submit extension    | true       | true      | false  |\n"
            "| Share extension     | true       | true      | false  |\n"
            "| Invite members      | true       | false     | false  |\n"
            "| Remove members      | true       | false     | false  |\n"
            "| Update member roles | true       | false     | false  |\n"
            "| Change owner        | true       | false     | false  |\n"
            "+---------------------+------------+-----------+--------+\n");

  out.str("");
  // With no roles only the label column of permissions remains.
  ASSERT_TRUE(p.DisplayTabularRolePermissions({}).has_value());
  EXPECT_EQ(out.str(),
            "+---------------------+\n"
            "|     PERMISSION      |\n"
            "+---------------------+\n"
            "| View extension      |\n"
            "| Submit extension    |\n"
            "| Share extension     |\n"
            "| Invite members      |\n"
            "| Remove members      |\n"
            "| Update member roles |\n"
            "| Change owner        |\n"
            "+---------------------+\n");
}

}  // namespace
}  // namespace internal::presenter
