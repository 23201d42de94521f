#pragma once
// The readers of JSON text into nlohmann values. Every read of outside input
// goes through them, not through the library's own parse, for two reasons:
//
// - Nesting. Past kMaxNesting open arrays and objects the read fails before
//   the next level is built, so a file of a million "[" costs a few bytes of
//   memory, not gigabytes (the library would build every level, and every
//   recursive walk of the value afterwards would overflow the stack). The
//   failure is the library's parse_error (id 101) when exceptions are
//   allowed, else the discarded value.
// - Linear time (ParseOrdered). The library's builder of ordered values
//   looks every key up in the object read so far (an ordered map is a
//   vector), so an object of n keys costs n squared; this one keeps an index
//   of the keys of each large open object.
//
// Everything else is the library's: the same values, the same exceptions or
// discarded value, the same treatment of a repeated key (it keeps its first
// place and takes the last value).

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

namespace platform::jsonlib {

namespace parse_detail {

// Ends a read at the level past kMaxNesting; true when the read may go on.
inline bool Enter(std::size_t open, bool allow_exceptions, bool& errored) {
  if (open < static_cast<std::size_t>(kMaxNesting)) return true;
  errored = true;
  if (allow_exceptions) {
    throw nlohmann::json::parse_error::create(
        101, 0, "syntax error while parsing value - nesting deeper than " + std::to_string(kMaxNesting) + " levels",
        nullptr);
  }
  return false;
}

// The library's builder of plain values, with the nesting bound.
template <class J>
class Bounded {
 public:
  Bounded(J& root, bool allow_exceptions) : dom_(root, allow_exceptions), allow_exceptions_(allow_exceptions) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(typename J::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(typename J::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(typename J::number_float_t v, const typename J::string_t& s) { return dom_.number_float(v, s); }
  bool string(typename J::string_t& v) { return dom_.string(v); }
  bool binary(typename J::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Enter(open_++, allow_exceptions_, errored_) && dom_.start_object(n); }
  bool key(typename J::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --open_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter(open_++, allow_exceptions_, errored_) && dom_.start_array(n); }
  bool end_array() {
    --open_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    errored_ = true;
    return dom_.parse_error(at, token, ex);
  }
  bool errored() const { return errored_; }

 private:
  nlohmann::detail::json_sax_dom_parser<J> dom_;
  bool allow_exceptions_;
  bool errored_ = false;
  std::size_t open_ = 0;
};

}  // namespace parse_detail

namespace ordered_detail {

using J = nlohmann::ordered_json;

class Builder {
 public:
  Builder(J& root, bool allow_exceptions) : root_(root), allow_exceptions_(allow_exceptions) {}

  bool null() { return Put(J(nullptr)); }
  bool boolean(bool v) { return Put(J(v)); }
  bool number_integer(J::number_integer_t v) { return Put(J(v)); }
  bool number_unsigned(J::number_unsigned_t v) { return Put(J(v)); }
  bool number_float(J::number_float_t v, const J::string_t&) { return Put(J(v)); }
  bool string(J::string_t& v) { return Put(J(std::move(v))); }
  bool binary(J::binary_t& v) { return Put(J(J::binary_t(std::move(v)))); }
  bool start_object(std::size_t) {
    if (!parse_detail::Enter(open_.size(), allow_exceptions_, errored_)) return false;
    open_.push_back(Open{Put(J::object()) ? last_ : nullptr, {}});
    return true;
  }
  bool key(J::string_t& k) {
    Open& o = open_.back();
    auto& members = Members(*o.value);
    constexpr std::size_t kIndexed = 16;
    if (members.size() < kIndexed) {
      for (auto& m : members) {
        if (m.first == k) {
          slot_ = &m.second;
          return true;
        }
      }
    } else {
      if (o.index.empty()) {
        for (std::size_t n = 0; n < members.size(); ++n) o.index.emplace(members[n].first, n);
      }
      if (auto it = o.index.find(k); it != o.index.end()) {
        slot_ = &members[it->second].second;
        return true;
      }
      o.index.emplace(k, members.size());
    }
    members.emplace_back(std::move(k), J());
    slot_ = &members.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!parse_detail::Enter(open_.size(), allow_exceptions_, errored_)) return false;
    open_.push_back(Open{Put(J::array()) ? last_ : nullptr, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    errored_ = true;
    if (allow_exceptions_) throw ex;
    return false;
  }
  bool errored() const { return errored_; }

 private:
  struct Open {
    J* value;
    std::unordered_map<std::string, std::size_t> index;  // filled once an object is large
  };

  static std::vector<std::pair<const std::string, J>>& Members(J& object) {
    return static_cast<std::vector<std::pair<const std::string, J>>&>(object.get_ref<J::object_t&>());
  }

  // Places a value where the text has it; last_ points at it.
  bool Put(J v) {
    if (open_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
    } else if (open_.back().value->is_array()) {
      open_.back().value->push_back(std::move(v));
      last_ = &open_.back().value->back();
    } else {
      *slot_ = std::move(v);
      last_ = slot_;
    }
    return true;
  }

  J& root_;
  bool allow_exceptions_;
  bool errored_ = false;
  std::vector<Open> open_;
  J* slot_ = nullptr;
  J* last_ = nullptr;
};

}  // namespace ordered_detail

// json::parse(input, nullptr, allow_exceptions) with the nesting bound;
// strict false reads one value and leaves what follows unread, as operator>>
// does.
template <class Input>
nlohmann::json Parse(Input&& input, bool allow_exceptions = true, bool strict = true) {
  nlohmann::json result;
  parse_detail::Bounded<nlohmann::json> builder(result, allow_exceptions);
  nlohmann::json::sax_parse(std::forward<Input>(input), &builder, nlohmann::json::input_format_t::json, strict);
  if (builder.errored()) result = nlohmann::json(nlohmann::json::value_t::discarded);
  return result;
}

// ordered_json::parse(input, nullptr, allow_exceptions), as Parse.
template <class Input>
nlohmann::ordered_json ParseOrdered(Input&& input, bool allow_exceptions = true, bool strict = true) {
  nlohmann::ordered_json result;
  ordered_detail::Builder builder(result, allow_exceptions);
  nlohmann::ordered_json::sax_parse(std::forward<Input>(input), &builder, nlohmann::ordered_json::input_format_t::json,
                                    strict);
  if (builder.errored()) result = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return result;
}

}  // namespace platform::jsonlib
