/*
 * Reads and checks the settings for the local log poller and fills its options. The account must
 * be exactly 12 digits, and an endpoint is parsed only when one is set. The three timing values
 * then go through one shared loop. The first bad value ends the call with a failure that names its
 * setting, so the caller gets either complete options or none.
 */
#include "cmd/kolv/commands/logpoll.h"

#include "cmd/kolv/commands/settings.h"

namespace cmd::kolv::commands {

platform::Result<internal::poller::Options> logPollerOptions() {
  internal::poller::Options o;
  o.cloudAccount = Setting(settings::kCloudAccount);
  // It becomes a field of the stream address, which is split at ":".
  if (o.cloudAccount.size() != 12 || o.cloudAccount.find_first_not_of("0123456789") != std::string::npos) {
    return platform::Fail("invalid " + std::string(settings::kCloudAccount) + " setting: " + o.cloudAccount);
  }
  o.endpoint = Setting(settings::kLogsEndpoint);
  // An empty endpoint is left empty without parsing; only a set value must parse.
  if (!o.endpoint.empty()) {
    if (auto address = internal::poller::ParseEndpoint(o.endpoint); !address) {
      return platform::Fail("invalid " + std::string(settings::kLogsEndpoint) + " setting: " + o.endpoint + ": " +
                            address.error().Text());
    }
  }
  // Each tuple is a setting key, the fallback passed to SettingSeconds and the field it fills, so
  // the three values share one read-and-fail path.
  for (auto [key, fallback, out] : {std::tuple{settings::kLogPollInterval, 5.0, &o.interval},
                                    std::tuple{settings::kLogPollDuration, 840.0, &o.duration},
                                    std::tuple{settings::kLogRequestTimeout, 30.0, &o.requestTimeout}}) {
    auto value = SettingSeconds(key, fallback);
    // The first unreadable value stops the loop, and later fields keep their defaults in an o that
    // is discarded.
    if (!value) return platform::Fail(value.error());
    *out = *value;
  }
  return o;
}

}  // namespace cmd::kolv::commands
