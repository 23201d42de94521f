// Walking compiled nodes over an instance.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/jsonschema/jsonschema.h"
#include "platform/jsonschema/node.h"
#include "platform/jsonschema/parse.h"

namespace platform::jsonschema {

using detail::Node;
using nlohmann::json;
using nlohmann::ordered_json;

// Joins the field, which is "(root)" or a dotted path, to the description.
std::string Violation::Text() const { return field + ": " + description; }

const json& Violation::Value() const {
  static const json kNull;
  // Violations made without a value, such as too_deep and too_many, give a shared null instead of
  // a null pointer.
  return value ? *value : kNull;
}

namespace {

// Deep enough for any real document, shallow enough for the stack: copying,
// comparing and printing values recurse too, so deeper instances are refused
// whole, and schemas that loop without descending stop at kMaxDepth.
constexpr size_t kMaxInstanceDepth = 256;
// Violations kept of one validation: each holds its field and texts, so a
// document of millions of faulty items would cost gigabytes to list them all.
constexpr size_t kMaxViolations = 100000;
// Counts nested Run::Check calls, $ref hops included. This is separate from kMaxInstanceDepth,
// which counts nesting in the instance.
constexpr int kMaxDepth = 2048;
constexpr const char* kTooDeep = "Value is nested too deeply to validate";

// Walks with an explicit stack, so measuring a deep value does not itself recurse. The root is at
// depth 1 and scalars are never counted. With limit 1, "[1]" passes but "[[]]" is too deep,
// because the inner array sits at depth 2.
template <class J>
bool DeeperThan(const J& root, size_t limit) {
  std::vector<std::pair<const J*, size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return true;
    for (const J& child : *v)
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

// The field is "(root)" here; ReportTooDeep overwrites it with the current path.
Violation TooDeep() { return Violation{"too_deep", "(root)", nullptr, kTooDeep, json::object()}; }

template <class J>
json ToJson(const J& v) {
  if constexpr (std::is_same_v<J, json>) {
    return v;
  } else {
    // An ordered_json value is converted, so violations always carry plain json.
    return json(v);
  }
}

template <class J>
bool IsIntegral(const J& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.template get<double>();
  // A float with no fractional part counts as an integer, so 3.0 is one. Infinities and NaN never
  // count.
  return std::isfinite(d) && std::trunc(d) == d;
}

template <class J>
std::uint8_t TypeOf(const J& v) {
  // Gives a set of bits. Every number has kNumber and integral ones also kInteger, so "number"
  // accepts 3 and "integer" accepts 3.0. Any other value type gives 0 and matches no listed type.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return detail::kNull;
    case nlohmann::json::value_t::boolean:
      return detail::kBoolean;
    case nlohmann::json::value_t::object:
      return detail::kObject;
    case nlohmann::json::value_t::array:
      return detail::kArray;
    case nlohmann::json::value_t::string:
      return detail::kString;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return detail::kNumber | detail::kInteger;
    case nlohmann::json::value_t::number_float:
      return IsIntegral(v) ? detail::kNumber | detail::kInteger : detail::kNumber;
    default:
      return 0;
  }
}

template <class J>
const char* TypeName(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    default:
      // Numbers are named by value, so 2.0 is named "integer" in messages.
      return IsIntegral(v) ? "integer" : "number";
  }
}

// -1, 0 or 1; integers compare exactly, anything else as doubles.
template <class A, class B>
int CompareNumbers(const A& a, const B& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    bool ua = a.is_number_unsigned();
    bool ub = b.is_number_unsigned();
    if (!ua && !ub) {
      auto x = a.template get<std::int64_t>();
      auto y = b.template get<std::int64_t>();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    // At least one side is unsigned here. A negative signed value is below any unsigned value, so
    // -1 compared with 2^64-1 gives -1 without any conversion.
    if (!ua && a.template get<std::int64_t>() < 0) return -1;
    if (!ub && b.template get<std::int64_t>() < 0) return 1;
    auto x = a.template get<std::uint64_t>();
    auto y = b.template get<std::uint64_t>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // As soon as either side is a float, both are compared as doubles.
  double x = a.template get<double>();
  double y = b.template get<double>();
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Deep equality in which numbers compare by value (1 == 1.0).
template <class A, class B>
bool Equal(const A& a, const B& b) {
  // Numbers are compared before the type check, because 1 and 1.0 have different value_t kinds but
  // must be equal.
  if (a.is_number() && b.is_number()) return CompareNumbers(a, b) == 0;
  if (static_cast<int>(a.type()) != static_cast<int>(b.type())) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::null:
      return true;
    case nlohmann::json::value_t::boolean:
      return a.template get<bool>() == b.template get<bool>();
    case nlohmann::json::value_t::string:
      return a.template get_ref<const typename A::string_t&>() == b.template get_ref<const typename B::string_t&>();
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!Equal(a[i], b[i])) return false;
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      // An ordered object finds a key by a scan: large ones are compared
      // as sorted member lists instead.
      constexpr size_t kScanned = 32;
      // Both objects have the same size here, so comparing the two key-sorted lists index by index
      // finds any key that is missing or differs.
      if (a.size() > kScanned) {
        auto sorted = [](const auto& o) {
          std::vector<std::pair<const std::string*, decltype(&*o.begin())>> members;
          members.reserve(o.size());
          for (auto it = o.begin(); it != o.end(); ++it) members.emplace_back(&it.key(), &it.value());
          std::sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return *x.first < *y.first; });
          return members;
        };
        const auto x = sorted(a);
        const auto y = sorted(b);
        for (size_t i = 0; i < x.size(); ++i) {
          if (*x[i].first != *y[i].first || !Equal(*x[i].second, *y[i].second)) return false;
        }
        return true;
      }
      // The sizes are equal and keys are unique, so finding each key of a in b proves the two key
      // sets are the same.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !Equal(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// Mixes 64 bits into 64 (the finaliser of SplitMix64).
std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

// A seed drawn once per process, so that no document can be written to make
// its items collide.
std::uint64_t HashSeed() {
  // Computed once, on the first call, as a static local. Two 32-bit draws from random_device fill
  // the 64 bits.
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return seed;
}

std::uint64_t HashText(std::string_view s) {
  // The length is mixed in first because the tail is padded with zeros; without it, "a" and "a\0"
  // would hash alike.
  std::uint64_t h = Mix(HashSeed() ^ s.size());
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    // Reads 8 bytes at a time in the machine's byte order. The hashes only ever meet others from
    // the same process, so this is enough.
    std::memcpy(&w, s.data() + i, 8);
    h = Mix(h ^ w);
  }
  std::uint64_t tail = 0;
  // Copies the 0 to 7 remaining bytes into a zeroed word; when none remain, nothing is copied.
  std::memcpy(&tail, s.data() + i, s.size() - i);
  return Mix(h ^ tail);
}

