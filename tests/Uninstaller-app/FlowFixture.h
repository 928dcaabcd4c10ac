// The window flow as a user meets it: the Uninstaller's layout loaded from
// this test application's bundle (the Uninstaller's own resources), the main
// window shown offscreen, sheets answered with Qt's test mouse clicks.
//
// The language is the pseudo-localization "zz" (set by FlowTestMain), in
// which every text reads "[zz] <key>", so a test sees which key each place
// shows.
#pragma once

#include "ScriptedEngine.h"
#include "UninstallerController.h"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

// "[zz] key", the text the pseudo-localization gives for a key.
QString Zz(const char* key);

class FlowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The sheet now on the main window, or null.
  NSWindow* Sheet() const;
  // The alert's title and informative text; its buttons' texts, left to right.
  static QString AlertTitle(NSWindow* alert);
  static QString AlertMessage(NSWindow* alert);
  static QStringList ButtonTexts(NSWindow* window);
  // Clicks the button with that text in the window (fails the test when
  // there is none).
  static void Click(NSWindow* window, const QString& text);
  static void Click(NSButton* button);
  // Lets the event loop run until `done` holds (at most 5 s); false on timeout.
  static bool WaitFor(const std::function<bool()>& done);
  // Runs what the event loop has pending, so that anything the last step
  // queued has happened.
  static void Settle();

  // From the main window's Uninstall button through every confirmation sheet
  // to the engine; `sheets` is how many confirmation sheets to accept.
  void ConfirmUninstall(int sheets);
  // Through the uninstall (whose engine reports "Removed everything.") to
  // the completion sheet on the main window.
  void ShowCompletionSheet();

  std::shared_ptr<NSNib> fNib;
  UninstallerController* fController = nullptr;
  NSWindow* fMainWindow = nullptr;
};
