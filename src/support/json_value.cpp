// The decoded JSON value: its kinds' names, and copying and teardown that walk deep trees
// with an explicit stack. Pure; no shared state.
#include "support/json.h"

#include <utility>

#include "support/text.h"

namespace tallyvane::json {
namespace {

bool hasChildren(const Value& v) {
  return !v.items.empty() || !v.members.empty();
}

// Moves the children of `v` that have children of their own onto `pending`; the leaves
// are dropped on the spot.
void detachChildren(Value& v, std::vector<Value>& pending) {
  for (Value& item : v.items) {
    if (hasChildren(item)) pending.push_back(std::move(item));
  }
  for (Member& member : v.members) {
    if (hasChildren(member.second)) pending.push_back(std::move(member.second));
  }
  v.items.clear();
  v.members.clear();
}

}  // namespace

std::string KindName(Value::Kind kind) {
  using enum Value::Kind;
  static constexpr std::pair<Value::Kind, std::string_view> kNames[] = {
      {Null, "null"},     {Bool, "boolean"}, {Number, "number"},
      {String, "string"}, {Array, "array"},  {Object, "object"},
  };
  for (const auto& [k, name] : kNames) {
    if (k == kind) return std::string(name);
  }
  return "value";
}

Value::~Value() {
  if (!hasChildren(*this)) return;
  std::vector<Value> pending;
  detachChildren(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detachChildren(v, pending);
  }
}

Value::Value(const Value& other)
    : kind(other.kind), boolean(other.boolean), number(other.number), text(other.text) {
  // Copies level by level so a deep tree cannot exhaust the stack. Each destination
  // vector is sized before its elements are queued, so the queued pointers stay valid.
  std::vector<std::pair<const Value*, Value*>> pending;
  const auto copyChildren = [&pending](const Value& from, Value& to) {
    to.items.resize(from.items.size());
    for (std::size_t i = 0; i < from.items.size(); ++i) {
      pending.emplace_back(&from.items[i], &to.items[i]);
    }
    to.members.resize(from.members.size());
    for (std::size_t i = 0; i < from.members.size(); ++i) {
      to.members[i].first = from.members[i].first;
      pending.emplace_back(&from.members[i].second, &to.members[i].second);
    }
  };
  copyChildren(other, *this);
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->kind = from->kind;
    to->boolean = from->boolean;
    to->number = from->number;
    to->text = from->text;
    copyChildren(*from, *to);
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

const Value* Value::Find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key || EqualFoldASCII(it->first, key)) return &it->second;
  }
  return nullptr;
}

}  // namespace tallyvane::json