// A hash of a value that Equal keeps: equal values hash alike. Numbers hash
// by their value as doubles (equal numbers always have equal doubles),
// objects by their set of members whatever their order.
template <class J>
std::uint64_t CanonicalHash(const J& v) {
  // Each kind mixes in its own small tag, so null, false, true, numbers, strings, arrays and
  // objects do not share a starting point.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return Mix(HashSeed() ^ 1);
    case nlohmann::json::value_t::boolean:
      return Mix(HashSeed() ^ (v.template get<bool>() ? 2 : 3));
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      // -0 and 0 are Equal, so the sign is dropped to make their bits, and therefore their hashes,
      // the same.
      if (d == 0) d = 0;  // -0 is 0
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return Mix(Mix(HashSeed() ^ 4) ^ bits);
    }
    case nlohmann::json::value_t::string:
      return Mix(HashText(v.template get_ref<const typename J::string_t&>()) ^ 5);
    case nlohmann::json::value_t::array: {
      std::uint64_t h = Mix(HashSeed() ^ 6);
      // The chain depends on order, as array equality does.
      for (const auto& item : v) h = Mix(h ^ CanonicalHash(item));
      return h;
    }
    case nlohmann::json::value_t::object: {
      std::uint64_t sum = 0;
      // Adding up the per-member hashes does not depend on order, matching Equal, which ignores
      // member order.
      for (auto it = v.begin(); it != v.end(); ++it) sum += Mix(HashText(it.key()) ^ Mix(CanonicalHash(it.value())));
      return Mix(Mix(HashSeed() ^ 7) ^ sum);
    }
    default:
      return Mix(HashSeed() ^ 8);
  }
}

// Two integers are tested exactly, even when their signs or storage differ. For example, signed -6
// with unsigned 3 tests the magnitude 6 % 3 == 0. Anything else is tested through the quotient as
// doubles.
template <class J>
bool IsMultipleOf(const J& v, const json& m) {
  if (v.is_number_integer() && m.is_number_integer()) {
    if (m.is_number_unsigned() || v.is_number_unsigned()) {
      if (!v.is_number_unsigned() && v.template get<std::int64_t>() < 0) {
        // |v| fits in uint64 for every int64 but the smallest, which is -2^63.
        std::int64_t s = v.template get<std::int64_t>();
        // Negating (s + 1) cannot overflow. For s = -2^63 it gives 2^63 - 1, and adding 1 in
        // unsigned gives 2^63.
        std::uint64_t mag = static_cast<std::uint64_t>(-(s + 1)) + 1;
        return mag % m.get<std::uint64_t>() == 0;
      }
      return v.template get<std::uint64_t>() % m.get<std::uint64_t>() == 0;
    }
    // C++ remainder takes the dividend's sign, but a zero remainder is zero either way: -6 % 3 is
    // 0 and -6 % 4 is -2.
    return v.template get<std::int64_t>() % m.get<std::int64_t>() == 0;
  }
  double x = v.template get<double>();
  double y = m.get<double>();
  double q = x / y;
  // An infinite or NaN quotient, for example from a huge x over a tiny y, falls back to an exact
  // fmod.
  if (!std::isfinite(q)) return std::fmod(x, y) == 0;
  // Decimal steps such as 0.01 are not exact in binary: allow rounding noise.
  double tolerance = std::max(1e-9, std::fabs(q) * 1e-12);
  // 0.3 / 0.1 gives 2.9999999999999996, which is about 4e-16 from 3 and so well inside 1e-9: 0.3
  // counts as a multiple of 0.1. Large quotients get a tolerance relative to their size.
  return std::fabs(q - std::nearbyint(q)) <= tolerance;
}

