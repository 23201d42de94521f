/*
 * Tests the plugin-types service and web repository. A fake repository shows that the service
 * calls List once and returns the error unchanged. A fake registry server is used to check field
 * mapping, ordering and error classification.
 */
#include "internal/service/plugintypes/plugintypes.h"

#include <gtest/gtest.h>

#include "internal/service/extensions/testing.h"

// Named inside the anonymous namespace: tests compiled in the same unit use
// the same helper names.
namespace {
namespace plugintypes_cases {
namespace pt = internal::service::plugintypes;
namespace ent = internal::entities;
namespace er = internal::clients::extensionregistry;
namespace svt = internal::service::extensions::testing;
using internal::transaction::Context;
using svt::kBase;
using svt::Text;
using tests::support::Reply;


// Counts its calls and always fails, so a test can confirm both that the service called it and
// that the error text comes back untouched.
struct FakeRepo : pt::Repository {
  int calls = 0;
  platform::Result<std::vector<ent::PluginType>> List(const Context&) override {
    ++calls;
    return platform::Fail("from the repository");
  }
};

TEST(PluginTypesServiceTest, ListForwardsUnchecked) {
  auto repo = std::make_shared<FakeRepo>();
  auto res = pt::NewService(repo)->List(Context::Background());
  EXPECT_EQ(repo->calls, 1);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "from the repository");
}

// Binds the shared registry fixture to this area's repository factory, so each test gets a fresh
// fake server, client and repository.
struct Registry : svt::Registry<pt::Repository> {
  Registry() : svt::Registry<pt::Repository>(pt::NewWebRepository) {}
};

TEST(PluginTypesRepositoryTest, ListKeepsTheRegistryNamesInOrder) {
  Registry reg;
  // The second element has only a type. This shows that missing fields are accepted and that the
  // list keeps the registry's order.
  reg.server.On("GET", kBase + "/plugintypes",
                Reply{200, R"([{"type":"actions_task","title":"Task","description":"d","templateURL":"https://t/a.zip",)"
                           R"("templateManifestURL":"https://t/m.json","status":"active"},{"type":"settings"}])"});
  auto types = reg.repo->List(internal::transaction::NewContext());
  ASSERT_TRUE(types) << types.error().Text();
  ASSERT_EQ(types->size(), 2u);
  const auto& t = (*types)[0];
  EXPECT_EQ(t.Name, "actions_task");
  EXPECT_EQ(t.Title, "Task");
  EXPECT_EQ(t.Description, "d");
  EXPECT_EQ(t.TemplateURL, "https://t/a.zip");
  EXPECT_EQ(t.TemplateManifestURL, "https://t/m.json");
  EXPECT_EQ(t.Status, "active");
  EXPECT_EQ((*types)[1].Name, "settings");
}

TEST(PluginTypesRepositoryTest, FailureIsClassified) {
  Registry reg;
  // A 500 reply carrying an error code ends as the classifier's fixed message for listing plugin
  // types, not as the raw registry body.
  reg.server.On("GET", kBase + "/plugintypes", Reply{500, R"({"status":500,"errorCode":"PTYPE_1.1"})"});
  auto types = reg.repo->List(internal::transaction::NewContext());
  ASSERT_FALSE(types);
  EXPECT_EQ(types.error().Text(), "Error: Trouble listing plugin types. Try running command again.");
}

}  // namespace plugintypes_cases
}  // namespace
