// A scripted UninstallerEngine for the window-flow tests: it answers each
// call with the next scripted status and log text, and records what each
// call saw, so the flow is tested without root, a helper tool or polkit.
#pragma once

#include <MacTypes.h>

#include <functional>
#include <string>
#include <vector>

namespace ScriptedEngine {

struct Answer {
  OSStatus status;
  std::string log;
};

struct Call {
  bool pruneMIDI;
  // What the flow showed while the engine ran (filled by the observer).
  std::string observed;
};

// Replaces the answers still to come and forgets earlier calls.
void Script(std::vector<Answer> answers);
const std::vector<Call>& Calls();
// Called inside each engine call; its text is stored in Call::observed.
void Observe(std::function<std::string()> observer);

}  // namespace ScriptedEngine
