#include "core/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlecrest::core::json {

std::string JsonError::display() const {
  if (!has_position()) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

namespace detail {

// ---- objects ----

template <bool S>
const BasicValue<S>* BasicObject<S>::find(std::string_view key) const {
  if constexpr (S) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, std::string_view k) { return m.key < k; });
    if (it != members_.end() && it->key == key) return &it->value;
    return nullptr;
  } else {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
      if (it->key == key) return &it->value;
    return nullptr;
  }
}

template <bool S>
BasicValue<S>* BasicObject<S>::find(std::string_view key) {
  return const_cast<ValueT*>(std::as_const(*this).find(key));
}

template <bool S>
BasicValue<S>& BasicObject<S>::insert_or_assign(std::string key, ValueT value) {
  if constexpr (S) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, const std::string& k) { return m.key < k; });
    if (it != members_.end() && it->key == key) {
      it->value = std::move(value);
      return it->value;
    }
    it = members_.insert(it, Member{std::move(key), std::move(value)});
    return it->value;
  } else {
    members_.push_back(Member{std::move(key), std::move(value)});
    return members_.back().value;
  }
}

template <bool S>
BasicValue<S>& BasicObject<S>::push_back(std::string key, ValueT value) requires(!S) {
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

template <bool S>
bool BasicObject<S>::erase(std::string_view key) {
  auto before = members_.size();
  std::erase_if(members_, [&](const Member& m) { return m.key == key; });
  return members_.size() != before;
}

template <bool S>
void BasicObject<S>::adopt_unsorted(std::vector<Member> members) {
  members_ = std::move(members);
  if constexpr (S) {
    bool sorted = true;
    for (std::size_t i = 1; i < members_.size(); ++i) {
      if (!(members_[i - 1].key < members_[i].key)) {
        sorted = false;
        break;
      }
    }
    if (sorted) return;
    auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (members_.size() <= 16) {
      // Insertion sort: stable, and no buffer for the small objects that dominate.
      for (std::size_t i = 1; i < members_.size(); ++i) {
        if (!less(members_[i], members_[i - 1])) continue;
        Member m = std::move(members_[i]);
        std::size_t j = i;
        for (; j > 0 && less(m, members_[j - 1]); --j) members_[j] = std::move(members_[j - 1]);
        members_[j] = std::move(m);
      }
    } else {
      std::stable_sort(members_.begin(), members_.end(), less);
    }
    // Keep the last of each run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
      if (out != i) members_[out] = std::move(members_[i]);
      ++out;
    }
    members_.resize(out);
  }
}

// ---- values ----

template <bool S>
BasicValue<S> BasicValue<S>::array(std::initializer_list<BasicValue> items) {
  return BasicValue(Array(items));
}

template <bool S>
BasicValue<S> BasicValue<S>::object(std::initializer_list<std::pair<std::string_view, BasicValue>> members) {
  std::vector<Member> list;
  list.reserve(members.size());
  for (const auto& [k, v] : members) list.push_back(Member{std::string(k), v});
  Object o;
  o.adopt_unsorted(std::move(list));
  return BasicValue(std::move(o));
}

template <bool S>
void BasicValue<S>::steal(BasicValue& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::Null: break;
    case Kind::Bool: b_ = other.b_; break;
    case Kind::U64: u_ = other.u_; break;
    case Kind::I64: i_ = other.i_; break;
    case Kind::F64: f_ = other.f_; break;
    case Kind::String:
      new (&s_) std::string(std::move(other.s_));
      other.s_.~basic_string();
      break;
    case Kind::Array:
      new (&a_) Array(std::move(other.a_));
      other.a_.~Array();
      break;
    case Kind::Object:
      new (&o_) Object(std::move(other.o_));
      other.o_.~Object();
      break;
  }
  other.kind_ = Kind::Null;
}

namespace {
template <class V>
bool has_nested_container(const V& v) {
  if (v.is_array()) {
    for (const auto& c : v.array_items())
      if ((c.is_array() && !c.array_items().empty()) || (c.is_object() && !c.object_members().empty())) return true;
  } else if (v.is_object()) {
    for (const auto& m : v.object_members())
      if ((m.value.is_array() && !m.value.array_items().empty()) ||
          (m.value.is_object() && !m.value.object_members().empty()))
        return true;
  }
  return false;
}
}  // namespace

template <bool S>
void BasicValue<S>::destroy_tree() noexcept {
  // Children that hold containers are moved onto an explicit stack, so each destructor call
  // only ever frees a container whose children are leaves.
  if (!has_nested_container(*this)) return;
  std::vector<BasicValue> stack;
  auto take_children = [&stack](BasicValue& v) {
    if (v.kind_ == Kind::Array) {
      for (auto& c : v.a_)
        if ((c.kind_ == Kind::Array && !c.a_.empty()) || (c.kind_ == Kind::Object && !c.o_.empty()))
          stack.push_back(std::move(c));
    } else if (v.kind_ == Kind::Object) {
      for (auto& m : v.o_)
        if ((m.value.kind_ == Kind::Array && !m.value.a_.empty()) ||
            (m.value.kind_ == Kind::Object && !m.value.o_.empty()))
          stack.push_back(std::move(m.value));
    }
  };
  take_children(*this);
  while (!stack.empty()) {
    BasicValue v = std::move(stack.back());
    stack.pop_back();
    take_children(v);
  }
}

