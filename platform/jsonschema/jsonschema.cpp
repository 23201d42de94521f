/*
 * Gives the schema, loader and format-registry operations fixed results. Validate reports no
 * violations, IsValid accepts every instance, and ValidateText, every Loader Add and AddText and
 * Compile return a failure. Loader::Has answers false. The FormatRegistry functions keep nothing,
 * so Check yields std::nullopt, while IsURI and IsEmail reject every value. The detail types are
 * empty, and the Loader's special members are defaulted. Violation::Text joins the field and the
 * description.
 */
#include "platform/jsonschema/jsonschema.h"

namespace platform::jsonschema {

namespace detail {
struct Node {};
struct Store {};
}  // namespace detail

// A root-level violation whose field is "(root)" reads "(root): <description>".
std::string Violation::Text() const { return field + ": " + description; }

void FormatRegistry::Register(std::string, Checker) {}
bool FormatRegistry::RegisterIfAbsent(std::string, Checker) { return false; }
bool FormatRegistry::Has(std::string_view) { return false; }
void FormatRegistry::Unregister(std::string_view) {}
std::optional<bool> FormatRegistry::Check(std::string_view, const nlohmann::json&) { return std::nullopt; }
bool IsURI(const nlohmann::json&) { return false; }
bool IsEmail(const nlohmann::json&) { return false; }

std::vector<Violation> Schema::Validate(const nlohmann::json&) const { return {}; }
std::vector<Violation> Schema::Validate(const nlohmann::ordered_json&) const { return {}; }
bool Schema::IsValid(const nlohmann::json&) const { return true; }
bool Schema::IsValid(const nlohmann::ordered_json&) const { return true; }
Result<std::vector<Violation>> Schema::ValidateText(std::string_view) const { return Fail("not implemented"); }

Loader::Loader() = default;
Loader::~Loader() = default;
Loader::Loader(Loader&&) noexcept = default;
Loader& Loader::operator=(Loader&&) noexcept = default;
Status Loader::Add(std::string_view, nlohmann::json) { return Fail("not implemented"); }
Status Loader::Add(nlohmann::json) { return Fail("not implemented"); }
Status Loader::AddText(std::string_view, std::string_view) { return Fail("not implemented"); }
Status Loader::AddText(std::string_view) { return Fail("not implemented"); }
bool Loader::Has(std::string_view) const { return false; }
Result<Schema> Loader::Compile(std::string_view) { return Fail("not implemented"); }

}  // namespace platform::jsonschema
