// Changes environment variables for one test and puts them back afterwards.
//
//   orlettest::EnvGuard env;
//   env.Set("HOME", dir / "home");
//   env.Unset("DISPLAY");
//   ... // the destructor restores HOME and DISPLAY as they were before
//
// The first change of a name remembers its value then (or that it was
// unset); later changes of the same name only change it. The destructor
// restores every name it changed, the last changed first. Code that calls
// setenv itself on a name the guard already holds is restored too.
//
// The environment is process-wide: a guard belongs to the test's main
// thread, and no other thread may read the environment while it changes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orlettest {

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);
  struct Saved {
    std::string name;
    std::optional<std::string> value;  // none: it was unset
  };
  std::vector<Saved> fSaved;
};

}  // namespace orlettest
