// A text field that behaves as a web link: its text (the field's string
// value, from the layout) is shown underlined in the link colour; a click
// released inside it sends the field's action, opens the web address (the
// field's tool tip, from the layout) in the user's browser and turns the text
// to the visited colour; while the button is held inside, the text shows the
// tracking colour. A click released outside opens nothing and leaves the
// colour as it was before. Visited stays for the life of the field.
//
// The keyboard reaches the link with Tab and follows it with Space or
// Return; screen readers see a link with a press action that follows it.
// When the address cannot be opened (no browser), the link stays as it was
// (not visited) and its target still hears of the click: the target asks
// didOpenAddress() and tells the user.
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
  // The keyboard's and the screen reader's click: follows the link.
  void performClick(id sender) override;

  bool isBeingClicked() const { return beingClicked; }
  bool hasBeenClicked() const { return beenClicked; }
  // Whether the last click opened the address (true before any click, and
  // for a link without an address, which has nothing to open).
  bool didOpenAddress() const { return openedAddress; }

 private:
  // A completed click: opens the address, marks the link visited when that
  // worked, then sends the action.
  void followLink();


  bool beingClicked = false;  // the button is down and the pointer inside
  bool beenClicked = false;   // followed at least once
  bool openedAddress = true;  // the last click's address was opened
};
