#pragma once
// The submit flow: the extension at `path` goes to the registry for
// certification. It reads the process-wide flag variables (path, party,
// businessScenario, billingTeam, ldap, report, release), asks its questions on
// the shared standard-input reader and standard output, logs through a new
// logger on standard error (looked up per line, so a caller that points
// descriptors 1 and 2 elsewhere around the call silences it), and may rewrite
// the manifest: once with the release version before the upload, once with
// the next pre-release version after it.

#include <functional>
#include <string>

#include "cmd/kolv/commands/creator.h"

namespace cmd::kolv::commands {

// Empty message and no error on success. A failure's message is what the
// action logs; it is empty when the reason has been logged already.
FlowResult submitExtension();

// The entry other code calls to submit (develop's resubmission); tests may
// put their own here.
inline std::function<FlowResult()> SubmitExtension = submitExtension;

// Settles the `ldap` flag for a directory-session user: a given group must
// occur in the user's groups, else the user picks one.
FlowResult promptLDAPGroup();

}  // namespace cmd::kolv::commands
