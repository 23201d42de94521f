#pragma once
// Console output of domain records for the user: tables, JSON and YAML.
// Presenters write only to the streams they were built with, never end the
// process and never log; the controller decides what a returned error means.

#include <ostream>
#include <string>
#include <vector>

#include "platform/jsonlib/json.h"

#include "internal/entities/entities.h"
#include "platform/error/error.h"

namespace internal::presenter {

namespace entities = internal::entities;

// ------------------------------------------------------------ output helpers

// One framed text table (the layout every listing of the tool shares). Write
// failures are ignored.
void PrintTable(std::ostream& w, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// The value as JSON indented by four blanks, then a line feed. Nothing is
// written when encoding fails; a failed write is an error.
platform::Status PrintJSON(std::ostream& w, const nlohmann::ordered_json& value);

// --------------------------------------------------------------- interfaces

class ExtensionPresenter {
 public:
  virtual ~ExtensionPresenter() = default;
  virtual platform::Status DisplayJSONConnections(const std::vector<entities::Connection>& connections) = 0;
  virtual platform::Status DisplayJSONLogDrains(const std::vector<entities::LogDrain>& drains) = 0;
  virtual platform::Status DisplayJSONVersions(const std::vector<entities::ExtensionVersion>& versions) = 0;
  virtual void DisplayTabularConnections(const std::vector<entities::Connection>& connections) = 0;
  virtual void DisplayTabularLogDrains(const std::vector<entities::LogDrain>& drains) = 0;
  virtual void DisplayTabularVersions(const std::vector<entities::ExtensionVersion>& versions) = 0;
};

class PluginTypePresenter {
 public:
  virtual ~PluginTypePresenter() = default;
  virtual platform::Status DisplayPluginTypes(const std::vector<entities::PluginType>& types) = 0;
};

class SessionPresenter {
 public:
  virtual ~SessionPresenter() = default;
  virtual platform::Status DisplayLdapSession(const entities::LdapSessionInfo& session) = 0;
  virtual platform::Status DisplaySession(const entities::SessionInfo& session) = 0;
};

class SubmissionPresenter {
 public:
  virtual ~SubmissionPresenter() = default;
  virtual void DisplaySubmission(const entities::Submission& submission) = 0;
  virtual platform::Status DisplaySubmissionJSON(const entities::Submission& submission) = 0;
  virtual void DisplaySubmissionReport(const entities::Submission& submission) = 0;
  virtual platform::Status DisplaySubmissions(const std::vector<entities::Submission>& submissions) = 0;
};

class SharesPresenter {
 public:
  virtual ~SharesPresenter() = default;
  virtual void DisplayShares(const std::vector<entities::Share>& shares) = 0;
};

class TeamPresenter {
 public:
  virtual ~TeamPresenter() = default;
  virtual platform::Status DisplayTabularRolePermissions(const std::vector<entities::Role>& roles) = 0;
  virtual platform::Status DisplayTeam(const entities::Team& team) = 0;
};

// ------------------------------------------------------ console presenters
//
// Built by a command action with the process's standard output and error:
//   presenter::consoleTeamPresenter team{std::cout, std::cerr};

// Most submissions DisplaySubmissions lists.
inline constexpr int kSubmissionTableLimit = 20;

// "2006-01-02 15:04:05 UTC", read in the zone the time carries.
std::string FormatSubmissionTime(const entities::Time& t);

class consoleExtensionPresenter final : public ExtensionPresenter {
 public:
  explicit consoleExtensionPresenter(std::ostream& out) : Stdout(out) {}
  platform::Status DisplayJSONConnections(const std::vector<entities::Connection>& connections) override;
  platform::Status DisplayJSONLogDrains(const std::vector<entities::LogDrain>& drains) override;
  platform::Status DisplayJSONVersions(const std::vector<entities::ExtensionVersion>& versions) override;
  void DisplayTabularConnections(const std::vector<entities::Connection>& connections) override;
  void DisplayTabularLogDrains(const std::vector<entities::LogDrain>& drains) override;
  void DisplayTabularVersions(const std::vector<entities::ExtensionVersion>& versions) override;

  std::ostream& Stdout;
};

class consolePluginTypePresenter final : public PluginTypePresenter {
 public:
  consolePluginTypePresenter(std::ostream& out, std::ostream& err) : Stdout(out), Stderr(err) {}
  platform::Status DisplayPluginTypes(const std::vector<entities::PluginType>& types) override;

  std::ostream& Stdout;
  std::ostream& Stderr;  // not written
};

class consoleSessionPresenter final : public SessionPresenter {
 public:
  consoleSessionPresenter(std::ostream& out, std::ostream& err) : Stdout(out), Stderr(err) {}
  platform::Status DisplayLdapSession(const entities::LdapSessionInfo& session) override;
  platform::Status DisplaySession(const entities::SessionInfo& session) override;

  std::ostream& Stdout;
  std::ostream& Stderr;  // not written
};

class consoleSubmissionPresenter final : public SubmissionPresenter {
 public:
  consoleSubmissionPresenter(std::ostream& out, std::ostream& err) : Stdout(out), Stderr(err) {}
  void DisplaySubmission(const entities::Submission& submission) override;
  platform::Status DisplaySubmissionJSON(const entities::Submission& submission) override;
  void DisplaySubmissionReport(const entities::Submission& submission) override;
  platform::Status DisplaySubmissions(const std::vector<entities::Submission>& submissions) override;

  std::ostream& Stdout;
  std::ostream& Stderr;  // the notice that the table is limited
};

class consoleSharesPresenter final : public SharesPresenter {
 public:
  consoleSharesPresenter(std::ostream& out, std::ostream& err) : Stdout(out), Stderr(err) {}
  void DisplayShares(const std::vector<entities::Share>& shares) override;

  std::ostream& Stdout;
  std::ostream& Stderr;  // not written
};

class consoleTeamPresenter final : public TeamPresenter {
 public:
  consoleTeamPresenter(std::ostream& out, std::ostream& err) : Stdout(out), Stderr(err) {}
  platform::Status DisplayTabularRolePermissions(const std::vector<entities::Role>& roles) override;
  platform::Status DisplayTeam(const entities::Team& team) override;

  std::ostream& Stdout;
  std::ostream& Stderr;  // not written
};

}  // namespace internal::presenter
