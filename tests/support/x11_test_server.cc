#include "support/x11_test_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/fixture_report.h"
#include "support/wait_until.h"

namespace {

// Opening a display completes the X handshake, which shows more than a socket that merely exists.
bool CanConnect(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return true;
}

// Windows may vanish while the tree is walked; such errors are expected.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is skipped, not taken as the current directory.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

XvfbServer::~XvfbServer() { process_.Stop(); }

bool XvfbServer::Start(int width, int height) {
  failure_.clear();
  std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) return Fail("Xvfb is not installed (scripts/install-deps.sh installs xvfb)");
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Spread parallel test programs over different numbers; a number taken in
  // the meantime makes Xvfb exit and the next one is tried.
  int first = 200 + static_cast<int>(getpid() % 500);
  for (int attempt = 0; attempt < 40; ++attempt) {
    int number = first + attempt;
    std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
    std::string display = ":" + std::to_string(number);
    // The log holds the last attempt only.
    std::filesystem::remove(logDir_.File("xvfb.log"));
    if (!process_.Start({xvfb, display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "/", {},
                        logDir_.File("xvfb.log"))) {
      return Fail("cannot fork");
    }
    // The wait also ends when Xvfb exits, so a lost race for a number does not cost the full 10
    // seconds. That is why Running() is asked again below.
    bool up = WaitUntil(10000, [&] { return !process_.Running() || CanConnect(display); });
    if (up && process_.Running()) {
      display_ = display;
      return true;
    }
    process_.Stop();
  }
  return Fail("no display from " + std::to_string(first) + " to " + std::to_string(first + 39) +
              " could be served; last attempt " + DescribeWaitStatus(process_.exitStatus()));
}

// Stores the reason before calling Diagnostics(), which returns nothing while failure_ is empty.
// The constant false lets callers write `return Fail(...)`.
bool XvfbServer::Fail(const std::string& why) {
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string XvfbServer::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("Xvfb", failure_, {{"output", logDir_.File("xvfb.log")}});
}

// The byte in the pipe wakes the thread out of its endless poll. Join comes before the closes, or
// Serve() could go on using closed descriptors.
SilentXServer::~SilentXServer() {
  if (thread_.joinable()) {
    char stop = 1;
    ssize_t written = write(wake_[1], &stop, 1);
    (void)written;
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool SilentXServer::Start() {
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  int first = 300 + static_cast<int>(getpid() % 400);
  for (int attempt = 0; attempt < 200 && listener_ < 0; ++attempt) {
    int number = first + attempt;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 16) == 0) {
      listener_ = fd;
      display_ = "127.0.0.1:" + std::to_string(number);
    } else {
      close(fd);
    }
  }
  if (listener_ < 0) return false;
  // The thread starts last because Serve() reads listener_ and wake_ without a lock.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Accepts, reads and drops; never writes a byte.
void SilentXServer::Serve() {
  std::vector<int> connections;
  for (;;) {
    // Rebuilt for each round: slot 0 is the wake pipe, slot 1 the listener, and clients follow
    // from slot 2. An interrupted poll leaves revents at zero, so nothing is handled in that
    // round.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (int c : connections) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        connections.push_back(c);
        clients_.fetch_add(1);
      }
    }
    // Walks the poll list, not `connections`, so erasing from the latter does not disturb the
    // loop. A client accepted just above has its turn in the next round.
    for (size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char sink[4096];
      // Input must be drained or poll would return at once forever. Zero or an error means that
      // the client is gone.
      if (read(fds[i].fd, sink, sizeof(sink)) <= 0) {
        close(fds[i].fd);
        std::erase(connections, fds[i].fd);
      }
    }
  }
  for (int c : connections) close(c);
}

// clients_ is never lowered, so a client that has already disconnected still counts.
bool SilentXServer::WaitForClient(int timeoutMs) const {
  return WaitUntil(timeoutMs, [this] { return clients_.load() > 0; });
}

bool TrayHost::Start(const std::string& display) {
  failure_.clear();
  std::string trayer = FindProgram("trayer");
  if (trayer.empty()) return Fail("trayer is not installed (scripts/install-deps.sh installs it)");
  if (!process_.Start({trayer, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                       "--height", "24", "--transparent", "false"},
                      "/", {{"DISPLAY", display}}, logDir_.File("trayer.log"))) {
    return Fail("cannot fork");
  }
  XTestClient client(display);
  if (!client.connected()) return Fail("cannot connect to " + display);
  // The tray is ready when some window owns the selection. An exit of trayer ends the wait too,
  // and the lines below tell the two failures apart.
  if (WaitUntil(10000, [&] { return !process_.Running() || client.SelectionOwner("_NET_SYSTEM_TRAY_S0") != 0; }) &&
      process_.Running()) {
    return true;
  }
  if (!process_.Running()) return Fail("trayer " + DescribeWaitStatus(process_.exitStatus()));
  return Fail("trayer did not take the tray selection _NET_SYSTEM_TRAY_S0 within 10 s");
}

bool TrayHost::Fail(const std::string& why) {
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string TrayHost::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("trayer", failure_, {{"output", logDir_.File("trayer.log")}});
}

