#pragma once
// The questions that build a connection: name, target, scheme, description
// key, the OAuth2 grants and the client-JWT settings. They ask on the given
// reader and writer and read the connection flags (`name`, `target`,
// `scheme`, `yes`) as the command line left them.
//
// The client secret is asked with echo off on a terminal and lives only in
// the returned connection: it is never part of a message, a log line or the
// manifest.

#include <iosfwd>
#include <string>
#include <vector>

#include "cmd/kolv/commands/creator.h"
#include "internal/entities/entities.h"
#include "platform/error/error.h"
#include "platform/terminal/input.h"
#include "platform/terminal/select.h"

namespace cmd::kolv::commands {

namespace entities = internal::entities;

// Limits in bytes.
inline constexpr std::size_t kMaxConnectionName = 64;
inline constexpr std::size_t kMaxConnectionTarget = 256;
inline constexpr std::size_t kMaxClientID = 256;
inline constexpr std::size_t kMaxClientSecret = 512;
inline constexpr std::size_t kMaxScope = 128;

// The schemes of the scheme menu, in its order.
const std::vector<std::string>& connectionSchemes();

// "Error: <sentence> <hint>"; an empty hint leaves the trailing blank.
platform::Error userMessage(std::string_view sentence, std::string_view hint);
// "Error: " followed by the failure's text and a blank.
platform::Error promptFailure(const platform::Error& err);

// The first "{{}}" becomes "placeholder" and the result must be an absolute
// address with a scheme or a path beginning with "/"; the refusal is
// prefix + " - " + the parser's text.
platform::Status checkRequestAddress(const std::string& answer, std::string_view prefix);

// createConnectionFromPrompts and updateConnectionFromPrompts, the default
// connection hooks, are declared with the Creator.
platform::Status updateConnectionOAuth2FromPrompts(entities::Connection& connection,
                                                   platform::terminal::Input& reader, std::ostream& writer);

// The client-JWT settings of a connection whose name and target are known.
platform::Result<entities::Connection> createConnectionOAuth2ClientJWTFromPrompts(platform::terminal::Input& reader,
                                                                                  std::ostream& writer,
                                                                                  entities::Connection connection);

// Answers until the first empty one, then a confirmation; "start over"
// gives an empty list and true.
struct MultilineAnswers {
  std::vector<std::string> answers;
  bool startOver = false;
};
platform::Result<MultilineAnswers> getArrayFromMultilineInput(platform::terminal::Input& reader,
                                                              std::ostream& writer, const std::string& question,
                                                              const platform::terminal::ValidateFunc& validate);

// Which plugins name the extension's connection first in their credentials:
// by the `plugin` and `enabled` flags, or by a toggle menu; every plugin's
// config is rewritten.
FlowResult assignConnection(CreateService& service);

// In "pdx1" and "gov1" asks for the extension's LAUNCH ticket until the
// registry takes one; elsewhere says it is not needed.
platform::Status assignLaunchTicket(CreateService& service);
// Asks until the registry accepts a ticket; end of input ends the question.
platform::Status setLaunchTicket(const Context& ctx, const std::string& extensionID);

// Replaces the extension's connection through the connection flow.
struct Updater {
  FlowResult updateConnection(CreateService& service);
};

}  // namespace cmd::kolv::commands
