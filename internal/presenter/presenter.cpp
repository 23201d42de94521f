/*
 * Renders domain records on the console in three forms: framed text tables through PrintTable,
 * gojson-encoded indented JSON through DisplayJSON or PrintJSON, and YAML mappings built node by
 * node. Each console presenter method maps its records to rows of strings or to a JSON or YAML
 * value and writes to the Stdout reference it was built with; of these methods, only
 * DisplaySubmissions writes to Stderr, for its limit notice. Table headers and cells pass through
 * Printable before layout. The submission and share listings sort pointers into the caller's
 * vector instead of copying records.
 */
#include "internal/presenter/presenter.h"

#include <algorithm>

#include "platform/gojson/gojson.h"
#include "platform/htmltext/htmltext.h"
#include "platform/table/printable.h"
#include "platform/table/table.h"
#include "platform/timefmt/timefmt.h"
#include "platform/yaml/yaml.h"

namespace internal::presenter {
namespace {

using Json = nlohmann::ordered_json;
namespace yaml = platform::yaml;

// Writes the view's bytes through write, unformatted, so user text is never read as a format;
// stream errors stay in the stream state and are not checked here.
void WriteText(std::ostream& w, std::string_view text) { w.write(text.data(), static_cast<std::streamsize>(text.size())); }

// A JSON list for the user: two-blank indent, framed by an empty line before
// and two line feeds after. Write failures are not reported.
platform::Status DisplayJSON(std::ostream& w, const Json& value) {
  // Empty prefix and two-blank indent; an encoding failure is returned before anything is written.
  auto encoded = platform::gojson::MarshalIndent(value, "", "  ");
  if (!encoded) return std::unexpected(encoded.error());
  // The frame and the value are joined first so they go out in one write.
  WriteText(w, "\n" + *encoded + "\n\n");
  return {};
}

// Whatever the YAML writer returns, including a failed write, goes straight back to the caller.
platform::Status printYaml(std::ostream& w, const yaml::Node& value) { return yaml::Write(w, value); }

// An unset flag gives an empty cell rather than false, as in the versions table.
const char* Flag(bool set) { return set ? "true" : ""; }
// Always spells the value, for columns where false must be visible.
const char* Bool(bool value) { return value ? "true" : "false"; }

// Puts sep only between items: an empty list gives an empty string and a single item gives itself.
std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Go's time encoder refuses years it cannot write as four digits.
platform::Status CheckJSONYear(const entities::Time& t) {
  // The year comes from the civil date of the time, so a time in year 10000 or a negative year
  // returns an error.
  const int64_t year = platform::timefmt::ToCivil(t).year;
  if (year < 0 || year > 9999) {
    return platform::Fail(
        "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
  }
  return {};
}

// An empty string leaves the key out entirely, which is how empty session fields vanish from the
// YAML.
void SetIfNotEmpty(yaml::Node& map, const char* key, const std::string& value) {
  if (!value.empty()) map.Set(key, yaml::Node::Str(value));
}

}  // namespace

void PrintTable(std::ostream& w, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  // Cells and headers (role names) come from the registry.
  std::vector<std::string> shownHeader;
  // Every header and cell is passed through Printable before it reaches the table writer.
  for (const auto& h : header) shownHeader.push_back(platform::table::Printable(h));
  std::vector<std::vector<std::string>> shownRows;
  shownRows.reserve(rows.size());
  for (const auto& row : rows) {
    // emplace_back returns the new empty row, which is filled in place.
    auto& shown = shownRows.emplace_back();
    for (const auto& cell : row) shown.push_back(platform::table::Printable(cell));
  }
  platform::table::Write(w, shownHeader, shownRows);
}

platform::Status PrintJSON(std::ostream& w, const nlohmann::ordered_json& value) {
  // Four-blank indent here against two in DisplayJSON, and no leading blank line.
  auto encoded = platform::gojson::MarshalIndent(value, "", "    ");
  if (!encoded) return std::unexpected(encoded.error());
  WriteText(w, *encoded);
  // The stream is checked after the body and again on flush, so a failure that buffering hides
  // until the flush is still reported.
  if (!w) return platform::Fail("unable to write JSON output");
  WriteText(w, "\n");
  if (!w.flush()) return platform::Fail("unable to write JSON output");
  return {};
}

// Formats the time in the zone it carries and appends a fixed UTC label; e.g. 15:30:00 at +02:00
// prints 15:30:00 UTC, not 13:30:00.
std::string FormatSubmissionTime(const entities::Time& t) {
  return platform::timefmt::FormatDateTime(t) + " UTC";
}

// ---------------------------------------------------------------- extension

platform::Status consoleExtensionPresenter::DisplayJSONConnections(
    const std::vector<entities::Connection>& connections) {
  // Field names and which fields are omitted come from entities::ToJSON, not from this presenter.
  return DisplayJSON(Stdout, entities::ToJSON(connections));
}

platform::Status consoleExtensionPresenter::DisplayJSONLogDrains(const std::vector<entities::LogDrain>& drains) {
  return DisplayJSON(Stdout, entities::ToJSON(drains));
}

platform::Status consoleExtensionPresenter::DisplayJSONVersions(
    const std::vector<entities::ExtensionVersion>& versions) {
  return DisplayJSON(Stdout, entities::ToJSON(versions));
}

void consoleExtensionPresenter::DisplayTabularConnections(const std::vector<entities::Connection>& connections) {
  std::vector<std::vector<std::string>> rows;
  // Only name, scheme and target reach the table; other fields of a connection appear only in
  // JSON.
  for (const auto& c : connections) rows.push_back({c.Name, c.Scheme, c.Target});
  PrintTable(Stdout, {"NAME", "SCHEME", "TARGET"}, rows);
}

void consoleExtensionPresenter::DisplayTabularLogDrains(const std::vector<entities::LogDrain>& drains) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& d : drains) {
    // A missing allow list and an empty one both give an empty cell; only the JSON output tells
    // them apart.
    rows.push_back({d.ID, d.CollectorEndpoint, d.BrandAllowList ? Join(*d.BrandAllowList, ", ") : ""});
  }
  PrintTable(Stdout, {"ID", "Collector Endpoint", "Allowed Brands"}, rows);
}

