// SetFrontProcess against a real X server (Xvfb, one per test): with no
// window manager the windows are raised and focused; with one (played by the
// test's own connection) it receives the EWMH activation request.
#include <Carbon/Processes.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EnvGuard.h"
#include "TestChild.h"

namespace {

ProcessSerialNumber SerialNumberOf(pid_t pid) {
  ProcessSerialNumber psn{0, 0};
  EXPECT_EQ(GetProcessForPID(pid, &psn), noErr);
  return psn;
}

TEST(FrontProcess, NoDisplayIsAnError) {
  const ProcessSerialNumber self = SerialNumberOf(getpid());
  orlettest::EnvGuard env;
  env.Unset("DISPLAY");
  EXPECT_EQ(SetFrontProcess(&self), connectionInvalid);
  env.Set("DISPLAY", ":64999");  // a display nobody serves
  EXPECT_EQ(SetFrontProcess(&self), connectionInvalid);
}

// Each test talks to its own server through fConnection, while SetFrontProcess gets only a serial
// number and has to find the same server through DISPLAY. What the test sets up must therefore
// have reached the server before that call.
class XServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    // With -displayfd 1 the server picks a free display number itself and writes it to its
    // standard output once it is ready. Reading that line both waits for the start and yields the
    // name: a line "5" becomes ":5".
    fServer = std::make_unique<TestChild>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    ASSERT_GT(fServer->pid(), 0);
    const std::optional<std::string> display = fServer->ReadLine();
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start";
    fEnv.Set("DISPLAY", ":" + *display);
    // A null name makes xcb read DISPLAY, so the variable has to be set first. xcb_connect does
    // not return null on failure; the error has to be asked for separately.
    fConnection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(fConnection), 0);
    fRoot = xcb_setup_roots_iterator(xcb_get_setup(fConnection)).data->root;
  }
  // This also runs after a skipped or failed SetUp, when there may be no connection yet. The
  // server object is destroyed only after TearDown, so the connection closes first.
  void TearDown() override {
    if (fConnection != nullptr) xcb_disconnect(fConnection);
  }

  // The 0 asks the server to create a name it does not know yet, as a fresh server may not have
  // the window manager atoms. A failed request gives XCB_ATOM_NONE.
  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        fConnection, xcb_intern_atom(fConnection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // Despite the name, type decides what the 32-bit values mean, so window and atom lists go
  // through here too. The length passed to xcb counts values, not bytes.
  void SetCardinals(xcb_window_t window, const char* property, xcb_atom_t type, std::vector<uint32_t> values) {
    xcb_change_property(fConnection, XCB_PROP_MODE_REPLACE, window, Atom(property), type, 32,
                        static_cast<uint32_t>(values.size()), values.data());
  }

  // A mapped top-level window, owned by pid when pid > 0; machine, when
  // given, is its WM_CLIENT_MACHINE.
  xcb_window_t MakeWindow(pid_t pid, const char* machine = nullptr) {
    const xcb_window_t window = xcb_generate_id(fConnection);
    xcb_create_window(fConnection, XCB_COPY_FROM_PARENT, window, fRoot, 10, 10, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid > 0) SetCardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<uint32_t>(pid)});
    if (machine != nullptr) {
      xcb_change_property(fConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
                          8, static_cast<uint32_t>(std::strlen(machine)), machine);
    }
    xcb_map_window(fConnection, window);
    Sync();
    return window;
  }

  // The server handles one connection's requests in order, so once this reply arrives, the
  // requests sent before it have been carried out. A plain flush would only send them, and another
  // connection could still look too early.
  void Sync() { std::free(xcb_get_input_focus_reply(fConnection, xcb_get_input_focus(fConnection), nullptr)); }

  // The server lists children from bottom to top, so the last entry is the topmost window: with
  // two children it is index 1. The list lies inside the reply, so the value is copied out before
  // the free.
  xcb_window_t TopWindow() {
    auto* tree = xcb_query_tree_reply(fConnection, xcb_query_tree(fConnection, fRoot), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    const int count = xcb_query_tree_children_length(tree);
    const xcb_window_t top = count > 0 ? xcb_query_tree_children(tree)[count - 1] : xcb_window_t{XCB_WINDOW_NONE};
    std::free(tree);
    return top;
  }

  orlettest::EnvGuard fEnv;
  std::unique_ptr<TestChild> fServer;
  xcb_connection_t* fConnection = nullptr;
  xcb_window_t fRoot = XCB_WINDOW_NONE;
};

TEST_F(XServer, WithoutAWindowManagerTheProcessWindowIsRaisedAndFocused) {
  const xcb_window_t ours = MakeWindow(getpid());
  // Created later, this window is stacked over ours, which gives the raise something to change. A
  // pid of 0 leaves it without _NET_WM_PID, so nothing ties it to this process.
  const xcb_window_t above = MakeWindow(0);
  ASSERT_EQ(TopWindow(), above);

  const ProcessSerialNumber self = SerialNumberOf(getpid());
  ASSERT_EQ(SetFrontProcess(&self), noErr);
  EXPECT_EQ(TopWindow(), ours);
  auto* focus = xcb_get_input_focus_reply(fConnection, xcb_get_input_focus(fConnection), nullptr);
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->focus, ours);
  std::free(focus);
}

