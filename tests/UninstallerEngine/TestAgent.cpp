// A stand-in for the session's authentication agent, for the watcher tests.
// The same program is copied twice: as `lxpolkit` (a name the Process
// Manager knows as a polkit agent) and as the program of an ordinary test
// bundle, from which it becomes the agent later by exec, keeping its
// process id, so the watcher sees an agent launch at a moment the test
// chooses.
//
//   lxpolkit LIFELINE [DISPLAY]
//     The agent. With DISPLAY it first maps a top-level window marked with
//     its process id (_NET_WM_PID), as a real agent's password dialog is.
//     Writes "ready" on standard output, then lives until LIFELINE (a FIFO
//     whose writing end the test holds) ends.
//   lxpolkit LIFELINE DISPLAY ASK ANSWER
//     An agent that maps its window only when asked, as a desktop's agent
//     shows its dialog only when polkit asks: once a line arrives on the
//     FIFO ASK it maps the window, waits (at most 30 s) for the window to
//     get the input focus and writes "focused" or "not focused" on the FIFO
//     ANSWER; then lives until LIFELINE ends.
//   marker --marker AGENT LIFELINE [DISPLAY]
//     The ordinary program. With DISPLAY it maps the agent's window now and
//     keeps its X connection open across the exec, so the window is there
//     the moment the watcher sees the agent. Then waits for a line on
//     standard input and becomes AGENT (exec, same process). Ends when its
//     input ends without a line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Maps a small top-level window owned by this process on display; false
// when the display cannot be reached. The connection stays open: the window
// lives as long as it does.
bool MapWindow(const char* display, int* connectionFd) {
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection) != 0) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 20, 20, 120, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const char name[] = "_NET_WM_PID";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
  if (atom == nullptr) return false;
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::free(atom);
  xcb_map_window(connection, window);
  // A round trip: the window exists and is mapped when this returns.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  *connectionFd = xcb_get_file_descriptor(connection);
  return xcb_connection_has_error(connection) == 0;
}

// Maps the window when asked on `ask`, and tells on `answer` whether it got
// the focus.
int MapWhenAsked(const char* display, const char* ask, const char* answer) {
  const int asked = open(ask, O_RDONLY | O_CLOEXEC);
  char line[16];
  if (asked < 0 || read(asked, line, sizeof line) <= 0) return 7;
  close(asked);
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection) != 0) return 3;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  const uint32_t focusEvents = XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 20, 20, 120, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &focusEvents);
  const char name[] = "_NET_WM_PID";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
  if (atom == nullptr) return 3;
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::free(atom);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  bool focused = false;
  while (!focused) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == nullptr) {
      pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0 || xcb_connection_has_error(connection) != 0) break;
      continue;
    }
    if ((event->response_type & 0x7F) == XCB_FOCUS_IN) focused = true;
    std::free(event);
  }
  const int told = open(answer, O_WRONLY | O_CLOEXEC);
  const char* text = focused ? "focused\n" : "not focused\n";
  if (told < 0 || write(told, text, std::strlen(text)) < 0) return 8;
  close(told);
  return 0;  // the connection, and with it the window, stays until exit
}

int RunAgent(const char* lifeline, const char* display, const char* ask = nullptr, const char* answer = nullptr) {
  int connectionFd = -1;
  if (display != nullptr && ask == nullptr && !MapWindow(display, &connectionFd)) return 3;
  const int life = open(lifeline, O_RDONLY | O_CLOEXEC);
  if (life < 0) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  if (ask != nullptr) {
    if (const int status = MapWhenAsked(display, ask, answer); status != 0) return status;
  }
  char buffer[64];
  while (read(life, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

int RunMarker(const char* agent, const char* lifeline, const char* display) {
  int connectionFd = -1;
  if (display != nullptr) {
    if (!MapWindow(display, &connectionFd)) return 3;
    // The agent after the exec holds the connection, and with it the window.
    if (fcntl(connectionFd, F_SETFD, 0) != 0) return 5;
  }
  char line[16];
  if (read(0, line, sizeof line) <= 0) return 0;  // never asked to become the agent
  const char* argv[] = {"lxpolkit", lifeline, nullptr};
  execv(agent, const_cast<char* const*>(argv));
  return 6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--marker") == 0) return RunMarker(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
  if (argc >= 2 && argc <= 3) return RunAgent(argv[1], argc == 3 ? argv[2] : nullptr);
  if (argc == 5) return RunAgent(argv[1], argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: lxpolkit LIFELINE [DISPLAY [ASK ANSWER]] | marker --marker AGENT LIFELINE [DISPLAY]\n");
  return 2;
}
