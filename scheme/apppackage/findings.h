#pragma once
// Package findings. Everything the reader, the fix rules, the translation
// migration and the custom checks find wrong is an error value: a finding
// (validatorError) with a severity and an optional text for the user, a group
// of errors made by the error-list aggregator, or a plain error, which counts
// as fatal.
//
// Findings and groups are platform::Error values whose own payload is a
// validatorError or an ErrorGroup; a payload that only a cause carries does
// not count (a wrapped finding is a plain error).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/gofmt/gofmt.h"

namespace scheme::apppackage {

// What a finding quotes from the extension (a name, key, value or path, or a
// system error that names one) as the finding shows it: on one line, control
// characters as "?". The finding's own words keep their line breaks.
std::string Quoted(std::string_view text);
// Sprintf for finding texts: what each verb prints is Quoted, the format's
// own text is not.
template <class... A>
std::string Findingf(std::string_view format, const A&... args) {
  return platform::gofmt::SprintfShown(&Quoted, format, args...);
}

enum class Severity : int {
  Warning = -1,
  Error = 0,  // the zero value: a finding made without a severity is fatal
};

// "Warning", "Error", or "Severity(<n>)".
std::string String(Severity severity);

// The finding record.
struct validatorError {
  std::string ErrString;   // the full technical text
  std::string userString;  // a shorter text for the user, often empty
  Severity severity = Severity::Error;

  const std::string& Error() const { return ErrString; }
  // userString when it is not empty, else ErrString.
  const std::string& UserError() const { return userString.empty() ? ErrString : userString; }
  Severity GetSeverity() const { return severity; }
  // True for a warning.
  bool CanContinue() const { return static_cast<int>(severity) < 0; }
};

// The members of a combined error.
struct ErrorGroup {
  std::vector<platform::Error> errors;
};

using MaybeError = std::optional<platform::Error>;

// A finding as an error value; its text is errString.
platform::Error NewFinding(std::string errString, std::string userString, Severity severity);
inline platform::Error NewWarning(std::string text, std::string user = "") {
  return NewFinding(std::move(text), std::move(user), Severity::Warning);
}

// The finding an error value is, when it is one (its own payload only).
const validatorError* AsFinding(const platform::Error& e);
// hasSeverity: the severity of a finding; none for groups and plain errors.
std::optional<Severity> SeverityOf(const platform::Error& e);
// errorGroup: the members of a group; null for anything else.
const std::vector<platform::Error>* GroupMembers(const platform::Error& e);
// The text shown to the user: a finding's UserError, else the error's text.
std::string UserText(const platform::Error& e);

// A group of the given members; its text is their texts joined by "; ".
platform::Error NewGroup(std::vector<platform::Error> members);

// The error-list aggregator: adding to an absent error gives the added error
// itself; adding an absent error changes nothing; otherwise a group of the
// members of both (a non-group counts as its only member), in order.
MaybeError Append(MaybeError acc, MaybeError add);

// Every member of an error value, groups spread (nested ones too), in order;
// empty for an absent error.
std::vector<platform::Error> Flatten(const MaybeError& e);

// The first fatal finding inside an error value, or absent.
MaybeError firstError(const MaybeError& e);

}  // namespace scheme::apppackage
