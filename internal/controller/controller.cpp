/*
 * Adapts the tool's logging callback and configuration store to the controllers' logger and
 * configStore interfaces. lineLogger turns each Infof call into one formatted line and passes it
 * to the callback. storeView forwards each read to a store it holds by reference.
 */
#include "internal/controller/controller.h"

#include "platform/table/printable.h"

#include <utility>

namespace internal::controller {
namespace {

class lineLogger final : public logger {
 public:
  // An empty callback is allowed; infof then drops every line.
  explicit lineLogger(std::function<void(std::string_view)> info) : info_(std::move(info)) {}

 protected:
  void infof(Format format, std::span<const platform::gofmt::Arg> args) override {
    // Text arguments show on one line (their line breaks become "?"): a
    // server's name or message cannot forge a line of ours.
    if (info_) info_(platform::gofmt::FormatTexts(&platform::table::PrintableLine, format.Text(), args));
  }

 private:
  std::function<void(std::string_view)> info_;
};

class storeView final : public configStore {
 public:
  explicit storeView(const platform::config::Store& store) : store_(store) {}
  std::string ConfigFileUsed() const override { return store_.ConfigFileUsed(); }
  std::int64_t GetInt64(std::string_view key) const override { return store_.GetInt(key); }
  std::string GetString(std::string_view key) const override { return store_.GetString(key); }
  std::vector<std::string> GetStringSlice(std::string_view key) const override { return store_.GetStringSlice(key); }

 private:
  // A reference, not a copy: the view reads live values and dangles if the store is destroyed
  // first.
  const platform::config::Store& store_;
};

}  // namespace

std::shared_ptr<logger> NewLogger(std::function<void(std::string_view line)> info) {
  return std::make_shared<lineLogger>(std::move(info));
}

std::shared_ptr<configStore> NewConfigStore(const platform::config::Store& store) {
  return std::make_shared<storeView>(store);
}

}  // namespace internal::controller
