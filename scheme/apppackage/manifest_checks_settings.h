#pragma once
// Settings the package checks read. Each has a built-in default; the
// commands layer sets them from its settings table before any package is
// read.

#include <string>
#include <vector>

namespace scheme::apppackage {

// The developer documentation site's base address; documentation paths are
// appended to it (the valid-domains message, the task-plugin messages).
// Default: "https://developer.veyla.corvantis.com".
void SetDocumentationBase(std::string base);
std::string DocumentationBase();

// Extension ids exempt from the valid-domains rule; empty by default.
void SetValidDomainsExemptIDs(std::vector<std::string> ids);
std::vector<std::string> ValidDomainsExemptIDs();

}  // namespace scheme::apppackage