size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// "a", "a or b", "a, b or c"
template <class S>
std::string JoinWords(const std::vector<S>& words, const char* last) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? last : ", ";
    out += words[i];
  }
  return out;
}

// A null key means an array index. The key points at a string that must outlive the segment, such
// as the instance's own member name during CheckAt.
struct Segment {
  const std::string* key;
  size_t index;
};

template <class J>
class Run {
 public:
  // out_ is where reports go at the moment and is null while quiet; top_ stays the run's own list
  // for bounding.
  Run(std::vector<Violation>* out, const J& root) : out_(out), top_(out), root_(&root) {}

  // Whether violations were left out past kMaxViolations.
  bool Truncated() const { return truncated_; }

  // Every nested call, $ref hops included, passes through here. A schema that loops through $ref
  // without descending therefore stops at kMaxDepth with a too_deep violation instead of
  // overflowing the stack.
  bool Check(const Node& n, const J& v) {
    if (depth_ >= kMaxDepth) {
      ReportTooDeep();
      return false;
    }
    ++depth_;
    bool ok = Body(n, v);
    --depth_;
    return ok;
  }

 private:
  // Runs sub-checks that only answer yes or no.
  class Quiet {
   public:
    // Setting out_ to null makes Report do nothing and lets the step macros stop at the first
    // failure. The destructor restores the sink even when a check returns from inside the scope,
    // as AnyOf and OneOf do.
    explicit Quiet(Run* run) : run_(run), saved_(run->out_) { run->out_ = nullptr; }
    ~Quiet() { run_->out_ = saved_; }
    // Tells OneOf whether an enclosing caller is writing a report at all.
    std::vector<Violation>* Outer() const { return saved_; }

   private:
    Run* run_;
    std::vector<Violation>* saved_;
  };

  bool CheckAt(const Node& n, const J& v, const std::string& key) {
    // The segment names the field in reports and is the path that ValueOf follows into the copy.
    path_.push_back({&key, 0});
    bool ok = Check(n, v);
    path_.pop_back();
    return ok;
  }
  bool CheckAt(const Node& n, const J& v, size_t index) {
    path_.push_back({nullptr, index});
    bool ok = Check(n, v);
    path_.pop_back();
    return ok;
  }

  // For example, segments "items", 2 and "name" give "items.2.name". Keys that hold dots are not
  // escaped.
  std::string Field() const {
    if (path_.empty()) return "(root)";
    std::string out;
    for (const Segment& s : path_) {
      if (!out.empty()) out += '.';
      if (s.key != nullptr) {
        out += *s.key;
      } else {
        out += std::to_string(s.index);
      }
    }
    return out;
  }

  // Whether one more violation may be kept; past the bound the run only
  // notes that some were left out.
  bool Room() {
    // Both the current sink, which may be AppendClosest's temporary list, and the run's own list
    // must stay under the bound.
    if (out_->size() < kMaxViolations && top_->size() < kMaxViolations) return true;
    truncated_ = true;
    return false;
  }

  [[gnu::noinline]] void Report(const char* kind, const J& v, std::string description, json details = json::object()) {
    // Nothing is built while quiet or once the bound is reached, so the field text and the value
    // are only made for violations that are kept.
    if (out_ == nullptr || !Room()) return;
    out_->push_back(Violation{kind, Field(), ValueOf(v), std::move(description), std::move(details)});
  }

