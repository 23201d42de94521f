#include "cmd/kolv/commands/logpoll.h"

#include "cmd/kolv/commands/settings.h"

namespace cmd::kolv::commands {

internal::poller::Options logPollerOptions() {
  using std::chrono::seconds;
  internal::poller::Options o;
  o.cloudAccount = Setting(settings::kCloudAccount);
  o.endpoint = Setting(settings::kLogsEndpoint);
  o.interval = seconds(SettingSeconds(settings::kLogPollInterval, 5));
  o.duration = seconds(SettingSeconds(settings::kLogPollDuration, 840));
  o.requestTimeout = seconds(SettingSeconds(settings::kLogRequestTimeout, 30));
  return o;
}

}  // namespace cmd::kolv::commands
