/*
 * Builds connection entities by asking questions on a given reader and writer. Name, target and
 * scheme come from the connection flags when these are set, and from prompts otherwise. Then
 * either the client-JWT settings or a description key follow. The OAuth2 grants are asked
 * separately, by updateConnectionFromPrompts, which acts only on the "oauth2" scheme. Every
 * question goes through selectOn (menus) or askOn (free text judged by a validator), and each step
 * hands the first failure, such as end of input, straight back to its caller; only the scheme
 * menu's failure is rewrapped, by promptFailure.
 */
#include "cmd/kolv/commands/connection.h"

#include <ostream>

#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/logger.h"
#include "internal/prompt/prompt.h"
#include "platform/gofmt/gofmt.h"
#include "platform/url/url.h"

namespace cmd::kolv::commands {
namespace {

using platform::gofmt::Sprintf;
using platform::terminal::Input;

// Sentence and hint pairs are joined by userMessage. The numbers in the hints repeat
// kMaxConnectionName and kMaxConnectionTarget from the header, so they must change together.
constexpr const char* kNameSentence = "Invalid connection name;";
constexpr const char* kNameHint = "must be between 1 and 64 characters.";
constexpr const char* kTargetSentence = "Invalid connection target;";
constexpr const char* kTargetHint = "must be 256 characters or less.";
constexpr const char* kNoTarget = "There must be a valid connection target to create a connection.";
constexpr const char* kNameQuestion = "Connection name";
constexpr const char* kTargetQuestion = "Name of the service to authenticate connection credentials (e.g., corvantis)";
constexpr const char* kSchemeLabel = "Choose a connection scheme";
constexpr const char* kDescriptionNote = "Note: connection description is an early access feature";
constexpr const char* kDescriptionLabel =
    "Would you like to add a description/instructions for the end user regarding this connection?";
constexpr const char* kDescriptionNo = "No (default)";
constexpr const char* kDescriptionAdd = "Add a translation key";

constexpr const char* kGrantLabel = "Which OAuth2 grant types would you like to configure?";
constexpr const char* kAuthorizationCode = "Authorization Code";
constexpr const char* kClientCredentials = "Client Credentials";
constexpr const char* kBoth = "Both";
// The %s takes the grant's menu label, kAuthorizationCode or kClientCredentials, as
// askConfigurable passes it.
constexpr const char* kConfigurableLabel = "How configurable would you like your users' %s accounts to be?";
constexpr const char* kMaximally = "Maximally configurable (no configuration required right now)";
constexpr const char* kPartially = "Partially configurable (endpoints only required right now)";
constexpr const char* kMinimally = "Minimally configurable (endpoints and credentials required right now)";
constexpr const char* kAuthEndpointQuestion = "Authorization Endpoint";
constexpr const char* kTokenEndpointQuestion = "Token Endpoint";
// These are the prefixes of the refusal text built by checkRequestAddress, e.g. "invalid
// authorization url - parse ...".
constexpr const char* kInvalidAuthURL = "invalid authorization url";
constexpr const char* kInvalidTokenURL = "invalid token url";
constexpr const char* kClientIDQuestion = "Client ID";
constexpr const char* kClientSecretQuestion = "Client Secret";
constexpr const char* kAutocreateQuestion =
    "Would you like to automatically create credentials for users of this extension? This allows users to access "
    "your extension without manually setting up a credential first. (y/n)";
constexpr const char* kScopesQuestion = "Would you like to add OAuth2 scopes to this grant? (y/n)";
constexpr const char* kScopesListQuestion =
    "Provide a comma-separated list of scopes (e.g., \"read:scope1, write:scope2, etc.\")";

constexpr const char* kSigningLabel = "Choose a signing algorithm";
constexpr const char* kJWTEndpointQuestion = "Authorization endpoint";
constexpr const char* kHeadersLabel = "Does your API have any required headers, other than \"alg\"?";
constexpr const char* kHeaderQuestion = "Please enter a required header, or press ENTER to continue";
constexpr const char* kClaimsLabel = "Does your API have any required claims, other than \"aud\", \"iss\", and \"sub\"?";
constexpr const char* kClaimQuestion = "Please enter a required claim, or press ENTER to continue";

// The values follow the order of kMaximally, kPartially and kMinimally in the configurability
// menu, because askConfigurable casts the chosen index straight to this type. Reordering only one
// side changes what every answer means.
enum class Configurable { kMaximally, kPartially, kMinimally };

// Runs one menu on the given streams. Callers use the Choice's index to map an answer and its
// label to store one.
platform::Result<platform::terminal::Choice> selectOn(Input& reader, std::ostream& writer, std::string label,
                                                      std::vector<std::string> items) {
  platform::terminal::Select s;
  s.label = std::move(label);
  s.items = std::move(items);
  s.in = &reader;
  s.out = &writer;
  return s.Run();
}

// Runs one free-text question: def is handed to the prompt as its default, and validate decides
// whether an answer is accepted. In this file, secret is true only for the client secret.
platform::Result<std::string> askOn(Input& reader, std::ostream& writer, std::string question, std::string def,
                                    platform::terminal::ValidateFunc validate, bool secret = false) {
  internal::prompt::Prompt p;
  p.Question = std::move(question);
  p.Default = std::move(def);
  p.Validate = std::move(validate);
  p.Reader = &reader;
  p.Writer = &writer;
  p.Secret = secret;
  return p.Run();
}

// Bounds are inclusive and counted in bytes via size(). So lengthBetween(1, 64, ...) refuses an
// empty answer and accepts up to 64 bytes, and a character that takes several bytes counts several
// times.
platform::terminal::ValidateFunc lengthBetween(std::size_t low, std::size_t high, const char* sentence,
                                               const char* hint) {
  // Captures by value because the validator outlives this call. The two C strings are kept as
  // pointers, and the callers here pass string literals.
  return [=](const std::string& answer) -> platform::Status {
    if (answer.size() < low || answer.size() > high) return platform::Fail(userMessage(sentence, hint));
    return {};
  };
}

// Strips spaces, tabs, carriage returns and newlines from both ends only, e.g. " Y " becomes "Y".
// An answer made only of blanks gives "".
std::string trimBlanks(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Lowers only A to Z and leaves every other byte as it is, so the y/n check does not depend on the
// locale.
std::string asciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// y or n in any case with blanks around; the default is "n".
platform::Result<bool> askYesNo(Input& reader, std::ostream& writer, const char* question) {
  auto answer = askOn(reader, writer, question, "n", [](const std::string& a) -> platform::Status {
    // Trims and lowers before comparing, so " Y " and "N" pass while "yes" is refused.
    std::string v = asciiLower(trimBlanks(a));
    if (v != "y" && v != "n") return platform::Fail(userMessage("Invalid answer;", "must be either \"y\" or \"n\"."));
    return {};
  });
  if (!answer) return std::unexpected(answer.error());
  // The answer is normalised again here because the validator only judges it and does not change
  // it.
  return asciiLower(trimBlanks(*answer)) == "y";
}

// Binds a refusal prefix, so the same check serves the authorization and token questions, each
// with its own message.
platform::terminal::ValidateFunc addressCheck(const char* prefix) {
  return [prefix](const std::string& answer) { return checkRequestAddress(answer, prefix); };
}

// Endpoints have no default. The refusal text names which endpoint was wrong.
platform::Result<std::string> askEndpoint(Input& reader, std::ostream& writer, const char* question,
                                          const char* refusal) {
  return askOn(reader, writer, question, "", addressCheck(refusal));
}

platform::Result<Configurable> askConfigurable(Input& reader, std::ostream& writer, const char* grant) {
  // The label names the grant, e.g. "How configurable would you like your users' Client
  // Credentials accounts to be?".
  auto choice = selectOn(reader, writer, Sprintf(kConfigurableLabel, grant), {kMaximally, kPartially, kMinimally});
  if (!choice) return std::unexpected(choice.error());
  // Index 0, 1 and 2 become kMaximally, kPartially and kMinimally purely by position.
  return static_cast<Configurable>(choice->index);
}

// Splits at every comma and trims each piece, but keeps empty pieces: "a,,b" gives "a", "", "b",
// and "" gives one empty piece. The validator in askScopes can then refuse them.
std::vector<std::string> splitScopes(const std::string& answer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = answer.find(',', start);
    // With no comma left, the rest of the string is taken; otherwise the piece between start and
    // the comma is taken.
    out.push_back(trimBlanks(answer.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The scopes of one grant; an empty list when the author wants none.
platform::Result<std::vector<std::string>> askScopes(Input& reader, std::ostream& writer) {
  auto want = askYesNo(reader, writer, kScopesQuestion);
  if (!want) return std::unexpected(want.error());
  // Answering no gives an empty list without the second question.
  if (!*want) return std::vector<std::string>{};
  auto answer = askOn(reader, writer, kScopesListQuestion, "", [](const std::string& a) -> platform::Status {
    for (const auto& scope : splitScopes(a)) {
      // Every trimmed piece must be 1 to kMaxScope bytes. So "read:a , write:b" passes, while a
      // trailing comma, a doubled comma or an empty answer fails.
      if (scope.empty() || scope.size() > kMaxScope) {
        return platform::Fail(userMessage("Invalid OAuth2 scope provided;", "must be between 1 and 128 characters."));
      }
    }
    return {};
  });
  if (!answer) return std::unexpected(answer.error());
  // Splits the accepted text again, since the validator only judged it; "read:a , write:b" gives
  // "read:a" and "write:b".
  return splitScopes(*answer);
}

platform::Result<std::string> askClientID(Input& reader, std::ostream& writer) {
  // The hint texts repeat kMaxClientID here and kMaxClientSecret below, so each must change with
  // its limit.
  return askOn(reader, writer, kClientIDQuestion, "",
               lengthBetween(1, kMaxClientID, "Invalid client id;", "must be between 1 and 256 characters"));
}

platform::Result<std::string> askClientSecret(Input& reader, std::ostream& writer) {
  // Asked with secret set to true, unlike every other question in this file.
  return askOn(reader, writer, kClientSecretQuestion, "",
               lengthBetween(1, kMaxClientSecret, "Invalid client secret;", "must be between 1 and 512 characters"),
               /*secret=*/true);
}

// The client id, then the secret, into the connection.
platform::Status askClientCredentials(Input& reader, std::ostream& writer, entities::Connection& c) {
  // Both answers are asked before either is stored, so a failure on the secret leaves the
  // connection's id and secret unchanged.
  auto id = askClientID(reader, writer);
  if (!id) return std::unexpected(id.error());
  auto secret = askClientSecret(reader, writer);
  if (!secret) return std::unexpected(secret.error());
  // The credentials are stored on the connection itself; no grant gets a copy of them.
  c.OAuth2ClientID = *id;
  c.OAuth2ClientSecret = *secret;
  return {};
}

// Asks for an endpoint of the connection only while it is still empty.
platform::Status fillEndpoint(Input& reader, std::ostream& writer, std::string& endpoint, const char* question,
                              const char* refusal) {
  // An endpoint already on the connection is kept without asking, whether the authorization-code
  // branch set it or it was there before the update. This is how choosing Both asks each endpoint
  // once.
  if (!endpoint.empty()) return {};
  auto answer = askEndpoint(reader, writer, question, refusal);
  if (!answer) return std::unexpected(answer.error());
  endpoint = *answer;
  return {};
}

// The scopes questions of one grant.
platform::Status askGrantScopes(Input& reader, std::ostream& writer, entities::OAuth2Grant& grant) {
  auto scopes = askScopes(reader, writer);
  if (!scopes) return std::unexpected(scopes.error());
  // Replaces any scopes the grant had.
  grant.Scopes = *scopes;
  return {};
}

// "yes" gives true.
platform::Result<bool> selectYes(Input& reader, std::ostream& writer, const char* label) {
  // A two-item menu rather than a y/n prompt; index 0 is "yes".
  auto choice = selectOn(reader, writer, label, {"yes", "no"});
  if (!choice) return std::unexpected(choice.error());
  return choice->index == 0;
}

// The list of a required-headers or required-claims question, asked again
// while the author starts over.
platform::Result<std::vector<std::string>> askRequiredList(Input& reader, std::ostream& writer,
                                                           const char* question,
                                                           const platform::terminal::ValidateFunc& validate) {
  // Repeats the whole list question until a list is confirmed. A failure such as end of input ends
  // the loop.
  for (;;) {
    auto list = getArrayFromMultilineInput(reader, writer, question, validate);
    if (!list) return std::unexpected(list.error());
    // On start over, the discarded answers are dropped and the question begins again with an empty
    // list.
    if (!list->startOver) return list->answers;
  }
}

}  // namespace

// Built once, on first use. The scheme menu shows these names in this order, and the chosen label
// is stored as the scheme.
const std::vector<std::string>& connectionSchemes() {
  static const std::vector<std::string> schemes = {"apikey", "basic", "oauth2", "sftp", "awsSigV4", "oauth2ClientJWT"};
  return schemes;
}

platform::Error userMessage(std::string_view sentence, std::string_view hint) {
  return platform::Error(Sprintf("Error: %v %v", sentence, hint));
}

// Used only for the scheme menu's failure, so end of input there reads "Error: EOF ", with a
// trailing blank.
platform::Error promptFailure(const platform::Error& err) { return platform::Error(Sprintf("Error: %v ", err.Text())); }

platform::Status checkRequestAddress(const std::string& answer, std::string_view prefix) {
  // Works on a copy, so the stored endpoint keeps its "{{}}" template and only the parser sees the
  // replacement.
  std::string probe = answer;
  if (auto at = probe.find("{{}}"); at != std::string::npos) probe.replace(at, 4, "placeholder");
  auto parsed = platform::url::ParseRequestURI(probe);
  // The parser's own message follows the prefix, e.g. "invalid authorization url - parse "plain
  // words": invalid URI for request".
  if (!parsed) return platform::Fail(Sprintf("%s - %s", prefix, parsed.error().Text()));
  return {};
}

platform::Result<entities::Connection> createConnectionFromPrompts(Input& reader, std::ostream& writer,
                                                                   const std::vector<entities::Connection>& connections) {
  entities::Connection c;
  std::string defaultName, defaultTarget;
  // The existing connections only supply defaults, taken from the first one. With none, the
  // defaults stay empty, so an empty name or target answer is refused instead of filled in.
  if (!connections.empty()) {
    defaultName = connections.front().Name;
    defaultTarget = connections.front().Target;
  }

  if (!flags::connectionName.empty()) {
    // A non-empty flag is checked only against the upper limit. It fails at once without any
    // prompt, e.g. a 65-byte name.
    if (flags::connectionName.size() > kMaxConnectionName) return platform::Fail(userMessage(kNameSentence, kNameHint));
    c.Name = flags::connectionName;
  } else {
    // An empty answer takes the first existing connection's name when there is one, as the tests
    // show.
    auto name = askOn(reader, writer, kNameQuestion, defaultName,
                      lengthBetween(1, kMaxConnectionName, kNameSentence, kNameHint));
    if (!name) return std::unexpected(name.error());
    c.Name = *name;
  }

  if (!flags::target.empty()) {
    if (flags::target.size() > kMaxConnectionTarget) return platform::Fail(userMessage(kTargetSentence, kTargetHint));
    c.Target = flags::target;
  } else {
    // The size check comes first, so a too-long answer gets the length message. The empty check
    // only bites when there is no default to fall back on.
    auto target = askOn(reader, writer, kTargetQuestion, defaultTarget, [](const std::string& a) -> platform::Status {
      if (a.size() > kMaxConnectionTarget) return platform::Fail(userMessage(kTargetSentence, kTargetHint));
      if (a.empty()) return platform::Fail(userMessage(kNoTarget, ""));
      return {};
    });
    if (!target) return std::unexpected(target.error());
    c.Target = *target;
  }

  // A flag scheme is stored as given, without checking it against connectionSchemes.
  if (!flags::scheme.empty()) {
    c.Scheme = flags::scheme;
  } else {
    auto choice = selectOn(reader, writer, kSchemeLabel, connectionSchemes());
    // Only this failure is wrapped by promptFailure; failures of the other questions are returned
    // as they came.
    if (!choice) return platform::Fail(promptFailure(choice.error()));
    // The label, not the index, is stored, so a prompted scheme is always one of
    // connectionSchemes.
    c.Scheme = choice->label;
  }

  // The client-JWT scheme hands the connection over and returns from there, so it never gets the
  // description question. Other schemes, oauth2 included, get no grant questions in this function.
  if (c.Scheme == "oauth2ClientJWT") return createConnectionOAuth2ClientJWTFromPrompts(reader, writer, std::move(c));

  // The yes flag skips the description question and leaves the key empty.
  if (!flags::yes) {
    packageLogger().Info(kDescriptionNote);
    platform::terminal::SelectWithAdd s;
    s.label = kDescriptionLabel;
    // One fixed item, plus an entry labelled by add_label for typing a custom value.
    s.items = {kDescriptionNo};
    s.add_label = kDescriptionAdd;
    s.in = &reader;
    s.out = &writer;
    auto choice = s.Run();
    if (!choice) return std::unexpected(choice.error());
    // The code takes index -1 as the typed entry, whose label becomes the translation key. Picking
    // "No (default)" leaves the key empty.
    if (choice->index == -1) c.DescriptionTranslationKey = choice->label;
  }
  return c;
}

platform::Status updateConnectionFromPrompts(entities::Connection& connection, Input& reader, std::ostream& writer) {
  // Schemes other than "oauth2" have no update questions and succeed without touching the
  // connection.
  if (connection.Scheme != "oauth2") return {};
  return updateConnectionOAuth2FromPrompts(connection, reader, writer);
}

platform::Status updateConnectionOAuth2FromPrompts(entities::Connection& c, Input& reader, std::ostream& writer) {
  // Grant types are reset to an empty but present value, so earlier grants are dropped and the
  // later OAuth2GrantTypes-> writes have a value to write into. The connection's endpoint and
  // credential fields are not reset.
  c.OAuth2GrantTypes = entities::OAuth2GrantTypes{};
  auto grants = selectOn(reader, writer, kGrantLabel, {kAuthorizationCode, kClientCredentials, kBoth});
  if (!grants) return std::unexpected(grants.error());
  // Index 2 ("Both") turns on both branches, and they run authorization code first. The
  // client-credentials branch relies on that order to reuse the endpoints typed here.
  const bool authCode = grants->index == 0 || grants->index == 2;
  const bool clientCreds = grants->index == 1 || grants->index == 2;

  if (authCode) {
    auto level = askConfigurable(reader, writer, kAuthorizationCode);
    if (!level) return std::unexpected(level.error());
    entities::OAuth2Grant grant;
    // Partially and Minimally both ask the two endpoints; Maximally asks nothing and leaves an
    // empty grant.
    if (*level != Configurable::kMaximally) {
      auto auth = askEndpoint(reader, writer, kAuthEndpointQuestion, kInvalidAuthURL);
      if (!auth) return std::unexpected(auth.error());
      auto token = askEndpoint(reader, writer, kTokenEndpointQuestion, kInvalidTokenURL);
      if (!token) return std::unexpected(token.error());
      // The endpoints are stored on the connection only after both were accepted, and at either
      // level, so the client-credentials branch can reuse them.
      c.OAuth2AuthorizationURI = *auth;
      c.OAuth2TokenURI = *token;
      // Only Partially copies the endpoints into the grant. Minimally keeps them on the connection
      // and asks for credentials instead.
      if (*level == Configurable::kPartially) {
        grant.AuthorizationEndpoint = *auth;
        grant.TokenEndpoint = *token;
      } else {
        if (auto st = askClientCredentials(reader, writer, c); !st) return st;
        // A present but empty map; the credentials themselves stay on the connection.
        grant.ClientCredentialId = entities::StringMap{};
      }
    }
    // A grant left wholly to the users is the empty form, which holds no
    // scopes: asking for them would write a manifest that cannot validate.
    if (*level != Configurable::kMaximally) {
      if (auto st = askGrantScopes(reader, writer, grant); !st) return st;
    }
    c.OAuth2GrantTypes->AuthorizationCode = grant;
  }

  if (clientCreds) {
    auto level = askConfigurable(reader, writer, kClientCredentials);
    if (!level) return std::unexpected(level.error());
    entities::OAuth2Grant grant;
    // Partially needs only the token endpoint, and asks it only when the connection has none yet.
    // After a non-maximal authorization-code grant, this asks nothing.
    if (*level == Configurable::kPartially) {
      if (auto st = fillEndpoint(reader, writer, c.OAuth2TokenURI, kTokenEndpointQuestion, kInvalidTokenURL); !st) {
        return st;
      }
      // The grant takes the connection's token endpoint, whether it was just typed or reused.
      grant.TokenEndpoint = c.OAuth2TokenURI;
    } else if (*level == Configurable::kMinimally) {
      // Minimally asks the authorization endpoint too, but stores it only on the connection; this
      // grant gets no endpoints.
      if (auto st = fillEndpoint(reader, writer, c.OAuth2AuthorizationURI, kAuthEndpointQuestion, kInvalidAuthURL);
          !st) {
        return st;
      }
      if (auto st = fillEndpoint(reader, writer, c.OAuth2TokenURI, kTokenEndpointQuestion, kInvalidTokenURL); !st) {
        return st;
      }
      // Credentials are asked only when either field is empty, so choosing Both with Minimally
      // twice asks them once.
      if (c.OAuth2ClientID.empty() || c.OAuth2ClientSecret.empty()) {
        if (auto st = askClientCredentials(reader, writer, c); !st) return st;
      }
      grant.ClientCredentialId = entities::StringMap{};
      auto autocreate = askYesNo(reader, writer, kAutocreateQuestion);
      if (!autocreate) return std::unexpected(autocreate.error());
      // A yes sets the flag; a no leaves whatever value the connection already had.
      if (*autocreate) c.AutocreateCredentials = true;
    }
    if (*level != Configurable::kMaximally) {
      if (auto st = askGrantScopes(reader, writer, grant); !st) return st;
    }
    c.OAuth2GrantTypes->ClientCredentials = grant;
  }
  return {};
}

platform::Result<entities::Connection> createConnectionOAuth2ClientJWTFromPrompts(Input& reader, std::ostream& writer,
                                                                                  entities::Connection c) {
  entities::OAuth2ClientJWTConnection jwt;
  // Both lists are written even when empty.
  std::vector<std::string> requiredHeaders, requiredClaims;

  // The chosen label is stored as written, e.g. the third item gives "HS384".
  auto alg = selectOn(reader, writer, kSigningLabel, {"RS256", "HS256", "HS384", "HS512"});
  if (!alg) return std::unexpected(alg.error());
  jwt.SigningAlgorithm = alg->label;

  auto token = askEndpoint(reader, writer, kJWTEndpointQuestion, kInvalidAuthURL);
  if (!token) return std::unexpected(token.error());
  jwt.TokenURL = *token;

  auto headers = selectYes(reader, writer, kHeadersLabel);
  if (!headers) return std::unexpected(headers.error());
  if (*headers) {
    auto list = askRequiredList(reader, writer, kHeaderQuestion, [](const std::string& a) -> platform::Status {
      // The comparison is exact, so "Alg" or " alg" is accepted.
      if (a == "alg") return platform::Fail("invalid header - cannot be equal to \"alg\"");
      return {};
    });
    if (!list) return std::unexpected(list.error());
    requiredHeaders = std::move(*list);
  }

  auto claims = selectYes(reader, writer, kClaimsLabel);
  if (!claims) return std::unexpected(claims.error());
  if (*claims) {
    auto list = askRequiredList(reader, writer, kClaimQuestion, [](const std::string& a) -> platform::Status {
      // Exact matches only, as for the headers.
      if (a == "aud" || a == "iss" || a == "sub") {
        return platform::Fail("invalid claim - cannot be equal to \"aud\", \"iss\", or \"sub\"");
      }
      return {};
    });
    if (!list) return std::unexpected(list.error());
    requiredClaims = std::move(*list);
  }

  // Pairs each yes/no question with the flag it sets through a member pointer, so the loop asks
  // them in table order.
  struct Toggle {
    const char* label;
    bool entities::OAuth2ClientJWTConnection::*field;
  };
  const Toggle toggles[] = {
      {"Allow additional headers", &entities::OAuth2ClientJWTConnection::AllowAdditionalHeaders},
      {"Allow additional claims", &entities::OAuth2ClientJWTConnection::AllowAdditionalClaims},
      {"Scope required", &entities::OAuth2ClientJWTConnection::ScopeRequired},
      {"Client ID required", &entities::OAuth2ClientJWTConnection::ClientIDRequired},
      {"Client secret required", &entities::OAuth2ClientJWTConnection::ClientSecretRequired},
  };
  for (const auto& t : toggles) {
    auto yes = selectYes(reader, writer, t.label);
    if (!yes) return std::unexpected(yes.error());
    // Writes the answer into the field this row points at; "yes" sets it true.
    jwt.*t.field = *yes;
  }
  // The lists and settings reach the connection only after every question succeeded. Any earlier
  // failure returns an error, and the connection passed in by value is dropped.
  jwt.RequiredHeaders = std::move(requiredHeaders);
  jwt.RequiredClaims = std::move(requiredClaims);
  c.OAuth2ClientJWT = std::move(jwt);
  return c;
}

platform::Result<MultilineAnswers> getArrayFromMultilineInput(Input& reader, std::ostream& writer,
                                                              const std::string& question,
                                                              const platform::terminal::ValidateFunc& validate) {
  MultilineAnswers out;
  for (;;) {
    // Wraps validate so that an empty answer always passes, because it ends the list, and a null
    // validate accepts everything.
    auto answer = askOn(reader, writer, question, "", [&](const std::string& a) -> platform::Status {
      if (a.empty() || !validate) return {};
      return validate(a);
    });
    if (!answer) return std::unexpected(answer.error());
    // The ending empty answer is not kept, so an empty first answer gives no answers.
    if (answer->empty()) break;
    out.answers.push_back(*answer);
  }
  std::string joined;
  // Puts "\", \"" between items inside the outer quotes. Alg and x-b give: You entered "Alg",
  // "x-b". Is that correct? No answers give a pair of empty quotes.
  for (std::size_t i = 0; i < out.answers.size(); ++i) joined += (i ? "\", \"" : "") + out.answers[i];
  auto confirm = selectOn(reader, writer, "You entered \"" + joined + "\". Is that correct?",
                          {"yes", "no, I would like to start over"});
  if (!confirm) return std::unexpected(confirm.error());
  // Any answer but the first drops what was typed and reports start over to the caller.
  if (confirm->index != 0) return MultilineAnswers{{}, true};
  return out;
}

}  // namespace cmd::kolv::commands
