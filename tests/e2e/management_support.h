/*
 * Gives the management end-to-end suites a shared fixture layer. Extension writes a manifest into
 * a fresh temporary directory. Registry pairs a fake server with the tool signed in through an
 * environment token, and points each run at that server's port. The string constants hold both the
 * JSON the fake answers with and the table the tool should print from it. After a run, Requests()
 * yields what the fake received, and ExpectRegistryHeaders and Targets turn that record into
 * assertions; replies must be registered with server.On before a Registry is invoked, since the
 * tool makes its requests during that call.
 */
#pragma once
// What the management suites share: an extension directory, a registry fake
// with one team, and checks of the headers every registry request carries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace management_e2e {

namespace fs = std::filesystem;
using tests::support::FakeServer;
using tests::support::Kolv;
using tests::support::Reply;
using tests::support::Request;
using tests::support::Run;
using tests::support::TempDir;
using tests::support::WriteFile;

inline const std::string kExt = "EXT_22222222-2222-4222-8222-222222222222";
inline const std::string kTeam = "TEAM_11111111-1111-4111-8111-111111111111";
// The "latest" version record of kExt, in kTeam.
inline const std::string kLatest = R"({"id":")" + kExt + R"(","teamId":")" + kTeam + R"(","version":"1.2.3"})";
// Every registry route the tests register and expect begins with this prefix.
inline const std::string kBase = "/extension-registry/v1";
// Registry sets this as the access token, and ExpectRegistryHeaders expects it back after "Bearer
// " in every request's authorization header.
inline const std::string kToken = "test-token";

// Of these fields, only each user's username, first and last names and role name show in
// kTeamTable; the second user is pending yet still gets a row.
inline const std::string kTeamBody = R"({"teamId":")" + kTeam + R"(","extensionId":")" + kExt +
                                     R"(","name":"Tarn","createdAt":"2024-01-02T03:04:05Z","users":[)"
                                     R"({"id":"USR_1","firstName":"Ada","lastName":"Lovel","email":"ada@x.io",)"
                                     R"("username":"ada@x.io","roleId":"ROLE_ADMIN","roleName":"Admin",)"
                                     R"("permissions":{"team.inviteMember":true}},)"
                                     R"({"id":"USR_2","firstName":"Bo","lastName":"Ek","email":"bo@x.io",)"
                                     R"("username":"bo@x.io","roleId":"ROLE_DEV","roleName":"Developer",)"
                                     R"("permissions":{},"pending":true}]})";

// Three roles with partial permission maps; the roles view prints false for any permission absent
// from a role's map.
inline const std::string kRolesBody =
    R"([{"id":"ROLE_OWNER","name":"Owner","permissions":{"extension.view":true,"team.changeOwner":true}},)"
    R"({"id":"ROLE_ADMIN","name":"Admin","permissions":{"extension.view":true,"team.inviteMember":true}},)"
    R"({"id":"ROLE_DEV","name":"Developer","permissions":{"extension.view":true}}])";

// Expected standard output of the team view for kTeamBody, byte for byte, including the trailing
// newline.
inline const std::string kTeamTable =
    "+----------+------------+-----------+-----------+\n"
    "|   USER   | FIRST NAME | LAST NAME |   ROLE    |\n"
    "+----------+------------+-----------+-----------+\n"
    "| ada@x.io | Ada        | Lovel     | Admin     |\n"
    "| bo@x.io  | Bo         | Ek        | Developer |\n"
    "+----------+------------+-----------+-----------+\n";

// A registry error body.
inline Reply RegistryError(int status, const std::string& code, const std::string& message = "registry says no") {
  // Builds the JSON error body from which the tool takes its error code and message; e.g.
  // RegistryError(403, "APP_8.2") answers status 403 with errorCode APP_8.2 and the default
  // message.
  return {.status = status,
          .body = R"({"status":)" + std::to_string(status) + R"(,"errorCode":")" + code + R"(","message":")" +
                  message + R"(","requestID":"r","transactionID":"t"})"};
}

// An extension root with a manifest.
struct Extension {
  TempDir dir;
  // The default manifest carries kExt, so commands run without identifier flags resolve to kExt.
  explicit Extension(const std::string& manifest = R"({"id":")" + kExt + R"(","version":"1.2.3"})") {
    WriteFile(dir / "manifest.json", manifest);
  }
  fs::path Root() const { return dir.Path(); }
};

// kolv signed in by KOLV_ACCESS_TOKEN, aimed at the fake registry.
struct Registry {
  FakeServer server;
  Kolv kolv;
  // The token is set once; every call of the operator below reuses this configured tool.
  Registry() { kolv.Env("KOLV_ACCESS_TOKEN", kToken); }

  // args is taken by value so the registry flags can be appended without touching the caller's
  // vector; they go after any command arguments. The working directory is set anew on each call,
  // so one Registry can run from different directories.
  Run operator()(std::vector<std::string> args, const fs::path& dir) {
    args.insert(args.end(), {"--local-registry", "--local-port", std::to_string(server.Port())});
    kolv.Dir(dir);
    return kolv(args);
  }
  std::vector<Request> Requests() const { return server.Requests(); }
};

// Accepts exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and hex digits
// elsewhere; the unsigned char cast keeps std::isxdigit defined for bytes above 127. Letter case
// and version digits are not checked.
inline bool IsUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Every request of one command: the bearer credential, the client header,
// one transaction; contentType says whether "Content-Type" is expected.
inline void ExpectRegistryHeaders(const std::vector<Request>& requests, const std::vector<bool>& contentType) {
  // ASSERT rather than EXPECT: on a size mismatch the function returns at once, before
  // contentType[i] could be read past its end.
  ASSERT_EQ(requests.size(), contentType.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    SCOPED_TRACE(r.method + " " + r.target);
    EXPECT_EQ(r.Header("authorization"), "Bearer " + kToken);
    EXPECT_FALSE(r.HasHeader("cookie"));
    const std::string app = r.Header("x-client-app");
    // rfind from position 0 returning 0 is a prefix test; the build text between this prefix and
    // the -stable suffix may vary.
    EXPECT_EQ(app.rfind("kolv - version: 1.59.11 release: stable build: ", 0), 0u) << app;
    EXPECT_TRUE(app.ends_with("-stable")) << app;
    EXPECT_TRUE(IsUUID(r.Header("x-transaction-id"))) << r.Header("x-transaction-id");
    EXPECT_TRUE(IsUUID(r.Header("x-parent-request-id"))) << r.Header("x-parent-request-id");
    // Comparing every request with the first makes all requests of one command share a single
    // transaction id and parent id.
    EXPECT_EQ(r.Header("x-transaction-id"), requests[0].Header("x-transaction-id"));
    EXPECT_EQ(r.Header("x-parent-request-id"), requests[0].Header("x-parent-request-id"));
    if (contentType[i]) {
      EXPECT_EQ(r.Header("content-type"), "application/json");
    } else {
      EXPECT_FALSE(r.HasHeader("content-type"));
    }
  }
}

// method and raw target of each request, in order.
inline std::vector<std::string> Targets(const std::vector<Request>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

}  // namespace management_e2e
