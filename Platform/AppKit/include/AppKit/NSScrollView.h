// AppKit stand-in: scroll views. A layout's QTextEdit (or QTextBrowser) is a
// scroll view whose document view is a text view: an outlet of type
// NSScrollView* gets the scroll view, one of type NSTextView* the text view.
#pragma once

#include <AppKit/NSTextView.h>
#include <AppKit/NSView.h>

class NSScrollView : public NSView {
 public:
  // A scroll view holding a new, empty text view.
  NSScrollView();
  explicit NSScrollView(NSRect frame);

  NSView* documentView() const { return fDocument.get(); }
  bool drawsBackground() const { return fDrawsBackground; }
  void setDrawsBackground(bool flag);

  // Stand-in only: wraps a layout's text edit.
  explicit NSScrollView(QTextEdit* edit);

 private:
  std::shared_ptr<NSTextView> fDocument;
  bool fDrawsBackground = true;
};