TEST_F(XServer, AWindowManagerIsAskedToActivateTheProcessWindow) {
  const xcb_window_t ours = MakeWindow(getpid());
  // This connection becomes the window manager: the check window, the
  // supported list, the client list, and the redirect on the root.
  const xcb_window_t check = xcb_generate_id(fConnection);
  xcb_create_window(fConnection, XCB_COPY_FROM_PARENT, check, fRoot, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // The root names the check window and the check window names itself. EWMH clients compare the
  // two, so that a property left behind by a window manager that has gone is not believed.
  SetCardinals(fRoot, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
  SetCardinals(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
  SetCardinals(fRoot, "_NET_SUPPORTED", XCB_ATOM_ATOM, {Atom("_NET_ACTIVE_WINDOW")});
  SetCardinals(fRoot, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {ours});
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Only one client at a time may select the redirect on the root, so an error here means the role
  // is taken. Waiting for the check also ensures that the properties set above are in place before
  // SetFrontProcess looks.
  xcb_generic_error_t* error =
      xcb_request_check(fConnection, xcb_change_window_attributes_checked(fConnection, fRoot, XCB_CW_EVENT_MASK, &mask));
  ASSERT_EQ(error, nullptr) << "another window manager runs";

  const ProcessSerialNumber self = SerialNumberOf(getpid());
  ASSERT_EQ(SetFrontProcess(&self), noErr);

  const xcb_atom_t activeWindow = Atom("_NET_ACTIVE_WINDOW");
  bool asked = false;
  while (!asked) {
    // The queue is asked before the socket is polled, because xcb may already have read events
    // while waiting for an earlier reply, and poll would not report those. The 10 s limit applies
    // to each wait, not to the whole loop.
    xcb_generic_event_t* event = xcb_poll_for_event(fConnection);
    if (event == nullptr) {
      pollfd ready{xcb_get_file_descriptor(fConnection), POLLIN, 0};
      ASSERT_GT(poll(&ready, 1, 10000), 0) << "no activation request arrived";
      continue;
    }
    // The top bit marks events sent by another client, as activation requests are: 33 arrives as
    // 161, and the mask gives 33 back.
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->type == activeWindow) {
        asked = true;
        EXPECT_EQ(message->window, ours);
        EXPECT_EQ(message->format, 32);
        EXPECT_EQ(message->data.data32[0], 2u);  // on the user's behalf
      }
    }
    std::free(event);
  }
}

// A process with no window here yet (the same id on another host does not
// count) is made front all the same: the window it maps next gets the focus
// (the window of ours that had it keeps nothing).
TEST_F(XServer, AProcessWithoutAWindowYetHasItsNextWindowBroughtForward) {
  TestChild child({CARBON_TEST_IDLE});
  ASSERT_GT(child.pid(), 0);
  // If the process id alone were compared, this window would match, and SetFrontProcess would
  // raise it instead of waiting for the child's next one.
  MakeWindow(child.pid(), "another-machine.invalid");
  const xcb_window_t ours = MakeWindow(getpid());
  // The focus can only be given to a viewable window; MakeWindow has already waited for the
  // mapping. With the focus on ours, later has to take it away from another window.
  xcb_set_input_focus(fConnection, XCB_INPUT_FOCUS_PARENT, ours, XCB_CURRENT_TIME);
  Sync();
  const ProcessSerialNumber psn = SerialNumberOf(child.pid());
  ASSERT_EQ(SetFrontProcess(&psn), noErr);

  // The child's window as the child would map it, told when it gets the focus.
  const xcb_window_t later = xcb_generate_id(fConnection);
  // Selected at creation, so the focus event cannot slip by between mapping the window and asking
  // for its events.
  const uint32_t focusEvents = XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_create_window(fConnection, XCB_COPY_FROM_PARENT, later, fRoot, 10, 10, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &focusEvents);
  // Set before the map request, so the window can already be matched to the child at the moment it
  // appears.
  SetCardinals(later, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<uint32_t>(child.pid())});
  xcb_map_window(fConnection, later);
  // Requests wait in xcb's buffer until flushed; without this the loop could wait for the focus of
  // a window the server was never told to map.
  xcb_flush(fConnection);
  bool focused = false;
  while (!focused) {
    xcb_generic_event_t* event = xcb_poll_for_event(fConnection);
    if (event == nullptr) {
      pollfd ready{xcb_get_file_descriptor(fConnection), POLLIN, 0};
      ASSERT_GT(poll(&ready, 1, 10000), 0) << "the later window never got the focus";
      continue;
    }
    if ((event->response_type & 0x7F) == XCB_FOCUS_IN)
      focused = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event == later;
    std::free(event);
  }
  // Looked up right after the focus event, so the raise has to be in effect by then as well.
  EXPECT_EQ(TopWindow(), later);
}

}  // namespace
