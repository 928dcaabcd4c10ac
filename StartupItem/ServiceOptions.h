// The options a person may ask ConfigService on a terminal, beside the
// "-v"/"-V" that the service itself answers: "--help" and "--version" print
// and end the program before anything is started. Any other argument is left
// to the service, which ignores it.
#pragma once

// True when the first argument was one of these and the program is to exit
// with *status; the text is already printed.
bool AnswerInformationalOption(int argc, char** argv, int* status);

// The reason ConfigService does not start with this ORLET_ROOT, or null.
const char* UnusableRootMessage();
