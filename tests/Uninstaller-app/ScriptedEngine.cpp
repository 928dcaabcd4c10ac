#include "ScriptedEngine.h"

#include "UninstallerEngine.h"

#include <deque>

namespace {

std::deque<ScriptedEngine::Answer> gAnswers;
std::vector<ScriptedEngine::Call> gCalls;
std::function<std::string()> gObserver;

}  // namespace

namespace ScriptedEngine {

void Script(std::vector<Answer> answers) {
  gAnswers.assign(answers.begin(), answers.end());
  gCalls.clear();
}

const std::vector<Call>& Calls() { return gCalls; }

void Observe(std::function<std::string()> observer) { gObserver = std::move(observer); }

}  // namespace ScriptedEngine

// Same C entry as the real engine. A call beyond the script is an error the
// test sees: it gets a status no scripted answer uses.
extern "C" OSStatus UninstallerEngine(NSString* uninstallLog, Boolean pruneMIDIDevices) {
  gCalls.push_back({pruneMIDIDevices != 0, gObserver ? gObserver() : std::string()});
  if (gAnswers.empty()) {
    *uninstallLog = NSString("unscripted engine call\n");
    return -1;
  }
  const ScriptedEngine::Answer answer = gAnswers.front();
  gAnswers.pop_front();
  *uninstallLog = NSString(answer.log);
  return answer.status;
}