  // The value at the current field, inside the one copy of the instance
  // this run makes: copying it for every violation would cost the size of
  // the instance times the number of its violations.
  std::shared_ptr<const json> ValueOf(const J& v) {
    // A property name is checked as a value of its own, outside the instance.
    if (names_ > 0) return std::make_shared<const json>(ToJson(v));
    // The copy is made lazily. The aliasing shared_ptr returned below keeps the whole copy alive
    // while pointing at one value inside it.
    if (copy_ == nullptr) copy_ = std::make_shared<const json>(ToJson(*root_));
    const json* at = copy_.get();
    for (const Segment& s : path_) {
      if (s.key != nullptr) {
        auto it = at->find(*s.key);
        // If the path cannot be followed in the copy, only the value itself is copied.
        if (it == at->end()) return std::make_shared<const json>(ToJson(v));
        at = &*it;
      } else {
        if (!at->is_array() || s.index >= at->size()) return std::make_shared<const json>(ToJson(v));
        at = &(*at)[s.index];
      }
    }
    return std::shared_ptr<const json>(copy_, at);
  }

  // After a failed anyOf or oneOf: the violations of the alternative that
  // came closest, skipping those meant for another type.
  [[gnu::noinline]] void AppendClosest(const std::vector<const Node*>& alternatives, const J& v) {
    // Details nested in details add little and cost a re-run each time.
    if (out_ == nullptr || closest_depth_ >= 2) return;
    ++closest_depth_;
    std::string here = Field();
    std::vector<Violation> best;
    bool found = false;
    // Each alternative is run again into its own list. One that failed on type or a false schema
    // at this very field, or that left no violations, is skipped. The fewest violations win, and
    // on a tie the earliest alternative is kept.
    for (const Node* alt : alternatives) {
      std::vector<Violation> mine;
      std::vector<Violation>* saved = out_;
      out_ = &mine;
      Check(*alt, v);
      out_ = saved;
      bool other_type = std::any_of(mine.begin(), mine.end(), [&](const Violation& x) {
        return (x.kind == "invalid_type" || x.kind == "false_schema") && x.field == here;
      });
      if (other_type || mine.empty()) continue;
      if (!found || mine.size() < best.size()) {
        best = std::move(mine);
        found = true;
      }
    }
    --closest_depth_;
    for (Violation& x : best) {
      if (!Room()) break;
      out_->push_back(std::move(x));
    }
  }

  // Body and the functions on the recursive path keep small frames; what
  // builds messages lives in separate functions, so deep documents do not
  // exhaust the stack before the depth limit does its work.
  bool Body(const Node& n, const J& v) {
    if (n.boolean) {
      if (*n.boolean) return true;
      Report("false_schema", v, "No value is allowed here");
      return false;
    }
    // A node with a ref is checked only against its target; no other keyword on the node is looked
    // at here.
    if (n.ref != nullptr) return Check(*n.ref, v);

    bool ok = Values(n, v);
// Records the failure. When quiet, it also stops at the first failure, since only yes or no is
// wanted; otherwise the checks go on to collect every violation.
#define KOLV_STEP(call)                  \
  do {                                   \
    if (!(call)) {                       \
      ok = false;                        \
      if (out_ == nullptr) return false; \
    }                                    \
  } while (0)
    if (!ok && out_ == nullptr) return false;
    // Each group applies only to values of its own type, so "minimum" ignores strings and
    // "minLength" ignores numbers.
    if (n.number && v.is_number()) KOLV_STEP(Numbers(n, v));
    if (n.string && v.is_string()) KOLV_STEP(Strings(n, v));
    if (n.array && v.is_array()) {
      KOLV_STEP(ArrayLimits(n, v));
      if (n.array->contains != nullptr) KOLV_STEP(Contains(n, v));
      KOLV_STEP(Items(n, v));
    }
    if (n.object && v.is_object()) {
      KOLV_STEP(ObjectLimits(n, v));
      if (!n.object->dependencies.empty()) KOLV_STEP(DependentSchemas(n, v));
      if (n.object->property_names != nullptr) KOLV_STEP(PropertyNames(n, v));
      KOLV_STEP(Members(n, v));
    }
    if (n.applicators) {
      // allOf subschemas are checked at the same field, with no segment added, so their violations
      // read as the value's own.
      for (const Node* sub : n.applicators->all_of) KOLV_STEP(Check(*sub, v));
      if (!n.applicators->any_of.empty()) KOLV_STEP(AnyOf(n, v));
      if (!n.applicators->one_of.empty()) KOLV_STEP(OneOf(n, v));
      if (n.applicators->not_schema != nullptr) KOLV_STEP(Not(n, v));
      if (n.applicators->if_schema != nullptr) KOLV_STEP(IfThenElse(n, v));
    }
#undef KOLV_STEP
    return ok;
  }

#define KOLV_FAILED()                  \
  do {                                 \
    ok = false;                        \
    if (out_ == nullptr) return false; \
  } while (0)