void consoleExtensionPresenter::DisplayTabularVersions(const std::vector<entities::ExtensionVersion>& versions) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& v : versions) {
    // SubmittedAt is shown as the stored text, without reformatting.
    rows.push_back({v.Version, v.SubmittedAt, v.SubmittedBy, Flag(v.Published), Flag(v.Preview)});
  }
  PrintTable(Stdout, {"Version", "Submitted At", "Submitted By", "Published", "Preview"}, rows);
}

// -------------------------------------------------------------- plugin type

platform::Status consolePluginTypePresenter::DisplayPluginTypes(const std::vector<entities::PluginType>& types) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : types) {
    // A name with an entry in PluginTypeDisplayNames is replaced by it; any other name is shown as
    // it stands.
    const auto shown = entities::PluginTypeDisplayNames.find(t.Name);
    rows.push_back({shown == entities::PluginTypeDisplayNames.end() ? t.Name : shown->second, t.Status,
                    t.Description});
  }
  PrintTable(Stdout, {"Name", "Status", "Description"}, rows);
  return {};
}

// ------------------------------------------------------------------ session

platform::Status consoleSessionPresenter::DisplaySession(const entities::SessionInfo& session) {
  // Keys are added in this order and the output follows it, since the mapping keeps insertion
  // order.
  yaml::Node doc = yaml::Node::Mapping();
  SetIfNotEmpty(doc, "filepath", session.Filepath);
  yaml::Node user = yaml::Node::Mapping();
  SetIfNotEmpty(user, "name", session.User.Name);
  SetIfNotEmpty(user, "username", session.User.Username);
  SetIfNotEmpty(user, "email", session.User.Email);
  SetIfNotEmpty(user, "id", session.User.ID);
  // The user mapping is added only when at least one of its four fields is non-empty, so an
  // all-empty user leaves no user key.
  if (!user.Empty()) doc.Set("user", std::move(user));
  SetIfNotEmpty(doc, "datacenter", session.Datacenter);
  // A zero time stands for no expiration and leaves the key out.
  if (!session.Expiration.IsZero()) {
    // A time, not a text: written plain so it reads back as a timestamp.
    doc.Set("expiration", yaml::Node::Plain(platform::timefmt::FormatRFC3339Nano(session.Expiration)));
  }
  return printYaml(Stdout, doc);
}

