// NSObject, the member tables and the class registry.
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>
#include <cstdio>

// Gives objects lookup by name: methods and outlets through member tables, classes through a
// global registry. Each class's table links to its base's table, and find() walks that chain from
// the most derived class up, so a derived member hides a base member of the same name and kind.
// The selector and outlet calls all go through find() and report failure by returning false. The
// class registry is separate and guarded by its own mutex.
const NSMember* NSMembers::find(std::string_view name, NSMember::Kind kind) const {
  for (const NSMembers* table = this; table != nullptr; table = table->fBase) {
    for (const NSMember& member : table->fMembers) {
      if (member.kind == kind && member.name == name) return &member;
    }
  }
  return nullptr;
}

// The default for a class that declares no members: one shared empty table, in which every lookup
// fails.
const NSMembers& NSObject::members() const {
  static const NSMembers kNone;
  return kNone;
}

// True for a method of any signature, including a sheet-end method that performSelector() does not
// call.
bool NSObject::respondsToSelector(const SEL& selector) const {
  return !selector.isNull() && members().find(selector.name(), NSMember::Kind::kMethod) != nullptr;
}

bool NSObject::performSelector(const SEL& selector, id argument) {
  if (selector.isNull()) return false;
  const NSMember* member = members().find(selector.name(), NSMember::Kind::kMethod);
  if (member == nullptr) return false;
  // The variant records which signature the method has. A method without parameters is called and
  // `argument` is dropped.
  if (auto* call = std::get_if<NSMethodNoArgument>(&member->method)) {
    (*call)(*this);
    return true;
  }
  if (auto* call = std::get_if<NSMethodOneObject>(&member->method)) {
    (*call)(*this, argument);
    return true;
  }
  return false;
}

bool NSObject::performSheetSelector(const SEL& selector, NSWindow* sheet, NSInteger returnCode,
                                    void* contextInfo) {
  if (selector.isNull()) return false;
  const NSMember* member = members().find(selector.name(), NSMember::Kind::kMethod);
  if (member == nullptr) return false;
  if (auto* call = std::get_if<NSMethodSheetEnd>(&member->method)) {
    (*call)(*this, sheet, returnCode, contextInfo);
    return true;
  }
  return false;
}

bool NSObject::connectOutlet(std::string_view name, NSObject* candidate) {
  const NSMember* member = members().find(name, NSMember::Kind::kOutlet);
  // The member's own connect function has the final say on whether the candidate is accepted.
  return member != nullptr && member->connect(*this, candidate);
}

bool NSObject::hasOutlet(std::string_view name) const {
  return members().find(name, NSMember::Kind::kOutlet) != nullptr;
}

std::string NSObject::className() const {
  // typeid on the object itself gives its run-time class, not NSObject.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  // The demangler allocates its result with malloc, so it is released with free, which also
  // accepts the null of a failed call.
  std::free(demangled);
  return name;
}

NSString NSObject::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return NSString("<" + className() + ": " + address + ">");
}

namespace {

struct ClassRegistry {
  std::mutex mutex;
  // Every registration stays alive, so that a Class handed out before a
  // later registration of the same name never dangles.
  std::vector<std::unique_ptr<NSClass>> all;
  // Points into `all`. The transparent comparison lets a string_view be looked up without building
  // a string.
  std::map<std::string, const NSClass*, std::less<>> classes;
};

ClassRegistry& Registry() {
  static ClassRegistry* registry = new ClassRegistry;  // lives as long as the loaded classes
  return *registry;
}

}  // namespace

bool NSRegisterClass(std::string name, NSClass::Factory factory, std::any initializer) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto entry = std::make_unique<NSClass>(name, std::move(factory), std::move(initializer));
  // A later registration of a name replaces the earlier one here. The raw pointer stays valid when
  // ownership moves to `all` on the next line.
  registry.classes[std::move(name)] = entry.get();
  registry.all.push_back(std::move(entry));
  return true;
}

// Null for an unknown name. The pointer may be used after the lock is released, since
// registrations are never removed.
Class NSClassFromString(std::string_view name) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.classes.find(name);
  return found == registry.classes.end() ? nullptr : found->second;
}
