/*
 * Tests the entity helpers: privilege ordering by permission count, the two plugin-type name
 * tables, the exact compact JSON that ToJSON produces, FromJSON's tolerant decoding, and the YAML
 * trees of the session records. Expectations compare whole marshalled strings, so key order,
 * omission rules and escaping all count. The helpers above the tests build the inputs: Compact
 * prints a tree, and RoleGranting makes a role with a chosen number of permissions.
 */
#include "internal/entities/entities.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/gojson/gojson.h"
#include "platform/timefmt/timefmt.h"

namespace internal::entities {
namespace {

// Expects marshalling to succeed; value() is called without a check.
std::string Compact(const Json& j) { return platform::gojson::Marshal(j).value(); }

// Sets the last n of the eight flags, counting back from UpdateTeamMemberRole, so n must be 0 to
// 8. With n=3 it sets UpdateTeamMemberRole, RemoveTeamMember and InviteTeamMember; ordering
// depends only on the count.
Role RoleGranting(std::string name, int n) {
  Role r;
  r.Name = std::move(name);
  bool* flags[] = {&r.Permissions.ViewExtension,    &r.Permissions.ShareExtension,
                   &r.Permissions.DeleteExtension,  &r.Permissions.SubmitExtension,
                   &r.Permissions.ChangeTeamOwner,  &r.Permissions.InviteTeamMember,
                   &r.Permissions.RemoveTeamMember, &r.Permissions.UpdateTeamMemberRole};
  for (int i = 0; i < n; ++i) *flags[7 - i] = true;
  return r;
}

TEST(Entities, ByPrivilegeCountsGrantedFlags) {
  ByPrivilege roles{RoleGranting("all", 8), RoleGranting("seven", 7), RoleGranting("threeA", 3),
                    RoleGranting("threeB", 3), RoleGranting("none", 0)};
  EXPECT_EQ(roles.Len(), 5u);
  EXPECT_TRUE(roles.Less(1, 0));   // seven before eight
  EXPECT_FALSE(roles.Less(0, 1));
  // Less is strict, so two roles with equal counts compare false both ways.
  EXPECT_FALSE(roles.Less(2, 3));  // equal counts: neither is less
  EXPECT_FALSE(roles.Less(3, 2));
  roles.Swap(0, 4);
  EXPECT_EQ(roles[0].Name, "none");
  // After the swap the order is none, seven, threeA, threeB, all; stable_sort keeps threeA ahead
  // of threeB because their counts tie.
  std::stable_sort(roles.begin(), roles.end(), ByPrivilege::Order);
  std::vector<std::string> names;
  for (const auto& r : roles) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"none", "threeA", "threeB", "seven", "all"}));
}

TEST(Entities, PluginTypeNameTables) {
  EXPECT_EQ(PluginTypeRegistryNames.at("workflows_event"), "actions_event");
  // The tables are inverses, so mapping a shown name to the registry and back returns it.
  EXPECT_EQ(PluginTypeDisplayNames.at(PluginTypeRegistryNames.at("workflows_event")),
            "workflows_event");
  EXPECT_EQ(PluginTypeDisplayNames.at("end_user_app_definition"), "purpose_built_app");
  EXPECT_EQ(PluginTypeDisplayNames.size(), PluginTypeRegistryNames.size());
  for (const auto& [reg, shown] : PluginTypeDisplayNames)
    EXPECT_EQ(PluginTypeRegistryNames.at(shown), reg);
  // Names missing from the tables, such as custom types, have no entry in either direction.
  EXPECT_FALSE(PluginTypeDisplayNames.contains("custom_type"));
  EXPECT_FALSE(PluginTypeRegistryNames.contains("custom_type"));
}

TEST(Entities, RecordsWithoutKeysUseFieldNames) {
  Extension e;
  e.ID = "EXT_1";
  e.Party = "first_party";
  e.Plugins.push_back(Plugin{"P", "n", "d", "t", "u"});
  // Untagged fields appear under their field names, even when empty, and only the tagged Party
  // uses "party".
  EXPECT_EQ(Compact(ToJSON(e)),
            R"({"ID":"EXT_1","TeamID":"","Name":"","Description":"","Version":"",)"
            R"("Plugins":[{"ID":"P","Name":"n","Description":"d","Type":"t","TemplateURL":"u"}],)"
            R"("party":"first_party"})");
  ExtensionVersion v{"1.0.0", true, false, "2024-03-05T14:07:09+02:00", "me"};
  // SubmittedAt is a plain string here, so its text passes through unchanged.
  EXPECT_EQ(Compact(ToJSON(v)),
            R"({"Version":"1.0.0","Published":true,"Preview":false,)"
            R"("SubmittedAt":"2024-03-05T14:07:09+02:00","SubmittedBy":"me"})");
}