platform::Status consoleSessionPresenter::DisplayLdapSession(const entities::LdapSessionInfo& session) {
  yaml::Node doc = yaml::Node::Mapping();
  SetIfNotEmpty(doc, "filepath", session.Filepath);
  SetIfNotEmpty(doc, "user", session.User);
  SetIfNotEmpty(doc, "datacenter", session.Datacenter);
  // Groups are written as a sequence only when there is at least one.
  if (!session.Groups.empty()) doc.Set("groups", yaml::Node::Sequence(session.Groups));
  return printYaml(Stdout, doc);
}

// --------------------------------------------------------------- submission

platform::Status consoleSubmissionPresenter::DisplaySubmissions(const std::vector<entities::Submission>& submissions) {
  // The notice goes to Stderr before the table and only when more than kSubmissionTableLimit
  // entries arrive; exactly the limit gives none.
  if (submissions.size() > static_cast<size_t>(kSubmissionTableLimit)) {
    WriteText(Stderr, "Results are limited to the " + std::to_string(kSubmissionTableLimit) +
                          " most recent submissions\n");
  }
  // Pointers into the caller's vector avoid copying records; they stay valid because the vector is
  // not changed during the call.
  std::vector<const entities::Submission*> newest;
  for (const auto& s : submissions) newest.push_back(&s);
  // stable_sort with After puts the newest instant first and keeps input order among equal times;
  // e.g. 15:30 at +02:00 is 13:30 UTC and sorts below 14:07 in UTC.
  std::stable_sort(newest.begin(), newest.end(), [](const entities::Submission* a, const entities::Submission* b) {
    return a->SubmittedAt.After(b->SubmittedAt);
  });
  // Truncation comes after sorting, so the newest are kept; e.g. 25 in, 20 rows out.
  if (newest.size() > static_cast<size_t>(kSubmissionTableLimit)) newest.resize(kSubmissionTableLimit);
  std::vector<std::vector<std::string>> rows;
  for (const auto* s : newest) {
    rows.push_back({s->ExtensionID, s->Version, s->ID, s->Status, s->SubmittedBy,
                    FormatSubmissionTime(s->SubmittedAt), FormatSubmissionTime(s->LastModifiedAt)});
  }
  PrintTable(Stdout,
             {"Extension  ID", "Version", "Submission ID", "Status", "Submitted By", "Submitted At",
              "Last Modified At"},
             rows);
  return {};
}

void consoleSubmissionPresenter::DisplaySubmission(const entities::Submission& s) {
  // Each single-line field goes through PrintableLine before being joined into the text.
  const auto shown = [](const std::string& text) { return platform::table::PrintableLine(text); };
  WriteText(Stdout, "\n Extension ID: " + shown(s.ExtensionID) + "\n Version: " + shown(s.Version) +
                        "\n Submission ID: " + shown(s.ID) + "\n Status: " + shown(s.Status) +
                        "\n Submitted By: " + shown(s.SubmittedBy) +
                        "\n Submitted At: " + FormatSubmissionTime(s.SubmittedAt) +
                        "\n Last Modified At: " + FormatSubmissionTime(s.LastModifiedAt) + "\n");
  // The report follows its label on the same line; DisplaySubmissionReport ends it with a line
  // feed and the next write leaves an empty line.
  WriteText(Stdout, " Submission Report: ");
  DisplaySubmissionReport(s);
  WriteText(Stdout, "\n");
}

