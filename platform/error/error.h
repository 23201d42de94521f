#pragma once
// The one failure type of the tool: every fallible call returns Result<T>.
// An Error carries the text the user reads, an optional cause, and an optional
// typed payload (for example a registry error record) that must survive to the
// code that inspects it.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform::error {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // Attaches a typed payload; Find<T>() looks for it along the cause chain.
  template <class T>
  Error&& With(T payload) && {
    payload_ = std::move(payload);
    return std::move(*this);
  }
  template <class T>
  Error& With(T payload) & {
    payload_ = std::move(payload);
    return *this;
  }

  const std::string& Text() const { return text_; }
  // Grows the text in place, for values built up piece by piece.
  void AppendText(std::string_view more) { text_ += more; }
  // This error's own payload when it is a T (causes are not searched).
  template <class T>
  T* OwnPayload() {
    return std::any_cast<T>(&payload_);
  }
  const Error* Cause() const { return cause_.get(); }
  bool HasPayload() const { return payload_.has_value(); }

  // The payload of this error or the nearest cause that holds a T.
  template <class T>
  const T* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (const T* p = std::any_cast<T>(&e->payload_)) return p;
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::any payload_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Sentinel errors compare by payload type: Is<Tag>(err) is true when a cause
// carries a Tag payload.
template <class Tag>
bool Is(const Error& e) {
  return e.Find<Tag>() != nullptr;
}

}  // namespace platform::error

namespace platform {
using error::Error;
using error::Fail;
using error::Is;
using error::Result;
using error::Status;
}  // namespace platform