  [[gnu::noinline]] bool Values(const Node& n, const J& v) {
    bool ok = true;
    // For example, "type": "integer" against 2.5: TypeOf gives only kNumber, so no bit is shared
    // and the check fails.
    if (n.types != 0 && (n.types & TypeOf(v)) == 0) {
      std::vector<std::string_view> names;
      // type_value holds the schema's "type" as written, either a single name or an array of
      // names. The same names go into the message and the details.
      if (n.type_value->is_array()) {
        for (const json& name : *n.type_value) names.push_back(name.get_ref<const std::string&>());
      } else {
        names.push_back(n.type_value->get_ref<const std::string&>());
      }
      Report("invalid_type", v, "Invalid type. Expected: " + JoinWords(names, " or ") + ", given: " + TypeName(v),
             json{{"expected", names}, {"given", TypeName(v)}});
      KOLV_FAILED();
    }
    if (n.enum_values) {
      // A linear scan with Equal, so 1.0 matches an enum entry 1.
      bool found =
          std::any_of(n.enum_values->begin(), n.enum_values->end(), [&](const json& e) { return Equal(v, e); });
      if (!found) {
        std::string list;
        for (const json& e : *n.enum_values) {
          if (!list.empty()) list += ", ";
          list += e.dump();
        }
        Report("enum", v, "Must be one of the following: " + list, json{{"allowed", *n.enum_values}});
        KOLV_FAILED();
      }
    }
    if (n.const_value && !Equal(v, *n.const_value)) {
      Report("const", v, "Must be equal to " + n.const_value->dump(), json{{"allowed", *n.const_value}});
      KOLV_FAILED();
    }
    return ok;
  }

  [[gnu::noinline]] bool Numbers(const Node& n, const J& v) {
    bool ok = true;
    // The limits are json while v may be ordered_json; CompareNumbers takes both kinds.
    if (n.number->minimum && CompareNumbers(v, *n.number->minimum) < 0) {
      Report("number_gte", v, "Must be greater than or equal to " + n.number->minimum->dump(),
             json{{"limit", *n.number->minimum}});
      KOLV_FAILED();
    }
    if (n.number->exclusive_minimum && CompareNumbers(v, *n.number->exclusive_minimum) <= 0) {
      Report("number_gt", v, "Must be greater than " + n.number->exclusive_minimum->dump(),
             json{{"limit", *n.number->exclusive_minimum}});
      KOLV_FAILED();
    }
    if (n.number->maximum && CompareNumbers(v, *n.number->maximum) > 0) {
      Report("number_lte", v, "Must be less than or equal to " + n.number->maximum->dump(),
             json{{"limit", *n.number->maximum}});
      KOLV_FAILED();
    }
    if (n.number->exclusive_maximum && CompareNumbers(v, *n.number->exclusive_maximum) >= 0) {
      Report("number_lt", v, "Must be less than " + n.number->exclusive_maximum->dump(),
             json{{"limit", *n.number->exclusive_maximum}});
      KOLV_FAILED();
    }
    if (n.number->multiple_of && !IsMultipleOf(v, *n.number->multiple_of)) {
      Report("multiple_of", v, "Must be a multiple of " + n.number->multiple_of->dump(),
             json{{"multiple", *n.number->multiple_of}});
      KOLV_FAILED();
    }
    return ok;
  }

  [[gnu::noinline]] bool Strings(const Node& n, const J& v) {
    bool ok = true;
    const auto& s = v.template get_ref<const std::string&>();
    if (n.string->min_length || n.string->max_length) {
      // Code points are only counted when a length limit is set.
      size_t length = CodePoints(s);
      if (n.string->min_length && length < *n.string->min_length) {
        Report("string_gte", v,
               "String length must be greater than or equal to " + std::to_string(*n.string->min_length),
               json{{"limit", *n.string->min_length}});
        KOLV_FAILED();
      }
      if (n.string->max_length && length > *n.string->max_length) {
        Report("string_lte", v, "String length must be less than or equal to " + std::to_string(*n.string->max_length),
               json{{"limit", *n.string->max_length}});
        KOLV_FAILED();
      }
    }
    // PartialMatch is unanchored, so pattern "a" matches "cat" unless the pattern itself uses ^
    // and $.
    if (n.string->pattern && !RE2::PartialMatch(s, *n.string->pattern->re)) {
      Report("pattern", v, "Does not match pattern '" + n.string->pattern->source + "'",
             json{{"pattern", n.string->pattern->source}});
      KOLV_FAILED();
    }
    if (n.string->format) {
      // An empty answer, for example for a format the registry does not handle, is not a failure:
      // only an explicit false is.
      std::optional<bool> answer;
      if constexpr (std::is_same_v<J, json>) {
        answer = FormatRegistry::Check(*n.string->format, v);
      } else {
        // An ordered_json string is converted to json before the registry sees it.
        answer = FormatRegistry::Check(*n.string->format, json(s));
      }
      if (answer == false) {
        Report("format", v, "Does not match format '" + *n.string->format + "'", json{{"format", *n.string->format}});
        KOLV_FAILED();
      }
    }
    return ok;
  }

