// PreferencePanes stand-in: everything a pane uses of it.
#pragma once

#include <PreferencePanes/NSPreferencePane.h>
