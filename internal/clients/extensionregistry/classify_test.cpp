/*
 * Tests the registry error classifier, which turns a failure carrying a RegistryError record into
 * a user message of the form "Error: <message> <hint>". The helpers build a failure with fixed
 * request and transaction ids and classify it, optionally with extra texts for variant messages.
 * The table test walks every known code except AS_3.4. Further tests cover variants, unknown codes
 * and status 401, transport and wrapped errors, the first-submission code, classifying twice and
 * the configurable support contact. They also cover the outcomes of HandleRegistryError, including
 * an error with no record.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "internal/clients/extensionregistry/client_internal.h"

namespace {
namespace er = internal::clients::extensionregistry;

// Retry hint: it ends most messages whose cause the user cannot act on beyond trying again.
const std::string R = "Try running command again.";
// Sign-in hint, used for authorization failures and for an unknown code that comes with status
// 401.
const std::string S = "Run 'kolv init' and ensure you're logged into the correct account.";
// Support suffix with the default contact; the configurable-contact test sets this same address
// back when it finishes, so later tests still match.
const std::string kSupport = " Otherwise, reach out to Corvantis support at https://support.corvantis.com.";

// The default message "registry says" shows up in expected texts only for codes whose row keeps
// the record's own message, such as EH_3.0 and LOG_1.3.
platform::Error RegistryFailure(const std::string& code, std::int64_t status = 400, const std::string& message = "registry says") {
  return er::RegistryError{status, code, message, "req", "tx"}.AsError();
}

// With the default empty extra list, variant rows yield their plain message.
std::string Classify(const std::string& code, const std::vector<std::string>& extra = {}) {
  return er::ClassifyRegistryError(RegistryFailure(code), extra).Text();
}

// 134 codes with no duplicates. A family is the text before the first underscore, so "TEAM_10.4"
// counts under "TEAM". The wanted counts add up: 33+31+20+14+10+10+4+3+3+3+2+1 = 134.
TEST(ClassifyTest, KnowsEveryCodeOfItsTwelveFamilies) {
  auto codes = er::KnownRegistryErrorCodes();
  std::set<std::string> unique(codes.begin(), codes.end());
  // Equal sizes of the list and the set show that no code is listed twice.
  EXPECT_EQ(codes.size(), 134u);
  EXPECT_EQ(unique.size(), 134u);
  std::map<std::string, int> families;
  // A code without '_' makes find return npos, so the whole code becomes its family key.
  for (const auto& c : codes) families[c.substr(0, c.find('_'))]++;
  std::map<std::string, int> want = {{"APP", 33}, {"TEAM", 31}, {"EXT", 20}, {"AS", 14}, {"EH", 10}, {"LOG", 10},
                                     {"DEV", 4},  {"LH", 3},    {"PLUG", 3}, {"PTYPE", 3}, {"TH", 2}, {"SH", 1}};
  EXPECT_EQ(families, want);
}

// Every code with the message it gives (no extra texts).
TEST(ClassifyTest, TableOfCodes) {
  // One row groups the codes that share a message and a hint.
  struct Row {
    std::vector<std::string> codes;
    std::string message;
    std::string hint;
  };
  // This hint ends with the support suffix, so it changes when the support contact is changed.
  const std::string invalidExt =
      "Check your extension manifest to ensure it hasn't been unintentionally altered. Run 'kolv validate extension' "
      "to identify potential issues." + kSupport;
  // A row with an empty hint still gets the joining space, so its text ends in ". ".
  std::vector<Row> rows = {
      {{"APP_1.0"}, "Failed to create new extension ID.", R},
      {{"APP_2.0", "APP_2.2", "APP_2.3"}, "Trouble creating extension.", R},
      {{"APP_2.1"}, "Trouble saving new extension. Extension already exists.", R},
      {{"APP_5.0", "LOG_1.2"}, "Unauthorized to access this extension.", S},
      {{"APP_6.0", "DEV_4.2", "EH_1.0", "EH_1.1", "EH_1.7", "EH_1.8", "LH_1.0", "LH_1.1", "LH_2.0", "SH_1.0", "TH_1.0",
        "TH_1.6"},
       "Trouble processing request.", R},
      {{"APP_6.1"}, "Trouble sharing extension. Organization does not exist.",
       "Confirm that the organization ID is spelled correctly."},
      {{"APP_6.2", "APP_6.5"}, "Trouble sharing extension.", R},
      {{"APP_6.3"}, "Failed to share extension.",
       "If you recently submitted your extension for the first time, we may need up to 30 minutes to complete initial "
       "setup before you can share it."},
      {{"APP_6.4"}, "Trouble sharing extension. Specified version to share does not exist.",
       "Confirm that the version you'd like to share exists. View existing versions by running 'kolv view versions'."},
      {{"APP_8.0", "APP_13.0", "AS_1.0", "AS_2.0", "AS_3.0", "AS_3.5", "EXT_5.0", "EXT_8.0", "EXT_9.0", "LOG_1.0",
        "LOG_2.0"},
       "Extension ID is invalid.", invalidExt},
      {{"APP_8.1", "APP_10.0", "APP_11.3", "LOG_1.1", "LOG_2.1", "PLUG_1.0", "PTYPE_1.0", "TEAM_1.2", "TEAM_1.3",
        "TEAM_2.2", "TEAM_5.1", "TEAM_10.4"},
       "Trouble verifying user.", "Try running 'kolv init' again."},
      {{"APP_8.2", "APP_10.1", "LOG_2.2", "TEAM_5.2"}, "User is not authorized to access extension team.", S},
      {{"APP_8.3"}, "Failed to get extension shares.", R},
      {{"APP_9.0", "APP_9.2", "APP_9.3"}, "Failed to update share.", R},
      {{"APP_9.1", "APP_13.1", "EH_4.1"}, "No share found for this extension and organization.",
       "To see existing shares, run 'kolv view shares'."},
      {{"APP_10.2"}, "Unauthorized to share this extension.",
       "You must be a brand admin and an extension Owner or Admin to share this extension. Reach out to your extension "
       "team to get your extension role updated. This can be done in the Developer Portal."},
      {{"APP_11.0", "AS_3.10"}, "Failed to get extension.", R},
      {{"APP_11.1"}, "Failed to get extension.",
       "You may need to submit your extension first. To submit your extension, run 'kolv submit extension'."},
      {{"APP_11.2"}, "Trouble updating extension share.",
       "No preview version for the extension found. You may need to publish a preview version by running 'kolv "
       "publish extension --preview'."},
      {{"APP_12.0", "APP_12.1"}, "Trouble getting extension team users.", R},
      {{"APP_13.2", "APP_13.3"}, "Trouble revoking share.", R},
      {{"AS_1.1"}, "Failed to list submissions.", R},
      {{"AS_2.1"}, "Submission ID is invalid.", "To view valid submissions, run 'kolv view submissions'."},
      {{"AS_2.2"}, "Failed to get submission.", R},
      {{"AS_2.3"}, "Failed to get submission report.", R},
      {{"AS_2.4"}, "Submission found, but no associated submission report.", R},
      {{"AS_3.6", "AS_3.7"}, "Trouble creating developer session.",
       "Extension version must be a prerelease version in order to develop."},
      {{"AS_3.11", "EXT_9.9"}, "Failed to get extension version.", R},
      {{"DEV_1.0"}, "Another developer is developing on this extension version right now.",
       "Try again or submit a different prerelease version to develop on."},
      {{"DEV_1.1"}, "Trouble creating developer session.", R},
      {{"DEV_1.4"}, "Trouble syncing extension updates. No active session found for this extension version.", R},
      {{"EH_1.11"}, "Invalid LAUNCH ticket;",
       "LAUNCH ticket must be of type Feature Launch Tracker and status must not be cancelled."},
      {{"EH_3.0"}, "registry says", "Delete existing shares by running 'kolv delete share -o [organization ID]'."},
      {{"EH_3.1"}, "Extension share already exists.", "If you wish to modify this share, run 'kolv update share'."},
      {{"EH_3.2"},
       "Failed to share extension. The organization you are attempting to share your extension with has blocked you "
       "from sharing.",
       ""},
      {{"EH_4.0"}, "Trouble updating share.",
       "To view existing shares, run 'kolv view shares'. To create a new share, run 'kolv create share -o "
       "[organization ID]'."},
      {{"EXT_5.1", "EXT_9.3", "EXT_9.10", "LOG_1.4"}, "Failed to get extension.", R},
      {{"EXT_5.2"}, "Extension does not exist.",
       "Check your extension manifest to ensure it hasn't been unintentionally altered." + kSupport},
      {{"EXT_8.1"}, "Failed to get extension versions.", R},
      {{"EXT_9.1"}, "Failed to publish extension.", "Version to be published isn't a valid semantic version."},
      {{"EXT_9.4"}, "Trouble publishing extension.",
       "Extension must be certified before it can be published. Certification requests are handled in the Developer "
       "Portal."},
      {{"EXT_9.8"}, "Failed to publish extension.", R},
      {{"EXT_9.11"}, "Trouble publishing extension.", "Failed pre-publish checks:"},
      {{"EXT_9.12"}, "Failed to publish extension.", "You aren't authorized to publish this extension."},
      {{"EXT_9.13"}, "Failed to publish extension. Extension audience must be 'published' or 'preview'.", R},
      {{"EXT_9.14"}, "Trouble publishing extension; must have a LAUNCH ticket set for this extension to publish.",
       "To set a LAUNCH ticket, run 'kolv assign launch_ticket'."},
      {{"EXT_9.15", "EXT_9.17"}, "Failed to retrieve LAUNCH ticket for extension.", R},
      {{"EXT_9.16"}, "Trouble publishing extension; associated LAUNCH ticket is not Launched.",
       "LAUNCH ticket must be Launched before extension can be published."},
      {{"EXT_9.18"}, "Trouble updating extension audience.",
       "If you recently submitted your extension for the first time, we may need up to 30 minutes to complete "
       "initial setup before you can publish it."},
      {{"LOG_1.3"}, "registry says", ""},
      {{"LOG_1.5"}, "Trouble creating logdrain.", R},
      {{"LOG_2.3"}, "Failed to get logdrains.", R},
      {{"PLUG_1.1"}, "Unauthorized to create plugin for extension.",
       "Check with your team to makes sure you're on the extension team."},
      {{"PLUG_1.2"}, "Failed to create new plugin ID.", R},
      {{"PTYPE_1.1", "PTYPE_1.2"}, "Trouble listing plugin types.", R},
      {{"TEAM_1.0", "TEAM_1.1"}, "Failed to create extension team.", R},
      {{"TEAM_1.5"}, "Failed to get roles.", R},
      {{"TEAM_2.0", "TEAM_2.1", "TEAM_2.4", "TEAM_2.6", "TEAM_2.8", "TEAM_2.10"}, "Trouble updating user role.", R},
      {{"TEAM_2.3"}, "Cannot update your own role.", "Reach out to a team Admin and have them update your role."},
      {{"TEAM_2.5"}, "Invalid role provided.", "To view valid roles, run 'kolv view roles'."},
      {{"TEAM_2.7"}, "You aren't authorized to update team users.",
       "You must be an Owner or Admin to update team members. Reach out to your team to get your role updated."},
      {{"TEAM_2.9"}, "Cannot change ownership in the KOLV CLI.",
       "To select a new owner, have the current owner log in to the Developer Portal to promote a new owner. To see "
       "the current owner, run 'kolv view team'."},
      {{"TEAM_5.0"}, "Invalid email.", "Verify that the provided email is correct and rerun 'kolv create invite'."},
      {{"TEAM_5.3"}, "Unauthorized to invite team members to this extension team.",
       "You must be an Owner or Admin to invite team members to this extension team. Reach out to your team to get "
       "your role updated."},
      {{"TEAM_5.4"}, "Invitee is already a team member.", ""},
      {{"TEAM_5.7", "TEAM_5.8"}, "Failed to create invitation.", R},
      {{"TEAM_10.0", "TEAM_10.1", "TEAM_10.2", "TEAM_10.5", "TEAM_10.7"}, "Failed to remove user from team.", R},
      {{"TEAM_10.3"}, "Failed to remove user from team.",
       "You can't remove the team owner. Extension ownership can be changed in the Developer Portal."},
      {{"TEAM_10.6"}, "You aren't authorized to remove team members.",
       "You must be an Owner or Admin to remove team members. Reach out to your team to get your role updated."},
  };
  // Counts every code checked, so the total can be compared with the known list.
  std::size_t covered = 0;
  for (const auto& row : rows) {
    for (const auto& code : row.codes) {
      // No extra texts are passed, so every variant row gives its plain message.
      platform::Error e = er::ClassifyRegistryError(RegistryFailure(code));
      // The expected text is always "Error: " + message + " " + hint. For TEAM_5.4 that is "Error:
      // Invitee is already a team member. ", with the trailing space.
      EXPECT_EQ(e.Text(), "Error: " + row.message + " " + row.hint) << code;
      EXPECT_TRUE(er::IsUserMessage(e)) << code;
      // The classified error keeps no RegistryError record, unlike the AS_3.4 pass-through below.
      EXPECT_EQ(e.Find<er::RegistryError>(), nullptr) << code;
      ++covered;
    }
  }
  // The table holds one code entry fewer than the known list. The missing one is AS_3.4, which is
  // not turned into a message and is tested separately.
  EXPECT_EQ(covered + 1, er::KnownRegistryErrorCodes().size());  // and AS_3.4
}

TEST(ClassifyTest, VariantsOnlyWithTheirNumberOfTexts) {
  EXPECT_EQ(Classify("APP_6.1", {"ORG_1"}),
            "Error: Trouble sharing extension. Organization ORG_1 does not exist. Confirm that the organization ID is "
            "spelled correctly.");
  // Zero and two texts give the same plain APP_6.1 message.
  EXPECT_EQ(Classify("APP_6.1", {}), Classify("APP_6.1", {"a", "b"}));
  EXPECT_EQ(Classify("APP_6.1", {"a", "b"}),
            "Error: Trouble sharing extension. Organization does not exist. Confirm that the organization ID is spelled "
            "correctly.");
  // One text is too few for the two-text DEV_1.0 variant, so the plain message stays.
  EXPECT_EQ(Classify("DEV_1.0", {"EXT_A"}),
            "Error: Another developer is developing on this extension version right now. Try again or submit a "
            "different prerelease version to develop on.");
  EXPECT_EQ(Classify("DEV_1.0", {"EXT_A", "1.0.0-BETA"}),
            "Error: Another developer is developing on extension EXT_A, version 1.0.0-BETA right now. Try again or "
            "submit a different prerelease version to develop on.");
  EXPECT_EQ(Classify("DEV_1.4", {"E", "V"}),
            "Error: Trouble syncing extension updates. No active session found for extension E version V. " + R);
  EXPECT_EQ(Classify("APP_9.1", {"O"}),
            "Error: No share found for extension with organization O. To see existing shares, run 'kolv view shares'.");
  EXPECT_EQ(Classify("EH_3.1", {"O"}),
            "Error: This extension is already shared with O. If you wish to modify this share, run 'kolv update "
            "share'.");
  // rfind(prefix, 0) == 0 is a starts-with check; only the beginning of the EH_4.0 text is pinned.
  EXPECT_EQ(Classify("EH_4.0", {"O"}).rfind("Error: Trouble updating share for O. To view", 0), 0u);
  // Texts are put in as they are, never read as formats.
  EXPECT_EQ(Classify("APP_6.1", {"%v%s"}).find("Organization %v%s does not exist."), 7u + 27u);
  // Rows without variants ignore extra texts; rows whose message is the record's keep it.
  EXPECT_EQ(Classify("APP_1.0", {"x"}), "Error: Failed to create new extension ID. " + R);
  // EH_3.0 keeps the record's message "registry says" and ignores the extra "x".
  EXPECT_EQ(Classify("EH_3.0", {"x"}).rfind("Error: registry says Delete", 0), 0u);
}

// Code matching is case-sensitive here: "ext_9.14" is unknown. An unknown code with status 401
// gives "Unauthorized" plus the sign-in hint; with any other status it gives "Trouble executing
// command: <record message>." plus the retry hint.
TEST(ClassifyTest, UnknownCodesMissingRecordsAndTheFirstSubmission) {
  EXPECT_EQ(er::ClassifyRegistryError(RegistryFailure("ext_9.14", 401)).Text(), "Error: Unauthorized. " + S);
  EXPECT_EQ(er::ClassifyRegistryError(RegistryFailure("ext_9.14", 400)).Text(),
            "Error: Trouble executing command: registry says. " + R);
  // An empty code and message still produce the fallback shape, with nothing after the colon.
  EXPECT_EQ(er::ClassifyRegistryError(RegistryFailure("", 500, "")).Text(), "Error: Trouble executing command: . " + R);
  // An undecodable 401 answer.
  EXPECT_EQ(er::ClassifyRegistryError(er::handleUnexpectedResponse(401, "<html>")).Text(), "Error: Unauthorized. " + S);

  // An error with no record keeps its text, gains the "Error: " prefix and gets the retry hint.
  platform::Error transport("connection refused");
  EXPECT_EQ(er::ClassifyRegistryError(transport).Text(), "Error: connection refused " + R);
  // The record is found through the wrapper's cause, and the wrapper's own text is dropped in
  // favour of the code's message.
  platform::Error wrapped("unexpected registry service HTTP error: x", RegistryFailure("APP_1.0"));
  EXPECT_EQ(er::ClassifyRegistryError(wrapped).Text(), "Error: Failed to create new extension ID. " + R);

  // AS_3.4 passes through as the registry's message, without the "Error: " prefix, and keeps its
  // record so HandleRegistryError can report a first submission.
  platform::Error first = er::ClassifyRegistryError(RegistryFailure("AS_3.4", 400, "never submitted"));
  EXPECT_EQ(first.Text(), "never submitted");
  ASSERT_NE(first.Find<er::RegistryError>(), nullptr);
  EXPECT_EQ(*first.Find<er::RegistryError>(), (er::RegistryError{400, "AS_3.4", "never submitted", "req", "tx"}));
  EXPECT_TRUE(er::HandleRegistryError(first).firstSubmission);

  // For a Status, success passes through and a failure has its error classified.
  EXPECT_TRUE(er::ClassifyRegistryError(platform::Status{}).has_value());
  platform::Status failed = std::unexpected(RegistryFailure("TEAM_5.4"));
  auto classified = er::ClassifyRegistryError(failed);
  ASSERT_FALSE(classified);
  EXPECT_EQ(classified.error().Text(), "Error: Invitee is already a team member. ");
}

// Classifying an already classified error must leave its text unchanged, including a ready-made
// user message.
TEST(ClassifyTest, ClassifyingTwiceChangesNothing) {
  for (platform::Error e : {RegistryFailure("EXT_9.14"), RegistryFailure("nope"), platform::Error("refused"),
                            er::NewUserMessage("Error: Unexpected registry service HTTP error: x. " + R)}) {
    platform::Error once = er::ClassifyRegistryError(e);
    EXPECT_EQ(er::ClassifyRegistryError(once).Text(), once.Text());
  }
  // A user message wrapped by someone else is classified like any error.
  platform::Error outer("context: inner", er::NewUserMessage("Error: inner"));
  // The UserMessage marker found here belongs to the cause, so the wrapper does not count as a
  // user message.
  EXPECT_FALSE(er::IsUserMessage(outer));
  // The wrapper is therefore treated as a plain error: its text gets the prefix and the retry
  // hint.
  EXPECT_EQ(er::ClassifyRegistryError(outer).Text(), "Error: context: inner " + R);
}

// SetSupportContact changes what later classifications print, so the test sets the default contact
// back at its end.
TEST(ClassifyTest, SupportContactIsConfigurable) {
  er::SetSupportContact("https://help.example.test");
  EXPECT_EQ(Classify("EXT_5.2"),
            "Error: Extension does not exist. Check your extension manifest to ensure it hasn't been unintentionally "
            "altered. Otherwise, reach out to Corvantis support at https://help.example.test.");
  er::SetSupportContact("https://support.corvantis.com");
}

// HandleRegistryError: AS_3.4 with 400 flags a first submission. A 404 returns the error as given,
// record included. AUZ_1.2 gives the terms message, but only as an exact, case-sensitive match. An
// error with no record gives an empty text.
TEST(HandleRegistryErrorTest, Outcomes) {
  auto r = er::HandleRegistryError(RegistryFailure("AS_3.4", 400, "first"));
  EXPECT_TRUE(r.firstSubmission);
  EXPECT_EQ(r.error.Text(), "first");
  r = er::HandleRegistryError(RegistryFailure("AS_3.4", 404, "gone"));
  EXPECT_FALSE(r.firstSubmission);
  EXPECT_EQ(r.error.Text(), "gone");
  EXPECT_NE(r.error.Find<er::RegistryError>(), nullptr);
  r = er::HandleRegistryError(RegistryFailure("AUZ_1.2"));
  EXPECT_FALSE(r.firstSubmission);
  EXPECT_EQ(r.error.Text(),
            "Error: Terms and conditions have not been accepted. Accept terms and conditions to proceed. Run 'kolv "
            "init' to view the terms and conditions.");
  r = er::HandleRegistryError(RegistryFailure("auz_1.2", 400, "other"));
  EXPECT_EQ(r.error.Text(), "other");
  r = er::HandleRegistryError(platform::Error("already reported"));
  EXPECT_FALSE(r.firstSubmission);
  EXPECT_EQ(r.error.Text(), "");
}

}  // namespace
