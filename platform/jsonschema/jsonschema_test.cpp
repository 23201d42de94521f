/*
 * Tests the schema library through its public interface. A table of schema and instance pairs pins
 * the kind, field, description and order of violations. Separate tests cover shared violation
 * values, bounds on memory and time, comparison of numbers and objects, patterns, string length,
 * formats, reference resolution and the Loader's rules. MustCompile adds each schema under one
 * fixed URI in a fresh Loader, so relative references resolve against it. The heaviest checks run
 * inside tests::support::RunBounded with memory and time limits and must report Outcome::kPassed.
 */
#include "platform/jsonschema/jsonschema.h"

#include <gtest/gtest.h>

#include "tests/support/bounded.h"

#include <string>
#include <vector>

namespace platform::jsonschema {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The text after << is only evaluated when the expectation fails, so error() is read only on a
// failed result. After a failure the empty Schema is returned, which accepts everything; the test
// is already marked failed and carries on without dereferencing an error.
Schema MustCompile(const std::string& schema_text) {
  Loader loader;
  auto added = loader.AddText("http://schemas.test/s.json", schema_text);
  EXPECT_TRUE(added) << added.error().Text();
  auto schema = loader.Compile("http://schemas.test/s.json");
  EXPECT_TRUE(schema) << schema.error().Text();
  return schema ? *schema : Schema();
}

// Flattens each violation to "kind | field: description", so a whole result compares with one
// EXPECT_EQ and prints readably on a mismatch.
std::vector<std::string> Texts(const std::vector<Violation>& violations) {
  std::vector<std::string> out;
  for (const Violation& v : violations) out.push_back(v.kind + " | " + v.Text());
  return out;
}

// kind | field: description, in the validator's order.
struct ViolationCase {
  // Becomes the test's parameter name through CaseName, so it must be unique and use only letters,
  // digits and underscores.
  const char* name;
  const char* schema;
  const char* instance;
  // Empty means the instance is valid. The same expectation drives the IsValid check.
  std::vector<std::string> expected;
};

class JsonSchemaViolations : public testing::TestWithParam<ViolationCase> {};

// Checks both entry points. Validate must give exactly the expected lines in order, and IsValid
// must say valid exactly when nothing is expected, which keeps the short-circuit path in step with
// the full one.
TEST_P(JsonSchemaViolations, KindsFieldsAndOrder) {
  const ViolationCase& c = GetParam();
  Schema schema = MustCompile(c.schema);
  // A plain nlohmann::json keeps object members sorted by name. That is why order_within_an_object
  // expects "a" before "b" although "b" is written first.
  json instance = json::parse(c.instance);
  EXPECT_EQ(Texts(schema.Validate(instance)), c.expected);
  EXPECT_EQ(schema.IsValid(instance), c.expected.empty());
}

// For uniqueItems the reported pair is the first found by its later item. In
// ["b","a","c","a","b"], index 3 repeats index 1 before index 4 repeats index 0, giving "items 1
// and 3". Two integers above 2^53 stay distinct, yet 4611686018427387905 counts as equal to
// 4611686018427387904.0. In oneOf, the value 3 matches alternatives 0 and 1; with {} the second
// alternative has one violation against two, so it is the closest. The last case shows the keyword
// groups run in a fixed order whatever their order in the text.
const ViolationCase kViolationCases[] = {
    {"type", R"({"type": "string"})", "5", {"invalid_type | (root): Invalid type. Expected: string, given: integer"}},
    {"type_list",
     R"({"type": ["string", "null"]})",
     "1.5",
     {"invalid_type | (root): Invalid type. Expected: string or null, given: number"}},
    {"integer_with_zero_fraction", R"({"type": "integer"})", "1.0", {}},
    {"integer_with_fraction",
     R"({"type": "integer"})",
     "1.5",
     {"invalid_type | (root): Invalid type. Expected: integer, given: number"}},
    {"required_in_listed_order",
     R"({"required": ["name", "id"]})",
     "{}",
     {"required | (root): name is required", "required | (root): id is required"}},
    {"required_nested_names_the_holder",
     R"({"properties": {"info": {"required": ["termsUrl"]}}})",
     R"({"info": {}})",
     {"required | info: termsUrl is required"}},
    {"additional_property",
     R"({"properties": {"a": {}}, "additionalProperties": false})",
     R"({"a": 1, "foo": 2})",
     {"additional_property_not_allowed | (root): Additional property foo is not allowed"}},
    {"additional_property_schema",
     R"({"properties": {"a": {}}, "additionalProperties": {"type": "string"}})",
     R"({"a": 1, "foo": 2})",
     {"invalid_type | foo: Invalid type. Expected: string, given: integer"}},
    {"enum", R"({"enum": ["a", "b", 3]})", R"("c")", {R"(enum | (root): Must be one of the following: "a", "b", 3)"}},
    {"const", R"({"const": "x"})", R"("y")", {R"(const | (root): Must be equal to "x")"}},
    {"const_numbers_by_value", R"({"const": {"a": [1]}})", R"({"a": [1.0]})", {}},
    {"pattern", R"({"pattern": "^a"})", R"("ba")", {"pattern | (root): Does not match pattern '^a'"}},
    {"min_length",
     R"({"minLength": 3})",
     R"("ab")",
     {"string_gte | (root): String length must be greater than or equal to 3"}},
    {"max_length",
     R"({"maxLength": 2})",
     R"("abc")",
     {"string_lte | (root): String length must be less than or equal to 2"}},
    {"minimum", R"({"minimum": 100})", "99", {"number_gte | (root): Must be greater than or equal to 100"}},
    {"exclusive_minimum", R"({"exclusiveMinimum": 0})", "0", {"number_gt | (root): Must be greater than 0"}},
    {"maximum", R"({"maximum": 5})", "5.5", {"number_lte | (root): Must be less than or equal to 5"}},
    {"exclusive_maximum", R"({"exclusiveMaximum": 600})", "600", {"number_lt | (root): Must be less than 600"}},
    {"multiple_of", R"({"multipleOf": 0.5})", "1.2", {"multiple_of | (root): Must be a multiple of 0.5"}},
    {"format", R"({"format": "email"})", R"("nobody")", {"format | (root): Does not match format 'email'"}},
    {"format_ignores_other_types", R"({"format": "email"})", "12", {}},
    {"items_index_in_field",
     R"({"items": {"type": "string"}})",
     R"(["a", 1])",
     {"invalid_type | 1: Invalid type. Expected: string, given: integer"}},
    {"min_items", R"({"minItems": 1})", "[]", {"array_min_items | (root): Array must have at least 1 items"}},
    {"max_items", R"({"maxItems": 1})", "[1, 2]", {"array_max_items | (root): Array must have at most 1 items"}},
    {"unique_items_deep",
     R"({"uniqueItems": true})",
     R"([{"a": 1}, 2, {"a": 1.0}])",
     {"unique | (root): Array items must be unique: items 0 and 2 are equal"}},
    {"unique_items_first_pair_by_later_item",
     R"({"uniqueItems": true})",
     R"(["b", "a", "c", "a", "b"])",
     {"unique | (root): Array items must be unique: items 1 and 3 are equal"}},
    {"unique_items_zero_and_negative_zero",
     R"({"uniqueItems": true})",
     "[1, 0, -0.0]",
     {"unique | (root): Array items must be unique: items 1 and 2 are equal"}},
    {"unique_items_integers_beyond_a_double", R"({"uniqueItems": true})",
     "[4611686018427387904, 4611686018427387905, 18446744073709551615, 18446744073709551614]", {}},
    {"unique_items_an_integer_equals_its_double",
     R"({"uniqueItems": true})",
     "[4611686018427387905, 4611686018427387904.0]",
     {"unique | (root): Array items must be unique: items 0 and 1 are equal"}},
    {"unique_items_nested_lists_keep_order", R"({"uniqueItems": true})", R"([[1, 2], [2, 1], {"a": [1, 2]}])", {}},
    {"contains",
     R"({"contains": {"const": "x"}})",
     R"(["a"])",
     {"contains | (root): Array must contain at least one item that matches the schema"}},
    {"additional_items",
     R"({"items": [{}], "additionalItems": false})",
     "[1, 2]",
     {"additional_items | (root): Array must have at most 1 items: additional items are not allowed"}},
    {"property_names",
     R"({"propertyNames": {"maxLength": 3}})",
     R"({"abcd": 1, "ab": 2})",
     {R"(invalid_property_name | (root): Property name "abcd" is invalid: String length must be less than or equal to 3)"}},
    {"min_properties",
     R"({"minProperties": 1})",
     "{}",
     {"object_min_properties | (root): Must have at least 1 properties"}},
    {"max_properties",
     R"({"maxProperties": 1})",
     R"({"a": 1, "b": 2})",
     {"object_max_properties | (root): Must have at most 1 properties"}},
    {"dependency_list",
     R"({"dependencies": {"a": ["b"]}})",
     R"({"a": 1})",
     {"dependency | (root): b is required when a is present"}},
    {"dependency_schema",
     R"({"dependencies": {"a": {"required": ["c"]}}})",
     R"({"a": 1})",
     {"required | (root): c is required"}},
    {"false_schema", R"({"properties": {"x": false}})", R"({"x": 1})", {"false_schema | x: No value is allowed here"}},
    {"any_of_with_closest_alternative",
     R"({"anyOf": [{"type": "number"}, {"type": "string", "minLength": 5}]})",
     R"("abc")",
     {"any_of | (root): Must match at least one of the allowed schemas",
      "string_gte | (root): String length must be greater than or equal to 5"}},
    {"one_of_no_type_fits",
     R"({"oneOf": [{"type": "integer"}, {"type": "string"}]})",
     "null",
     {"one_of | (root): Must match exactly one of the allowed schemas"}},
    {"one_of_several_match",
     R"({"oneOf": [{"type": "integer"}, {"minimum": 0}, {"type": "string"}]})",
     "3",
     {"one_of | (root): Must match exactly one of the allowed schemas, but matches 2 of them (0 and 1)"}},
    {"one_of_closest_has_fewest",
     R"({"oneOf": [{"required": ["a", "b"]}, {"required": ["c"]}]})",
     "{}",
     {"one_of | (root): Must match exactly one of the allowed schemas", "required | (root): c is required"}},
    {"not", R"({"not": {"type": "string"}})", R"("a")", {"not | (root): Must not match the disallowed schema"}},
    {"then",
     R"({"if": {"properties": {"kind": {"const": "a"}}}, "then": {"required": ["x"]}, "else": {"required": ["y"]}})",
     R"({"kind": "a"})",
     {"required | (root): x is required"}},
    {"else",
     R"({"if": {"properties": {"kind": {"const": "a"}}}, "then": {"required": ["x"]}, "else": {"required": ["y"]}})",
     R"({"kind": "b"})",
     {"required | (root): y is required"}},
    {"all_of_reports_each",
     R"({"allOf": [{"minLength": 2}, {"pattern": "^b"}]})",
     R"("a")",
     {"string_gte | (root): String length must be greater than or equal to 2",
      "pattern | (root): Does not match pattern '^b'"}},
    {"ref_siblings_ignored",
     R"({"definitions": {"s": {"type": "string"}}, "properties": {"a": {"$ref": "#/definitions/s", "minLength": 10}}})",
     R"({"a": "x"})",
     {}},
    {"same_fault_once",
     R"({"properties": {"a": {"minLength": 2}}, "allOf": [{"properties": {"a": {"minLength": 2}}}]})",
     R"({"a": "x"})",
     {"string_gte | a: String length must be greater than or equal to 2"}},
    {"nested_field",
     R"({"properties": {"connections": {"items": {"properties": {"name": {"minLength": 1}}}}}})",
     R"({"connections": [{"name": "ok"}, {"name": ""}]})",
     {"string_gte | connections.1.name: String length must be greater than or equal to 1"}},
    {"order_within_an_object",
     R"({"type": "object", "required": ["id"], "properties": {"b": {"type": "string"}, "a": {"type": "string"}}, "additionalProperties": false, "minProperties": 5})",
     R"({"b": 1, "a": 2, "z": 0})",
     {"required | (root): id is required", "object_min_properties | (root): Must have at least 5 properties",
      "invalid_type | a: Invalid type. Expected: string, given: integer",
      "invalid_type | b: Invalid type. Expected: string, given: integer",
      "additional_property_not_allowed | (root): Additional property z is not allowed"}},
    {"order_of_keyword_groups",
     R"({"allOf": [{"const": 2}], "minLength": 2, "enum": [1], "type": "integer"})",
     "\"a\"",
     {"invalid_type | (root): Invalid type. Expected: integer, given: string",
      "enum | (root): Must be one of the following: 1",
      "string_gte | (root): String length must be greater than or equal to 2", "const | (root): Must be equal to 2"}},
};

// Returns the case's name field, which gtest appends to the test name.
std::string CaseName(const testing::TestParamInfo<ViolationCase>& info) { return info.param.name; }

// Each row becomes its own test, Table/JsonSchemaViolations.KindsFieldsAndOrder/<name>.
INSTANTIATE_TEST_SUITE_P(Table, JsonSchemaViolations, testing::ValuesIn(kViolationCases), CaseName);

// "required" runs before the members' checks, so it comes first. It is reported against the object
// holding the missing member, so its value is the whole instance, while the pattern violation
// points at the string under "v".
TEST(JsonSchemaViolation, CarriesValueAndDetails) {
  Schema schema = MustCompile(R"({"required": ["name"], "properties": {"v": {"pattern": "^[0-9]+$"}}})");
  json instance = json::parse(R"({"v": "1.x"})");
  auto violations = schema.Validate(instance);
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(violations[0].kind, "required");
  EXPECT_EQ(violations[0].Value(), instance);
  EXPECT_EQ(violations[0].details, json({{"property", "name"}}));
  EXPECT_EQ(violations[1].kind, "pattern");
  EXPECT_EQ(violations[1].field, "v");
  EXPECT_EQ(violations[1].Value(), json("1.x"));
  EXPECT_EQ(violations[1].details, json({{"pattern", "^[0-9]+$"}}));
  EXPECT_EQ(violations[1].Text(), "v: Does not match pattern '^[0-9]+$'");
}

// An ordered_json is visited in document order: "b" and then "a", the reverse of the sorted order
// a plain json would give.
TEST(JsonSchemaViolation, OrderedInstancesKeepDocumentOrder) {
  Schema schema = MustCompile(R"({"additionalProperties": {"type": "string"}})");
  auto ordered = ordered_json::parse(R"({"b": 1, "a": 2})");
  auto violations = schema.Validate(ordered);
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(violations[0].field, "b");
  EXPECT_EQ(violations[1].field, "a");
  EXPECT_EQ(violations[0].Value(), json(1));
}

// One violation per key of a large object: every violation points into one
// copy of the instance, so memory stays that of a few instances however many
// violations there are (a copy each was 12 GB for 10,000 keys).
TEST(JsonSchemaViolation, ViolationsOfOneObjectShareOneCopy) {
  Schema schema = MustCompile(R"({"properties": {"o": {
      "propertyNames": {"pattern": "^[a-z]$"}, "additionalProperties": false, "properties": {"a": {"type": "string"}}}}})");
  // Every key "x0" to "x19999" has two or more characters, so it fails the single-letter name
  // pattern and is also not allowed. "a" passes the name pattern but holds 1 instead of a string,
  // which gives 2 * 20000 + 1 violations.
  constexpr int kKeys = 20000;
  json object = json::object();
  for (int i = 0; i < kKeys; ++i) object["x" + std::to_string(i)] = std::string(40, 'v');
  object["a"] = 1;
  const json instance = {{"o", object}};
  // An ordered copy, so that both Validate overloads are measured under the same bound.
  const ordered_json ordered = instance;
  // A separate copy of the instance for each of the 40,001 violations would go far beyond the 96
  // MiB limit.
  auto outcome = tests::support::RunBounded({.memory_mib = 96, .seconds = 60}, [&] {
    auto check = [&](const std::vector<Violation>& vs) {
      // Each key fails its name and is not allowed; "a" has the wrong type.
      if (vs.size() != 2 * kKeys + 1) return false;
      // The address of the first violation's value is the reference. Every violation at "o" must
      // point at that very object, compared by address rather than content.
      const json* shared = &vs.front().Value();
      for (const Violation& v : vs) {
        const bool right = v.kind == "invalid_type" ? v.field == "o.a" && v.Value() == json(1)
                                                    : v.field == "o" && &v.Value() == shared;
        if (!right) return false;
      }
      // Confirms that the shared value is the object "o" itself: 20000 generated keys plus "a".
      return shared->size() == kKeys + 1 && shared->contains("x0");
    };
    return check(schema.Validate(instance)) && check(schema.Validate(ordered));
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// A document with more faulty items than can sensibly be listed keeps the
// first 100000 violations and says that the rest were left out, in memory
// that does not grow with the document.
TEST(JsonSchemaViolation, ViolationsPastTheBoundAreLeftOutAndSaidSo) {
  // Each of the 400000 items fails "type": "string". The test expects the first 100000 item
  // violations, the last with the field "99999", then one "too_many" entry at "(root)".
  Schema schema = MustCompile(R"({"items": {"type": "string"}})");
  // Built from std::vector<int>, so the instance is an array of 400000 ones.
  const json instance(std::vector<int>(400000, 1));
  auto outcome = tests::support::RunBounded({.memory_mib = 256, .seconds = 60}, [&] {
    auto vs = schema.Validate(instance);
    return vs.size() == 100001 && vs[99999].field == "99999" && vs.back().kind == "too_many" &&
           vs.back().Text() == "(root): More than 100000 violations: the rest are not listed";
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// Unique items cost linear time: each item is compared only with earlier
// items of the same canonical hash. Objects are equal by their members
// whatever their order, large ones included.
TEST(JsonSchemaUniqueItems, ManyItemsCostLinearTime) {
  Schema schema = MustCompile(R"({"uniqueItems": true})");
  // big_a holds k0 to k99 in ascending order as integers; big_b holds the same names in descending
  // order as doubles. They are equal only if member order and number representation are both
  // ignored.
  ordered_json big_a = ordered_json::object(), big_b = ordered_json::object();
  for (int i = 0; i < 100; ++i) big_a["k" + std::to_string(i)] = i;
  for (int i = 100; i-- > 0;) big_b["k" + std::to_string(i)] = static_cast<double>(i);
  ordered_json items = ordered_json::array();
  // 50000 objects that differ only in "name". Comparing every pair would take about 1.25 billion
  // comparisons, far more than the time bound allows.
  for (int i = 0; i < 50000; ++i) items.push_back(ordered_json{{"name", "r" + std::to_string(i)}});
  // Copied before the two large objects are appended, so this array has no duplicate and must
  // validate with no violations.
  ordered_json distinct = items;
  items.push_back(big_a);
  // big_a and big_b land at indexes 50000 and 50001, which is the pair the expected message names.
  items.push_back(big_b);
  auto outcome = tests::support::RunBounded({.memory_mib = 256, .seconds = 60}, [&] {
    return schema.Validate(distinct).empty() &&
           Texts(schema.Validate(items)) ==
               std::vector<std::string>{"unique | (root): Array items must be unique: items 50000 and 50001 are equal"};
  });
  EXPECT_EQ(outcome, tests::support::Outcome::kPassed);
}

// Large objects are equal by their members whatever their order, for const
// and enum as for unique items, in ordered instances too.
TEST(JsonSchemaUniqueItems, LargeObjectsEqualWhateverTheirOrder) {
  json members = json::object();
  for (int i = 0; i < 40; ++i) members["k" + std::to_string(i)] = i;
  // The schema text is produced by dumping a json object rather than written out, since it holds
  // 40 members twice: once in const and once inside enum.
  Schema schema = MustCompile(json{{"const", members}, {"enum", json::array({1, members})}}.dump());
  ordered_json reversed = ordered_json::object();
  // Same members as the schema, written in reverse order and as doubles, so both const and enum
  // must accept it.
  for (int i = 40; i-- > 0;) reversed["k" + std::to_string(i)] = static_cast<double>(i);
  EXPECT_TRUE(schema.Validate(reversed).empty());
  // Changing one member breaks const and enum alike, so exactly two violations are expected.
  reversed["k7"] = 8;
  EXPECT_EQ(Texts(schema.Validate(reversed)).size(), 2u);
}

// A pattern without anchors matches anywhere in the string, so "a" accepts "xxaxx".
TEST(JsonSchemaPattern, IsAnUnanchoredRE2Search) {
  Schema contains_a = MustCompile(R"({"pattern": "a"})");
  EXPECT_TRUE(contains_a.IsValid(json("xxaxx")));
  EXPECT_FALSE(contains_a.IsValid(json("xyz")));
  Schema anchored = MustCompile(R"({"pattern": "^a$"})");
  EXPECT_FALSE(anchored.IsValid(json("xa")));
  // RE2 syntax: Unicode classes and escaped punctuation.
  Schema letters = MustCompile(R"({"pattern": "^\\p{L}+\\.$"})");
  EXPECT_TRUE(letters.IsValid(json("Grüße.")));
  EXPECT_FALSE(letters.IsValid(json("Grüße")));
  // "a-x-" does not start with "x-", so it falls to additionalProperties false and is rejected.
  Schema names = MustCompile(R"({"patternProperties": {"^x-": {"type": "integer"}}, "additionalProperties": false})");
  EXPECT_TRUE(names.IsValid(json::parse(R"({"x-a": 1})")));
  EXPECT_FALSE(names.IsValid(json::parse(R"({"a-x-": 1})")));
}

// Each pattern is one RE2 cannot compile: a lookahead, an unclosed group, and a reversed range.
// The third sits in a patternProperties key, so property-name patterns must be compiled and
// checked too. The error text must mention "pattern".
TEST(JsonSchemaPattern, OneRE2RejectsFailsTheCompile) {
  for (const char* schema : {R"({"pattern": "(?=a)b"})", R"({"properties": {"a": {"pattern": "(unclosed"}}})",
                             R"({"patternProperties": {"[z-a]": {}}})"}) {
    Loader loader;
    ASSERT_TRUE(loader.AddText("http://schemas.test/p.json", schema));
    auto compiled = loader.Compile("http://schemas.test/p.json");
    ASSERT_FALSE(compiled) << schema;
    EXPECT_NE(compiled.error().Text().find("pattern"), std::string::npos) << compiled.error().Text();
  }
}

// Lengths count code points. "日本" is two characters although UTF-8 stores it in more bytes. "é😀"
// must count as two, although a UTF-16 count would give three for the emoji outside the basic
// plane.
TEST(JsonSchemaLength, CountsCodePoints) {
  Schema two = MustCompile(R"({"minLength": 2, "maxLength": 2})");
  EXPECT_TRUE(two.IsValid(json("日本")));
  EXPECT_FALSE(two.IsValid(json("日本語")));
  EXPECT_FALSE(two.IsValid(json("é")));
  EXPECT_TRUE(two.IsValid(json("é😀")));
}

// Enum members compare by numeric value at any depth: 1.0 matches 1, [2.0] matches [2], and {"a":
// 3.0} matches {"a": 3}.
TEST(JsonSchemaNumbers, CompareByValue) {
  Schema schema = MustCompile(R"({"enum": [1, [2], {"a": 3}]})");
  EXPECT_TRUE(schema.IsValid(json::parse("1.0")));
  EXPECT_TRUE(schema.IsValid(json::parse("[2.0]")));
  EXPECT_TRUE(schema.IsValid(json::parse(R"({"a": 3.0})")));
  EXPECT_FALSE(schema.IsValid(json::parse("1.5")));
  // The maximum is the largest unsigned 64-bit value, and an instance equal to it must pass. -2 is
  // below the minimum of -1, while -1.0 equals it and passes.
  Schema limits = MustCompile(R"({"minimum": -1, "maximum": 18446744073709551615})");
  EXPECT_TRUE(limits.IsValid(json(18446744073709551615ull)));
  EXPECT_FALSE(limits.IsValid(json(-2)));
  EXPECT_TRUE(limits.IsValid(json(-1.0)));
}

// Quotients such as 0.07 / 0.01 need not come out as exact integers in binary floating point, yet
// these steps must count as multiples. 0.075 / 0.01 is 7.5 and must fail. 1e308 / 0.5 exceeds the
// double range and must still pass, and so must 18446744073709551614 with a step of 2.
TEST(JsonSchemaNumbers, MultipleOfToleratesDecimalSteps) {
  struct {
    const char* step;
    const char* value;
    bool valid;
  } cases[] = {
      {"0.01", "0.07", true},   {"0.01", "19.99", true},    {"0.1", "1.1", true},
      {"0.01", "0.075", false}, {"0.0001", "0.0075", true}, {"3", "-9", true},
      {"3", "10", false},       {"0.5", "1e308", true},     {"2", "18446744073709551614", true},
  };
  for (const auto& c : cases) {
    // Concatenates the step's text as written, so the schema holds exactly the decimal literal
    // being tested.
    Schema schema = MustCompile(std::string(R"({"multipleOf": )") + c.step + "}");
    EXPECT_EQ(schema.IsValid(json::parse(c.value)), c.valid) << c.value << " multipleOf " << c.step;
  }
}

TEST(JsonSchemaFormats, AreLookedUpWhenValidating) {
  Schema schema = MustCompile(R"({"format": "late-format"})");
  EXPECT_TRUE(schema.IsValid(json("x"))) << "an unknown format passes";
  // The schema was compiled before this call, so the rejection of "x" that follows shows the
  // format is looked up at validation time.
  FormatRegistry::Register("late-format", [](const json& v) { return v == "ok"; });
  EXPECT_TRUE(FormatRegistry::Has("late-format"));
  EXPECT_FALSE(schema.IsValid(json("x")));
  EXPECT_TRUE(schema.IsValid(json("ok")));
  // RegisterIfAbsent returns false and keeps the first checker, so "x" is still rejected.
  EXPECT_FALSE(FormatRegistry::RegisterIfAbsent("late-format", [](const json&) { return true; }));
  EXPECT_FALSE(schema.IsValid(json("x")));
  // The format is removed again, so the process-wide registry is left without "late-format" for
  // the other tests.
  FormatRegistry::Unregister("late-format");
  EXPECT_TRUE(schema.IsValid(json("x")));
  EXPECT_EQ(FormatRegistry::Check("late-format", json("x")), std::nullopt);
}

// Non-ASCII host and path characters pass as in an IRI. The rejected cases lack a scheme, start
// the scheme with a digit, or contain a blank, a backslash, a bad percent escape, a non-digit port
// or braces.
TEST(JsonSchemaFormats, BuiltInURI) {
  struct {
    const char* value;
    bool valid;
  } cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"https://foo.example.com:443", true},
      {"urn:isbn:0451450523", true},
      {"mailto:someone@example.com", true},
      {"http://[2001:db8::1]:8080/", true},
      {"https://example.com/%41", true},
      {"https://例え.jp/パス", true},
      {"//example.com/path", false},
      {"/relative/path", false},
      {"example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com\\path", false},
      {"https://example.com/%zz", false},
      {"https://exa mple.com", false},
      {"https://example.com:80a/", false},
      {"1http://example.com", false},
      {"https://example.com/{{}}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsURI(json(c.value)), c.valid) << c.value;
    // Check returns std::optional<bool>, which compares equal to a bool when it holds that value,
    // so the registry's "uri" entry must agree with IsURI.
    EXPECT_EQ(FormatRegistry::Check("uri", json(c.value)), c.valid) << c.value;
  }
  EXPECT_FALSE(IsURI(json(5)));
}

TEST(JsonSchemaFormats, BuiltInEmail) {
  struct {
    const char* value;
    bool valid;
  } cases[] = {
      {"joe.bloggs@example.com", true},
      {"a+tag@sub.example.org", true},
      {"\"quoted name\"@example.com", true},
      {"x@[127.0.0.1]", true},
      {"x@[IPv6:::1]", true},
      {"plain", false},
      {"@example.com", false},
      {"a@", false},
      {".a@example.com", false},
      {"a..b@example.com", false},
      {"a@-example.com", false},
      {"a b@example.com", false},
      {"Name <a@example.com>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmail(json(c.value)), c.valid) << c.value;
  EXPECT_FALSE(IsEmail(json(nullptr)));
}

TEST(JsonSchemaReferences, MissingDocumentFailsTheCompile) {
  Loader loader;
  ASSERT_TRUE(
      loader.AddText("http://schemas.test/a.json", R"({"properties": {"x": {"$ref": "b.json#/definitions/x"}}})"));
  auto compiled = loader.Compile("http://schemas.test/a.json");
  ASSERT_FALSE(compiled);
  EXPECT_NE(compiled.error().Text().find("\"http://schemas.test/b.json\" is not loaded"), std::string::npos)
      << compiled.error().Text();

  // A failed compile leaves nothing half-made behind: once the document is
  // there the same compile succeeds.
  ASSERT_TRUE(loader.AddText("http://schemas.test/b.json", R"({"definitions": {"x": {"type": "string"}}})"));
  auto again = loader.Compile("http://schemas.test/a.json");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->IsValid(json::parse(R"({"x": 1})")));
}

// Four failures: a pointer to an absent definition, a name no "$id" declares, two references that
// only point at each other (the error must say "cycle"), and a document that was never added.
TEST(JsonSchemaReferences, UnresolvableTargetsFailTheCompile) {
  Loader loader;
  ASSERT_TRUE(loader.AddText("http://schemas.test/a.json",
                             R"({"definitions": {"pointer": {"$ref": "#/definitions/none"},
                                 "name": {"$ref": "#nowhere"},
                                 "loop1": {"$ref": "#/definitions/loop2"},
                                 "loop2": {"$ref": "#/definitions/loop1"}}})"));
  EXPECT_FALSE(loader.Compile("http://schemas.test/a.json#/definitions/pointer"));
  EXPECT_FALSE(loader.Compile("http://schemas.test/a.json#/definitions/name"));
  auto loop = loader.Compile("http://schemas.test/a.json#/definitions/loop1");
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().Text().find("cycle"), std::string::npos) << loop.error().Text();
  EXPECT_FALSE(loader.Compile("http://schemas.test/missing.json"));
}

// In a JSON Pointer, "~1" stands for "/", so "#/definitions/c~1d" names the key "c/d". The chain
// in/to, c/d, e, c/d never reaches a keyword.
TEST(JsonSchemaReferences, CompileErrorsNameTheReferenceLocation) {
  Loader loader;
  ASSERT_TRUE(loader.AddText("http://schemas.test/b.json",
                             R"({"definitions": {"none": {"$ref": "#/definitions/missing"},
                                 "in/to": {"$ref": "#/definitions/c~1d"},
                                 "c/d": {"$ref": "#/definitions/e"},
                                 "e": {"$ref": "#/definitions/c~1d"}}})"));
  auto none = loader.Compile("http://schemas.test/b.json#/definitions/none");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("at http://schemas.test/b.json#/definitions/none:"), std::string::npos)
      << none.error().Text();
  // The first reference whose chain never reaches a keyword is named.
  auto loop = loader.Compile("http://schemas.test/b.json#/definitions/in~1to");
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().Text().find("reference cycle at http://schemas.test/b.json#/definitions/in~1to"),
            std::string::npos)
      << loop.error().Text();
}

TEST(JsonSchemaReferences, IdentifiersAndRelativeReferences) {
  Loader loader;
  // Held by its own "$id"; relative references resolve against it.
  ASSERT_TRUE(loader.AddText(R"({"$id": "http://schemas.test/base/shared.json",
      "definitions": {"name": {"type": "string", "minLength": 1},
                      "tagged": {"$id": "#tag", "const": "t"},
                      "nested": {"$id": "inner/", "definitions": {"n": {"$ref": "leaf.json"}}}}})"));
  ASSERT_TRUE(loader.AddText("http://schemas.test/base/inner/leaf.json", R"({"type": "integer"})"));
  ASSERT_TRUE(loader.AddText("http://schemas.test/base/app.json", R"({
      "properties": {
        "name": {"$ref": "shared.json#/definitions/name"},
        "tag": {"$ref": "shared.json#tag"},
        "n": {"$ref": "shared.json#/definitions/nested/definitions/n"},
        "escaped": {"$ref": "#/definitions/a~1b%20c"}
      },
      "definitions": {"a/b c": {"type": "boolean"}}})"));
  EXPECT_TRUE(loader.Has("http://schemas.test/base/shared.json"));
  EXPECT_TRUE(loader.Has("http://schemas.test/base/inner/"));
  auto schema = loader.Compile("http://schemas.test/base/app.json");
  ASSERT_TRUE(schema) << schema.error().Text();
  EXPECT_TRUE(schema->IsValid(json::parse(R"({"name": "x", "tag": "t", "n": 1, "escaped": true})")));
  EXPECT_EQ(Texts(schema->Validate(json::parse(R"({"name": "", "tag": "u", "n": "1", "escaped": 0})"))),
            (std::vector<std::string>{
                "invalid_type | escaped: Invalid type. Expected: boolean, given: integer",
                "invalid_type | n: Invalid type. Expected: integer, given: string",
                "string_gte | name: String length must be greater than or equal to 1",
                R"(const | tag: Must be equal to "t")",
            }));
  // Compiling by an embedded identifier or a name works too.
  EXPECT_TRUE(loader.Compile("http://schemas.test/base/shared.json#tag"));
  EXPECT_TRUE(loader.Compile("http://schemas.test/base/inner/"));
}

// "#" names the root, so every child validates against the whole schema. The missing "v" two
// levels down is reported at the object that lacks it.
TEST(JsonSchemaReferences, RecursionValidatesNestedData) {
  Schema tree =
      MustCompile(R"({"type": "object", "properties": {"children": {"items": {"$ref": "#"}}}, "required": ["v"]})");
  EXPECT_TRUE(tree.IsValid(json::parse(R"({"v": 1, "children": [{"v": 2, "children": [{"v": 3}]}]})")));
  auto violations = tree.Validate(json::parse(R"({"v": 1, "children": [{"v": 2, "children": [{}]}]})"));
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].Text(), "children.0.children.0: v is required");
}

TEST(JsonSchemaReferences, DeepInstancesReportInsteadOfOverflowing) {
  Schema schema = MustCompile(R"({"items": {"$ref": "#"}})");
  // 100000 nested arrays, each level reaching the schema again through "$ref": "#". A single
  // too_deep violation is expected instead of a crash.
  std::string text(100000, '[');
  text += std::string(100000, ']');
  json deep = json::parse(text);
  auto violations = schema.Validate(deep);
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].kind, "too_deep");
  EXPECT_FALSE(schema.IsValid(deep));

  // allOf refers back to the same schema for the same value, so the recursion never descends.
  // IsValid must still return false instead of looping.
  Schema self = MustCompile(R"({"allOf": [{"$ref": "#"}]})");
  EXPECT_FALSE(self.IsValid(json(1)));
}

// b.json's embedded "$id" resolves to the already held a.json URI, so the whole document is
// refused and b.json is not kept. The later lines refuse a trailing comma, a missing "$id", a
// relative "$id" and a URI with a fragment.
TEST(JsonSchemaLoader, RefusesDuplicatesAndBadDocuments) {
  Loader loader;
  ASSERT_TRUE(loader.AddText("http://schemas.test/a.json", "{}"));
  EXPECT_FALSE(loader.AddText("http://schemas.test/a.json", "{}"));
  EXPECT_FALSE(loader.AddText("http://schemas.test/b.json", R"({"definitions": {"x": {"$id": "a.json"}}})"));
  EXPECT_FALSE(loader.Has("http://schemas.test/b.json")) << "a refused document is not kept";
  auto bad = loader.AddText("http://schemas.test/c.json", "{\"a\": 1,}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("not valid JSON"), std::string::npos) << bad.error().Text();
  EXPECT_FALSE(loader.AddText(R"({"type": "string"})")) << "no $id";
  EXPECT_FALSE(loader.AddText(R"({"$id": "relative.json"})")) << "relative $id";
  EXPECT_FALSE(loader.AddText("http://schemas.test/d.json#frag", "{}"));
}

// Each document is valid JSON with one malformed keyword value. The last hides it in a definition
// the root never refers to, and the compile must still fail. The error must name the document's
// URI.
TEST(JsonSchemaLoader, MalformedKeywordsFailTheCompile) {
  for (const char* schema : {R"({"minLength": -1})", R"({"type": "strin"})", R"({"required": "a"})",
                             R"({"multipleOf": 0})", R"({"properties": {"a": 5}})", R"({"exclusiveMinimum": true})",
                             R"({"allOf": []})", R"({"$ref": 3})", R"({"definitions": {"x": {"maxItems": "2"}}})"}) {
    Loader loader;
    ASSERT_TRUE(loader.AddText("http://schemas.test/m.json", schema));
    auto compiled = loader.Compile("http://schemas.test/m.json");
    EXPECT_FALSE(compiled) << schema;
    // Guards the read of error(), which is only meaningful on a failed result.
    if (!compiled) {
      EXPECT_NE(compiled.error().Text().find("http://schemas.test/m.json"), std::string::npos);
    }
  }
}

// Both documents refer to the same definition in shared.json, so that part is compiled once and
// used by both.
TEST(JsonSchemaLoader, CompiledPartsAreShared) {
  Loader loader;
  ASSERT_TRUE(loader.AddText("http://schemas.test/shared.json", R"({"definitions": {"id": {"pattern": "^ID_"}}})"));
  ASSERT_TRUE(loader.AddText("http://schemas.test/a.json", R"({"$ref": "shared.json#/definitions/id"})"));
  ASSERT_TRUE(loader.AddText("http://schemas.test/b.json", R"({"items": {"$ref": "shared.json#/definitions/id"}})"));
  auto a = loader.Compile("http://schemas.test/a.json");
  auto b = loader.Compile("http://schemas.test/b.json");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->IsValid(json("ID_1")));
  EXPECT_FALSE(b->IsValid(json::parse(R"(["ID_1", "x"])")));
  // A schema outlives its loader.
  Schema kept;
  {
    Loader scoped;
    ASSERT_TRUE(scoped.AddText("http://schemas.test/k.json", R"({"const": 1})"));
    // The Schema is copied out before the Loader is destroyed. It keeps its own shared reference
    // to what it needs.
    kept = *scoped.Compile("http://schemas.test/k.json");
  }
  EXPECT_TRUE(kept.IsValid(json(1)));
  EXPECT_FALSE(kept.IsValid(json(2)));

  // A moved-from loader is empty and usable again.
  Loader moved = std::move(loader);
  EXPECT_TRUE(moved.Has("http://schemas.test/a.json"));
  EXPECT_FALSE(loader.Has("http://schemas.test/a.json"));  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(loader.Compile("http://schemas.test/a.json"));
  EXPECT_TRUE(loader.AddText("http://schemas.test/a.json", "{}"));
}

TEST(JsonSchemaSchema, ValidateText) {
  Schema schema = MustCompile(R"({"required": ["a"]})");
  auto ok = schema.ValidateText(R"({"a": 1})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  auto missing = schema.ValidateText("{}");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size(), 1u);
  // Text that is not JSON gives a failed Result, unlike an instance that parses and yields a list
  // of violations.
  auto broken = schema.ValidateText("{\"a\": 1,}");
  EXPECT_FALSE(broken);
  EXPECT_TRUE(Schema().IsValid(json(1))) << "an empty schema accepts everything";
}

}  // namespace
}  // namespace platform::jsonschema
