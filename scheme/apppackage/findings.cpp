/*
 * Makes, inspects and merges finding values, all built as platform::Error objects that carry a
 * validatorError or ErrorGroup payload. Append grows one group as findings are gathered, Flatten
 * lays nested groups out in order, and firstError picks the first fatal member. Payload lookups go
 * through OwnPayload, so a finding or group that is only reachable through a cause is treated as a
 * plain error.
 */
#include "scheme/apppackage/findings.h"

#include "platform/table/printable.h"

namespace scheme::apppackage {
namespace {

// The payload of e itself, not one that only a cause carries.
template <class T>
const T* OwnPayload(const platform::Error& e) {
  const T* p = e.Find<T>();
  // When the cause yields the same payload pointer, the payload belongs to the cause and not to e
  // itself.
  if (p != nullptr && e.Cause() != nullptr && e.Cause()->Find<T>() == p) return nullptr;
  return p;
}

// Walks depth-first, so the members of nested groups come out in their original order.
void FlattenInto(const platform::Error& e, std::vector<platform::Error>& out) {
  if (const auto* members = GroupMembers(e)) {
    for (const auto& m : *members) FlattenInto(m, out);
  } else {
    out.push_back(e);
  }
}

}  // namespace

std::string Quoted(std::string_view text) { return platform::table::PrintableLine(text); }

std::string String(Severity severity) {
  switch (severity) {
    case Severity::Warning: return "Warning";
    case Severity::Error: return "Error";
  }
  // Handles values outside the enum; for example, a cast value of 3 prints "Severity(3)".
  return "Severity(" + std::to_string(static_cast<int>(severity)) + ")";
}

platform::Error NewFinding(std::string errString, std::string userString, Severity severity) {
  platform::Error e(errString);
  e.With(validatorError{std::move(errString), std::move(userString), severity});
  return e;
}

const validatorError* AsFinding(const platform::Error& e) { return OwnPayload<validatorError>(e); }

std::optional<Severity> SeverityOf(const platform::Error& e) {
  if (const auto* f = AsFinding(e)) return f->GetSeverity();
  return std::nullopt;
}

const std::vector<platform::Error>* GroupMembers(const platform::Error& e) {
  const auto* g = OwnPayload<ErrorGroup>(e);
  return g != nullptr ? &g->errors : nullptr;
}

std::string UserText(const platform::Error& e) {
  if (const auto* f = AsFinding(e)) return f->UserError();
  return e.Text();
}

platform::Error NewGroup(std::vector<platform::Error> members) {
  std::string text;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += "; ";
    text += members[i].Text();
  }
  platform::Error e(std::move(text));
  e.With(ErrorGroup{std::move(members)});
  return e;
}

MaybeError Append(MaybeError acc, MaybeError add) {
  if (!add) return acc;
  if (!acc) return add;
  // A group that is acc itself grows in place, so gathering n findings one
  // by one costs linear time rather than a copy of all earlier ones each time.
  ErrorGroup* group = acc->OwnPayload<ErrorGroup>();
  // A non-group acc first becomes a group with one member, so later pushes have a group to extend.
  if (group == nullptr) {
    std::vector<platform::Error> first;
    first.push_back(std::move(*acc));
    acc = NewGroup(std::move(first));
    group = acc->OwnPayload<ErrorGroup>();
  }
  auto push = [&](platform::Error e) {
    // This keeps acc's text equal to the member texts joined by "; ", the same text NewGroup would
    // build.
    if (!group->errors.empty()) acc->AppendText("; ");
    acc->AppendText(e.Text());
    group->errors.push_back(std::move(e));
  };
  // The members of an added group are moved in one by one rather than nested, so the result stays
  // one level deep.
  if (ErrorGroup* more = add->OwnPayload<ErrorGroup>(); more != nullptr) {
    for (auto& e : more->errors) push(std::move(e));
  } else {
    push(std::move(*add));
  }
  return acc;
}

std::vector<platform::Error> Flatten(const MaybeError& e) {
  std::vector<platform::Error> out;
  if (e) FlattenInto(*e, out);
  return out;
}

MaybeError firstError(const MaybeError& e) {
  if (!e) return std::nullopt;
  if (auto severity = SeverityOf(*e)) {
    // Only warnings (-1) are skipped; Error (0) or any other value of 0 or more counts as fatal.
    if (static_cast<int>(*severity) >= 0) return e;
    return std::nullopt;
  }
  if (const auto* members = GroupMembers(*e)) {
    for (const auto& m : *members) {
      if (auto first = firstError(m)) return first;
    }
    return std::nullopt;
  }
  // A plain error counts as fatal.
  return e;
}

}  // namespace scheme::apppackage