XTestClient::XTestClient(const std::string& display) {
  // The handler applies to the whole process. Xlib's default one would end the test program on the
  // first error.
  XSetErrorHandler(IgnoreXError);
  display_ = XOpenDisplay(display.c_str());
}

XTestClient::~XTestClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long XTestClient::Root() const { return DefaultRootWindow(display_); }

// Adds a window before its descendants, and tests the starting window too.
void XTestClient::Collect(unsigned long window, const std::string& resClass, std::vector<unsigned long>* out) {
  if (ClassOf(window) == resClass) out->push_back(window);
  for (unsigned long child : ChildrenOf(window)) Collect(child, resClass, out);
}

std::vector<unsigned long> XTestClient::WindowsOfClass(const std::string& resClass) {
  std::vector<unsigned long> out;
  // The grab keeps other clients from changing the tree during the walk. The XSync afterwards
  // sends the buffered ungrab; without it they could stay blocked.
  XGrabServer(display_);
  Collect(Root(), resClass, &out);
  XUngrabServer(display_);
  XSync(display_, False);
  return out;
}

// Xlib allocates both strings, so both are freed although only the class is used. A window without
// a class gives an empty string.
std::string XTestClient::ClassOf(unsigned long window) {
  XClassHint hint = {};
  if (XGetClassHint(display_, window, &hint) == 0) return {};
  std::string result = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return result;
}

std::string XTestClient::NameOf(unsigned long window) {
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    std::optional<TextProperty> name = TextPropertyOf(window, property);
    if (name.has_value() && name->format == 8) return name->bytes;
  }
  return {};
}

std::optional<TextProperty> XTestClient::TextPropertyOf(unsigned long window, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display_, property, False);
  if (XGetWindowProperty(display_, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  TextProperty out;
  out.format = format;
  if (format == 8) out.bytes.assign(reinterpret_cast<char*>(data), items);
  XFree(data);
  char* typeName = type != None ? XGetAtomName(display_, type) : nullptr;
  if (typeName != nullptr) {
    out.type = typeName;
    XFree(typeName);
  }
  return out;
}

unsigned long XTestClient::DockedWindow(const std::string& resClass, const std::string& name,
                                        const std::string& hostClass) {
  for (unsigned long window : WindowsOfClass(resClass)) {
    if (NameOf(window) != name) continue;
    unsigned long parent = ParentOf(window);
    if (parent == 0 || parent == Root()) continue;
    unsigned long top = parent;
    while (ParentOf(top) != Root() && ParentOf(top) != 0) top = ParentOf(top);
    if (ClassOf(top) == hostClass) return window;
  }
  return 0;
}

std::optional<WindowGeometry> XTestClient::GeometryOf(unsigned long window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  WindowGeometry geometry;
  Window child = None;
  // The attributes give a position relative to the parent. Translating the window's own (0, 0) to
  // the root gives screen coordinates.
  XTranslateCoordinates(display_, window, Root(), 0, 0, &geometry.x, &geometry.y, &child);
  geometry.width = attributes.width;
  geometry.height = attributes.height;
  geometry.viewable = attributes.map_state == IsViewable;
  geometry.overrideRedirect = attributes.override_redirect != 0;
  return geometry;
}

std::vector<unsigned long> XTestClient::ChildrenOf(unsigned long window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> out;
  if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return out;
  out.assign(children, children + count);
  if (children != nullptr) XFree(children);
  return out;
}

// The root window has no parent and gives 0, as does a failed query.
unsigned long XTestClient::ParentOf(unsigned long window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

std::vector<std::string> XTestClient::AtomsOf(unsigned long window, const char* property) {
  std::vector<std::string> out;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display_, property, False);
  if (XGetWindowProperty(display_, window, atom, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) !=
          Success ||
      data == nullptr) {
    return out;
  }
  // Xlib hands out 32-bit property items as longs, which are 8 bytes on 64-bit Linux. Atom has
  // that size; uint32_t would misread the array.
  const Atom* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i < items; ++i) {
    char* name = XGetAtomName(display_, atoms[i]);
    if (name != nullptr) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  XFree(data);
  return out;
}

// Empty when the window has no hints or does not set the input flag, which keeps "not stated"
// apart from false.
std::optional<bool> XTestClient::InputHintOf(unsigned long window) {
  XWMHints* hints = XGetWMHints(display_, window);
  if (hints == nullptr) return std::nullopt;
  std::optional<bool> input;
  if ((hints->flags & InputHint) != 0) input = hints->input != 0;
  XFree(hints);
  return input;
}

// 0 when nobody owns the selection.
unsigned long XTestClient::SelectionOwner(const char* selection) {
  return XGetSelectionOwner(display_, XInternAtom(display_, selection, False));
}

unsigned long XTestClient::Focus() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

// Row by row from the top left of the area, with the bits above the low 24 masked off. At width
// 100, column 5 of row 2 is element 205. A failed capture gives an empty vector.
std::vector<uint32_t> XTestClient::Pixels(int x, int y, int width, int height) {
  std::vector<uint32_t> out;
  XImage* image = XGetImage(display_, Root(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      out.push_back(static_cast<uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return out;
}

void XTestClient::WarpPointer(int x, int y) {
  XWarpPointer(display_, None, Root(), 0, 0, 0, 0, x, y);
  // Waits until the server has handled the move, so that a following query sees the new position.
  XSync(display_, False);
}
