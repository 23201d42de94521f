#pragma once
// The authoring flows (create extension, plugin, share, connection, domain;
// assign connection, assign launch_ticket, update connection) share one table
// of hooks, the Creator. Every interactive step that another flow may need is
// a replaceable function in it, so tests and other flows swap one step
// without touching the rest. The flows themselves are the CreateService
// methods of the Creator; code that holds only a CreateService reaches the
// hooks through get().
//
// A flow answers with a FlowResult: on failure the text its action logs (empty
// when the failure was printed already) and the error; on success neither.
//
// Every prompt here reads through the one buffered standard-input reader
// (platform::terminal::Stdin()) unless a test hands its own, so answers piped
// ahead of several prompts in a row all arrive.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/registryclient.h"
#include "internal/entities/entities.h"
#include "internal/prompt/prompt.h"
#include "platform/error/error.h"
#include "platform/fsutil/root.h"
#include "platform/terminal/input.h"
#include "platform/terminal/select.h"

namespace internal::controller {
struct ExtensionController;
}

namespace cmd::kolv::commands {

namespace entities = internal::entities;

// ------------------------------------------------------------------ results

struct FlowResult {
  std::string message;                  // logged by the action when not empty
  std::optional<platform::Error> error; // absent on success

  bool ok() const { return !error.has_value(); }
  static FlowResult Ok() { return {}; }
  // The error's own text is the message.
  static FlowResult Failed(platform::Error error);
  static FlowResult Failed(std::string message, platform::Error error);
};

// What an action does with a flow's result: on failure it logs a non-empty
// message; 0 on success, 1 on failure.
int exitCodeOf(Logger& log, const FlowResult& result);

// ------------------------------------------------------------------ prompts

using Choice = platform::terminal::Choice;

// A select list: the chosen index and label. The list that lets the user add
// an entry gives index -1 and the typed text as the label for an added one.
class SelectPromptInterface {
 public:
  virtual ~SelectPromptInterface() = default;
  virtual platform::Result<Choice> Run() = 0;
};

// A line prompt: the accepted answer.
class InputPromptInterface {
 public:
  virtual ~InputPromptInterface() = default;
  virtual platform::Result<std::string> Run() = 0;
};

// The interactive select list.
class SelectPrompt final : public SelectPromptInterface {
 public:
  explicit SelectPrompt(platform::terminal::Select select) : Select(std::move(select)) {}
  platform::Result<Choice> Run() override { return Select.Run(); }
  platform::terminal::Select Select;
};

// The select list with a row that adds an entry.
class SelectWithAddPrompt final : public SelectPromptInterface {
 public:
  explicit SelectWithAddPrompt(platform::terminal::SelectWithAdd select) : Select(std::move(select)) {}
  platform::Result<Choice> Run() override { return Select.Run(); }
  platform::terminal::SelectWithAdd Select;
};

// The line prompt of the create flows.
class LinePrompt final : public InputPromptInterface {
 public:
  explicit LinePrompt(internal::prompt::Prompt prompt) : Prompt(std::move(prompt)) {}
  platform::Result<std::string> Run() override { return Prompt.Run(); }
  internal::prompt::Prompt Prompt;
};

// ------------------------------------------------------------------- hooks

class CreateService;
using ExtensionController = internal::controller::ExtensionController;

struct PluginCreator {
  std::function<platform::Result<entities::PluginType>(const Context& ctx, const std::string& typeName,
                                                       ExtensionController& controller)>
      GetPluginType;
  std::function<platform::Result<entities::PluginType>(const Context& ctx, ExtensionController& controller,
                                                       bool internalUser)>
      ShowPluginTypePrompt;
  // Yes or no; an error when the input was no answer at all.
  std::function<platform::Result<bool>()> GetConsentToDownloadFromCustomLocation;
  // The chosen package address from the starter-code manifest at the address.
  std::function<platform::Result<std::string>(const std::string& manifestURL)> ShowStarterCodePackageOptions;
  std::function<FlowResult(ExtensionController& controller, CreateService& service)> PromptAddConnectionToPlugin;
  std::function<platform::Result<bool>(const Context& ctx, RegistryClient& client)> IsInternalUser;
};

struct ConnectionCreator {
  std::function<platform::Result<entities::Connection>(platform::terminal::Input& reader, std::ostream& writer,
                                                       const std::vector<entities::Connection>& existing)>
      CreateConnectionFromPrompts;
  std::function<platform::Status(entities::Connection& connection, platform::terminal::Input& reader,
                                 std::ostream& writer)>
      UpdateConnectionFromPrompts;
  // The domains added to the current ones.
  std::function<platform::Result<std::vector<std::string>>(const std::vector<std::string>& current,
                                                           CreateService& service)>
      PromptAddNewValidDomains;
  std::function<platform::Result<bool>(const std::string& connectionName, CreateService& service)>
      PromptUpdateConnection;
};

// What get() hands out: the Creator's hooks.
struct CreateServiceProperties {
  std::function<platform::Result<Choice>(SelectPromptInterface& prompt)> RunPrompt;
  std::function<platform::Status(const std::string& address)> OpenBrowser;
  // The kind is "Extension", "Plugin" or "Organization".
  std::function<platform::Result<std::string>(const std::string& kind)> NamePrompt;
  commands::PluginCreator PluginCreator;
  commands::ConnectionCreator ConnectionCreator;
};

// The flows. Each reads the process-wide flag variables and writes prompted
// answers back into them for later steps of the same run.
class CreateService {
 public:
  virtual ~CreateService() = default;
  virtual FlowResult createConnection(bool update) = 0;
  virtual FlowResult createDomain() = 0;
  virtual FlowResult createExtension() = 0;
  virtual FlowResult createPlugin() = 0;
  virtual FlowResult createShare() = 0;
  virtual CreateServiceProperties get() = 0;
};

// The one implementation, held by reference.
struct Creator final : CreateService {
  std::function<platform::Result<Choice>(SelectPromptInterface& prompt)> RunPrompt;
  std::function<platform::Status(const std::string& address)> OpenBrowser;
  std::function<platform::Result<std::string>(const std::string& kind)> NamePrompt;
  commands::PluginCreator PluginCreator;
  commands::ConnectionCreator ConnectionCreator;