  [[gnu::noinline]] bool ArrayLimits(const Node& n, const J& v) {
    bool ok = true;
    const size_t size = v.size();
    if (n.array->min_items && size < *n.array->min_items) {
      Report("array_min_items", v, "Array must have at least " + std::to_string(*n.array->min_items) + " items",
             json{{"limit", *n.array->min_items}});
      KOLV_FAILED();
    }
    if (n.array->max_items && size > *n.array->max_items) {
      Report("array_max_items", v, "Array must have at most " + std::to_string(*n.array->max_items) + " items",
             json{{"limit", *n.array->max_items}});
      KOLV_FAILED();
    }
    if (n.array->unique_items) {
      // Items are compared only with earlier ones of the same hash, in
      // order: the first pair found is the one a comparison of every pair
      // would find first.
      std::unordered_map<std::uint64_t, std::vector<size_t>> seen;
      seen.reserve(size);
      for (size_t j = 0; j < size; ++j) {
        // Hashing groups candidates, and Equal confirms a match. Only the first equal pair is
        // reported, at the array's field, and the check stops there, so an array yields at most
        // one unique violation.
        auto& bucket = seen[CanonicalHash(v[j])];
        for (size_t i : bucket) {
          if (!Equal(v[i], v[j])) continue;
          Report("unique", v,
                 "Array items must be unique: items " + std::to_string(i) + " and " + std::to_string(j) + " are equal",
                 json{{"first", i}, {"second", j}});
          ok = false;
          return ok;
        }
        bucket.push_back(j);
      }
    }
    return ok;
  }

  bool Contains(const Node& n, const J& v) {
    bool any = false;
    {
      Quiet quiet(this);
      // Runs quietly and stops at the first matching item, so violations of items that do not
      // match are never reported.
      for (size_t i = 0; i < v.size() && !any; ++i) any = CheckAt(*n.array->contains, v[i], i);
    }
    if (!any) ReportPlain("contains", v, "Array must contain at least one item that matches the schema");
    return any;
  }

  bool Items(const Node& n, const J& v) {
    bool ok = true;
    const size_t size = v.size();
    // A single items schema applies to every position. The list form pairs schemas with positions,
    // and items past the list are checked only if additionalItems is set.
    if (n.array->items != nullptr) {
      for (size_t i = 0; i < size; ++i)
        if (!CheckAt(*n.array->items, v[i], i)) KOLV_FAILED();
    } else if (n.array->items_is_list) {
      const size_t listed = n.array->items_list.size();
      for (size_t i = 0; i < size && i < listed; ++i)
        if (!CheckAt(*n.array->items_list[i], v[i], i)) KOLV_FAILED();
      if (size > listed && n.array->additional_items != nullptr) {
        // This is true only when additionalItems is the boolean schema false. The extra items are
        // then reported once, against the array, rather than once per item.
        if (n.array->additional_items->boolean == false) {
          ReportAdditionalItems(v, listed);
          KOLV_FAILED();
        } else {
          for (size_t i = listed; i < size; ++i)
            if (!CheckAt(*n.array->additional_items, v[i], i)) KOLV_FAILED();
        }
      }
    }
    return ok;
  }

  [[gnu::noinline]] bool ObjectLimits(const Node& n, const J& v) {
    bool ok = true;
    // Each missing name gives its own violation, reported at the object's field.
    for (std::string_view name : n.object->required) {
      if (v.find(name) == v.end()) {
        Report("required", v, std::string(name) + " is required", json{{"property", name}});
        KOLV_FAILED();
      }
    }
    if (n.object->min_properties && v.size() < *n.object->min_properties) {
      Report("object_min_properties", v,
             "Must have at least " + std::to_string(*n.object->min_properties) + " properties",
             json{{"limit", *n.object->min_properties}});
      KOLV_FAILED();
    }
    if (n.object->max_properties && v.size() > *n.object->max_properties) {
      Report("object_max_properties", v,
             "Must have at most " + std::to_string(*n.object->max_properties) + " properties",
             json{{"limit", *n.object->max_properties}});
      KOLV_FAILED();
    }
    for (const detail::Dependency& dep : n.object->dependencies) {
      // Only dependencies that list property names are handled here; those holding a schema are
      // handled in DependentSchemas.
      if (dep.required.empty() || v.find(dep.property) == v.end()) continue;
      for (std::string_view name : dep.required) {
        if (v.find(name) == v.end()) {
          Report("dependency", v, std::string(name) + " is required when " + std::string(dep.property) + " is present",
                 json{{"property", name}, {"dependent", dep.property}});
          KOLV_FAILED();
        }
      }
    }
    return ok;
  }

