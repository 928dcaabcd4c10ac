// The framework's programming-error check: writes "FILE:LINE: failed
// assertion `CONDITION'" to standard error and aborts. It guards
// preconditions and invariants only; no input from a peer reaches it.
#pragma once

[[noreturn]] void PrivSecAssertFailed(const char* file, unsigned line, const char* condition);

#define PRIVSEC_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : PrivSecAssertFailed(__FILE__, __LINE__, #condition))
