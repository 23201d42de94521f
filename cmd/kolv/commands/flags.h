#pragma once
// Every command-line flag of the tool is bound to one of these process-wide
// variables. Commands that offer a flag of the same name and meaning share its
// variable, so after parsing the flag's value is simply the variable, and a
// flow may write an answer back (a prompted name becomes `name`) for later
// steps of the same run to read. Defaults are the initial values here; help
// shows them.

#include <cstdint>
#include <string>
#include <vector>

namespace cmd::kolv::commands::flags {

// Root (valid on every command). `config`'s default is set at start-up to the
// default configuration file.
inline std::string config;
inline bool disableAutoupdate = false;
inline bool localRegistry = false;
inline std::string localPort = "8080";
inline bool help = false;

// Shared by many commands.
inline std::string path;
inline std::string extension;
inline std::string app;          // older spelling of `extension`
inline std::string output;       // a format, or the package directory
inline bool yes = false;
inline std::string name;         // create extension, create plugin, clone extension
inline std::string version;      // create share, update share, publish extension
inline std::string organization; // create share, update share, delete share
inline bool autoUpdate = false;  // `auto-update`: create share, update share
inline bool preview = false;     // create share, update share, publish extension
inline std::string team;
inline std::string role;         // update team-user, create invite
inline std::string username;     // delete team-user, update team-user
inline bool internalFlag = false;  // `internal`: init, create plugin
inline std::string scheme;       // create connection, update connection

// Self-update: `update` and `update kolv`.
inline std::string release;

// Sign-in (`init`).
inline bool consoleOnly = false;
inline bool ldapLogin = false;   // `ldap` of init (a switch)
inline std::string datacenter;

// Extension metadata: create extension and submit extension.
inline std::string party;
inline std::string ldap;         // `ldap` of create/submit extension (a group)
inline std::string businessScenario;
inline std::string billingTeam;
inline bool skipCreatePluginPrompt = false;
inline bool skipInitGitRepoPrompt = false;

// Submit.
inline bool report = true;
inline bool submitRelease = false;  // `release` of submit extension (a switch)

// View.
inline std::string submission;
inline std::uint64_t limit = 10;

// Update translations.
inline bool standard = true;
inline bool monolith = false;
inline std::vector<std::string> namespaces;  // positional arguments

// Validate.
inline bool tidy = false;

// Create plugin.
inline std::string pluginType;  // `type`
inline std::string location;
inline bool stage = false;

// Create invite.
inline std::string user;
inline std::string language;

// Create logdrain.
inline std::vector<std::string> organizations;
inline std::string url;
inline bool local = false;

// Create connection: the connection's own name and target.
inline std::string connectionName;  // `name` of create connection
inline std::string target;

// Create domain.
inline std::string domain;

// Assign connection.
inline std::string plugin;
inline std::string enabled;

// Clone extension.
inline std::string link;

// The `help` command's topic.
inline std::vector<std::string> helpTopic;

}  // namespace cmd::kolv::commands::flags
