// The user message of every registry failure, chosen by the registry's error
// code.
#include <unordered_map>

#include "internal/clients/extensionregistry/client_internal.h"
#include "platform/table/printable.h"
#include "internal/entities/rules.h"

namespace internal::clients::extensionregistry {
namespace {

// The retry hint: the fallback for codes without a specific remedy, for unknown codes, and for
// failures that carry no registry record.
const char* const R = "Try running command again.";
// The sign-in hint, used for authorization codes and for unknown codes answered with HTTP status
// 401.
const char* const S = "Run 'kolv init' and ensure you're logged into the correct account.";

enum class Support { No, Yes };

// One message for one or more registry codes; if a code were listed in two rows, Index would keep
// only the first.
struct Row {
  std::vector<std::string> codes;
  std::string message;
  std::string hint;
  Support support = Support::No;  // the support sentence follows the hint
  std::string variant1;           // with exactly one extra text
  std::string variant2;           // with exactly two extra texts
  bool recordMessage = false;     // the registry's own message is the message
};

// Built once as a function-local static, so the pointers Index holds into it stay valid for the
// life of the process.
const std::vector<Row>& Rows() {
  // Fields fill in declaration order: codes, message, hint, support, variant1, variant2,
  // recordMessage. A row that has only a two-text form gives "" as variant1, as DEV_1.0 does. Rows
  // with recordMessage true (EH_3.0, LOG_1.3) leave message empty because the registry's own
  // message replaces it.
  static const std::vector<Row> rows = {
      {{"APP_1.0"}, "Failed to create new extension ID.", R},
      {{"APP_2.0", "APP_2.2", "APP_2.3"}, "Trouble creating extension.", R},
      {{"APP_2.1"}, "Trouble saving new extension. Extension already exists.", R},
      {{"APP_5.0", "LOG_1.2"}, "Unauthorized to access this extension.", S},
      {{"APP_6.0", "DEV_4.2", "EH_1.0", "EH_1.1", "EH_1.7", "EH_1.8", "LH_1.0", "LH_1.1", "LH_2.0", "SH_1.0", "TH_1.0",
        "TH_1.6"},
       "Trouble processing request.",
       R},
      {{"APP_6.1"},
       "Trouble sharing extension. Organization does not exist.",
       "Confirm that the organization ID is spelled correctly.",
       Support::No,
       "Trouble sharing extension. Organization %v does not exist."},
      {{"APP_6.2", "APP_6.5"}, "Trouble sharing extension.", R},
      {{"APP_6.3"},
       "Failed to share extension.",
       "If you recently submitted your extension for the first time, we may need up to 30 minutes to complete initial "
       "setup before you can share it."},
      {{"APP_6.4"},
       "Trouble sharing extension. Specified version to share does not exist.",
       "Confirm that the version you'd like to share exists. View existing versions by running 'kolv view versions'."},
      {{"APP_8.0", "APP_13.0", "AS_1.0", "AS_2.0", "AS_3.0", "AS_3.5", "EXT_5.0", "EXT_8.0", "EXT_9.0", "LOG_1.0",
        "LOG_2.0"},
       "Extension ID is invalid.",
       "Check your extension manifest to ensure it hasn't been unintentionally altered. Run 'kolv validate extension' to "
       "identify potential issues.",
       Support::Yes},
      {{"APP_8.1", "APP_10.0", "APP_11.3", "LOG_1.1", "LOG_2.1", "PLUG_1.0", "PTYPE_1.0", "TEAM_1.2", "TEAM_1.3",
        "TEAM_2.2", "TEAM_5.1", "TEAM_10.4"},
       "Trouble verifying user.",
       "Try running 'kolv init' again."},
      {{"APP_8.2", "APP_10.1", "LOG_2.2", "TEAM_5.2"}, "User is not authorized to access extension team.", S},
      {{"APP_8.3"}, "Failed to get extension shares.", R},
      {{"APP_9.0", "APP_9.2", "APP_9.3"}, "Failed to update share.", R},
      {{"APP_9.1", "APP_13.1", "EH_4.1"},
       "No share found for this extension and organization.",
       "To see existing shares, run 'kolv view shares'.",
       Support::No,
       "No share found for extension with organization %v."},
      {{"APP_10.2"},
       "Unauthorized to share this extension.",
       "You must be a brand admin and an extension Owner or Admin to share this extension. Reach out to your extension "
       "team to get your extension role updated. This can be done in the Developer Portal."},
      {{"APP_11.0", "AS_3.10"}, "Failed to get extension.", R},
      {{"APP_11.1"},
       "Failed to get extension.",
       "You may need to submit your extension first. To submit your extension, run 'kolv submit extension'."},
      {{"APP_11.2"},
       "Trouble updating extension share.",
       "No preview version for the extension found. You may need to publish a preview version by running 'kolv publish "
       "extension --preview'."},
      {{"APP_12.0", "APP_12.1"}, "Trouble getting extension team users.", R},
      {{"APP_13.2", "APP_13.3"}, "Trouble revoking share.", R},
      {{"AS_1.1"}, "Failed to list submissions.", R},
      {{"AS_2.1"}, "Submission ID is invalid.", "To view valid submissions, run 'kolv view submissions'."},
      {{"AS_2.2"}, "Failed to get submission.", R},
      {{"AS_2.3"}, "Failed to get submission report.", R},
      {{"AS_2.4"}, "Submission found, but no associated submission report.", R},
      {{"AS_3.6", "AS_3.7"},
       "Trouble creating developer session.",
       "Extension version must be a prerelease version in order to develop."},
      {{"AS_3.11", "EXT_9.9"}, "Failed to get extension version.", R},
      {{"DEV_1.0"},
       "Another developer is developing on this extension version right now.",
       "Try again or submit a different prerelease version to develop on.",
       Support::No,
       "",
       "Another developer is developing on extension %v, version %v right now."},
      {{"DEV_1.1"}, "Trouble creating developer session.", R},
      {{"DEV_1.4"},
       "Trouble syncing extension updates. No active session found for this extension version.",
       R,
       Support::No,
       "",
       "Trouble syncing extension updates. No active session found for extension %v version %v."},
      {{"EH_1.11"},
       "Invalid LAUNCH ticket;",
       "LAUNCH ticket must be of type Feature Launch Tracker and status must not be cancelled."},
      {{"EH_3.0"},
       "",
       "Delete existing shares by running 'kolv delete share -o [organization ID]'.",
       Support::No,
       "",
       "",
       true},
      {{"EH_3.1"},
       "Extension share already exists.",
       "If you wish to modify this share, run 'kolv update share'.",
       Support::No,
       "This extension is already shared with %v."},
      {{"EH_3.2"},
       "Failed to share extension. The organization you are attempting to share your extension with has blocked you "
       "from sharing.",
       ""},
      {{"EH_4.0"},
       "Trouble updating share.",
       "To view existing shares, run 'kolv view shares'. To create a new share, run 'kolv create share -o [organization "
       "ID]'.",
       Support::No,
       "Trouble updating share for %v."},
      {{"EXT_5.1", "EXT_9.3", "EXT_9.10", "LOG_1.4"}, "Failed to get extension.", R},
      {{"EXT_5.2"},
       "Extension does not exist.",
       "Check your extension manifest to ensure it hasn't been unintentionally altered.",
       Support::Yes},
      {{"EXT_8.1"}, "Failed to get extension versions.", R},
      {{"EXT_9.1"}, "Failed to publish extension.", "Version to be published isn't a valid semantic version."},
      {{"EXT_9.4"},
       "Trouble publishing extension.",
       "Extension must be certified before it can be published. Certification requests are handled in the Developer "
       "Portal."},
      {{"EXT_9.8"}, "Failed to publish extension.", R},
      {{"EXT_9.11"}, "Trouble publishing extension.", "Failed pre-publish checks:"},
      {{"EXT_9.12"}, "Failed to publish extension.", "You aren't authorized to publish this extension."},
      {{"EXT_9.13"}, "Failed to publish extension. Extension audience must be 'published' or 'preview'.", R},
      {{"EXT_9.14"},
       "Trouble publishing extension; must have a LAUNCH ticket set for this extension to publish.",
       "To set a LAUNCH ticket, run 'kolv assign launch_ticket'."},
      {{"EXT_9.15", "EXT_9.17"}, "Failed to retrieve LAUNCH ticket for extension.", R},
      {{"EXT_9.16"},
       "Trouble publishing extension; associated LAUNCH ticket is not Launched.",
       "LAUNCH ticket must be Launched before extension can be published."},
      {{"EXT_9.18"},
       "Trouble updating extension audience.",
       "If you recently submitted your extension for the first time, we may need up to 30 minutes to complete initial "
       "setup before you can publish it."},
      {{"LOG_1.3"}, "", "", Support::No, "", "", true},
      {{"LOG_1.5"}, "Trouble creating logdrain.", R},
      {{"LOG_2.3"}, "Failed to get logdrains.", R},
      {{"PLUG_1.1"},
       "Unauthorized to create plugin for extension.",
       "Check with your team to makes sure you're on the extension team."},
      {{"PLUG_1.2"}, "Failed to create new plugin ID.", R},
      {{"PTYPE_1.1", "PTYPE_1.2"}, "Trouble listing plugin types.", R},
      {{"TEAM_1.0", "TEAM_1.1"}, "Failed to create extension team.", R},
      {{"TEAM_1.5"}, "Failed to get roles.", R},
      {{"TEAM_2.0", "TEAM_2.1", "TEAM_2.4", "TEAM_2.6", "TEAM_2.8", "TEAM_2.10"}, "Trouble updating user role.", R},
      {{"TEAM_2.3"}, "Cannot update your own role.", "Reach out to a team Admin and have them update your role."},
      {{"TEAM_2.5"}, "Invalid role provided.", "To view valid roles, run 'kolv view roles'."},
      {{"TEAM_2.7"},
       "You aren't authorized to update team users.",
       "You must be an Owner or Admin to update team members. Reach out to your team to get your role updated."},
      {{"TEAM_2.9"},
       "Cannot change ownership in the KOLV CLI.",
       "To select a new owner, have the current owner log in to the Developer Portal to promote a new owner. To see the "
       "current owner, run 'kolv view team'."},
      {{"TEAM_5.0"}, "Invalid email.", "Verify that the provided email is correct and rerun 'kolv create invite'."},
      {{"TEAM_5.3"},
       "Unauthorized to invite team members to this extension team.",
       "You must be an Owner or Admin to invite team members to this extension team. Reach out to your team to get your "
       "role updated."},
      {{"TEAM_5.4"}, "Invitee is already a team member.", ""},
      {{"TEAM_5.7", "TEAM_5.8"}, "Failed to create invitation.", R},
      {{"TEAM_10.0", "TEAM_10.1", "TEAM_10.2", "TEAM_10.5", "TEAM_10.7"}, "Failed to remove user from team.", R},
      {{"TEAM_10.3"},
       "Failed to remove user from team.",
       "You can't remove the team owner. Extension ownership can be changed in the Developer Portal."},
      {{"TEAM_10.6"},
       "You aren't authorized to remove team members.",
       "You must be an Owner or Admin to remove team members. Reach out to your team to get your role updated."},
  };
  return rows;
}

// Maps each code to its row, so a lookup is one hash probe instead of a scan of every row's code
// list.
const std::unordered_map<std::string, const Row*>& Index() {
  // Filled by an immediately called lambda; the language makes initialization of a function-local
  // static happen once, even when the first calls come from several threads.
  static const std::unordered_map<std::string, const Row*> index = [] {
    std::unordered_map<std::string, const Row*> m;
    for (const auto& row : Rows()) {
      // emplace leaves an existing key alone, so a code repeated in a later row would keep the
      // earlier row's message.
      for (const auto& code : row.codes) m.emplace(code, &row);
    }
    return m;
  }();
  return index;
}

// Each %v in turn takes the next extra text, unchanged.
std::string Fill(const std::string& format, const std::vector<std::string>& extra) {
  // For "Organization %v does not exist." with extra {"o1"}, the text before %v is copied, "o1"
  // inserted and the rest appended, giving "Organization o1 does not exist.".
  std::string out;
  std::size_t next = 0, pos = 0;
  while (true) {
    std::size_t at = format.find("%v", pos);
    if (at == std::string::npos) break;
    out.append(format, pos, at - pos);
    // More %v than extra texts yields the marker "%!v(MISSING)" for each missing one, and surplus
    // extras are ignored; ClassifyRegistryError only picks a variant whose count matches.
    out += next < extra.size() ? extra[next++] : std::string("%!v(MISSING)");
    // Searching resumes after the two characters of %v in the format, so text inserted from extra
    // is never itself scanned for %v.
    pos = at + 2;
  }
  // Copies whatever follows the last %v, or the whole format when it has none.
  out.append(format, pos, std::string::npos);
  return out;
}

// One line: the registry's words in it (its message, or a failure that
// quotes its answer) cannot break it into lines of their own.
platform::Error Message(const std::string& sentence, const std::string& hint) {
  // Only the sentence goes through PrintableLine, since it may carry registry text; the hint comes
  // from the table or the support sentence and is appended as is.
  return NewUserMessage("Error: " + platform::table::PrintableLine(sentence) + " " + hint);
}

}  // namespace

// One support site for the whole tool: the one the identifier rules name.
void SetSupportContact(std::string contact) { entities::SetSupportSite(std::move(contact)); }

// Reads the same site the identifier rules use, so a value set through SetSupportContact appears
// in every support sentence.
std::string SupportContact() { return entities::SupportSite(); }

// Every code the table maps, in table order, plus AS_3.4, which ClassifyRegistryError handles
// before the table lookup; a code listed in two rows would appear twice here.
std::vector<std::string> KnownRegistryErrorCodes() {
  std::vector<std::string> codes;
  for (const auto& row : Rows()) codes.insert(codes.end(), row.codes.begin(), row.codes.end());
  codes.push_back("AS_3.4");
  return codes;
}

// An error already carrying a user message passes through, and one without a RegistryError becomes
// its own text plus the retry hint. AS_3.4 returns the record's own error. A known code takes its
// row. An unknown code gets the sign-in hint on 401; otherwise it gets the registry's message
// wrapped in "Trouble executing command".
platform::Error ClassifyRegistryError(const platform::Error& err, const std::vector<std::string>& extra) {
  // Already classified errors come back unchanged, so passing a result through here a second time
  // does not wrap it again.
  if (IsUserMessage(err)) return err;
  const RegistryError* record = err.Find<RegistryError>();
  // Failures with no registry record keep their own text and get the retry hint.
  if (record == nullptr) return Message(err.Text(), R);
  // AS_3.4 skips the table and returns the record's own error form rather than a user message.
  if (record->ErrorCode == "AS_3.4") return record->AsError();

  auto it = Index().find(record->ErrorCode);
  if (it == Index().end()) {
    // An unknown code with HTTP 401 is reported as a plain authorization failure with the sign-in
    // hint.
    if (record->Status == 401) return Message("Unauthorized.", S);
    // For an unknown code whose message is "quota reached", the user sees "Error: Trouble
    // executing command: quota reached. Try running command again.".
    return Message("Trouble executing command: " + record->Message + ".", R);
  }
  const Row& row = *it->second;
  std::string sentence = row.message;
  // Order matters: recordMessage wins over any variant, and a variant is used only when the count
  // of extra texts matches it exactly. APP_6.1 with one extra "o1" reads "Trouble sharing
  // extension. Organization o1 does not exist.", while with zero or two extras the plain message
  // stays.
  if (row.recordMessage) {
    sentence = record->Message;
  } else if (extra.size() == 1 && !row.variant1.empty()) {
    sentence = Fill(row.variant1, extra);
  } else if (extra.size() == 2 && !row.variant2.empty()) {
    sentence = Fill(row.variant2, extra);
  }
  std::string hint = row.hint;
  // The support sentence goes after the row's hint and names whatever SupportContact returns at
  // the time of classification, e.g. for EXT_5.2 and EXT_5.0.
  if (row.support == Support::Yes) hint += " Otherwise, reach out to Corvantis support at " + SupportContact() + ".";
  return Message(sentence, hint);
}

platform::Status ClassifyRegistryError(const platform::Status& status, const std::vector<std::string>& extra) {
  // A success passes through untouched; only the error side is classified, with the same extra
  // texts.
  if (status) return status;
  return std::unexpected(ClassifyRegistryError(status.error(), extra));
}

}  // namespace internal::clients::extensionregistry
