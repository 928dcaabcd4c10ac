// SetFrontProcess on X11: the process's top-level windows are the ones whose
// _NET_WM_PID names it (and whose WM_CLIENT_MACHINE, when set, is this host,
// since a process id means nothing on another machine). A running EWMH
// window manager is asked to activate each of them; without one, they are
// raised and the topmost gets the input focus, which is what a window
// manager would do.
//
// The process stays the front process for kFrontProcessFollowSeconds: a
// follower thread with a connection of its own activates each window the
// process maps meanwhile, as the platform keeps a front process's new
// windows in front (an authentication agent that runs already maps its
// dialog only when asked). The follower ends early when the process ends or
// another process is made front, and the process waits for it at exit.
#include <Carbon/Processes.h>
#include <Carbon/ProcessTable.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <Base/UniqueFD.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply>
using ReplyHolder = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyHolder<Reply> Hold(Reply* reply) {
  return ReplyHolder<Reply>(reply, &std::free);
}

enum AtomIndex { kWmPid, kActiveWindow, kClientListStacking, kClientList, kSupported, kSupportingWmCheck, kAtomCount };
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_WM_PID", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",
    "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"};
using Atoms = std::array<xcb_atom_t, kAtomCount>;

bool InternAtoms(xcb_connection_t* connection, Atoms& atoms) {
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
  for (size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  bool complete = true;
  for (size_t i = 0; i < kAtomCount; ++i) {
    auto reply = Hold(xcb_intern_atom_reply(connection, cookies[i], nullptr));
    if (!reply) complete = false;
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return complete;
}

// The 32-bit items of a property (windows, atoms, cardinals); empty when absent.
std::vector<uint32_t> ReadList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                               xcb_atom_t type) {
  auto reply = Hold(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, 1 << 16), nullptr));
  if (!reply || reply->format != 32 || reply->type != type) return {};
  const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

// A window manager runs when the root's check window names itself, as EWMH
// asks (the root's property alone may outlive the manager).
bool WindowManagerActivates(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms) {
  const std::vector<uint32_t> check = ReadList(connection, root, atoms[kSupportingWmCheck], XCB_ATOM_WINDOW);
  if (check.size() != 1) return false;
  const std::vector<uint32_t> self = ReadList(connection, check[0], atoms[kSupportingWmCheck], XCB_ATOM_WINDOW);
  if (self.size() != 1 || self[0] != check[0]) return false;
  for (const uint32_t atom : ReadList(connection, root, atoms[kSupported], XCB_ATOM_ATOM)) {
    if (atom == atoms[kActiveWindow]) return true;
  }
  return false;
}

// Top-level client windows, bottom to top.
std::vector<uint32_t> TopLevelWindows(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms,
                                      bool managed) {
  if (managed) {
    std::vector<uint32_t> windows = ReadList(connection, root, atoms[kClientListStacking], XCB_ATOM_WINDOW);
    if (windows.empty()) windows = ReadList(connection, root, atoms[kClientList], XCB_ATOM_WINDOW);
    return windows;
  }
  std::vector<uint32_t> windows;
  auto tree = Hold(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    auto attributes = Hold(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, children[i]), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) windows.push_back(children[i]);
  }
  return windows;
}

bool OnThisHost(xcb_connection_t* connection, xcb_window_t window) {
  auto reply = Hold(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return true;  // unnamed: a local client
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0) return false;
  const std::string machine(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  return machine == host.data();
}

std::vector<uint32_t> WindowsOfProcess(xcb_connection_t* connection, const std::vector<uint32_t>& windows,
                                       const Atoms& atoms, pid_t pid) {
  std::vector<uint32_t> owned;
  for (const uint32_t window : windows) {
    const std::vector<uint32_t> pidValue = ReadList(connection, window, atoms[kWmPid], XCB_ATOM_CARDINAL);
    if (pidValue.size() == 1 && pidValue[0] == static_cast<uint32_t>(pid) && OnThisHost(connection, window)) {
      owned.push_back(window);
    }
  }
  return owned;
}

void AskToActivate(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t activeWindow) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = activeWindow;
  message.data.data32[0] = 2;                 // source: acting for the user, like a pager
  message.data.data32[1] = XCB_CURRENT_TIME;  // no event to take a time from
  message.data.data32[2] = XCB_WINDOW_NONE;   // we have no active window of our own
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}

// Brings `windows` forward: each is activated through the window manager,
// or, without one, raised, and the last gets the focus.
void Activate(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms, bool managed,
              const std::vector<uint32_t>& windows) {
  for (const uint32_t window : windows) {
    if (managed) {
      AskToActivate(connection, root, window, atoms[kActiveWindow]);
    } else {
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
  }
  if (!managed && !windows.empty()) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, windows.back(), XCB_CURRENT_TIME);
  }
}

