/*
 * Implements "submit extension". submitExtension checks the report wait settings, reads the
 * manifest, and looks the extension up in the registry to learn whether it is new, known or
 * unknown; with --release it also rewrites the manifest version and asks for the next pre-release
 * version. A submission controller then creates the submission. When the registry signals a first
 * submission, the party, business scenario, billing team and LDAP group are collected into the
 * shared flags globals and the submission is retried. runSubmitExtension turns the result into an
 * exit code and runSubmitFlow into a message-and-status pair.
 */
#include "cmd/kolv/commands/submit.h"
#include "cmd/kolv/commands/submitflow.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/git.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/prompt.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/settings.h"
#include "cmd/kolv/commands/user.h"
#include "internal/controller/submission.h"
#include "internal/controller/utils.h"
#include "internal/entities/rules.h"
#include "internal/presenter/presenter.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/submissions/submissions.h"
#include "platform/config/config.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"

namespace cmd::kolv::commands {
namespace {

namespace controller = internal::controller;
namespace extensionregistry = internal::clients::extensionregistry;
using platform::gofmt::Sprintf;

constexpr const char* kFirstParty = "first_party";
constexpr const char* kThirdParty = "third_party";
constexpr const char* kFirstTimeNote =
    "\nSince this is the first time you are submitting this extension, we need some extra time to set things up. "
    "Your extension should be ready to share within 30 minutes.";
constexpr const char* kNotAuthorizedFirstParty = "User not authorized to submit first party extension";
constexpr const char* kPartyAlreadySet =
    "Error: This extension's party has already been set in this datacenter. The party you specified will be ignored "
    "in favor of its previous party designation.";
constexpr const char* kReleaseQuestion = "What version do you wish to release?";
constexpr const char* kNextPreReleaseQuestion = "What is the next pre-release version?";
constexpr const char* kLdapGroupQuestion = "Select the LDAP group to be associated with this extension";
// A wait longer than a day is surely a mistyped setting.
constexpr double kMaxWaitSeconds = 86400;

// Unknown: the lookup failed for a reason other than a refused sign-in. FirstTime: the extension
// exists with an empty version. Known: it exists with a version.
enum class Probe { Unknown, FirstTime, Known };

std::string configString(std::string_view key) { return platform::config::Default().GetString(key); }

// A wait setting in seconds (fractions allowed).
platform::Result<std::chrono::milliseconds> waitSetting(std::string_view key) {
  const std::string text = Setting(key);
  char* end = nullptr;
  errno = 0;
  // An empty value becomes NaN and fails the finite check. std::strtod accepts leading blanks and
  // a "+", but nothing may follow the number, and errno catches an out-of-range value.
  const double seconds = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (errno != 0 || !std::isfinite(seconds) || end != text.c_str() + text.size() || seconds < 0 ||
      seconds > kMaxWaitSeconds) {
    return platform::Fail(Sprintf("Error: Invalid setting %s: %q. Give a number of seconds from 0 to %v.", key, text,
                                  static_cast<int>(kMaxWaitSeconds)));
  }
  // Unlike SettingSeconds, 0 is allowed here; "2.5" gives 2500 ms, rounded to the nearest
  // millisecond.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// One line answer with a default; an empty answer takes the default.
platform::Result<std::string> askVersion(const char* question, const std::string& defaultAnswer) {
  internal::prompt::Prompt p{.Question = question, .Default = defaultAnswer};
  return p.Run();
}

// The registry refused the credential (401) or the signed-in user (403, as
// one who is not a member of the extension's team): decided by the answer's
// status, never by its text, which may name anything. Terms not accepted is
// left to the submission, which reports it in its own words.
bool refusesTheSignIn(const platform::Error& err) {
  // Without a registry error record, the result is false even if a 401 or 403 status is attached.
  const auto* record = err.Find<extensionregistry::RegistryError>();
  if (record == nullptr || record->ErrorCode == extensionregistry::kTermsNotAcceptedCode) return false;
  const auto* answer = err.Find<extensionregistry::ResponseStatus>();
  // Checks both the status in the record and the status of the HTTP answer, using 0 when no answer
  // status is attached, so either one being 401 or 403 is enough.
  for (const long status : {static_cast<long>(record->Status), answer != nullptr ? answer->code : 0L}) {
    if (status == 401 || status == 403) return true;
  }
  return false;
}

}  // namespace

FlowResult promptLDAPGroup() {
  const auto groups = platform::config::Default().GetStringSlice("ldap.groups");
  // A group given with --ldap is checked, not chosen: it passes when its text appears anywhere in
  // the configured groups joined by single blanks.
  if (!flags::ldap.empty()) {
    std::string joined;
    for (const auto& g : groups) joined += (joined.empty() ? "" : " ") + g;
    if (joined.find(flags::ldap) == std::string::npos) {
      return FlowResult::Failed(
          platform::Error(Sprintf("LDAP group %s does not exist or is not associated with this user", flags::ldap)));
    }
    return FlowResult::Ok();
  }
  if (groups.empty()) return FlowResult::Failed(platform::Error("LDAP user does not belong to any groups"));
  SelectPrompt select(platform::terminal::Select{.label = kLdapGroupQuestion, .items = groups, .cursor_pos = 0});
  auto choice = select.Run();
  if (!choice) return FlowResult::Failed(choice.error());
  // The choice is written to the global flags::ldap, which the later CreateSubmission calls read.
  flags::ldap = choice->label;
  return FlowResult::Ok();
}

FlowResult submitExtension() {
  auto log = initLogger();
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return FlowResult::Failed(ctx.error());
  auto client = createRegistryServiceClient(*ctx);

  // Both wait settings are checked before anything else, so a bad value fails before the manifest
  // is read or the registry is called.
  auto interval = waitSetting(settings::kSubmissionReportInterval);
  if (!interval) return FlowResult::Failed(interval.error());
  auto timeout = waitSetting(settings::kSubmissionReportTimeout);
  if (!timeout) return FlowResult::Failed(timeout.error());

  auto root = loadPath(flags::path);
  if (!root) return FlowResult::Failed(root.error());
  const std::string manifestPath = platform::fsutil::Join({root->Path(), "manifest.json"});
  auto dir = controller::OpenExtensionRoot(*root);
  // A root that cannot be opened becomes the manifest error, so one message covers both; the
  // manifest path is used only in that message.
  auto manifest = dir ? controller::ReadManifestContentsFromFile(**dir)
                      : platform::Result<internal::entities::ExtensionManifest>(std::unexpected(dir.error()));
  if (!manifest) {
    return FlowResult::Failed(platform::Error(
        Sprintf("Error: %v %v", Sprintf("Trouble reading extension manifest at %v: %v.", manifestPath, manifest.error()),
                manifestTroubleHint())));
  }
  const std::string extensionID = manifest->GetExtensionID();

  Probe probe = Probe::Unknown;
  if (auto found = client->GetExtension(*ctx, extensionID); found) {
    probe = found->Version.empty() ? Probe::FirstTime : Probe::Known;
  } else if (refusesTheSignIn(found.error())) {
    return FlowResult::Failed(found.error());
  }

  std::string nextPreRelease;
  if (flags::submitRelease) {
    commitChangesIfPresent(*log, root->Path());
    std::string oldTag;
    // Only a version with a non-empty pre-release tag is replaced. The question defaults to the
    // core version, the manifest is rewritten at once, and the old tag is kept to seed the next
    // pre-release suggestion.
    if (auto tag = internal::entities::GetPreReleaseTag(manifest->Version); tag && !tag->empty()) {
      auto core = internal::entities::CoreVersion(manifest->Version);
      auto answer = askVersion(kReleaseQuestion, core ? *core : "");
      if (!answer) return FlowResult::Failed(answer.error());
      manifest->Version = *answer;
      // dir holds a value here, because a failed dir makes manifest fail above.
      if (auto written = manifest->WriteExtensionManifest(**dir); !written) {
        return FlowResult::Failed(written.error());
      }
      oldTag = *tag;
    }
    log->Infof("Your extension will be submitted with the version %s", manifest->Version);
    auto next = internal::entities::NextPreReleaseVersion(manifest->Version, oldTag);
    auto answer = askVersion(kNextPreReleaseQuestion, next ? *next : "");
    if (!answer) return FlowResult::Failed(answer.error());
    auto tag = internal::entities::GetPreReleaseTag(*answer);
    if (!tag) return FlowResult::Failed(tag.error());
    // An answer without a pre-release tag gets "-SNAPSHOT", e.g. "1.3.0" becomes "1.3.0-SNAPSHOT";
    // an answer that has a tag is kept as typed.
    nextPreRelease = tag->empty() ? *answer + "-SNAPSHOT" : *answer;
  }

  controller::SubmissionController submissions{
      .ExtensionService =
          internal::service::extensions::NewService(internal::service::extensions::NewWebRepository(client)),
      .SubmissionService =
          internal::service::submissions::NewService(internal::service::submissions::NewWebRepository(client)),
      .Presenter = std::make_shared<internal::presenter::consoleSubmissionPresenter>(std::cout, std::cerr),
      .Logger = controllerLogger(log),
      .WaitForReport = flags::report,
      .ReportInterval = *interval,
      .ReportTimeout = *timeout,
      .Sleep = {}};

  const bool ldapUser = !configString("ldap.user").empty();
  // The LDAP group is asked up front only when the lookup failed; for a new or known extension it
  // is asked only on the first-submission path.
  if (ldapUser && probe == Probe::Unknown) {
    if (auto settled = promptLDAPGroup(); !settled.ok()) return settled;
  }

  auto submitted = submissions.CreateSubmission(*ctx, flags::party, *root, flags::businessScenario,
                                                flags::billingTeam, flags::ldap);
  if (!submitted) {
    // Matched by exact text, so a validation failure is returned unchanged, before the registry
    // error handling.
    if (submitted.error().Text() == controller::kFailedValidation) return FlowResult::Failed(submitted.error());
    auto handled = extensionregistry::HandleRegistryError(submitted.error());
    // Anything but the first-submission signal was reported by the
    // controller already; its text is then empty.
    if (!handled.firstSubmission) return FlowResult::Failed(handled.error);

    auto internalUser = isInternalUser(*ctx, *client);
    if (!internalUser) return FlowResult::Failed(internalUser.error());
    std::string party = flags::party;
    // Non-internal users may not pass --party and are always third party; internal LDAP users are
    // first party whatever the flag says; other internal users are asked only when no party was
    // given.
    if (!*internalUser) {
      if (!party.empty()) return FlowResult::Failed(platform::Error(kNotAuthorizedFirstParty));
      party = kThirdParty;
    } else if (ldapUser) {
      party = kFirstParty;
    } else if (party.empty()) {
      Prompt question = partyPrompt();
      question.PrepareDisplayValue();
      auto answer = question.GetValue(platform::terminal::Stdin(), std::cout);
      if (!answer) return FlowResult::Failed(answer.error());
      party = std::move(*answer);
    }
    auto validParty = getValidParty(party);
    if (!validParty) return FlowResult::Failed(validParty.error());
    // The checked party is stored back into the global flag so that the retry below submits it.
    flags::party = *validParty;

    auto metadata = extensionMetadataPrompt(*internalUser, platform::terminal::Stdin(), std::cout);
    if (!metadata) return FlowResult::Failed(metadata.error());
    flags::businessScenario = metadata->businessScenario;
    flags::billingTeam = metadata->billingTeam;

    // When the group was already chosen above, flags::ldap is set, so this only checks it again.
    if (ldapUser) {
      if (auto settled = promptLDAPGroup(); !settled.ok()) return settled;
    }
    if (auto again = submissions.CreateSubmission(*ctx, flags::party, *root, flags::businessScenario,
                                                  flags::billingTeam, flags::ldap);
        !again) {
      return FlowResult::Failed(again.error());
    }
    log->Info(kFirstTimeNote);
  } else if (!flags::party.empty() && probe != Probe::Unknown) {
    return FlowResult::Failed(platform::Error(kPartyAlreadySet));
  } else if (probe == Probe::FirstTime) {
    log->Info(kFirstTimeNote);
  }

  // The next pre-release version is written only after the submission succeeds; a failed write is
  // only logged and the command still succeeds.
  if (!nextPreRelease.empty()) {
    manifest->Version = nextPreRelease;
    if (auto written = manifest->WriteExtensionManifest(**dir); !written) {
      log->Info("Failed to update your manifest version, you will need to do so manually.");
    } else {
      log->Infof("Your manifest version was updated to %v", nextPreRelease);
    }
  }
  return FlowResult::Ok();
}

// A success maps to an empty message and a success status; a failure moves out its message and its
// error.
std::pair<std::string, platform::Status> runSubmitFlow() {
  auto result = SubmitExtension();
  if (result.ok()) return {std::string(), platform::Status()};
  return {std::move(result.message), std::unexpected(std::move(*result.error))};
}

int runSubmitExtension(const Invocation&) {
  auto result = SubmitExtension();
  if (result.ok()) return 0;
  // A failure with an empty message, as one already reported, ends with 1 and prints nothing more.
  if (!result.message.empty()) initLogger()->Info(result.message);
  return 1;
}

void registerSubmitCommands(CLI::App& root) {
  // The "submit" parent has no action of its own; only its "extension" subcommand, also reachable
  // as "app", submits.
  auto* submit = AddCommand(root, {.name = "submit", .shortHelp = "Submit an extension"});
  auto* extension = AddCommand(*submit, {.name = "extension",
                                         .aliases = {"app"},
                                         .shortHelp = "Submit an Veyla extension",
                                         .longHelp = "Submits an Veyla extension to Corvantis.",
                                         .action = runSubmitExtension});
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
  TextFlag(extension, flags::party, "party", 0,
           "The party of the extension. Current accepted values are: first_party (f) and third_party (t).",
           {.hidden = true});
  TextFlag(extension, flags::businessScenario, "businessScenario", 0,
           "The business scenario of the extension. Current accepted values are: integration (i) and "
           "feature_innovation (f).",
           {.hidden = true});
  TextFlag(extension, flags::billingTeam, "billingTeam", 0, "Your team's billing code", {.hidden = true});
  TextFlag(extension, flags::ldap, "ldap", 'l', "The LDAP group that will be assigned to the extension",
           {.hidden = true});
  BoolFlag(extension, flags::report, "report", 'r',
           "Wait for the submission to complete and show the report when it's ready");
  BoolFlag(extension, flags::submitRelease, "release", 0, "Release your snapshot extension for wider consumption");
  BoolFlag(extension, flags::skipCreatePluginPrompt, "skipCreatePluginPrompt", 0,
           "Skip prompt to create plugin when extension creation is required", {.hidden = true});
  BoolFlag(extension, flags::skipInitGitRepoPrompt, "skipInitGitRepoPrompt", 0,
           "Skip prompt to init git repo when extension creation is required", {.hidden = true});
}

}  // namespace cmd::kolv::commands
