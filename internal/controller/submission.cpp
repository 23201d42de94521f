/*
 * Drives the submission commands: resolving the extension from an ID or manifest, listing and
 * showing submissions, and the create flow. CreateSubmission reads the manifest from the opened
 * extension directory, refuses a release version the registry already has, runs the validator,
 * packages into a temporary zip, uploads it and optionally polls for the report through
 * waitForSubmissionReport. The temporary zip is registered for removal right after it is made,
 * opened, then unlinked so the upload reads from the open file. Service failures are logged and
 * returned unchanged; validation and a failed report return fixed error texts instead.
 */
#include "internal/controller/submission.h"

#include <algorithm>
#include <streambuf>
#include <thread>

#include "internal/controller/utils.h"
#include "internal/entities/rules.h"
#include "internal/packager/packager.h"
#include "internal/validator/validator.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/filestreambuf.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"

namespace internal::controller {
namespace {

using platform::gofmt::Sprintf;

// Printed only for pre-release versions, after a successful upload.
constexpr const char* kSnapshotNote =
    "\nNote: This submission is for a snapshot version and should only be used for development purposes. Snapshot "
    "versions can be overwritten, and cannot be certified or published. To submit a non-snapshot version, run 'kolv "
    "submit extension --release'.";

}  // namespace

platform::Result<std::string> SubmissionController::findExtension(const std::string& extensionID,
                                                                  std::istream* manifest) const {
  // A given ID is returned as is and the manifest stream is not read.
  if (!extensionID.empty()) return extensionID;
  auto m = readManifestContents(manifest);
  if (!m) {
    Logger->Infof("%v", m.error());
    return std::unexpected(m.error());
  }
  return m->GetExtensionID();
}

platform::Result<std::vector<entities::Submission>> SubmissionController::ListSubmissions(
    const transaction::Context& ctx, const std::string& extensionID, std::istream* manifest) const {
  auto extension = findExtension(extensionID, manifest);
  if (!extension) return std::unexpected(extension.error());
  auto list = SubmissionService->List(ctx, *extension);
  if (!list) {
    Logger->Infof("%v", list.error());
    return std::unexpected(list.error());
  }
  return list;
}

platform::Status SubmissionController::ViewSubmissions(const transaction::Context& ctx,
                                                       const std::string& extensionID,
                                                       std::istream* manifest) const {
  // Resolution and listing failures are already logged inside ListSubmissions, so they are passed
  // on without a second log line.
  auto list = ListSubmissions(ctx, extensionID, manifest);
  if (!list) return std::unexpected(list.error());
  if (auto shown = Presenter->DisplaySubmissions(*list); !shown) {
    Logger->Infof("Unable to display submissions for extension %s: %v", extensionID, shown.error());
    return shown;
  }
  return {};
}

platform::Status SubmissionController::GetSubmission(const transaction::Context& ctx,
                                                     const std::string& extensionID,
                                                     const std::string& submissionID, const std::string& format,
                                                     std::istream* manifest) const {
  auto extension = findExtension(extensionID, manifest);
  if (!extension) return std::unexpected(extension.error());
  std::string id = submissionID;
  // With no ID the whole list is fetched to pick the newest; an explicit ID skips the list call.
  if (id.empty()) {
    auto list = SubmissionService->List(ctx, *extension);
    if (!list) {
      Logger->Infof("%v", list.error());
      return std::unexpected(list.error());
    }
    // An empty list ends with a hint and a success status, not an error.
    if (list->empty()) {
      Logger->Infof("Error: %v %v", "No submissions found for this extension.",
                    "To create a submission, run 'kolv submit extension'.");
      return {};
    }
    // By instant: times written with different offsets still compare right.
    auto newest = std::max_element(list->begin(), list->end(), [](const auto& a, const auto& b) {
      return a.SubmittedAt.Before(b.SubmittedAt);
    });
    id = newest->ID;
  }
  auto submission = SubmissionService->Get(ctx, *extension, id);
  if (!submission) {
    Logger->Infof("%v", submission.error());
    return std::unexpected(submission.error());
  }
  // For "json" the presenter's status becomes the result; any other format, including empty, uses
  // the plain display.
  if (format == "json") return Presenter->DisplaySubmissionJSON(*submission);
  Presenter->DisplaySubmission(*submission);
  return {};
}

platform::Status SubmissionController::CreateSubmission(const transaction::Context& ctx, const std::string& party,
                                                        const platform::fsutil::OpenedRoot& extensionDir,
                                                        const std::string& businessScenario,
                                                        const std::string& billingTeam,
                                                        const std::string& ldapGroup) const {
  // The path is only for the error message; the manifest itself is read through the opened
  // directory.
  const std::string manifestPath = platform::fsutil::Join({extensionDir.Path(), "manifest.json"});
  auto manifest = ReadManifestContentsFromDir(extensionDir);
  if (!manifest) {
    platform::Error err(Sprintf("Error: %v %v",
                                Sprintf("Trouble reading extension manifest at %v: %v.", manifestPath, manifest.error()),
                                entities::ManifestSupportHint()));
    Logger->Infof("%v", err);
    return std::unexpected(err);
  }
  const std::string extensionID = manifest->GetExtensionID();
  const std::string& version = manifest->Version;

  // A release version may be submitted once; pre-releases again and again.
  auto tag = entities::GetPreReleaseTag(version);
  // A failed tag lookup and an empty tag both count as a release, so either goes through the
  // existence check.
  const bool preRelease = tag && !tag->empty();
  if (!preRelease) {
    // Any successful lookup means the version exists; a lookup error, whatever its cause, lets the
    // submission go on.
    if (auto known = ExtensionService->GetVersion(ctx, extensionID, version); known) {
      platform::Error err(Sprintf("Error: %v %v", Sprintf("Invalid version; version %v already exists.", version),
                                  "Update the version in the extension manifest and rerun 'kolv submit extension'."));
      Logger->Infof("%v", err);
      return std::unexpected(err);
    }
  }

  auto validation = validator::Validate(extensionDir);
  // Findings keep their own line breaks: each is passed as the error value it
  // stands for, not as a text from outside.
  for (const auto& line : validation.lines) Logger->Infof("- %s", platform::Error(line));
  if (!validation.lines.empty()) Logger->Infof("Run 'kolv validate extension --tidy' to automatically cleanup errors.");
  // The findings above are the only log output for this outcome.
  if (!validation.ok) return platform::Fail(kFailedValidation);

  Logger->Infof("Preparing submission of extension %s", extensionID);
  // The zip goes to TemporaryPackagesDir; the returned path is what cleanup and Open both use.
  auto zipPath = packager::Package(extensionDir, packager::TemporaryPackagesDir(), {.temporary = true});
  if (!zipPath) {
    Logger->Infof("%v", zipPath.error());
    return std::unexpected(zipPath.error());
  }
  // Removed on every way out of the submission, and of the process.
  platform::exits::TempPath cleanup = platform::exits::Take(*zipPath, platform::exits::Kind::kFileAndSiblings);
  // Declared after the clean-up, so the file is closed before it is removed.
  auto zip = platform::fsutil::Open(*zipPath, {.no_follow = true});
  // If opening fails, returning still runs cleanup's destructor, so the path is handed back for
  // removal.
  if (!zip) {
    Logger->Infof("unable to get extension package contents: %v", zip.error());
    return std::unexpected(zip.error());
  }
  // Unlinked while open: the upload reads the open file, and an interrupted
  // upload or report wait leaves nothing behind either.
  (void)platform::fsutil::RemoveAll(*zipPath);
  // buf and contents wrap the open file as an istream for the upload and, as locals, outlive the
  // Create call that reads them.
  platform::fsutil::FileStreamBuf buf(*zip);
  std::istream contents(&buf);

  auto submission =
      SubmissionService->Create(ctx, extensionID, party, businessScenario, billingTeam, &contents, ldapGroup);
  if (!submission) {
    Logger->Infof("%v", submission.error());
    return std::unexpected(submission.error());
  }
  Logger->Infof("Submitted version %s of extension %s", version, extensionID);
  Logger->Infof("Submission ID: %s", submission->ID);
  if (preRelease) Logger->Infof(kSnapshotNote);

  // With the wait enabled the final status comes from the report; otherwise success only means the
  // upload was accepted.
  if (WaitForReport) return waitForSubmissionReport(ctx, *submission, extensionID);
  Logger->Infof("View report with 'kolv view submission'");
  return {};
}

platform::Status SubmissionController::waitForSubmissionReport(const transaction::Context& ctx,
                                                               entities::Submission submission,
                                                               const std::string& extensionID) const {
  Logger->Infof("\nWaiting for submission to complete...");
  const auto start = std::chrono::steady_clock::now();
  // The loop stops when a report arrives or the steady clock passes ReportTimeout; e.g. a 5 s
  // interval and 180 s time-out give about 36 polls, fewer if the calls take time. A report
  // already present skips the loop.
  while (std::chrono::steady_clock::now() - start < ReportTimeout && submission.Report.empty()) {
    if (Sleep) Sleep(ReportInterval);
    else std::this_thread::sleep_for(ReportInterval);
    auto polled = SubmissionService->Get(ctx, extensionID, submission.ID);
    // A single failed poll ends the wait with that error instead of retrying.
    if (!polled) {
      Logger->Infof("Failed to get submission report: %v", polled.error());
      return std::unexpected(polled.error());
    }
    submission = std::move(*polled);
  }
  if (!submission.Report.empty()) {
    Logger->Infof("Submission complete. Below is the submission report:\n");
    Presenter->DisplaySubmissionReport(submission);
    // A report with status exactly "Failed" is shown first, then returned as kSubmissionFailed.
    if (submission.Status == kSubmissionFailedStatus) return platform::Fail(kSubmissionFailed);
    return {};
  }
  // Running out of time is not an error: the command succeeds and points to the view command.
  Logger->Infof("Timeout waiting for submission to complete");
  Logger->Infof("View report with `kolv view submission`");
  return {};
}

}  // namespace internal::controller