TEST(Entities, SubmissionTimesKeepTheirOffset) {
  Submission s;
  s.ID = "SUB_1";
  s.SubmittedAt = *platform::timefmt::ParseRFC3339("2024-03-05T14:07:09.250+02:00");
  // The fraction .250 is printed as .25 and the +02:00 offset is kept; the unset LastModifiedAt
  // prints as the zero time in UTC.
  EXPECT_EQ(Compact(ToJSON(s)),
            R"({"ID":"SUB_1","ExtensionID":"","Version":"","Status":"","Report":"",)"
            R"("SubmittedBy":"","SubmittedAt":"2024-03-05T14:07:09.25+02:00",)"
            R"("LastModifiedAt":"0001-01-01T00:00:00Z"})");
}

TEST(Entities, ConnectionJSONOmitsSecretsAndEmptyParts) {
  Connection c;
  c.Name = "svc";
  c.Scheme = "oauth2";
  c.Target = "https://a.example/?x=1&y=2";
  c.OAuth2ClientID = "client";
  c.OAuth2ClientSecret = "secret";
  c.OAuth2AuthorizationURI = "https://auth";
  c.OAuth2TokenURI = "https://token";
  c.OAuth2ClientCredentialID = OAuth2ClientCredentialID{"b", "g", "p", "v"};
  EXPECT_EQ(Compact(ToJSON(c)),
            R"({"name":"svc","scheme":"oauth2","target":"https://a.example/?x=1\u0026y=2"})");
  c.AutocreateCredentials = true;
  c.OAuth2ClientJWT = OAuth2ClientJWTConnection{};
  c.OneOf.push_back(Connection{});
  c.DescriptionTranslationKey = "k";
  c.OAuth2GrantTypes = OAuth2GrantTypes{};
  // Optionals that are present but empty are still written: the JWT block lists every field, with
  // null lists, and grant types give {} because both grants are absent.
  EXPECT_EQ(Compact(ToJSON(c)),
            R"({"name":"svc","scheme":"oauth2","target":"https://a.example/?x=1\u0026y=2",)"
            R"("autocreateCredentials":true,"oauth2ClientJWT":{"signingAlgorithm":"",)"
            R"("tokenUrl":"","requiredHeaders":null,"requiredClaims":null,)"
            R"("allowAdditionalHeaders":false,"allowAdditionalClaims":false,)"
            R"("scopeRequired":false,"clientIdRequired":false,"clientSecretRequired":false},)"
            R"("oneOf":[{"name":"","scheme":"","target":""}],"descriptionTranslationKey":"k",)"
            R"("oauth2GrantTypes":{}})");
}

TEST(Entities, GrantTellsNoCredentialMapFromAnEmptyOne) {
  OAuth2Grant g;
  EXPECT_EQ(Compact(ToJSON(g)), "{}");
  g.ClientCredentialId.emplace();
  // An empty map is omitted on output, so an absent map and an empty one look the same when
  // written.
  EXPECT_EQ(Compact(ToJSON(g)), "{}");  // empty keys are left out
  (*g.ClientCredentialId)["prod"] = "CRED_1";
  EXPECT_EQ(Compact(ToJSON(g)), R"({"clientCredentialId":{"prod":"CRED_1"}})");

  OAuth2Grant read;
  // Reading tells them apart: {} yields an empty map, and null then clears the optional.
  ASSERT_TRUE(FromJSON(*platform::gojson::Parse(R"({"clientCredentialId":{}})"), read));
  ASSERT_TRUE(read.ClientCredentialId.has_value());
  EXPECT_TRUE(read.ClientCredentialId->empty());
  ASSERT_TRUE(FromJSON(*platform::gojson::Parse(R"({"clientCredentialId":null})"), read));
  EXPECT_FALSE(read.ClientCredentialId.has_value());
}

TEST(Entities, LogDrainNullVersusEmptyList) {
  LogDrain d;
  d.ID = "LD_1";
  // An absent allow list is written as null rather than omitted, while CollectorEndpoint is left
  // out while empty.
  EXPECT_EQ(Compact(ToJSON(d)), R"({"id":"LD_1","brandAllowList":null})");
  d.BrandAllowList.emplace();
  d.CollectorEndpoint = "https://c";
  // An emplaced empty list is written as [].
  EXPECT_EQ(Compact(ToJSON(d)), R"({"id":"LD_1","collectorEndpoint":"https://c","brandAllowList":[]})");
  d.CloudWatchSession = CloudWatchSession{"a", "s", "t", "arn"};
  EXPECT_EQ(Compact(ToJSON(d)),
            R"({"id":"LD_1","collectorEndpoint":"https://c","brandAllowList":[],)"
            R"("cloudWatchSession":{"streamAccessKey":"a","streamSecretKey":"s",)"
            R"("streamSessionToken":"t","streamArn":"arn"}})");
}

TEST(Entities, FromJSONLikeGo) {
  // Keys match ignoring case; unknown keys are skipped; a mistyped field stays
  // as it was while the others are decoded; the first problem is reported.
  auto j = platform::gojson::Parse(
      R"({"NAME":"a","scheme":5,"target":"t","extra":1,"oneOf":[{"name":"x"}],)"
      R"("oauth2ClientJWT":{"requiredHeaders":["h",7]}})");
  ASSERT_TRUE(j);
  Connection c;
  auto st = FromJSON(*j, c);
  ASSERT_FALSE(st);
  // Only the first problem is reported: the scheme error, not the 7 inside requiredHeaders.
  EXPECT_EQ(st.error().Text(),
            "json: cannot unmarshal number into Go struct field Connection.scheme of type string");
  // "NAME" matched "name" ignoring case, and decoding went on past the bad scheme into target,
  // oneOf and the nested JWT block.
  EXPECT_EQ(c.Name, "a");
  EXPECT_EQ(c.Scheme, "");
  EXPECT_EQ(c.Target, "t");
  ASSERT_EQ(c.OneOf.size(), 1u);
  EXPECT_EQ(c.OneOf[0].Name, "x");
  ASSERT_TRUE(c.OAuth2ClientJWT && c.OAuth2ClientJWT->RequiredHeaders);
  // The mistyped element keeps its default empty text, and the list keeps both slots.
  EXPECT_EQ(*c.OAuth2ClientJWT->RequiredHeaders, (std::vector<std::string>{"h", ""}));

  ExtensionManifest m;
  // A top-level value of the wrong type fails with the record's type name.
  EXPECT_EQ(FromJSON(Json::array(), m).error().Text(),
            "json: cannot unmarshal array into Go value of type entities.ExtensionManifest");
  ASSERT_TRUE(FromJSON(*platform::gojson::Parse(R"({"id":"E","appId":"A","info":null,)"
                                                 R"("metadata":{"n":2},"connections":[{"a":1},null]})"),
                       m));
  EXPECT_EQ(m.ID, "E");
  EXPECT_EQ(m.LegacyAppID, "A");  // "appId" matches "appID" ignoring case
  EXPECT_FALSE(m.Info.has_value());
  // Numbers in free-form metadata are kept as floating point.
  EXPECT_TRUE(m.Metadata["n"].is_number_float());
  ASSERT_TRUE(m.Connections);
  EXPECT_EQ(m.Connections->size(), 2u);
  // Null items in connections are kept rather than dropped.
  EXPECT_TRUE((*m.Connections)[1].is_null());

  DevelopSession s;
  ASSERT_TRUE(FromJSON(*platform::gojson::Parse(
                           R"({"developSessionId":"D","sessionExpires":"2024-03-05T14:07:09Z"})"),
                       s));
  EXPECT_EQ(s.DevSessionID, "D");
  EXPECT_EQ(platform::timefmt::FormatRFC3339(s.SessionEnd), "2024-03-05T14:07:09Z");
  // Any one set field makes the session non-empty.
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_TRUE(DevelopSession{}.IsEmpty());
}

TEST(Entities, TranslationRoundTrip) {
  auto j = platform::gojson::Parse(
      R"({"meta":{"namespace":"a,b"},"strings":{"k":{"text":"T","context":"C"},"e":{"text":""}}})");
  Translation t;
  ASSERT_TRUE(FromJSON(*j, t));
  EXPECT_EQ(t.Meta.at("namespace"), "a,b");
  EXPECT_EQ(t.Strings.at("k").Context, "C");
  // Strings is a std::map, so "e" is printed before "k" whatever the input order. An empty context
  // is omitted, an empty text is kept, and the indent is four blanks.
  EXPECT_EQ(*platform::gojson::MarshalIndent(ToJSON(t), "", "    "),
            "{\n    \"meta\": {\n        \"namespace\": \"a,b\"\n    },\n    \"strings\": {\n"
            "        \"e\": {\n            \"text\": \"\"\n        },\n        \"k\": {\n"
            "            \"text\": \"T\",\n            \"context\": \"C\"\n        }\n    }\n}");
}

TEST(Entities, SessionYAMLTrees) {
  SessionInfo s;
  s.Filepath = "/home/u/.config/kolv/config.json";
  s.Datacenter = "pdx1";
  EXPECT_EQ(Compact(ToYAMLTree(s)),
            R"({"filepath":"/home/u/.config/kolv/config.json","datacenter":"pdx1"})");
  s.User.Email = "a@b.c";
  // The third argument is the offset in seconds, so the time is printed one hour ahead with
  // +01:00.
  s.Expiration = platform::timefmt::Unix(1709647629, 0, 3600);
  EXPECT_EQ(Compact(ToYAMLTree(s)),
            R"({"filepath":"/home/u/.config/kolv/config.json","user":{"email":"a@b.c"},)"
            R"("datacenter":"pdx1","expiration":"2024-03-05T15:07:09+01:00"})");
  LdapSessionInfo l;
  l.Groups = {"g1", "g2"};
  // Empty filepath, user and datacenter are omitted, leaving only groups.
  EXPECT_EQ(Compact(ToYAMLTree(l)), R"({"groups":["g1","g2"]})");
}

}  // namespace
}  // namespace internal::entities
