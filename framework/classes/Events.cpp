#include "framework/classes/Events.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvel::event_detail {

namespace {
struct TBinderTable {
  std::mutex Lock;
  std::unordered_map<std::type_index, TEventBinder> Map;
};
TBinderTable& Binders() {
  static TBinderTable table;
  return table;
}
}  // namespace

void RegisterEventBinder(std::type_index type, const TEventBinder& binder) {
  TBinderTable& t = Binders();
  std::lock_guard lock(t.Lock);
  t.Map.emplace(type, binder);
}

const TEventBinder* FindEventBinder(std::type_index type) {
  TBinderTable& t = Binders();
  std::lock_guard lock(t.Lock);
  auto it = t.Map.find(type);
  // unordered_map never moves its elements, so the pointer outlives the lock.
  return it == t.Map.end() ? nullptr : &it->second;
}

std::string StreamedMethodName(const TEventBinder& binder, const TValue& event, const TObject* root) {
  std::string name = binder.MethodName(event);
  if (!name.empty() || !root || !binder.Member) return name;
  // Made in code from a member: only the root's own published methods can be bound again
  // when the form is read.
  const TMemberOf member = binder.Member(event);
  if (member.Object != dynamic_cast<const void*>(root) || !member.Type) return name;
  for (const TMethodInfo* method : root->ClassType()->GetMethods())
    if (method->ParamCount() == binder.ParamCount && method->IsMember(*member.Type, member.Bytes)) return method->Name;
  return name;
}

}  // namespace quorvel::event_detail
