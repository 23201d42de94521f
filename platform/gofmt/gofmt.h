#pragma once
// Go-style text formatting: Sprintf("Error: %v %v", a, b) gives the bytes Go's
// fmt.Sprintf gives for the verbs the tool uses (%v %s %d %q %t %x %X %f %e %g
// %c %w %%, with flags, width and precision). User text is only ever an
// argument, never the format.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error/error.h"

namespace platform::gofmt {

// One formatting argument; converts implicitly from the values the tool prints.
class Arg {
 public:
  enum class Kind { Nil, Bool, Int, Uint, Float, String, Error, List };

  Arg(std::nullptr_t) : kind_(Kind::Nil) {}  // NOLINT: Go's nil
  Arg(bool b) : kind_(Kind::Bool), b_(b) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Arg(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      i_ = v;
    } else {
      kind_ = Kind::Uint;
      u_ = v;
    }
  }
  Arg(double f) : kind_(Kind::Float), f_(f) {}  // NOLINT
  Arg(float f) : kind_(Kind::Float), f_(f) {}   // NOLINT
  Arg(const char* s) : kind_(s ? Kind::String : Kind::Nil), s_(s ? s : "") {}  // NOLINT
  Arg(std::string_view s) : kind_(Kind::String), s_(s) {}                      // NOLINT
  Arg(const std::string& s) : kind_(Kind::String), s_(s) {}                    // NOLINT
  Arg(const platform::Error& e) : kind_(Kind::Error), s_(e.Text()) {}          // NOLINT
  template <class T>
  Arg(const std::vector<T>& list) : kind_(Kind::List) {  // NOLINT
    for (const auto& item : list) items_.emplace_back(item);
  }
  Arg(std::initializer_list<Arg> list) : kind_(Kind::List), items_(list) {}
  // A map prints as map[k:v ...] with its keys in order.
  template <class K, class V>
  Arg(const std::map<K, V>& m) : kind_(Kind::List), is_map_(true) {  // NOLINT
    for (const auto& [k, v] : m) {
      items_.emplace_back(k);
      items_.emplace_back(v);
    }
  }

  Kind kind() const { return kind_; }
  bool b() const { return b_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  const std::string& s() const { return s_; }
  const std::vector<Arg>& items() const { return items_; }
  bool is_map() const { return is_map_; }

 private:
  Kind kind_ = Kind::Nil;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::vector<Arg> items_;
  bool is_map_ = false;
};

// fmt.Sprintf over a list of arguments. Wrong verbs, missing and extra
// arguments print as Go prints them ("%!d(string=x)", "%!v(MISSING)",
// "%!(EXTRA string=x)"). %w prints like %v.
std::string Format(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(nullptr)};
  return Format(format, std::span<const Arg>(list, sizeof...(A)));
}

// Format with `shown` applied to what each verb prints, the format's own text
// left as it is: for a text in the system's own words (line breaks included)
// around values from outside.
using Shown = std::string (*)(std::string_view);
std::string FormatShown(Shown shown, std::string_view format, std::span<const Arg> args);

template <class... A>
std::string SprintfShown(Shown shown, std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(nullptr)};
  return FormatShown(shown, format, std::span<const Arg>(list, sizeof...(A)));
}

// Format with `shown` applied to what each verb prints of a text argument;
// errors, numbers and the format's own text stay as they are: for a line in
// the system's own words whose text values come from outside, and whose
// line breaks must never be theirs.
std::string FormatTexts(Shown shown, std::string_view format, std::span<const Arg> args);

template <class... A>
std::string SprintfTexts(Shown shown, std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(nullptr)};
  return FormatTexts(shown, format, std::span<const Arg>(list, sizeof...(A)));
}

// fmt.Errorf: the formatted text as an Error; the first error argument
// consumed by %w becomes its cause.
template <class... A>
platform::Error Errorf(std::string_view format, const A&... args);

// strconv.Quote: double-quoted with Go's escapes; printable Unicode kept.
std::string Quote(std::string_view s);
// strconv.QuoteRune.
std::string QuoteRune(int64_t r);

namespace detail {
// The index of the argument that the first %w consumes, or -1.
int WrapIndex(std::string_view format);
template <class T>
const platform::Error* AsError(const T& v) {
  if constexpr (std::is_same_v<T, platform::Error>) {
    return &v;
  } else {
    return nullptr;
  }
}
}  // namespace detail

template <class... A>
platform::Error Errorf(std::string_view format, const A&... args) {
  std::string text = Sprintf(format, args...);
  int idx = detail::WrapIndex(format);
  const platform::Error* cause = nullptr;
  int k = 0;
  ((k++ == idx && !cause ? (void)(cause = detail::AsError(args)) : (void)0), ...);
  if (cause) return platform::Error(std::move(text), *cause);
  return platform::Error(std::move(text));
}

}  // namespace platform::gofmt
