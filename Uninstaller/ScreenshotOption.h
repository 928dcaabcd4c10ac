// `Uninstaller --screenshot FILE.png`: saves the main window as a PNG once it
// is shown, then quits, as the preferences host does for its panes. Used for
// the documentation's pictures and by a test that the bundle starts.
#pragma once

#include <string>

// Takes "--screenshot FILE" out of the arguments; true when it was there.
bool TakeScreenshotOption(int& argc, char* argv[], std::string* file);
// Makes the application and arms the screenshot; call before
// NSApplicationMain. False when that was not possible.
void ScheduleScreenshot(const std::string& file);
// After NSApplicationMain: whether the picture was written.
bool ScreenshotWasSaved();