template <bool S>
void BasicValue<S>::destroy() noexcept {
  switch (kind_) {
    case Kind::String: s_.~basic_string(); break;
    case Kind::Array:
      destroy_tree();
      a_.~Array();
      break;
    case Kind::Object:
      destroy_tree();
      o_.~Object();
      break;
    default: break;
  }
  kind_ = Kind::Null;
}

template <bool S>
void BasicValue<S>::copy_from(const BasicValue& other) {
  // `this` is Null on entry. Containers are filled level by level from an explicit stack;
  // each child vector is sized before its elements are visited, so pointers stay valid.
  struct Job {
    const BasicValue* src;
    BasicValue* dst;
  };
  auto shallow = [](const BasicValue& src, BasicValue& dst, std::vector<Job>& jobs) {
    switch (src.kind_) {
      case Kind::Null: break;
      case Kind::Bool:
        dst.kind_ = Kind::Bool;
        dst.b_ = src.b_;
        break;
      case Kind::U64:
        dst.kind_ = Kind::U64;
        dst.u_ = src.u_;
        break;
      case Kind::I64:
        dst.kind_ = Kind::I64;
        dst.i_ = src.i_;
        break;
      case Kind::F64:
        dst.kind_ = Kind::F64;
        dst.f_ = src.f_;
        break;
      case Kind::String:
        new (&dst.s_) std::string(src.s_);
        dst.kind_ = Kind::String;
        break;
      case Kind::Array:
        new (&dst.a_) Array();
        dst.kind_ = Kind::Array;
        jobs.push_back({&src, &dst});
        break;
      case Kind::Object:
        new (&dst.o_) Object();
        dst.kind_ = Kind::Object;
        jobs.push_back({&src, &dst});
        break;
    }
  };
  std::vector<Job> jobs;
  shallow(other, *this, jobs);
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    if (job.src->kind_ == Kind::Array) {
      const Array& from = job.src->a_;
      Array& to = job.dst->a_;
      to.resize(from.size());
      for (std::size_t i = 0; i < from.size(); ++i) shallow(from[i], to[i], jobs);
    } else {
      const auto& from = job.src->o_.members();
      auto& to = job.dst->o_.members();
      to.resize(from.size());
      for (std::size_t i = 0; i < from.size(); ++i) {
        to[i].key = from[i].key;
        shallow(from[i].value, to[i].value, jobs);
      }
    }
  }
}

template <bool S>
BasicValue<S>::BasicValue(const BasicValue& other) : kind_(Kind::Null) {
  copy_from(other);
}

template <bool S>
BasicValue<S>& BasicValue<S>::operator=(const BasicValue& other) {
  if (this != &other) {
    BasicValue copy(other);
    destroy();
    steal(copy);
  }
  return *this;
}

template <bool S>
std::optional<std::uint64_t> BasicValue<S>::as_u64() const {
  if (kind_ == Kind::U64) return u_;
  return std::nullopt;
}

