// Foundation stand-in: NSObject, selectors and the members a class exposes by
// name.
//
// Ownership. NSObject maps to a C++ class. Shared ownership (a retained
// reference) is std::shared_ptr, sole ownership a std::unique_ptr or a
// member, and a plain pointer (`id`, NSView*) borrows for the call or, for
// outlets and targets, for as long as the owner of the object lives, as
// unretained outlets and targets do on the platform. Objects that others may
// keep (views, windows, timers, bundles) are made with std::make_shared so
// that `retained()` can hand out another reference.
//
// Messages by name. Target/action, timers and sheet callbacks name a method by
// selector. A class lists the methods it answers and the outlets a nib may
// connect in its member table (members()), which chains to its base class's:
//
//   const NSMembers& MyPane::members() const {
//     static const NSMembers table(NSPreferencePane::members(), {
//         NSMethod("onInputGainSlider:", &MyPane::onInputGainSlider),      // (id sender)
//         NSMethod("MaintainConnectionToDevice", &MyPane::MaintainConnectionToDevice),  // ()
//         NSMethod("checkRestartSheetDidEnd:returnCode:contextInfo:",
//                  &MyPane::checkRestartSheetDidEnd),                   // (NSWindow*, NSInteger, void*)
//         NSOutlet("mInputGainSlider", &MyPane::mInputGainSlider),        // NSSlider* field
//     });
//     return table;
//   }
//
// Threading: an object is used from the thread that owns it (for GUI objects,
// the main thread); the class registry and the member tables are safe to read
// from any thread.
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

class NSWindow;
class NSString;

// How a named method is called. An action or a timer method takes one object
// (the sender, the timer) or none; a sheet's did-end method takes the sheet,
// the return code and the context.
using NSMethodNoArgument = std::function<void(NSObject& self)>;
using NSMethodOneObject = std::function<void(NSObject& self, id argument)>;
using NSMethodSheetEnd = std::function<void(NSObject& self, NSWindow* sheet, NSInteger returnCode,
                                            void* contextInfo)>;

struct NSMember {
  enum class Kind { kMethod, kOutlet };
  Kind kind = Kind::kMethod;
  std::string name;
  std::variant<NSMethodNoArgument, NSMethodOneObject, NSMethodSheetEnd> method;
  // Outlets: stores `candidate` in the field when it is of the field's type
  // and returns true; false leaves the field as it was.
  std::function<bool(NSObject& self, NSObject* candidate)> connect;
};

// A method entry: `method` is a member function of T taking (), (id), (T2*)
// for any NSObject subclass T2 (a mismatching argument arrives as null), or
// (NSWindow*, NSInteger, void*).
template <class T>
NSMember NSMethod(std::string name, void (T::*method)()) {
  NSMember member{NSMember::Kind::kMethod, std::move(name), {}, {}};
  member.method = NSMethodNoArgument([method](NSObject& self) {
    if (auto* object = dynamic_cast<T*>(&self)) (object->*method)();
  });
  return member;
}
template <class T, class Argument>
  requires std::is_base_of_v<NSObject, Argument>
NSMember NSMethod(std::string name, void (T::*method)(Argument*)) {
  NSMember member{NSMember::Kind::kMethod, std::move(name), {}, {}};
  member.method = NSMethodOneObject([method](NSObject& self, id argument) {
    if (auto* object = dynamic_cast<T*>(&self)) (object->*method)(dynamic_cast<Argument*>(argument));
  });
  return member;
}
template <class T>
NSMember NSMethod(std::string name, void (T::*method)(NSWindow*, NSInteger, void*)) {
  NSMember member{NSMember::Kind::kMethod, std::move(name), {}, {}};
  member.method =
      NSMethodSheetEnd([method](NSObject& self, NSWindow* sheet, NSInteger code, void* context) {
        if (auto* object = dynamic_cast<T*>(&self)) (object->*method)(sheet, code, context);
      });
  return member;
}
// An outlet entry: a pointer field of T of type Field* (NSSlider*,
// NSTextView*, NSWindow*, ...). The field borrows: the nib's top-level
// objects own what it points at.
template <class T, class Field>
  requires std::is_base_of_v<NSObject, Field>
NSMember NSOutlet(std::string name, Field* T::*field) {
  NSMember member{NSMember::Kind::kOutlet, std::move(name), {}, {}};
  member.connect = [field](NSObject& self, NSObject* candidate) {
    auto* object = dynamic_cast<T*>(&self);
    auto* value = dynamic_cast<Field*>(candidate);
    if (object == nullptr || value == nullptr) return false;
    object->*field = value;
    return true;
  };
  return member;
}

// The members of one class, with a link to its base class's table.
class NSMembers {
 public:
  NSMembers() = default;
  NSMembers(const NSMembers& base, std::initializer_list<NSMember> members)
      : fBase(&base), fMembers(members) {}
  NSMembers(const NSMembers&) = delete;
  NSMembers& operator=(const NSMembers&) = delete;

  // The nearest entry of that name and kind, this class first; null if none.
  const NSMember* find(std::string_view name, NSMember::Kind kind) const;

 private:
  const NSMembers* fBase = nullptr;
  std::vector<NSMember> fMembers;
};

class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;

  // The class's member table; override in every class that adds methods or
  // outlets (see the example at the top).
  virtual const NSMembers& members() const;

  bool respondsToSelector(const SEL& selector) const;
  // Calls the method named `selector` with the arguments its shape takes (a
  // no-argument method ignores `argument`). False when the object has no such
  // method or the method takes a sheet's arguments.
  bool performSelector(const SEL& selector, id argument = nullptr);
  // Calls a sheet's did-end/did-dismiss method; false when the object has no
  // method of that name and shape.
  bool performSheetSelector(const SEL& selector, NSWindow* sheet, NSInteger returnCode,
                            void* contextInfo);
  // Connects the outlet `name` to `candidate`; false when the class has no
  // such outlet or the candidate is not of the outlet's type.
  bool connectOutlet(std::string_view name, NSObject* candidate);
  bool hasOutlet(std::string_view name) const;

  // Called by the nib loader once every object of a nib exists and its
  // outlets and actions are connected.
  virtual void awakeFromNib() {}

  // The class name for descriptions and diagnostics ("CorvaneUsbOrletSlider").
  std::string className() const;
  // "%@" of an object that is not a Core Foundation one: its class name and address.
  virtual NSString description() const;

  // Another owning reference to an object made with std::make_shared; null for
  // one that is not shared-owned.
  template <class T = NSObject>
  std::shared_ptr<T> retained() {
    return std::dynamic_pointer_cast<T>(weak_from_this().lock());
  }
};