  bool DependentSchemas(const Node& n, const J& v) {
    bool ok = true;
    for (const detail::Dependency& dep : n.object->dependencies) {
      if (dep.schema == nullptr || v.find(dep.property) == v.end()) continue;
      // A dependent schema is applied to the whole object, not to the member that triggered it.
      if (!Check(*dep.schema, v)) KOLV_FAILED();
    }
    return ok;
  }

  [[gnu::noinline]] bool PropertyNames(const Node& n, const J& v) {
    bool ok = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Each key is checked as a string value of its own. names_ makes ValueOf copy the name
      // instead of looking it up in the instance.
      J name(it.key());
      std::vector<Violation> inner;
      std::vector<Violation>* saved = out_;
      // While quiet, the check stays quiet. Otherwise inner violations are collected only to
      // borrow the first one's description and kind, and a single violation is reported at the
      // object's field.
      out_ = saved != nullptr ? &inner : nullptr;
      ++names_;
      bool valid = Check(*n.object->property_names, name);
      --names_;
      out_ = saved;
      if (valid) continue;
      std::string why = inner.empty() ? std::string() : ": " + inner.front().description;
      Report("invalid_property_name", v, "Property name " + json(it.key()).dump() + " is invalid" + why,
             json{{"property", it.key()}, {"violation", inner.empty() ? json() : json(inner.front().kind)}});
      KOLV_FAILED();
    }
    return ok;
  }

  bool Members(const Node& n, const J& v) {
    // Returns early when no member keyword is set, so the loop over members is skipped.
    if (n.object->properties.empty() && n.object->pattern_properties.empty() &&
        n.object->additional_properties == nullptr)
      return true;
    bool ok = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      bool matched = false;
      // The binary search needs properties sorted by name. A key may match its property and
      // several patternProperties, and every one of them is applied; additionalProperties applies
      // only to keys that match none.
      auto prop = std::lower_bound(n.object->properties.begin(), n.object->properties.end(), key,
                                   [](const auto& p, std::string_view k) { return p.first < k; });
      if (prop != n.object->properties.end() && prop->first == key) {
        matched = true;
        if (!CheckAt(*prop->second, it.value(), key)) KOLV_FAILED();
      }
      for (const auto& [re, schema] : n.object->pattern_properties) {
        if (!RE2::PartialMatch(key, *re.re)) continue;
        matched = true;
        if (!CheckAt(*schema, it.value(), key)) KOLV_FAILED();
      }
      if (matched || n.object->additional_properties == nullptr) continue;
      if (n.object->additional_properties->boolean == false) {
        ReportAdditionalProperty(v, key);
        KOLV_FAILED();
      } else if (!CheckAt(*n.object->additional_properties, it.value(), key)) {
        KOLV_FAILED();
      }
    }
    return ok;
  }

  bool AnyOf(const Node& n, const J& v) {
    {
      Quiet quiet(this);
      // The quiet pass stops at the first match. On failure, AppendClosest runs the alternatives a
      // second time to find the violations to show.
      for (const Node* sub : n.applicators->any_of)
        if (Check(*sub, v)) return true;
    }
    ReportPlain("any_of", v, "Must match at least one of the allowed schemas");
    AppendClosest(n.applicators->any_of, v);
    return false;
  }

  bool OneOf(const Node& n, const J& v) {
    std::vector<size_t> matching;
    {
      Quiet quiet(this);
      // For example, if alternatives 0 and 2 of three match, the report says "matches 2 of them (0
      // and 2)". When a report is wanted, every alternative is run so that all matches can be
      // listed.
      for (size_t i = 0; i < n.applicators->one_of.size(); ++i) {
        if (Check(*n.applicators->one_of[i], v)) matching.push_back(i);
        // Without a report to write, two matches settle it.
        if (quiet.Outer() == nullptr && matching.size() > 1) return false;
      }
    }
    if (matching.size() == 1) return true;
    ReportOneOf(v, matching);
    // The closest alternative is only looked for when none matched; with several matches, their
    // indexes are the explanation.
    if (matching.empty()) AppendClosest(n.applicators->one_of, v);
    return false;
  }

  bool Not(const Node& n, const J& v) {
    bool matches;
    {
      Quiet quiet(this);
      // Violations of the disallowed schema are thrown away; only the fact that it matched is
      // reported.
      matches = Check(*n.applicators->not_schema, v);
    }
    if (matches) ReportPlain("not", v, "Must not match the disallowed schema");
    return !matches;
  }

  bool IfThenElse(const Node& n, const J& v) {
    bool holds;
    {
      Quiet quiet(this);
      // The outcome of "if" is never reported. A branch that is absent passes.
      holds = Check(*n.applicators->if_schema, v);
    }
    const Node* branch = holds ? n.applicators->then_schema : n.applicators->else_schema;
    return branch == nullptr || Check(*branch, v);
  }
