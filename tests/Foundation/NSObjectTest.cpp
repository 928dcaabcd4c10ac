// Selectors, member tables and the class registry.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

class NSWindow : public NSObject {};  // stands for AppKit's in this test

namespace {

// Each class describes itself in a table that is built on the first call of members() and chained
// to its parent's table. A selector is looked up there by its text, so a method missing from the
// table cannot be performed by name.
class Base : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("ping", &Base::ping),
        NSMethod("takeSender:", &Base::takeSender),
        NSOutlet("fOther", &Base::fOther),
    });
    return table;
  }
  void ping() { ++pings; }
  void takeSender(NSObject* sender) { lastSender = sender; }
  int pings = 0;
  NSObject* lastSender = nullptr;
  Base* fOther = nullptr;
};

// Base::ping is not virtual. The override happens in the table alone, where the same selector
// leads to pingTwice; adding 2 instead of 1 shows which entry ran.
class Derived : public Base {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(Base::members(), {
        NSMethod("sheetDidEnd:returnCode:contextInfo:", &Derived::sheetDidEnd),
        NSMethod("ping", &Derived::pingTwice),
    });
    return table;
  }
  void sheetDidEnd(NSWindow* sheet, NSInteger code, void* context) {
    lastSheet = sheet;
    lastCode = code;
    lastContext = context;
  }
  void pingTwice() { pings += 2; }
  NSWindow* lastSheet = nullptr;
  // 99 differs from the -1 the test sends, so an unsent code would show.
  NSInteger lastCode = 99;
  void* lastContext = nullptr;
};

}  // namespace

// Registration is what lets NSClassFromString find the class by its text name.
NS_REGISTER_CLASS(Derived);

TEST(NSObject, SelectorsFindMethodsThroughTheClassChain) {
  Derived object;
  EXPECT_TRUE(object.respondsToSelector("ping"));
  EXPECT_TRUE(object.respondsToSelector("takeSender:"));
  EXPECT_FALSE(object.respondsToSelector("nothing:"));
  EXPECT_FALSE(object.respondsToSelector(SEL()));

  EXPECT_TRUE(object.performSelector("ping"));
  EXPECT_EQ(object.pings, 2);  // the subclass's entry wins
  Base sender;
  EXPECT_TRUE(object.performSelector("takeSender:", &sender));
  EXPECT_EQ(object.lastSender, &sender);
  EXPECT_FALSE(object.performSelector("nothing:", &sender));

  NSWindow sheet;
  int context = 0;
  // Sheet callbacks take three arguments, so they have their own call, and the return value tells
  // whether a fitting method was found.
  EXPECT_TRUE(object.performSheetSelector("sheetDidEnd:returnCode:contextInfo:", &sheet, -1, &context));
  EXPECT_EQ(object.lastSheet, &sheet);
  EXPECT_EQ(object.lastCode, -1);
  EXPECT_EQ(object.lastContext, &context);
  // A sheet callback cannot be sent as an action.
  EXPECT_FALSE(object.performSelector("sheetDidEnd:returnCode:contextInfo:", &sender));
}

TEST(NSObject, OutletsTakeOnlyObjectsOfTheirType) {
  Derived object;
  Base other;
  NSObject plain;
  EXPECT_TRUE(object.hasOutlet("fOther"));
  // plain is an NSObject but no Base. The connection is refused and the outlet stays null, since
  // storing it would leave a Base pointer to something else.
  EXPECT_FALSE(object.connectOutlet("fOther", &plain));
  EXPECT_EQ(object.fOther, nullptr);
  EXPECT_TRUE(object.connectOutlet("fOther", &other));
  EXPECT_EQ(object.fOther, &other);
  EXPECT_FALSE(object.connectOutlet("mMissing", &other));
}

TEST(NSObject, RegisteredClassesAreMadeByName) {
  Class cls = NSClassFromString("Derived");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->name(), "Derived");
  std::shared_ptr<NSObject> made = cls->createInstance();
  ASSERT_NE(dynamic_cast<Derived*>(made.get()), nullptr);
  // retained must share the existing object, not make a second one.
  EXPECT_EQ(made->retained<Derived>().get(), made.get());
  EXPECT_EQ(NSClassFromString("NoSuchClass"), nullptr);
  // className need only contain the name, while the registered name above must match exactly.
  EXPECT_NE(made->className().find("Derived"), std::string::npos);
}
