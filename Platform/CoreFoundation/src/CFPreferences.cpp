// The preferences constants.

#include "CFObjects.h"

// No real application identifier takes this form (identifiers are
// reverse-DNS names), so comparing with it tells the placeholder apart.
CF_CONSTANT_STRING(kCFPreferencesCurrentApplication, "kCFPreferencesCurrentApplication");
