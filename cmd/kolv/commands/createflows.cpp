// create extension and create plugin, with the default plugin hooks: the
// plugin type by name or menu, the consent to a custom package, and the
// starter-code menu.

#include <iostream>
#include <map>
#include <sstream>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/connection.h"
#include "cmd/kolv/commands/creator.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/git.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/submit.h"
#include "internal/controller/extension.h"
#include "internal/controller/utils.h"
#include "internal/scaffolder/scaffolder.h"
#include "internal/service/extensions/extensions.h"
#include "internal/service/plugintypes/plugintypes.h"
#include "platform/config/config.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/httpclient/httpclient.h"
#include "platform/jsonlib/parse.h"
#include "platform/url/url.h"

namespace cmd::kolv::commands {
namespace {

using platform::gofmt::Sprintf;

constexpr const char* kPluginTypeLabel = "select the plugin type";
constexpr const char* kNoPluginTypes = "There are no plugin types to choose from.";
constexpr const char* kViewPluginTypesHint = "Run 'kolv view plugintypes' to see valid plugin types.";
constexpr const char* kConsentLabel =
    "You have provided a custom starter code package URL, Corvantis cannot verify the safety of this package. Would "
    "you like to proceed?";
constexpr const char* kRetryPlugin = "Try running 'kolv create plugin' again.";
constexpr const char* kNoStarterOptions = "Starter plugin manifest contains no plugin starter options.";
constexpr const char* kInvalidPackageURL = "Invalid starter plugin package URL provided.";
constexpr const char* kInvalidPackageHint =
    "Make sure your starter package URL is correct and rerun 'kolv create plugin'.";

constexpr const char* kPartyLabel = "Designate this extension as either first-party or third-party";
constexpr const char* kNotAuthorized = "User not authorized to create a first party extension.";
constexpr const char* kLaunchOffer =
    "In order to publish this extension to several brands, you will need to provide a LAUNCH ticket. Do you want to "
    "set one now?";
constexpr const char* kLaunchLater =
    "A LAUNCH ticket must be added and set to \"Launched\" before first-time publishing. You can add a LAUNCH ticket "
    "by running 'kolv assign launch_ticket (--update)'.";
constexpr const char* kFirstPluginQuestion = "Would you like to create your first plugin (y/n)?";

// A manifest of more than this is no menu of starter packages.
constexpr std::size_t kMaxStarterManifest = 4 << 20;
// Menus deeper than this are refused rather than walked.
constexpr int kMaxStarterDepth = 64;

// Empty text is never an address; any other text counts only when ParseRequestURI accepts it, so a
// bare path or word is rejected.
bool isRequestAddress(const std::string& text) { return !text.empty() && platform::url::ParseRequestURI(text).has_value(); }

// Looks up a user-facing type name in PluginTypeRegistryNames and returns the mapped registry
// name; a name with no entry passes through unchanged, so registry names typed directly still
// work.
std::string registryTypeName(const std::string& name) {
  auto it = entities::PluginTypeRegistryNames.find(name);
  return it == entities::PluginTypeRegistryNames.end() ? name : it->second;
}

// Keeps the listed types in service order, filtered by status: Production always, Preview only
// with includePreview, Experimental only with both includePreview and internalUser; any other
// status is dropped.
platform::Result<std::vector<entities::PluginType>> listPluginTypes(const Context& ctx, bool includePreview,
                                                                    bool internalUser,
                                                                    ExtensionController& controller) {
  auto types = controller.PluginTypeService->List(ctx);
  if (!types) return std::unexpected(types.error());
  std::vector<entities::PluginType> offered;
  for (const auto& t : *types) {
    if (t.Status == "Production" || (includePreview && t.Status == "Preview") ||
        (includePreview && internalUser && t.Status == "Experimental")) {
      offered.push_back(t);
    }
  }
  return offered;
}

std::string getPluginTypeName(const entities::PluginType& type) {
  // Falls back to Name when Title is empty, and tags every non-Production entry: Title "", Name
  // "webhook", Status "Preview" gives "webhook (Preview)".
  std::string text = type.Title.empty() ? type.Name : type.Title;
  if (type.Status != "Production") return Sprintf("%v (%v)", text, type.Status);
  return text;
}

// Go's status line: the code and its reason phrase.
std::string statusLine(long code) {
  static const std::map<long, const char*> reasons = {
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  // A code with no table entry yields just the number, so 404 gives "404 Not Found" and 418 gives
  // "418".
  auto it = reasons.find(code);
  return std::to_string(code) + (it == reasons.end() ? "" : std::string(" ") + it->second);
}

struct StarterCodePackageManifestNode {
  std::string Title;
  std::string Prompt;
  std::vector<StarterCodePackageManifestNode> Options;
  std::string Url;
};

// The root is decoded at depth 0, so nodes down to depth kMaxStarterDepth are accepted and one
// more level fails. A JSON null decodes as an empty node without error.
platform::Status decodeNode(const entities::Json& j, StarterCodePackageManifestNode& out, int depth) {
  if (depth > kMaxStarterDepth) return platform::Fail("starter manifest nests too deeply");
  if (j.is_null()) return {};
  if (!j.is_object()) return platform::Fail("json: cannot unmarshal non-object into a starter manifest node");
  // Reads one string field into slot; a missing or null key leaves the slot's default, while any
  // other non-string type is an error naming the JSON type and the key.
  auto text = [&](const char* key, std::string& slot) -> platform::Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return platform::Fail(Sprintf("json: cannot unmarshal %s into field %s of type string",
                                                        std::string(it->type_name()), key));
    slot = it->get<std::string>();
    return {};
  };
  if (auto st = text("title", out.Title); !st) return st;
  if (auto st = text("prompt", out.Prompt); !st) return st;
  if (auto st = text("url", out.Url); !st) return st;
  if (auto it = j.find("options"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return platform::Fail("json: cannot unmarshal options that are not a list");
    // Each child is decoded at depth + 1 before being appended, so the first bad child aborts the
    // whole decode and no partial list is returned.
    for (const auto& child : *it) {
      StarterCodePackageManifestNode node;
      if (auto st = decodeNode(child, node, depth + 1); !st) return st;
      out.Options.push_back(std::move(node));
    }
  }
  return {};
}

// The manifest is fetched like a template: a plain GET, no credential.
platform::Result<StarterCodePackageManifestNode> fetchStarterCodeManifest(const std::string& address) {
  platform::httpclient::Request req;
  req.url = address;
  req.follow_redirects = true;
  req.max_body_bytes = kMaxStarterManifest;
  // The address is validated before any request is sent, so a rejected URL fails without network
  // traffic.
  if (auto st = platform::httpclient::ValidateURL(address); !st) return std::unexpected(st.error());
  auto resp = platform::httpclient::Default()->Do(req);
  if (!resp) {
    // Only a body over kMaxStarterManifest bytes is turned into a user message with the retry
    // hint; every other transport failure is passed up unchanged.
    if (auto* f = resp.error().Find<platform::httpclient::TransportFailure>();
        f && f->kind == platform::httpclient::FailureKind::TooLarge) {
      return platform::Fail(userMessage(Sprintf("Trouble reading starter plugin manifest: %v.", resp.error().Text()),
                                        kRetryPlugin));
    }
    return std::unexpected(resp.error());
  }
  // Redirects are followed, so a 3xx here is a final response; any status of 300 or more is
  // reported with its status line.
  if (resp->status >= 300) {
    return platform::Fail(userMessage(
        Sprintf("Trouble retrieving starter plugin manifest from URL: %v %v.", resp->status, statusLine(resp->status)),
        kRetryPlugin));
  }
  // Parsing does not throw, so a malformed body arrives as a discarded value and is reported
  // through the same unmarshalling message as a decode failure.
  auto json = platform::jsonlib::ParseOrdered(resp->body, /*allow_exceptions=*/false);
  StarterCodePackageManifestNode root;
  platform::Status decoded = json.is_discarded() ? platform::Status(platform::Fail("invalid character in JSON"))
                                                 : decodeNode(json, root, 0);
  if (!decoded) {
    return platform::Fail(userMessage(Sprintf("Trouble unmarshalling starter plugin manifest: %v.", decoded.error().Text()),
                                      kRetryPlugin));
  }
  return root;
}

// Walks down from the root, one menu level per pass, until it reaches a node with no options and a
// non-empty Url. The walk ends because decodeNode bounded the depth.
platform::Result<std::string> starterCodePrompt(const StarterCodePackageManifestNode& root) {
  const StarterCodePackageManifestNode* node = &root;
  for (;;) {
    // Also reached when the previously chosen child has neither options nor a Url, so such a leaf
    // fails here rather than returning an empty address.
    if (node->Options.empty()) return platform::Fail(userMessage(kNoStarterOptions, kRetryPlugin));
    std::size_t chosen = 0;
    // A level with one option is taken without showing a menu, so a chain of single options
    // resolves without any input.
    if (node->Options.size() > 1) {
      platform::terminal::Select s;
      s.label = node->Prompt;
      for (const auto& o : node->Options) s.items.push_back(o.Title);
      auto choice = s.Run();
      if (!choice) return std::unexpected(promptFailure(choice.error()));
      chosen = static_cast<std::size_t>(choice->index);
    }
    node = &node->Options[chosen];
    // A chosen node with options is descended into even when it also carries a Url; that Url is
    // never returned.
    if (node->Options.empty() && !node->Url.empty()) return node->Url;
  }
}

platform::Result<std::string> initialCreatePluginPrompt(platform::terminal::Input& reader, std::ostream& writer) {
  // An empty answer takes the default "y"; any answer other than exactly "y" or "n" fails
  // validation.
  internal::prompt::Prompt p{.Question = kFirstPluginQuestion,
                             .Default = "y",
                             .Validate = [](const std::string& a) -> platform::Status {
                               if (a != "y" && a != "n") {
                                 return platform::Fail(userMessage("Invalid answer;", "must be either \"y\" or \"n\"."));
                               }
                               return {};
                             },
                             .Reader = &reader,
                             .Writer = &writer};
  return p.Run();
}

// The plugin flow's failure has been printed when this fails.
platform::Status promptCreateFirstPlugin(const std::string& extensionDir) {
  auto answer = initialCreatePluginPrompt(platform::terminal::Stdin(), std::cout);
  if (!answer) return std::unexpected(answer.error());
  // Only "y" goes on; "n" returns success without creating a plugin.
  if (*answer != "y") return {};
  // The plugin flow reads its inputs from flags, so the plugin is placed in the new extension's
  // directory and the extension's name is cleared so it is not reused as the plugin name.
  flags::path = extensionDir;
  flags::name.clear();
  auto creator = NewCreator();
  auto r = creator->createPlugin();
  if (r.ok()) return {};
  auto log = initLogger();
  // The flow's message is logged here so it is shown once before its error is returned without it.
  if (!r.message.empty()) log->Info(r.message);
  return std::unexpected(*r.error);
}

// Both flows build their controller here; only the plugin flow passes pluginTypes, so the
// extension flow's controller has no PluginTypeService. Scaffolder warnings go to the logger as
// Warn lines.
internal::controller::ExtensionController creatingController(const std::shared_ptr<RegistryClient>& client,
                                                             const std::shared_ptr<Logger>& log, bool pluginTypes) {
  internal::controller::ExtensionController c;
  c.ExtensionService = internal::service::extensions::NewService(internal::service::extensions::NewWebRepository(client));
  if (pluginTypes) {
    c.PluginTypeService =
        internal::service::plugintypes::NewService(internal::service::plugintypes::NewWebRepository(client));
  }
  c.Scaffolder = internal::scaffolder::NewScaffolder(nullptr, [log](const std::string& line) { log->Warn(line); });
  c.Logger = controllerLogger(log);
  return c;
}

}  // namespace

platform::Result<entities::PluginType> getPluginType(const Context& ctx, const std::string& typeName,
                                                     ExtensionController& controller) {
  // The lookup uses the mapped registry name and matches Name exactly. Unlike the menu it applies
  // no status filter, so any listed type can be chosen by name.
  const std::string name = registryTypeName(typeName);
  auto types = controller.PluginTypeService->List(ctx);
  if (!types) return std::unexpected(types.error());
  for (const auto& t : *types) {
    if (t.Name == name) return t;
  }
  return platform::Fail(userMessage("Invalid plugin type.", kViewPluginTypesHint));
}

platform::Result<entities::PluginType> showPluginTypePrompt(const Context& ctx, ExtensionController& controller,
                                                            bool internalUser) {
  // Preview types are always offered in the menu; Experimental ones also appear for internal
  // users, as listPluginTypes decides.
  auto types = listPluginTypes(ctx, true, internalUser, controller);
  if (!types) return std::unexpected(types.error());
  if (types->empty()) return platform::Fail(userMessage(kNoPluginTypes, kViewPluginTypesHint));
  platform::terminal::Select s;
  s.label = kPluginTypeLabel;
  for (const auto& t : *types) s.items.push_back(getPluginTypeName(t));
  auto choice = s.Run();
  if (!choice) return std::unexpected(choice.error());
  // The chosen index points into the same filtered list the labels were built from, so label and
  // type stay aligned.
  return (*types)[static_cast<std::size_t>(choice->index)];
}

platform::Result<bool> getConsentToDownloadFromCustomLocation() {
  // With the yes flag set, consent is given without asking.
  if (flags::yes) return true;
  platform::terminal::Select s;
  s.label = kConsentLabel;
  s.items = {"Yes", "No"};
  auto choice = s.Run();
  // Input that ends is a no; input that is no answer ends the command.
  if (!choice) {
    if (platform::terminal::EndedByUser(choice.error())) return false;
    return std::unexpected(choice.error());
  }
  // Item 0 is "Yes", so only that choice gives consent.
  return choice->index == 0;
}

platform::Result<std::string> showStarterCodePackageOptions(const std::string& manifestURL) {
  auto root = fetchStarterCodeManifest(manifestURL);
  if (!root) return std::unexpected(root.error());
  return starterCodePrompt(*root);
}

FlowResult Creator::createPlugin() {
  auto log = initLogger();
  // The target path is loaded before any service call, so a bad path fails without contacting the
  // registry.
  auto root = loadPath(flags::path);
  if (!root) return FlowResult::Failed(root.error());
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return FlowResult::Failed(ctx.error());
  auto client = createRegistryServiceClient(*ctx);
  auto c = creatingController(client, log, true);

  auto internalUser = PluginCreator.IsInternalUser(*ctx, *client);
  if (!internalUser) return FlowResult::Failed(internalUser.error());

  // A name flag that passes IsValidName skips the prompt; a rejected non-empty name is logged
  // before the prompt.
  if (auto valid = entities::IsValidName(flags::name); !valid) {
    if (!flags::name.empty()) log->Info(valid.error().Text());
    auto name = NamePrompt("Plugin");
    if (!name) return FlowResult::Failed(name.error().Text(), promptFailure(name.error()));
    flags::name = *name;
  }

  // A type flag that resolves skips the menu; an unknown non-empty flag is logged, then the menu
  // is shown.
  auto type = PluginCreator.GetPluginType(*ctx, flags::pluginType, c);
  if (!type) {
    if (!flags::pluginType.empty()) log->Info("Error: Invalid plugin type.");
    type = PluginCreator.ShowPluginTypePrompt(*ctx, c, *internalUser);
    if (!type) return FlowResult::Failed(type.error());
  }

  // Location cases: a valid address is a custom package; set but not an address fails; empty picks
  // from the type's starter manifest when the type has a manifest URL, and otherwise stays empty.
  const bool custom = isRequestAddress(flags::location);
  if (!custom) {
    if (!flags::location.empty()) return FlowResult::Failed(userMessage(kInvalidPackageURL, kInvalidPackageHint));
    if (isRequestAddress(type->TemplateManifestURL)) {
      auto package = PluginCreator.ShowStarterCodePackageOptions(type->TemplateManifestURL);
      if (!package) return FlowResult::Failed(package.error());
      flags::location = *package;
    }
  } else if (!flags::yes) {
    auto consent = PluginCreator.GetConsentToDownloadFromCustomLocation();
    if (!consent) return FlowResult::Failed(consent.error());
    // Declining consent ends the flow successfully without creating anything.
    if (!*consent) return FlowResult::Ok();
  }

  if (auto st = c.CreatePlugin(*ctx, flags::name, type->Name, *root, flags::stage, flags::location); !st) {
    return FlowResult::Failed(st.error());
  }
  // A custom package with `yes` is automation: no offer. Otherwise `internal`
  // skips the offer.
  if (custom ? flags::yes : flags::internalFlag) return FlowResult::Ok();
  return PluginCreator.PromptAddConnectionToPlugin(c, *this);
}

FlowResult Creator::createExtension() {
  auto log = initLogger();
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return FlowResult::Failed(ctx.error());
  auto client = createRegistryServiceClient(*ctx);
  auto internalUser = PluginCreator.IsInternalUser(*ctx, *client);
  if (!internalUser) return FlowResult::Failed(internalUser.error());

  // Same name handling as the plugin flow, but a failed prompt is returned as its error alone.
  if (auto valid = entities::IsValidName(flags::name); !valid) {
    if (!flags::name.empty()) log->Info(valid.error().Text());
    auto name = NamePrompt("Extension");
    if (!name) return FlowResult::Failed(name.error());
    flags::name = *name;
  }

  // A configured directory user decides both the forced first-party choice and the group prompt
  // further down.
  const bool directorySession = platform::config::Default().IsSet("ldap.user");
  // Party cases: a non-internal user who sets a party fails and otherwise gets third_party; an
  // internal user with a directory session gets first_party even over the flag; any other internal
  // user is asked only when the flag is empty.
  if (!*internalUser) {
    if (!flags::party.empty()) return FlowResult::Failed(userMessage(kNotAuthorized, ""));
    flags::party = "third_party";
  } else if (directorySession) {
    flags::party = "first_party";
  } else if (flags::party.empty()) {
    platform::terminal::Select s;
    s.label = kPartyLabel;
    s.items = {"First-party", "Third-party"};
    auto choice = s.Run();
    if (!choice) return FlowResult::Failed(promptFailure(choice.error()));
    flags::party = choice->index == 0 ? "first_party" : "third_party";
  }
  // Every path above, including a party flag passed through as typed, is checked by getValidParty,
  // and its returned value is kept.
  auto party = getValidParty(flags::party);
  if (!party) return FlowResult::Failed(party.error());
  flags::party = *party;

  auto metadata = extensionMetadataPrompt(*internalUser, platform::terminal::Stdin(), std::cout);
  if (!metadata) return FlowResult::Failed(metadata.error());

  if (directorySession) {
    // A failed group prompt is returned as its own flow result.
    if (auto r = promptLDAPGroup(); !r.ok()) return r;
  }

  auto c = creatingController(client, log, false);
  std::string dir = flags::path;
  platform::fsutil::OpenedRoot created;
  // CreateExtension is given the address of created, which this flow then reads both for the root
  // it remembers and for the new extension's manifest.
  if (auto st = c.CreateExtension(*ctx, flags::name, flags::party, dir, metadata->businessScenario,
                                  metadata->billingTeam, flags::ldap, &created);
      !st) {
    return FlowResult::Failed("", st.error());
  }
  // The steps after this one work below the extension just made.
  rememberExtensionRoot(created);

  const std::string dc = getDataCenter();
  // The launch-ticket offer is only made for first-party extensions and only when getDataCenter
  // returns one of the two values compared here.
  if (flags::party == "first_party" && (dc == "pdx1" || dc == "gov1")) {
    platform::terminal::Select s;
    s.label = kLaunchOffer;
    s.items = {"Yes", "No"};
    auto choice = s.Run();
    if (!choice) return FlowResult::Failed("", promptFailure(choice.error()));
    if (choice->index == 0) {
      // The manifest is read from the new extension so its ID can be passed to setLaunchTicket.
      auto manifest = internal::controller::ReadManifestContentsFromDir(created);
      if (!manifest) return FlowResult::Failed(manifest.error());
      if (auto st = setLaunchTicket(*ctx, manifest->ID); !st) return FlowResult::Failed(st.error());
    } else {
      log->Info(kLaunchLater);
    }
  }

  // The yes flag or its own skip flag suppresses each follow-up prompt; the first-plugin offer
  // runs before the git step and its failure stops the flow.
  if (!flags::skipCreatePluginPrompt && !flags::yes) {
    if (auto st = promptCreateFirstPlugin(dir); !st) return FlowResult::Failed("", st.error());
  }
  if (!flags::skipInitGitRepoPrompt && !flags::yes) {
    // A git failure is logged and then returned with an empty message, so it is not printed again
    // through a message.
    if (auto st = initGitRepoIfNotExists(*log, dir); !st) {
      log->Info(st.error().Text());
      return FlowResult::Failed("", st.error());
    }
  }
  return FlowResult::Ok();
}

}  // namespace cmd::kolv::commands
