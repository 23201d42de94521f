#pragma once
// One registration step per command family: each declares its commands and
// flags under the root.

namespace CLI {
class App;
}

namespace cmd::kolv::commands {

void registerSignInCommands(CLI::App& root);       // init, logout
void registerViewCommands(CLI::App& root);         // view ...
void registerDeleteCommands(CLI::App& root);       // delete ...
void registerUpdateCommands(CLI::App& root);       // update, update kolv|share|team-user|translations
void registerSubmitCommands(CLI::App& root);       // submit extension
void registerPublishCommands(CLI::App& root);      // publish, package, validate, certify
void registerCreateCommands(CLI::App& root);       // create ...
void registerConnectionCommands(CLI::App& root);   // assign ..., update connection (after update)
void registerCloneCommands(CLI::App& root);        // clone extension
void registerDevelopCommands(CLI::App& root);      // develop extension
void registerRunCommand(CLI::App& root);           // run
void registerVersionCommand(CLI::App& root);       // version
void registerHelpCommand(CLI::App& root);          // help
void registerCompletionCommand(CLI::App& root);    // completion bash|zsh|fish|powershell

}  // namespace cmd::kolv::commands
