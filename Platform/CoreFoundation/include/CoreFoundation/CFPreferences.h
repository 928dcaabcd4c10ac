// Core Foundation stand-in: the preferences constants the system names.
#pragma once

#include <CoreFoundation/CFString.h>

// Stands for the main bundle identifier of the running process.
extern const CFStringRef kCFPreferencesCurrentApplication;
