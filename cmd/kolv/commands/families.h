#pragma once
// One registration step per command family: each declares its commands and
// flags under the root. Actions whose flows have not landed yet parse fully
// and answer with notAvailableYet.

namespace CLI {
class App;
}

namespace cmd::kolv::commands {

struct Invocation;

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

// The answer of an action that a later change brings: one line on standard
// error, exit code 1.
int notAvailableYet(const Invocation& invocation);

}  // namespace cmd::kolv::commands
