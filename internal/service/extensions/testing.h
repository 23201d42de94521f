#pragma once
// Test support shared by the tests of every service area: outcome texts and
// a registry client aimed at a fake registry on 127.0.0.1 with the area's
// repository built over it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/clients/extensionregistry/extensionregistry.h"
#include "internal/transaction/transaction.h"
#include "tests/support/support.h"

namespace internal::service::extensions::testing {

// The error text of a refused call; empty when it succeeded.
inline std::string Text(const platform::Status& st) { return st ? "" : st.error().Text(); }
template <class T>
std::string Text(const platform::Result<T>& r) {
  return r ? "" : r.error().Text();
}

inline const std::string kBase(internal::clients::extensionregistry::kBasePath);

template <class Repository>
struct Registry {
  tests::support::FakeServer server;
  std::shared_ptr<internal::clients::extensionregistry::Client> client =
      std::make_shared<internal::clients::extensionregistry::Client>();
  std::shared_ptr<Repository> repo;
  internal::transaction::Context ctx = internal::transaction::NewContext();

  // newRepository is the area's NewWebRepository.
  template <class New>
  explicit Registry(New newRepository) {
    client->ServiceURL = server.Url() + kBase;
    client->Token = "tok";
    repo = newRepository(client);
  }

  // The one request the registry received.
  tests::support::Request Only() const {
    auto reqs = server.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? tests::support::Request{} : reqs[0];
  }
};

}  // namespace internal::service::extensions::testing
