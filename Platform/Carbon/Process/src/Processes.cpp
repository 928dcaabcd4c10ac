/*
 * Answers the process list walk and the lookups between serial numbers and ids from the process
 * table, with no state kept between calls; outputs are written only on success.
 */
#include <Carbon/Processes.h>
#include <Carbon/ProcessTable.h>

namespace {

bool IsPseudo(const ProcessSerialNumber& psn) { return psn.highLongOfPSN == 0; }

}  // namespace

OSErr GetNextProcess(ProcessSerialNumber* psn) {
  if (psn == nullptr) return paramErr;
  pid_t after = 0;
  if (IsPseudo(*psn)) {
    if (psn->lowLongOfPSN != kNoProcess) return paramErr;
  } else {
    // A low half above 0x7FFFFFFF would turn negative as a pid_t and restart the walk at the first
    // process.
    if (psn->lowLongOfPSN == 0 || psn->lowLongOfPSN > 0x7FFFFFFFu) return paramErr;
    // The start time is not checked, so an ended process still marks the place.
    after = static_cast<pid_t>(psn->lowLongOfPSN);
  }
  const std::optional<CarbonProcessTable::Entry> next = CarbonProcessTable::NextAfter(after);
  if (!next) return procNotFound;
  *psn = next->psn;
  return noErr;
}

OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid) {
  if (psn == nullptr || pid == nullptr || IsPseudo(*psn)) return paramErr;
  const std::optional<CarbonProcessTable::Entry> entry = CarbonProcessTable::Find(*psn);
  if (!entry) return procNotFound;
  *pid = entry->pid;
  return noErr;
}

OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber* psn) {
  if (psn == nullptr) return paramErr;
  // Zero, negative and thread ids yield procNotFound here, not paramErr.
  const std::optional<CarbonProcessTable::Entry> entry = CarbonProcessTable::Read(pid);
  if (!entry) return procNotFound;
  *psn = entry->psn;
  return noErr;
}
