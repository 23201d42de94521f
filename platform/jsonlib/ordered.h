#pragma once
// nlohmann::ordered_json::parse in linear time. The library's own builder
// looks every key up in the object read so far (an ordered map is a vector),
// so an object of n keys costs n squared; this one keeps an index of the
// keys of each large open object. Everything else is the library's: the
// same values, the same exceptions or discarded value, the same treatment
// of a repeated key (it keeps its first place and takes the last value).

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

namespace platform::jsonlib {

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

// ordered_json::parse(input, nullptr, allow_exceptions); strict false reads
// one value and leaves what follows unread, as operator>> does.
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
