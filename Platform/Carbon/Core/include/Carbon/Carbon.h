// Umbrella header of the Carbon stand-in: whichever managers are built.
#pragma once

#include <Carbon/FSRef.h>
#if __has_include(<Carbon/Folders.h>)
#include <Carbon/Folders.h>
#endif
#if __has_include(<Carbon/Files.h>)
#include <Carbon/Files.h>
#endif
#if __has_include(<Carbon/MacMemory.h>)
#include <Carbon/MacMemory.h>
#endif
#if __has_include(<Carbon/Timing.h>)
#include <Carbon/Timing.h>
#endif
