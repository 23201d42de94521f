#pragma once

namespace cmd::kolv::commands {

// Parses the command line, runs the selected command and returns the
// process's exit code.
int Execute(int argc, char** argv);

}  // namespace cmd::kolv::commands
