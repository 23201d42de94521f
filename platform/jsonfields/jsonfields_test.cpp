/*
 * Checks Write and Read on a record whose four fields cover each empty rule. Get records every key
 * it is handed and assigns only a value of the matching JSON type, so the tests see which fields
 * Read visited and in what order.
 */
#include "platform/jsonfields/jsonfields.h"

#include <gtest/gtest.h>

namespace platform::jsonfields {
namespace {

using Json = nlohmann::ordered_json;

struct Rec {
  std::string name;
  bool flag = false;
  std::vector<std::string> list;
  std::optional<std::string> maybe;
};

// name is written even when empty, flag and maybe vanish when empty, and list becomes null when
// empty.
constexpr auto kRec = Fields(Key("name", &Rec::name), OmitEmpty("flag", &Rec::flag),
                             Key("list", &Rec::list, Empty::kNull), OmitEmpty("maybe", &Rec::maybe));

struct Put {
  Json operator()(const std::string& v) const { return v; }
  Json operator()(bool v) const { return v; }
  Json operator()(const std::vector<std::string>& v) const { return v; }
  Json operator()(const std::optional<std::string>& v) const { return v ? Json(*v) : Json(); }
};

struct Get {
  std::vector<std::string>* seen;
  void operator()(std::string_view key, const Json& v, std::string& out) const {
    seen->push_back(std::string(key));
    if (v.is_string()) out = v.get<std::string>();
  }
  void operator()(std::string_view key, const Json& v, bool& out) const {
    seen->push_back(std::string(key));
    if (v.is_boolean()) out = v.get<bool>();
  }
  void operator()(std::string_view key, const Json& v, std::vector<std::string>& out) const {
    seen->push_back(std::string(key));
    if (v.is_array()) out = v.get<std::vector<std::string>>();
  }
  void operator()(std::string_view key, const Json& v, std::optional<std::string>& out) const {
    seen->push_back(std::string(key));
    if (v.is_string()) out = v.get<std::string>();
  }
};

TEST(JsonFields, WritesKeysInTableOrderAndTheEmptyRule) {
  // For Rec{}, name is empty but kWrite keeps it as "". The false flag and the unset maybe are
  // omitted, and the empty list gives null.
  EXPECT_EQ(Write(Rec{}, kRec, Put{}).dump(), R"({"name":"","list":null})");
  Rec full{"n", true, {"a"}, "m"};
  EXPECT_EQ(Write(full, kRec, Put{}).dump(), R"({"name":"n","flag":true,"list":["a"],"maybe":"m"})");
}

TEST(JsonFields, ReadsInObjectOrderExactBeforeFoldedAndLaterKeysWin) {
  std::vector<std::string> seen, unknown;
  Rec r;
  // Trace: LIST folds to list, Name folds to name ("a"), extra goes to unknown, name matches
  // exactly and replaces it with "b", and FLAG folds to flag. seen holds the table's keys, not the
  // object's.
  Read(Json::parse(R"({"LIST":["x"],"Name":"a","extra":1,"name":"b","FLAG":true})"), r, kRec, Get{&seen},
       [&](const std::string& k) { unknown.push_back(k); });
  EXPECT_EQ(seen, (std::vector<std::string>{"list", "name", "name", "flag"}));
  EXPECT_EQ(unknown, std::vector<std::string>{"extra"});
  EXPECT_EQ(r.name, "b");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.list, std::vector<std::string>{"x"});

  // An exact table ignores keys in other case; a non-object is left alone.
  constexpr auto exact = ExactFields(Key("name", &Rec::name));
  Rec e;
  seen.clear();
  // Under exact matching NAME finds no field, so it goes to the default unknown, which does
  // nothing. The array is not an object, so Read returns at once.
  Read(Json::parse(R"({"NAME":"a"})"), e, exact, Get{&seen});
  Read(Json::parse(R"(["name"])"), e, exact, Get{&seen});
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(e.name, "");
}

}  // namespace
}  // namespace platform::jsonfields
