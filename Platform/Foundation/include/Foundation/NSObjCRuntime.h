// Foundation stand-in: the basic types of the object model.
//
// NSObject is a C++ class (see NSObject.h). A selector is its name: SEL holds
// the text of the selector ("onInputGainSlider:",
// "checkRestartSheetDidEnd:returnCode:contextInfo:") and two selectors are
// equal when their names are. Classes that nibs or bundles name are found by
// name in a process-wide class registry that each class fills from a static
// initializer (NS_REGISTER_CLASS), so a shared library registers its classes
// when it is loaded.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;  // seconds
typedef double CGFloat;

class NSObject;
// A borrowed object pointer, as `id` is in messages: the callee may use it for
// the call and keeps no claim on it.
typedef NSObject* id;

class SEL {
 public:
  SEL() = default;
  SEL(std::nullptr_t) {}
  SEL(const char* name) : fName(name != nullptr ? name : "") {}
  explicit SEL(std::string name) : fName(std::move(name)) {}

  const std::string& name() const { return fName; }
  bool isNull() const { return fName.empty(); }
  explicit operator bool() const { return !fName.empty(); }
  friend bool operator==(const SEL&, const SEL&) = default;

 private:
  std::string fName;
};
inline SEL NSSelectorFromString(std::string_view name) { return SEL(std::string(name)); }
inline const std::string& NSStringFromSelectorName(const SEL& selector) { return selector.name(); }

// One registered class: its name, and how to make an instance.
class NSClass {
 public:
  using Factory = std::function<std::shared_ptr<NSObject>()>;

  NSClass(std::string name, Factory factory, std::any initializer)
      : fName(std::move(name)), fFactory(std::move(factory)), fInitializer(std::move(initializer)) {}

  const std::string& name() const { return fName; }
  // alloc + init: a new instance, or none when the class has no plain
  // initializer (a preference pane needs its bundle).
  std::shared_ptr<NSObject> createInstance() const { return fFactory ? fFactory() : nullptr; }
  // An initializer of another shape that the class registered, for example a
  // preference pane's initWithBundle:; null when it registered none of that
  // type. Initializer is a std::function type.
  template <class Initializer>
  const Initializer* initializer() const {
    return std::any_cast<Initializer>(&fInitializer);
  }

 private:
  std::string fName;
  Factory fFactory;
  std::any fInitializer;
};
typedef const NSClass* Class;

// Registers a class under its name; a second registration of the same name
// replaces the first (a later-loaded bundle wins, as the last loaded image
// does on the platform). Returns true so that it can initialize a static.
bool NSRegisterClass(std::string name, NSClass::Factory factory, std::any initializer = {});
// The registered class of that name, or null.
Class NSClassFromString(std::string_view name);

// Registers a default-constructible class under its own name, for nibs that
// instantiate it (a controller object) or name it as a custom view class.
// Use once, at namespace scope in the class's source file.
#define NS_REGISTER_CLASS(ClassName)                                                         \
  [[maybe_unused]] static const bool NSClassRegistered_##ClassName = ::NSRegisterClass(      \
      #ClassName, []() -> std::shared_ptr<NSObject> { return std::make_shared<ClassName>(); })