template <bool S>
std::optional<std::int64_t> BasicValue<S>::as_i64() const {
  if (kind_ == Kind::I64) return i_;
  if (kind_ == Kind::U64 && u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(u_);
  return std::nullopt;
}

template <bool S>
std::optional<double> BasicValue<S>::as_f64() const {
  switch (kind_) {
    case Kind::U64: return static_cast<double>(u_);
    case Kind::I64: return static_cast<double>(i_);
    case Kind::F64: return f_;
    default: return std::nullopt;
  }
}

template <bool S>
const BasicValue<S>& BasicValue<S>::null_value() {
  static const BasicValue kNull;
  return kNull;
}

template <bool S>
const BasicValue<S>& BasicValue<S>::operator[](std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? *v : null_value();
}

template <bool S>
std::optional<std::string_view> BasicValue<S>::get_string(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->as_string() : std::nullopt;
}
template <bool S>
std::optional<bool> BasicValue<S>::get_bool(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->as_bool() : std::nullopt;
}
template <bool S>
std::optional<std::uint64_t> BasicValue<S>::get_u64(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->as_u64() : std::nullopt;
}
template <bool S>
std::optional<std::int64_t> BasicValue<S>::get_i64(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->as_i64() : std::nullopt;
}
template <bool S>
std::optional<double> BasicValue<S>::get_f64(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->as_f64() : std::nullopt;
}
template <bool S>
const typename BasicValue<S>::Array* BasicValue<S>::get_array(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->if_array() : nullptr;
}
template <bool S>
const typename BasicValue<S>::Object* BasicValue<S>::get_object(std::string_view key) const {
  const BasicValue* v = find(key);
  return v ? v->if_object() : nullptr;
}

template <bool S>
std::size_t BasicValue<S>::size() const {
  if (kind_ == Kind::Array) return a_.size();
  if (kind_ == Kind::Object) return o_.size();
  return 0;
}

template <bool S>
BasicValue<S>& BasicValue<S>::set(std::string key, BasicValue value) {
  if (kind_ != Kind::Object) *this = BasicValue(Object{});
  return o_.insert_or_assign(std::move(key), std::move(value));
}

template <bool S>
BasicValue<S>& BasicValue<S>::push_back(BasicValue value) {
  if (kind_ != Kind::Array) *this = BasicValue(Array{});
  a_.push_back(std::move(value));
  return a_.back();
}

template <bool K>
bool operator==(const BasicValue<K>& a, const BasicValue<K>& b) {
  std::vector<std::pair<const BasicValue<K>*, const BasicValue<K>*>> stack;
  stack.emplace_back(&a, &b);
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->kind_ != y->kind_) return false;
    switch (x->kind_) {
      case Kind::Null: break;
      case Kind::Bool:
        if (x->b_ != y->b_) return false;
        break;
      case Kind::U64:
        if (x->u_ != y->u_) return false;
        break;
      case Kind::I64:
        if (x->i_ != y->i_) return false;
        break;
      case Kind::F64:
        if (!(x->f_ == y->f_)) return false;
        break;
      case Kind::String:
        if (x->s_ != y->s_) return false;
        break;
      case Kind::Array:
        if (x->a_.size() != y->a_.size()) return false;
        for (std::size_t i = 0; i < x->a_.size(); ++i) stack.emplace_back(&x->a_[i], &y->a_[i]);
        break;
      case Kind::Object:
        if (x->o_.size() != y->o_.size()) return false;
        for (std::size_t i = 0; i < x->o_.size(); ++i) {
          if (x->o_[i].key != y->o_[i].key) return false;
          stack.emplace_back(&x->o_[i].value, &y->o_[i].value);
        }
        break;
    }
  }
  return true;
}

template bool operator==(const BasicValue<true>&, const BasicValue<true>&);
template bool operator==(const BasicValue<false>&, const BasicValue<false>&);

template class BasicObject<true>;
template class BasicObject<false>;
template class BasicValue<true>;
template class BasicValue<false>;

}  // namespace detail

namespace {
template <class To, class From>
To convert_tree(const From& root) {
  // Same walk as a copy, across the two object policies.
  struct Job {
    const From* src;
    To* dst;
  };
  std::vector<Job> jobs;
  auto shallow = [&jobs](const From& src, To& dst) {
    switch (src.kind()) {
      case Kind::Null: dst = To(); break;
      case Kind::Bool: dst = To(src.bool_value()); break;
      case Kind::U64: dst = To(src.u64_value()); break;
      case Kind::I64: dst = To(src.i64_value()); break;
      case Kind::F64: dst = To(src.f64_value()); break;
      case Kind::String: dst = To(src.string()); break;
      case Kind::Array:
        dst = To::empty_array();
        jobs.push_back({&src, &dst});
        break;
      case Kind::Object:
        dst = To::empty_object();
        jobs.push_back({&src, &dst});
        break;
    }
  };
  To out;
  shallow(root, out);
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    if (job.src->is_array()) {
      const auto& from = job.src->array_items();
      auto& to = job.dst->array_items();
      to.resize(from.size());
      for (std::size_t i = 0; i < from.size(); ++i) shallow(from[i], to[i]);
    } else {
      const auto& from = job.src->object_members();
      std::vector<typename To::Member> members(from.size());
      for (std::size_t i = 0; i < from.size(); ++i) members[i].key = from[i].key;
      // Adopt first (which may sort and drop duplicates), then fill in place: the children
      // must be filled where they finally live. Duplicates resolve to the last entry.
      auto& obj = job.dst->object_members();
      obj.adopt_unsorted(std::move(members));
      if constexpr (std::is_same_v<To, Content>) {
        for (std::size_t i = 0; i < from.size(); ++i) shallow(from[i].value, obj[i].value);
      } else {
        // Walk backwards so the last of repeated keys is the one that lands.
        std::vector<bool> filled(obj.size(), false);
        for (std::size_t i = from.size(); i-- > 0;) {
          auto it = std::lower_bound(obj.begin(), obj.end(), from[i].key,
                                     [](const auto& m, const std::string& k) { return m.key < k; });
          auto at = static_cast<std::size_t>(it - obj.begin());
          if (filled[at]) continue;
          filled[at] = true;
          shallow(from[i].value, it->value);
        }
      }
    }
  }
  return out;
}
}  // namespace

Content to_content(const Value& value) { return convert_tree<Content, Value>(value); }
Value to_value(const Content& content) { return convert_tree<Value, Content>(content); }

}  // namespace brindlecrest::core::json
