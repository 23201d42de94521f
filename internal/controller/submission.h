#pragma once
// The certification-submission use cases: listing an extension's
// submissions, showing one (the newest when none is named), and submitting
// an extension directory: release-version check, validation, a package in
// the private temporary packages directory, the upload, and optionally the
// wait for the certification report.
//
// The temporary package never outlives CreateSubmission, whatever the
// outcome; the package directory itself stays.

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "internal/controller/controller.h"
#include "internal/entities/entities.h"
#include "internal/presenter/presenter.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/submissions/submissions.h"
#include "internal/transaction/transaction.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"

namespace internal::controller {

inline constexpr std::chrono::seconds kReportInterval{5};
inline constexpr std::chrono::seconds kReportTimeout{180};
inline constexpr const char* kSubmissionFailedStatus = "Failed";
// Texts the submit flow tells apart.
inline constexpr const char* kFailedValidation = "failed validation";
inline constexpr const char* kSubmissionFailed = "submission failed";

struct SubmissionController {
  std::shared_ptr<service::extensions::Service> ExtensionService;  // only GetVersion
  std::shared_ptr<service::submissions::Service> SubmissionService;
  std::shared_ptr<presenter::SubmissionPresenter> Presenter;
  std::shared_ptr<logger> Logger;
  bool WaitForReport = false;
  // The report wait: one poll per interval until a report arrives or the
  // time-out passes (the command layer fills both from its settings).
  std::chrono::milliseconds ReportInterval = kReportInterval;
  std::chrono::milliseconds ReportTimeout = kReportTimeout;
  // How the wait sleeps; empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> Sleep;

  // The submissions as the registry lists them.
  platform::Result<std::vector<entities::Submission>> ListSubmissions(const transaction::Context& ctx,
                                                                      const std::string& extensionID,
                                                                      std::istream* manifest) const;
  platform::Status ViewSubmissions(const transaction::Context& ctx, const std::string& extensionID,
                                   std::istream* manifest) const;
  // With no submission identifier, the one submitted last; no submissions at
  // all is logged and counts as success. Only the exact format "json" prints
  // JSON.
  platform::Status GetSubmission(const transaction::Context& ctx, const std::string& extensionID,
                                 const std::string& submissionID, const std::string& format,
                                 std::istream* manifest) const;
  // Submits the extension at extensionDir. An upload failure comes back
  // unchanged for the caller to inspect; a validation failure is the error
  // kFailedValidation and a failed report kSubmissionFailed (neither logged).
  platform::Status CreateSubmission(const transaction::Context& ctx, const std::string& party,
                                    const platform::fsutil::OpenedRoot& extensionDir, const std::string& businessScenario,
                                    const std::string& billingTeam, const std::string& ldapGroup) const;

  platform::Status waitForSubmissionReport(const transaction::Context& ctx, entities::Submission submission,
                                           const std::string& extensionID) const;
  platform::Result<std::string> findExtension(const std::string& extensionID, std::istream* manifest) const;
};

}  // namespace internal::controller