struct Display {
  Connection connection;
  xcb_window_t root = XCB_WINDOW_NONE;
  Atoms atoms{};
};

// Opens the display `name` (a DISPLAY value); false when it cannot be reached.
bool OpenDisplay(const std::string& name, Display& display) {
  int screenNumber = 0;
  display.connection.reset(xcb_connect(name.c_str(), &screenNumber));
  if (xcb_connection_has_error(display.connection.get())) return false;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display.connection.get()));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return false;
  display.root = screens.data->root;
  return InternAtoms(display.connection.get(), display.atoms);
}

uint64_t NowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

// The one follower of the front process (see the head of this file).
class FrontFollower {
 public:
  static FrontFollower& Shared() {
    static FrontFollower follower;
    return follower;
  }
  ~FrontFollower() { Stop(); }

  // Follows psn's windows on the display `name` from now on, ending the
  // follow of an earlier front process; `known` are the windows it has
  // already brought forward.
  void Follow(const ProcessSerialNumber& psn, pid_t pid, const std::string& name, std::vector<uint32_t> known) {
    std::lock_guard lock(fMutex);
    StopLocked();
    base::UniqueFD wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return;
    fWake = std::move(wake);
    const int wakeFd = fWake.get();
    fThread = std::thread([psn, pid, name, wakeFd, known = std::move(known)]() mutable {
      Run(psn, pid, name, std::move(known), wakeFd);
    });
  }

 private:
  void Stop() {
    std::lock_guard lock(fMutex);
    StopLocked();
  }
  void StopLocked() {
    if (!fThread.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fWake.get(), &one, sizeof one);
    fThread.join();
    fWake.Reset();
  }

  static void Run(ProcessSerialNumber psn, pid_t pid, const std::string& name, std::vector<uint32_t> known, int wake) {
    pthread_setname_np(pthread_self(), "front-process");
    Display display;
    if (!OpenDisplay(name, display)) return;
    xcb_connection_t* connection = display.connection.get();
    // Told about every map and every change of the window manager's
    // client list from here on; then one look for what came meanwhile.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, display.root, XCB_CW_EVENT_MASK, &mask);
    const uint64_t deadline = NowMilliseconds() + kFrontProcessFollowSeconds * 1000;
    bool look = true;
    for (;;) {
      if (look) {
        if (!CarbonProcessTable::Find(psn)) return;  // the process ended
        const bool managed = WindowManagerActivates(connection, display.root, display.atoms);
        const std::vector<uint32_t> windows = WindowsOfProcess(
            connection, TopLevelWindows(connection, display.root, display.atoms, managed), display.atoms, pid);
        std::vector<uint32_t> fresh;
        for (const uint32_t window : windows)
          if (std::find(known.begin(), known.end(), window) == known.end()) fresh.push_back(window);
        Activate(connection, display.root, display.atoms, managed, fresh);
        xcb_flush(connection);
        known = windows;
        look = false;
      }
      const uint64_t now = NowMilliseconds();
      if (now >= deadline) return;
      pollfd ready[2] = {{wake, POLLIN, 0}, {xcb_get_file_descriptor(connection), POLLIN, 0}};
      const int count = poll(ready, 2, static_cast<int>(std::min<uint64_t>(deadline - now, 1000)));
      if (count < 0 && errno != EINTR) return;
      if ((ready[0].revents & POLLIN) != 0) return;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_MAP_NOTIFY || type == XCB_PROPERTY_NOTIFY) look = true;
        std::free(event);
      }
      if (xcb_connection_has_error(connection)) return;
      if (count == 0) look = true;  // a process that ended leaves no event behind
    }
  }

  std::mutex fMutex;
  std::thread fThread;
  base::UniqueFD fWake;
};

}  // namespace

OSErr SetFrontProcess(const ProcessSerialNumber* psn) {
  if (psn == nullptr || psn->highLongOfPSN == 0) return paramErr;
  const std::optional<CarbonProcessTable::Entry> entry = CarbonProcessTable::Find(*psn);
  if (!entry) return procNotFound;

  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return connectionInvalid;
  Display display;
  if (!OpenDisplay(name, display)) return connectionInvalid;
  xcb_connection_t* connection = display.connection.get();
  const bool managed = WindowManagerActivates(connection, display.root, display.atoms);
  const std::vector<uint32_t> windows = WindowsOfProcess(
      connection, TopLevelWindows(connection, display.root, display.atoms, managed), display.atoms, entry->pid);
  Activate(connection, display.root, display.atoms, managed, windows);
  // A round trip, so the requests have reached the server before we disconnect.
  auto focus = Hold(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!focus) return connectionInvalid;
  FrontFollower::Shared().Follow(*psn, entry->pid, name, windows);
  return noErr;
}
