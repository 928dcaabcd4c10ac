// AppKit stand-in: text views, on QTextEdit (read-only for the user).
#pragma once

#include <AppKit/NSView.h>

class QTextEdit;

class NSTextView : public NSView {
 public:
  NSTextView();
  explicit NSTextView(NSRect frame);

  NSString string() const;
  void setString(const NSString& text);
  // Inserts at the insertion point (the end when nothing was placed yet),
  // replacing a selection, and moves the insertion point behind the text.
  void insertText(const NSString& text);
  // Replaces the contents with a document: an .rtfd folder (its TXT.rtf), an
  // .rtf file or an .html file (by the name's extension, case-insensitive).
  // HTML is read by Qt's reader with no network access: images and style
  // sheets outside the document are not fetched. False, with the view left
  // as it was, when the file cannot be read or is not such a document; the
  // reason is written to standard error.
  bool readRTFDFromFile(const NSString& path);
  bool drawsBackground() const { return fDrawsBackground; }
  void setDrawsBackground(bool flag);

  // Stand-in only.
  QTextEdit* qtTextEdit() const;

 private:
  friend class NSScrollView;
  NSTextView(QTextEdit* edit, bool ownsWidget);
  bool fDrawsBackground = true;
};
