#pragma once
// A record's JSON form declared once, as a table of its fields: the key, the
// member, and what an empty value gives when written (the key as usual, no
// key at all, or null). One table serves both directions.
//
// Write gives an object with the table's keys in table order; each value is
// turned into JSON by the caller's `put`, so a record type decides how its
// texts, times and nested records look.
//
// Read visits the keys of an object in the object's order, as Go's decoder
// does: a key names the field whose key equals it, or else (when the table
// folds case, the default) the first field whose key equals it ignoring ASCII
// case; a later key for the same field replaces what an earlier one gave. Keys
// that name no field are ignored, or handed to `unknown` when the caller
// refuses them (strict records). Each value, null included, goes to the
// caller's `get` with the field's key and member, which decides how null and
// wrong types are treated. Read never fails by itself.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/jsonlib/json.h"

namespace platform::jsonfields {

// What writing an empty value (empty text or list or map, false, zero, an
// absent optional, a null JSON value) gives.
enum class Empty : std::uint8_t {
  kWrite,  // the key with the value, as for any other value
  kOmit,   // no key
  kNull,   // the key with null
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Empty empty = Empty::kWrite;
};

template <class R, class M>
constexpr Field<R, M> Key(std::string_view key, M R::*member, Empty empty = Empty::kWrite) {
  return {key, member, empty};
}
// The key is left out when the value is empty (Go's omitempty).
template <class R, class M>
constexpr Field<R, M> OmitEmpty(std::string_view key, M R::*member) {
  return {key, member, Empty::kOmit};
}

enum class Match : std::uint8_t { kFoldCase, kExact };

template <class R, class... M>
struct Table {
  std::tuple<Field<R, M>...> fields;
  Match match = Match::kFoldCase;

  template <class F>
  void Each(F&& f) const {
    std::apply([&](const auto&... field) { (f(field), ...); }, fields);
  }
  // Calls f with the field at index i.
  template <class F>
  void At(std::size_t i, F&& f) const {
    std::size_t k = 0;
    Each([&](const auto& field) {
      if (k++ == i) f(field);
    });
  }
  // The index of the field a key names; -1 when none.
  int Find(std::string_view key) const;
};

template <class R, class... M>
constexpr Table<R, M...> Fields(Field<R, M>... fields) {
  return Table<R, M...>{{fields...}};
}
// The same table matching keys exactly.
template <class R, class... M>
constexpr Table<R, M...> ExactFields(Field<R, M>... fields) {
  return Table<R, M...>{{fields...}, Match::kExact};
}

bool EqualFoldASCII(std::string_view a, std::string_view b);

template <class R, class... M>
int Table<R, M...>::Find(std::string_view key) const {
  int found = -1, folded = -1, i = 0;
  Each([&](const auto& field) {
    if (found < 0 && field.key == key) found = i;
    if (folded < 0 && match == Match::kFoldCase && EqualFoldASCII(field.key, key)) folded = i;
    ++i;
  });
  return found >= 0 ? found : folded;
}

// Records and times are never empty, as in Go.
template <class T>
bool IsEmpty(const T&) {
  return false;
}
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(std::int64_t v) { return v == 0; }
inline bool IsEmpty(int v) { return v == 0; }
inline bool IsEmpty(double v) { return v == 0; }
template <class T>
bool IsEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class K, class T, class C>
bool IsEmpty(const std::map<K, T, C>& v) {
  return v.empty();
}
template <class T>
bool IsEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <class J>
  requires nlohmann::detail::is_basic_json<J>::value
bool IsEmpty(const J& v) {
  return v.is_null();
}

// The object of a record: put(value) gives each field's JSON.
template <class Json = nlohmann::ordered_json, class R, class... M, class Put>
Json Write(const R& record, const Table<R, M...>& table, Put&& put) {
  Json out = Json::object();
  table.Each([&](const auto& field) {
    const auto& value = record.*(field.member);
    if (field.empty != Empty::kWrite && IsEmpty(value)) {
      if (field.empty == Empty::kNull) out[std::string(field.key)] = nullptr;
      return;
    }
    out[std::string(field.key)] = put(value);
  });
  return out;
}

// Fills a record from an object (anything else is left to the caller):
// get(key, value, member) for each key naming a field; unknown(key) for the
// others.
template <class J, class R, class... M, class Get, class Unknown>
void Read(const J& object, R& record, const Table<R, M...>& table, Get&& get, Unknown&& unknown) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const int i = table.Find(it.key());
    if (i < 0) {
      unknown(it.key());
      continue;
    }
    table.At(static_cast<std::size_t>(i),
             [&](const auto& field) { get(field.key, it.value(), record.*(field.member)); });
  }
}

template <class J, class R, class... M, class Get>
void Read(const J& object, R& record, const Table<R, M...>& table, Get&& get) {
  Read(object, record, table, get, [](const std::string&) {});
}

}  // namespace platform::jsonfields
