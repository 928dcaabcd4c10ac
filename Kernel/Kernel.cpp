#include "Kernel.h"

#include <unistd.h>

namespace orletsim {

Kernel::Kernel() {
  // Handle names differ between kernel runs, so a client's stale names from
  // an earlier kernel rarely name a live object of this one.
  fHandleBase = 0x1000u + ((static_cast<uint32_t>(getpid()) & 0x3FFu) << 16);
}

Kernel::~Kernel() = default;

void Kernel::AfterReply() {
  fDropped.clear();
  PrepareSpareQueue();
}

}  // namespace orletsim