#undef KOLV_FAILED

  [[gnu::noinline, gnu::cold]] void ReportPlain(const char* kind, const J& v, const char* description) {
    Report(kind, v, description);
  }

  [[gnu::noinline, gnu::cold]] void ReportTooDeep() {
    if (out_ == nullptr || !Room()) return;
    Violation x = TooDeep();
    // Replaces TooDeep's "(root)" with the path where the schema depth ran out.
    x.field = Field();
    out_->push_back(std::move(x));
  }

  [[gnu::noinline, gnu::cold]] void ReportAdditionalItems(const J& v, size_t listed) {
    // The limit in the details is the length of the items list.
    Report("additional_items", v,
           "Array must have at most " + std::to_string(listed) + " items: additional items are not allowed",
           json{{"limit", listed}});
  }

  [[gnu::noinline, gnu::cold]] void ReportAdditionalProperty(const J& v, const std::string& key) {
    Report("additional_property_not_allowed", v, "Additional property " + key + " is not allowed",
           json{{"property", key}});
  }

  [[gnu::noinline, gnu::cold]] void ReportOneOf(const J& v, const std::vector<size_t>& matching) {
    if (matching.empty()) {
      Report("one_of", v, "Must match exactly one of the allowed schemas", json{{"matching", matching}});
      return;
    }
    std::vector<std::string> indexes;
    for (size_t i : matching) indexes.push_back(std::to_string(i));
    Report("one_of", v,
           "Must match exactly one of the allowed schemas, but matches " + std::to_string(matching.size()) +
               " of them (" + JoinWords(indexes, " and ") + ")",
           json{{"matching", matching}});
  }

  std::vector<Violation>* out_;
  // Room checks this list as well as out_, so a temporary sink cannot push the run past
  // kMaxViolations.
  std::vector<Violation>* top_;  // the run's own list, whatever out_ is for a while
  bool truncated_ = false;
  const J* root_;
  std::shared_ptr<const json> copy_;  // made on the first violation
  // Counted, not flagged, because a property-name schema may itself contain propertyNames.
  int names_ = 0;                     // inside a check of property names
  std::vector<Segment> path_;
  // Counts the current Check nesting against kMaxDepth.
  int depth_ = 0;
  // Counts nested AppendClosest re-runs; at 2 no more are done.
  int closest_depth_ = 0;
};

}  // namespace

namespace {
template <class J>
std::vector<Violation> ValidateAny(const Node* root, const J& instance) {
  std::vector<Violation> out;
  if (root == nullptr) return out;
  if (DeeperThan(instance, kMaxInstanceDepth)) {
    out.push_back(TooDeep());
    return out;
  }
  Run<J> run(&out, instance);
  run.Check(*root, instance);
  if (run.Truncated()) {
    // This is appended after the bounded list, so it always comes last.
    out.push_back(Violation{"too_many", "(root)", nullptr,
                            "More than " + std::to_string(kMaxViolations) + " violations: the rest are not listed"});
  }
  // Two paths through a schema (a property's own schema and a rule in an
  // allOf, say) can find the same fault; it is reported once.
  if (out.size() > 1) {
    std::unordered_set<std::string> seen;
    // Keeps the first of each kind, field and description triple, in order. The '\0' separators
    // keep "ab" + "c" apart from "a" + "bc".
    std::erase_if(
        out, [&](const Violation& v) { return !seen.insert(v.kind + '\0' + v.field + '\0' + v.description).second; });
  }
  return out;
}

template <class J>
bool IsValidAny(const Node* root, const J& instance) {
  if (root == nullptr) return true;
  if (DeeperThan(instance, kMaxInstanceDepth)) return false;
  // out_ stays null for the whole run, so every step stops at its first failure and no violation
  // is ever built.
  return Run<J>(nullptr, instance).Check(*root, instance);
}
}  // namespace

std::vector<Violation> Schema::Validate(const json& instance) const { return ValidateAny(root_, instance); }
std::vector<Violation> Schema::Validate(const ordered_json& instance) const { return ValidateAny(root_, instance); }
bool Schema::IsValid(const json& instance) const { return IsValidAny(root_, instance); }
bool Schema::IsValid(const ordered_json& instance) const { return IsValidAny(root_, instance); }

Result<json> ParseText(std::string_view text) {
  json instance;
  std::string error;
  // The parser's message is kept, with a prefix naming the cause.
  if (!detail::ParseJson(text, instance, error)) return Fail("not valid JSON: " + error);
  return instance;
}

Result<std::vector<Violation>> Schema::ValidateText(std::string_view text) const {
  auto instance = ParseText(text);
  // Unparsable text is returned as an error, not as a violation, and validation never runs on it.
  if (!instance) return std::unexpected(instance.error());
  return Validate(*instance);
}

}  // namespace platform::jsonschema
