/*
 * Set and Unset both record a variable's prior state through Remember before they touch the
 * process environment, and the destructor replays those records.
 */
#include "EnvGuard.h"

#include <cstdlib>
#include <stdexcept>
#include <stdlib.h>

namespace orlettest {

void EnvGuard::Remember(const std::string& name) {
  for (const Saved& saved : fSaved)
    if (saved.name == name) return;
  const char* value = std::getenv(name.c_str());
  // Copied now, since the pointer from getenv may not survive the setenv or unsetenv that follows;
  // nullopt keeps an unset variable distinct from an empty one.
  fSaved.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
}

void EnvGuard::Set(const std::string& name, const std::string& value) {
  // Has to run before setenv, or the new value would be recorded as the one to restore.
  Remember(name);
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("setenv " + name + " failed");
}

void EnvGuard::Unset(const std::string& name) {
  Remember(name);
  if (::unsetenv(name.c_str()) != 0) throw std::runtime_error("unsetenv " + name + " failed");
}

EnvGuard::~EnvGuard() {
  for (auto saved = fSaved.rbegin(); saved != fSaved.rend(); ++saved) {
    if (saved->value)
      ::setenv(saved->name.c_str(), saved->value->c_str(), 1);
    else
      ::unsetenv(saved->name.c_str());
  }
}

}  // namespace orlettest