void consoleSubmissionPresenter::DisplaySubmissionReport(const entities::Submission& s) {
  // The report HTML is converted to plain text; an empty report prints only a line feed.
  WriteText(Stdout, platform::htmltext::FromHTML(s.Report) + "\n");
}

platform::Status consoleSubmissionPresenter::DisplaySubmissionJSON(const entities::Submission& submission) {
  // Both times are checked before anything is written, so an unwritable year returns an error and
  // leaves the stream empty.
  if (auto ok = CheckJSONYear(submission.SubmittedAt); !ok) return ok;
  if (auto ok = CheckJSONYear(submission.LastModifiedAt); !ok) return ok;
  // A copy carries the plain-text report, leaving the caller's record unchanged.
  entities::Submission plain = submission;
  plain.Report = platform::htmltext::FromHTML(submission.Report);
  return DisplayJSON(Stdout, entities::ToJSON(plain));
}

// ------------------------------------------------------------------- shares

void consoleSharesPresenter::DisplayShares(const std::vector<entities::Share>& shares) {
  // Same pointer sort as the submissions list; shares with equal organization IDs keep their input
  // order.
  std::vector<const entities::Share*> sorted;
  for (const auto& s : shares) sorted.push_back(&s);
  std::stable_sort(sorted.begin(), sorted.end(), [](const entities::Share* a, const entities::Share* b) {
    // Plain string comparison, so case and byte values decide the order.
    return a->OrganizationID < b->OrganizationID;
  });
  std::vector<std::vector<std::string>> rows;
  for (const auto* s : sorted) {
    // Preview is true only for the exact text preview; e.g. Preview with a capital letter gives
    // false.
    rows.push_back({s->OrganizationID, s->Version, s->State, Bool(s->IsAutoUpdate), Bool(s->Audience == "preview"),
                    s->SharedBy});
  }
  PrintTable(Stdout, {"Organization", "Version", "State", "Auto-update", "Preview", "Shared By"}, rows);
}

// --------------------------------------------------------------------- team

platform::Status consoleTeamPresenter::DisplayTeam(const entities::Team& team) {
  std::vector<std::vector<std::string>> rows;
  // Rows follow the order of team.Users, without sorting.
  for (const auto& u : team.Users) rows.push_back({u.Username, u.FirstName, u.LastName, u.RoleName});
  PrintTable(Stdout, {"User", "First Name", "Last Name", "Role"}, rows);
  return {};
}

platform::Status consoleTeamPresenter::DisplayTabularRolePermissions(const std::vector<entities::Role>& roles) {
  // The input is const, so a copy is sorted.
  std::vector<entities::Role> ordered = roles;
  // Most privileged first.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const entities::Role& a, const entities::Role& b) { return entities::ByPrivilege::Order(b, a); });
  std::vector<std::string> header{"Permission"};
  for (const auto& r : ordered) header.push_back(r.Name);

  using Flag = bool entities::RolePermissions::*;
  // Each row pairs a label with a pointer to a bool member of RolePermissions; only these seven
  // flags are shown, whatever other members the struct has.
  const std::pair<const char*, Flag> kRows[] = {
      {"View extension", &entities::RolePermissions::ViewExtension},
      {"Submit extension", &entities::RolePermissions::SubmitExtension},
      {"Share extension", &entities::RolePermissions::ShareExtension},
      {"Invite members", &entities::RolePermissions::InviteTeamMember},
      {"Remove members", &entities::RolePermissions::RemoveTeamMember},
      {"Update member roles", &entities::RolePermissions::UpdateTeamMemberRole},
      {"Change owner", &entities::RolePermissions::ChangeTeamOwner},
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& [label, flag] : kRows) {
    std::vector<std::string> row{label};
    // r.Permissions.*flag reads the member this row names, one column per role in sorted order.
    for (const auto& r : ordered) row.push_back(Bool(r.Permissions.*flag));
    rows.push_back(std::move(row));
  }
  PrintTable(Stdout, header, rows);
  return {};
}

}  // namespace internal::presenter