  FlowResult createConnection(bool update) override;
  FlowResult createDomain() override;
  FlowResult createExtension() override;
  FlowResult createPlugin() override;
  FlowResult createShare() override;
  CreateServiceProperties get() override;
};

// A Creator with every default hook filled in.
std::shared_ptr<Creator> NewCreator();

// --------------------------------------------------------- default hooks

// Runs the select list and hands its answer back unchanged.
platform::Result<Choice> runPrompt(SelectPromptInterface& prompt);

// Asks "<kind> name" on standard input and output until the answer passes
// the name rule (3 to 32 bytes of letters, digits, "-", "_" and blanks); a
// refused answer shows the rule's message and asks again. End of input ends
// the prompt with its error.
platform::Result<std::string> namePrompt(const std::string& kind);
// The same over a given reader and writer.
platform::Result<std::string> namePrompt(const std::string& kind, platform::terminal::Input& reader,
                                         std::ostream& writer);

// The hooks of the plugin and connection steps; their bodies come with
// those flows.
platform::Result<entities::PluginType> getPluginType(const Context& ctx, const std::string& typeName,
                                                     ExtensionController& controller);
platform::Result<entities::PluginType> showPluginTypePrompt(const Context& ctx, ExtensionController& controller,
                                                            bool internalUser);
platform::Result<bool> getConsentToDownloadFromCustomLocation();
platform::Result<std::string> showStarterCodePackageOptions(const std::string& manifestURL);
FlowResult promptAddConnectionToPlugin(ExtensionController& controller, CreateService& service);
platform::Result<entities::Connection> createConnectionFromPrompts(platform::terminal::Input& reader,
                                                                   std::ostream& writer,
                                                                   const std::vector<entities::Connection>& existing);
platform::Status updateConnectionFromPrompts(entities::Connection& connection, platform::terminal::Input& reader,
                                             std::ostream& writer);
platform::Result<std::vector<std::string>> promptAddNewValidDomains(const std::vector<std::string>& current,
                                                                    CreateService& service);
platform::Result<bool> promptUpdateConnection(const std::string& connectionName, CreateService& service);

// ------------------------------------------------------ shared routines

struct ExtensionMetadata {
  std::string businessScenario;
  std::string billingTeam;
};

// The business scenario and billing team of a new or first-submitted
// extension. Not internal: "integration" and an empty team, nothing asked
// and the flags left alone. Internal: the `businessScenario` flag as given
// when it is exactly "integration" or "feature_innovation", else its short
// form mapped, else a menu; the `billingTeam` flag as given, else asked (1
// to 32 bytes). Both answers are written back into their flags. A prompt
// failure gives "Error: <prompt's text> ".
platform::Result<ExtensionMetadata> extensionMetadataPrompt(bool internalUser, platform::terminal::Input& reader,
                                                            std::ostream& writer);

struct PluginListing {
  std::vector<std::string> names;  // the "name" text of each plugin's English translation file
  std::vector<std::string> paths;  // absolute plugin directories, same order
};

// The plugins under root/plugins in name order: each real directory (not a
// link) whose public/translations/en.json, else EN.json, holds a non-empty
// "name" string. A plugin without one is left out; a root without a
// readable "plugins" directory gives the listing failure. Everything is read
// through the root's policy: a translation file that is a FIFO, a device, too
// large or a link leading out names no plugin.
platform::Result<PluginListing> getPluginNamesAndPaths(const platform::fsutil::Root& root);

}  // namespace cmd::kolv::commands
