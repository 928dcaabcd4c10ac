// A text field that behaves as a web link: its text (the field's string
// value, from the layout) is shown underlined in the link colour; a click
// released inside it sends the field's action, opens the web address (the
// field's tool tip, from the layout) in the user's browser and turns the text
// to the visited colour; while the button is held inside, the text shows the
// tracking colour. A click released outside opens nothing and leaves the
// colour as it was before. Visited stays for the life of the field.
//
// The layout places these fields; the code never makes one itself.
//
// Threading: main thread only; mouseDown runs its own event loop for the
// drag and returns after the release.
#pragma once

#include <AppKit/AppKit.h>

class CorvaneNSWebLink : public NSTextField {
 public:
  // Made by the layout: the default constructor, then initWithCoder.
  CorvaneNSWebLink() = default;
  // initWithFrame:
  explicit CorvaneNSWebLink(NSRect frame);

  // initWithCoder: the base field with the layout's properties, then the link look.
  void initWithCoder(NSCoder& coder) override;
  // Sets up the link look: the text as a hyperlink, not clicked, not visited.
  void finishInitialization();
  // The field's text with a single underline and, when it has a tool tip, a
  // link to that address.
  NSAttributedString hyperlink() const;
  // The text colour for the state: tracking, else visited, else normal.
  void updateLinkColor();

  void mouseDown(NSEvent* event) override;

  bool isBeingClicked() const { return beingClicked; }
  bool hasBeenClicked() const { return beenClicked; }

 private:
  bool beingClicked = false;  // the button is down and the pointer inside
  bool beenClicked = false;   // followed at least once
};
