// Xlib form of the window backend.
//
// One Display connection, opened on the UI thread by Connect and used by
// that thread only. PostClose reaches the loop from other threads through a
// self-pipe polled together with the X connection, so no Xlib call ever runs
// on two threads. Interrupt, from any thread, shuts the connection's socket
// down: a UI-thread call waiting on a server that no longer answers then
// fails through the I/O error path like a lost connection.
//
// The tray icon's StatusNotifierItem (status_notifier_item.h) lives on the
// same thread: its bus descriptor joins the loop's poll.
#include "platform/window_backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "log/text.h"
#include "platform/posix/icon_image.h"
#include "platform/posix/status_notifier_item.h"

namespace platform {
namespace {

#include "icon_101.xpm"

struct StringResource {
  int id;
  const wchar_t* text;
};

constexpr StringResource kStringTable[] = {
#include "string_table.inc"
};

constexpr uint32_t kPopupBackground = 0xE4E4E4;
constexpr uint32_t kBarTrough = 0xF7F7F7;
constexpr uint32_t kBarShadow = 0x8A8A8A;
constexpr uint32_t kBarHighlight = 0xFFFFFF;
constexpr uint32_t kPopupFrame = 0xA8A8A8;
constexpr uint32_t kMarqueeTop = 0x6FB0F5;
constexpr uint32_t kMarqueeBottom = 0x1F66C4;
constexpr uint32_t kMarqueeEdge = 0x1A56A8;
constexpr uint32_t kTooltipBackground = 0xFFFFE1;
constexpr uint32_t kTooltipText = 0x000000;
// The block moves by kMarqueeStep per tick, from wholly left of the bar to wholly right of it: a
// bar of 300 pixels takes (300 + 96) / 6 = 66 ticks per pass.
constexpr int kMarqueeBlockWidth = 96;
constexpr int kMarqueeStep = 6;
constexpr int kTrayIconSize = 24;

constexpr long kSystemTrayRequestDock = 0;
constexpr long kXembedMapped = 1;
constexpr char kTooltipFontFamily[] = "sans-serif";
constexpr double kTooltipFontPixels = 12.0;
constexpr char kStatusNotifierId[] = "vexdownloader";
// How long adding the tray icon waits for the session bus to say whether a
// watcher took the item, before the XEmbed tray is used instead
// (bench/tray_icon_bench.cc); a later answer still moves the icon over.
constexpr int kStatusNotifierAnswerWaitMs = 1000;

// The Latin-1 form of `utf8`, with '?' for each character beyond it;
// `complete` (when given) says whether there was none.
std::string ToLatin1(const std::string& utf8, bool* complete) {
  std::string out;
  bool all = true;
  for (wchar_t c : ToWide(utf8)) {
    bool latin1 = c >= 0 && c <= 0xFF;
    all = all && latin1;
    out.push_back(latin1 ? static_cast<char>(c) : '?');
  }
  if (complete != nullptr) *complete = all;
  return out;
}

// Protocol errors (a window the tray destroyed first, say) must not end the
// process, which is what Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A lost connection (the X server went away) must end the window, not the
// downloader: Xlib exits the process unless the exit handler returns.
int QuietIoError(Display*) { return 0; }
// Xlib passes back the pointer given in EnsureDisplay, the backend's connectionLost_. Returning
// lets the failed Xlib call return to its caller, which then finds Alive false.
void MarkConnectionLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

class X11WindowBackend final : public WindowBackend {
 public:
  // The non-blocking ends let DrainCloseRequests stop at an empty pipe and keep PostClose from
  // waiting on a full one. If the pipe cannot be made, both ends are -1 and the loop polls the X
  // connection alone.
  X11WindowBackend() {
    if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wakeFds_[0] = -1;
      wakeFds_[1] = -1;
    }
  }

  ~X11WindowBackend() override {
    Disconnect();
    for (int fd : wakeFds_) {
      if (fd >= 0) close(fd);
    }
  }

  X11WindowBackend(const X11WindowBackend&) = delete;
  X11WindowBackend& operator=(const X11WindowBackend&) = delete;

  bool Connect() override {
    // A write to a connection the server or Interrupt shut down must fail
    // with EPIPE on this thread, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to the calling thread, so Connect must run on the thread that makes the
    // Xlib calls.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    return EnsureDisplay();
  }

  void Disconnect() override {
    statusNotifier_.reset();
    statusNotifierShown_ = false;
    if (display_ == nullptr) return;
    if (!Alive()) {
      // XCloseDisplay waits on a server that does not answer: the Xlib
      // structures are parked and only the socket is closed, which ends the
      // connection (the server then drops our windows).
      struct Parked {
        Display* display;
        GC gc;
        XFontStruct* font;
        XftFont* tipFont;
        XftDraw* tipDraw;
      };
      static std::vector<Parked>* parked = new std::vector<Parked>();
      parked->push_back({display_, gc_, font_, tipFont_, tipDraw_});
      close(ConnectionNumber(display_));
    } else {
      DestroyAllWindows();
      if (tipColorAllocated_) {
        XftColorFree(display_, visual_, DefaultColormap(display_, DefaultScreen(display_)), &tipColor_);
      }
      if (tipFont_ != nullptr) XftFontClose(display_, tipFont_);
      if (font_ != nullptr) XFreeFont(display_, font_);
      if (gc_ != nullptr) XFreeGC(display_, gc_);
      XCloseDisplay(display_);
    }
    display_ = nullptr;
    gc_ = nullptr;
    font_ = nullptr;
    tipFont_ = nullptr;
    tipDraw_ = nullptr;
    tipFontTried_ = false;
    tipColorAllocated_ = false;
    std::lock_guard<std::mutex> guard(socketLock_);
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }

  // The order matters: the flag is set first, so that a woken UI thread finds Alive false. The
  // pipe then wakes a loop sleeping in poll, and the shutdown fails a call that is blocked on the
  // server.
  void Interrupt() override {
    interrupted_.store(true);
    if (wakeFds_[1] >= 0) {
      // Zero names no window: DrainCloseRequests reads it and Close ignores it, so its one effect
      // is the wake-up.
      uint64_t none = 0;
      ssize_t written = write(wakeFds_[1], &none, sizeof(none));
      (void)written;
    }
    std::lock_guard<std::mutex> guard(socketLock_);
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  }

  // X has no window classes to register; the name is remembered for ClassMatches and becomes the
  // class part of WM_CLASS.
  bool RegisterWindowClass(ModuleHandle instance, const std::wstring& className) override {
    if (instance == nullptr || className.empty() || !EnsureDisplay()) return false;
    className_ = ToUtf8(className);
    return true;
  }

  // An InputOnly window has no pixels, and this one is never mapped. It gives close requests a
  // target and can serve as the popup's transient parent; StructureNotifyMask brings the
  // DestroyNotify that ends the loop.
  WindowHandle CreateOwnerWindow(const std::wstring& className, const std::wstring& windowName) override {
    if (!ClassMatches(className)) return kNoWindow;
    XSetWindowAttributes attributes = {};
    attributes.event_mask = StructureNotifyMask;
    owner_ = XCreateWindow(display_, root_, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                           &attributes);
    if (owner_ == None) return kNoWindow;
    SetClassAndName(owner_, ToUtf8(windowName));
    XSetWMProtocols(display_, owner_, &atoms_.wmDeleteWindow, 1);
    XFlush(display_);
    return static_cast<WindowHandle>(owner_);
  }

  // The one known icon is decoded on first use and kept in icon_. DrawTrayIcon takes the pixels
  // from there, so the handle is just the id.
  IconHandle LoadIconResource(ModuleHandle instance, int id) override {
    if (instance == nullptr || id != 101) return kNoIcon;
    if (icon_.argb.empty() &&
        !DecodeXpm(icon_101_xpm, sizeof(icon_101_xpm) / sizeof(icon_101_xpm[0]), &icon_)) {
      return kNoIcon;
    }
    return static_cast<IconHandle>(id);
  }

  bool LoadStringResource(ModuleHandle instance, int id, std::wstring* text) override {
    if (instance == nullptr) return false;
    for (const StringResource& entry : kStringTable) {
      if (entry.id == id) {
        *text = entry.text;
        return true;
      }
    }
    return false;
  }

  bool AddTrayIcon(const TrayIconData& data) override {
    if (display_ == nullptr || data.window != static_cast<WindowHandle>(owner_) || owner_ == None) return false;
    // D-Bus strings must be valid UTF-8, and so must what the tooltip draws.
    trayTip_ = ToValidUtf8(data.tip);
    trayIconImage_ = data.icon != kNoIcon && !icon_.argb.empty();
    // Desktops with a watcher show items; the XEmbed tray serves the others.
    OpenStatusNotifier();
    statusNotifierShown_ = statusNotifier_ != nullptr && statusNotifier_->registered();
    if (statusNotifierShown_) return true;
    return DockXembedIcon();
  }

  void RemoveTrayIcon(const TrayIconData&) override {
    // The item's bus name goes with the connection.
    statusNotifier_.reset();
    statusNotifierShown_ = false;
    if (!Alive()) return;
    WithdrawXembedIcon();
    XSync(display_, False);
  }

  ScreenSize PrimaryScreenSize() override {
    if (!EnsureDisplay()) return {};
    int screen = DefaultScreen(display_);
    return {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  // The popup is created unmapped so that its hints are in place before ShowPopup maps it, which
  // is when a window manager reads them. An empty size is refused because X treats it as a
  // protocol error.
  WindowHandle CreatePopup(const std::wstring& className, WindowHandle owner, const WindowRect& rect) override {
    if (!ClassMatches(className) || rect.width <= 0 || rect.height <= 0) return kNoWindow;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = Pixel(kPopupBackground);
    attributes.border_pixel = 0;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    popup_ = XCreateWindow(display_, root_, rect.left, rect.top, static_cast<unsigned>(rect.width),
                           static_cast<unsigned>(rect.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (popup_ == None) return kNoWindow;
    SetClassAndName(popup_, "");
    SetPopupHints(rect, static_cast<Window>(owner));
    XSetWMProtocols(display_, popup_, &atoms_.wmDeleteWindow, 1);
    return static_cast<WindowHandle>(popup_);
  }

  WindowHandle CreateProgressBar(WindowHandle popup, const WindowRect& rect, bool marquee) override {
    // DrawBar insets the block by 2 pixels on each side, so both dimensions have to exceed 4 to
    // leave room for it.
    if (display_ == nullptr || popup == kNoWindow || static_cast<Window>(popup) != popup_ || rect.width <= 4 ||
        rect.height <= 4) {
      return kNoWindow;
    }
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = Pixel(kBarTrough);
    attributes.event_mask = ExposureMask;
    bar_ = XCreateWindow(display_, popup_, rect.left, rect.top, static_cast<unsigned>(rect.width),
                         static_cast<unsigned>(rect.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWBackPixel | CWEventMask, &attributes);
    if (bar_ == None) return kNoWindow;
    barWidth_ = rect.width;
    barHeight_ = rect.height;
    barMarquee_ = marquee;
    // Starts wholly left of the bar, so that the block slides in.
    marqueePosition_ = -kMarqueeBlockWidth;
    XMapWindow(display_, bar_);
    return static_cast<WindowHandle>(bar_);
  }

  // Sets the first due time; RunMessageLoop does the waiting, so the block stands still while the
  // loop is not running.
  void StartMarquee(WindowHandle bar, int intervalMs) override {
    if (bar == kNoWindow || static_cast<Window>(bar) != bar_ || !barMarquee_ || intervalMs <= 0) return;
    marqueeIntervalMs_ = intervalMs;
    nextTick_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
  }

  void ShowPopup(WindowHandle popup) override {
    if (display_ == nullptr || popup == kNoWindow || static_cast<Window>(popup) != popup_) return;
    XMapRaised(display_, popup_);
    XFlush(display_);
  }

  void RunMessageLoop() override {
    if (!Alive()) return;
    quit_ = false;
    int connection = ConnectionNumber(display_);
    while (!quit_ && Alive()) {
      XFlush(display_);
      while (!quit_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        HandleEvent(event);
      }
      if (statusNotifier_ != nullptr) {
        statusNotifier_->Process();
        FollowStatusNotifier();
      }
      if (quit_ || !Alive()) break;
      // The X connection, the wake pipe and the session bus; a descriptor
      // of -1 is skipped by poll.
      struct pollfd fds[3] = {{connection, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}, {-1, 0, 0}};
      int timeout = -1;
      if (marqueeIntervalMs_ > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      if (statusNotifier_ != nullptr && statusNotifier_->Descriptor() >= 0) {
        fds[2] = {statusNotifier_->Descriptor(), statusNotifier_->PollEvents(), 0};
        int due = statusNotifier_->PollTimeoutMs();
        if (due >= 0) timeout = timeout < 0 ? due : std::min(timeout, due);
      }
      int ready = poll(fds, 3, timeout);
      if (ready < 0 && errno != EINTR) break;
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        connectionLost_ = true;
        break;
      }
      if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) DrainCloseRequests();
      if (marqueeIntervalMs_ > 0 && std::chrono::steady_clock::now() >= nextTick_) {
        nextTick_ += std::chrono::milliseconds(marqueeIntervalMs_);
        if (nextTick_ < std::chrono::steady_clock::now()) {
          nextTick_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(marqueeIntervalMs_);
        }
        AdvanceMarquee();
      }
    }
    // The item leaves the bus with the windows.
    statusNotifier_.reset();
    statusNotifierShown_ = false;
    if (!Alive()) return;
    DestroyWindow(&popup_);
    bar_ = None;
    DestroyWindow(&owner_);
    DestroyWindow(&tooltip_);
    XSync(display_, False);
  }

  // May run on any thread. A write of 8 bytes to a pipe is atomic, so handles posted at once do
  // not mix, and the comparison with the current windows is left to the UI thread.
  void PostClose(WindowHandle window) override {
    if (wakeFds_[1] < 0 || window == kNoWindow) return;
    uint64_t value = window;
    ssize_t written = write(wakeFds_[1], &value, sizeof(value));
    (void)written;
  }

 private:
  struct Atoms {
    Atom wmDeleteWindow = None;
    Atom wmProtocols = None;
    Atom netWmName = None;
    Atom utf8String = None;
    Atom netWmState = None;
    Atom netWmStateAbove = None;
    Atom netWmStateSkipTaskbar = None;
    Atom netWmStateSkipPager = None;
    Atom netWmWindowType = None;
    Atom netWmWindowTypeUtility = None;
    Atom netWmWindowTypeNotification = None;
    Atom netWmUserTime = None;
    Atom motifWmHints = None;
    Atom traySelection = None;
    Atom trayOpcode = None;
    Atom xembedInfo = None;
    Atom manager = None;
  };

  // Tries to open the display once; later calls only report whether the connection is still alive,
  // and a failed or closed one is not retried. A missing or empty DISPLAY counts as failure.
  bool EnsureDisplay() {
    if (display_ != nullptr) return Alive();
    if (displayTried_) return false;
    displayTried_ = true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) return false;
    {
      // A descriptor of our own for the socket: Interrupt may shut it down
      // until Disconnect, even while XCloseDisplay runs.
      std::lock_guard<std::mutex> guard(socketLock_);
      socket_ = fcntl(ConnectionNumber(display_), F_DUPFD_CLOEXEC, 0);
    }
    // Interrupted while the server was being reached: nothing more is asked
    // of it.
    if (interrupted_.load()) return false;
    // The first two handlers are process-wide. The exit handler belongs to this display and writes
    // to a member, so the backend must outlive the connection.
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(QuietIoError);
    XSetIOErrorExitHandler(display_, MarkConnectionLost, &connectionLost_);
    int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    visual_ = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    gc_ = XCreateGC(display_, root_, 0, nullptr);
    font_ = XLoadQueryFont(display_, "fixed");
    if (font_ != nullptr) XSetFont(display_, gc_, font_->fid);
    atoms_.wmDeleteWindow = Intern("WM_DELETE_WINDOW");
    atoms_.wmProtocols = Intern("WM_PROTOCOLS");
    atoms_.netWmName = Intern("_NET_WM_NAME");
    atoms_.utf8String = Intern("UTF8_STRING");
    atoms_.netWmState = Intern("_NET_WM_STATE");
    atoms_.netWmStateAbove = Intern("_NET_WM_STATE_ABOVE");
    atoms_.netWmStateSkipTaskbar = Intern("_NET_WM_STATE_SKIP_TASKBAR");
    atoms_.netWmStateSkipPager = Intern("_NET_WM_STATE_SKIP_PAGER");
    atoms_.netWmWindowType = Intern("_NET_WM_WINDOW_TYPE");
    atoms_.netWmWindowTypeUtility = Intern("_NET_WM_WINDOW_TYPE_UTILITY");
    atoms_.netWmWindowTypeNotification = Intern("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    atoms_.netWmUserTime = Intern("_NET_WM_USER_TIME");
    atoms_.motifWmHints = Intern("_MOTIF_WM_HINTS");
    // The tray selection is named per screen, _NET_SYSTEM_TRAY_S0 for screen 0.
    char selection[32];
    std::snprintf(selection, sizeof(selection), "_NET_SYSTEM_TRAY_S%d", screen);
    atoms_.traySelection = Intern(selection);
    atoms_.trayOpcode = Intern("_NET_SYSTEM_TRAY_OPCODE");
    atoms_.xembedInfo = Intern("_XEMBED_INFO");
    atoms_.manager = Intern("MANAGER");
    return true;
  }

  // Tells whether the server may still be asked anything. Neither flag is ever cleared, so a dead
  // connection stays dead.
  bool Alive() const { return display_ != nullptr && !connectionLost_ && !interrupted_.load(); }

  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

  bool ClassMatches(const std::wstring& className) const {
    return display_ != nullptr && !className_.empty() && ToUtf8(className) == className_;
  }

  // Converts 0xRRGGBB to the visual's pixel format. With a red mask of 0xF800 the shift is 11 and
  // the maximum 31, so red 228 becomes (228 * 31 + 127) / 255 = 28, stored as 0xE000; the 127
  // rounds to the nearest level. Visuals other than TrueColor get black for pure black and white
  // for the rest.
  unsigned long Pixel(uint32_t rgb) const {
    if (visual_ == nullptr || visual_->c_class != TrueColor) {
      return (rgb & 0xFFFFFF) == 0 ? BlackPixel(display_, DefaultScreen(display_))
                                   : WhitePixel(display_, DefaultScreen(display_));
    }
    auto scale = [](uint32_t component, unsigned long mask) {
      if (mask == 0) return 0UL;
      int shift = __builtin_ctzl(mask);
      unsigned long maximum = mask >> shift;
      return ((component * maximum + 127) / 255) << shift;
    };
    return scale((rgb >> 16) & 0xFF, visual_->red_mask) | scale((rgb >> 8) & 0xFF, visual_->green_mask) |
           scale(rgb & 0xFF, visual_->blue_mask);
  }

  void SetClassAndName(Window window, const std::string& name) {
    XClassHint classHint;
    std::string resName = "vexdownloader";
    classHint.res_name = resName.data();
    classHint.res_class = className_.data();
    XSetClassHint(display_, window, &classHint);
    // STRING is Latin-1 (ICCCM): a name beyond it goes as UTF8_STRING.
    bool isLatin1 = false;
    std::string latin1 = ToLatin1(name, &isLatin1);
    const std::string& wmName = isLatin1 ? latin1 : name;
    XChangeProperty(display_, window, XA_WM_NAME, isLatin1 ? XA_STRING : atoms_.utf8String, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(wmName.data()),
                    static_cast<int>(wmName.size()));
    XChangeProperty(display_, window, atoms_.netWmName, atoms_.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  }

  // Borderless, above the others, never focused and kept off task bars.
  void SetPopupHints(const WindowRect& rect, Window owner) {
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
      wmHints->flags = InputHint | StateHint;
      wmHints->input = False;
      wmHints->initial_state = NormalState;
      XSetWMHints(display_, popup_, wmHints);
      XFree(wmHints);
    }
    XSizeHints* sizeHints = XAllocSizeHints();
    if (sizeHints != nullptr) {
      sizeHints->flags = USPosition | USSize | PMinSize | PMaxSize;
      sizeHints->x = rect.left;
      sizeHints->y = rect.top;
      // Equal minimum and maximum sizes tell the window manager that the popup cannot be resized.
      sizeHints->width = sizeHints->min_width = sizeHints->max_width = rect.width;
      sizeHints->height = sizeHints->min_height = sizeHints->max_height = rect.height;
      XSetWMNormalHints(display_, popup_, sizeHints);
      XFree(sizeHints);
    }
    // In order of preference: a window manager that does not know the first type tries the next.
    Atom types[2] = {atoms_.netWmWindowTypeUtility, atoms_.netWmWindowTypeNotification};
    XChangeProperty(display_, popup_, atoms_.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(types), 2);
    // The state can be written directly because the popup is not mapped yet; on a mapped window
    // the change would have to be requested through the root window.
    Atom states[3] = {atoms_.netWmStateAbove, atoms_.netWmStateSkipTaskbar, atoms_.netWmStateSkipPager};
    XChangeProperty(display_, popup_, atoms_.netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 3);
    // Motif hints: decorations field only, no decorations.
    long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(display_, popup_, atoms_.motifWmHints, atoms_.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    // A user time of 0 asks the window manager not to activate on map.
    long userTime = 0;
    XChangeProperty(display_, popup_, atoms_.netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&userTime), 1);
    if (owner != None) XSetTransientForHint(display_, popup_, owner);
  }

  void OpenStatusNotifier() {
    StatusNotifierContent content;
    content.id = kStatusNotifierId;
    content.title = trayTip_;
    if (trayIconImage_) {
      IconImage sized = ScaleIcon(icon_, kTrayIconSize, kTrayIconSize);
      content.icon.push_back({sized.width, sized.height, NetworkOrderArgb(sized)});
    }
    statusNotifier_ = StatusNotifierItem::Open(SessionBusAddress(), std::move(content));
    if (statusNotifier_ == nullptr) return;
    // Bounded, and cut short by Interrupt through the wake pipe (which
    // carries no close request while the windows are being created).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatusNotifierAnswerWaitMs);
    for (;;) {
      statusNotifier_->Process();
      if (statusNotifier_->settled() || interrupted_.load()) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      int timeout = static_cast<int>(left.count());
      int due = statusNotifier_->PollTimeoutMs();
      if (due >= 0) timeout = std::min(timeout, due);
      struct pollfd fds[2] = {{statusNotifier_->Descriptor(), statusNotifier_->PollEvents(), 0},
                              {wakeFds_[0], POLLIN, 0}};
      if (poll(fds, wakeFds_[0] >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }

  // The item appeared at a watcher or left it: the XEmbed icon makes way
  // for it, and comes back when it goes.
  void FollowStatusNotifier() {
    bool shown = statusNotifier_ != nullptr && statusNotifier_->registered();
    if (shown == statusNotifierShown_) return;
    statusNotifierShown_ = shown;
    if (shown) {
      WithdrawXembedIcon();
    } else if (trayIcon_ == None) {
      DockXembedIcon();
    }
    // The loop polls next; what was asked of the server must be on its way.
    XFlush(display_);
  }

  // False when no XEmbed tray owns the selection.
  bool DockXembedIcon() {
    Window tray = XGetSelectionOwner(display_, atoms_.traySelection);
    if (tray == None) return false;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = Pixel(kPopupBackground);
    attributes.event_mask = ExposureMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
    trayIcon_ = XCreateWindow(display_, root_, 0, 0, kTrayIconSize, kTrayIconSize, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (trayIcon_ == None) return false;
    trayIconWidth_ = kTrayIconSize;
    trayIconHeight_ = kTrayIconSize;
    SetClassAndName(trayIcon_, trayTip_);
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr) {
      hints->flags = PMinSize | PBaseSize;
      hints->min_width = hints->base_width = kTrayIconSize;
      hints->min_height = hints->base_height = kTrayIconSize;
      XSetWMNormalHints(display_, trayIcon_, hints);
      XFree(hints);
    }
    long xembedInfo[2] = {0, kXembedMapped};
    XChangeProperty(display_, trayIcon_, atoms_.xembedInfo, atoms_.xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(xembedInfo), 2);
    // A tray host started later announces itself on the root window.
    XSelectInput(display_, root_, StructureNotifyMask);
    RequestDock(tray);
    XSync(display_, False);
    return true;
  }

  void WithdrawXembedIcon() {
    DestroyWindow(&tooltip_);
    // Destroying the embedded window is how an XEmbed client leaves the tray.
    DestroyWindow(&trayIcon_);
  }

  void RequestDock(Window tray) {
    XEvent dock = {};
    dock.xclient.type = ClientMessage;
    dock.xclient.window = tray;
    dock.xclient.message_type = atoms_.trayOpcode;
    dock.xclient.format = 32;
    dock.xclient.data.l[0] = CurrentTime;
    dock.xclient.data.l[1] = kSystemTrayRequestDock;
    dock.xclient.data.l[2] = static_cast<long>(trayIcon_);
    XSendEvent(display_, tray, False, NoEventMask, &dock);
  }

  void HandleEvent(const XEvent& event) {
    switch (event.type) {
      case Expose:
        // The server may split an exposure into several rectangles and counts them down. The
        // drawing methods repaint the whole window, so waiting for the last one avoids repeated
        // work.
        if (event.xexpose.count != 0) break;
        if (event.xexpose.window == popup_) DrawPopupFrame();
        if (event.xexpose.window == bar_) DrawBar();
        if (event.xexpose.window == trayIcon_) DrawTrayIcon();
        if (event.xexpose.window == tooltip_) DrawTooltip();
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == trayIcon_) {
          trayIconWidth_ = event.xconfigure.width;
          trayIconHeight_ = event.xconfigure.height;
          DrawTrayIcon();
        }
        break;
      case EnterNotify:
        if (event.xcrossing.window == trayIcon_) ShowTooltip(event.xcrossing.x_root, event.xcrossing.y_root);
        break;
      case LeaveNotify:
        if (event.xcrossing.window == trayIcon_ && tooltip_ != None) XUnmapWindow(display_, tooltip_);
        break;
      case ClientMessage:
        if (event.xclient.message_type == atoms_.wmProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == atoms_.wmDeleteWindow) {
          Close(event.xclient.window);
        } else if (event.xclient.message_type == atoms_.manager && trayIcon_ != None &&
                   static_cast<Atom>(event.xclient.data.l[1]) == atoms_.traySelection) {
          // A new host has taken this screen's tray selection, and data.l[2] is its window.
          RequestDock(static_cast<Window>(event.xclient.data.l[2]));
        }
        break;
      case ReparentNotify:
        // The tray host went away and handed the icon back to the root
        // window; it must not show up there as a stray square.
        if (event.xreparent.window == trayIcon_ && event.xreparent.parent == root_) {
          XUnmapWindow(display_, trayIcon_);
        }
        break;
      case DestroyNotify:
        // Either window's destruction ends the loop.
        if (event.xdestroywindow.window == owner_ || event.xdestroywindow.window == popup_) {
          if (event.xdestroywindow.window == owner_) owner_ = None;
          if (event.xdestroywindow.window == popup_) popup_ = None;
          quit_ = true;
        }
        break;
      default:
        break;
    }
  }

  void DrainCloseRequests() {
    uint64_t value = 0;
    // Reads until the non-blocking pipe is empty, so several posts behind one wake-up are all
    // served.
    while (read(wakeFds_[0], &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
      Close(static_cast<Window>(value));
    }
  }

  // A close request destroys the window it names; the owner takes its popup
  // along.
  void Close(Window window) {
    if (window == None) return;
    if (window == owner_) {
      DestroyWindow(&popup_);
      DestroyWindow(&owner_);
      quit_ = true;
    } else if (window == popup_) {
      DestroyWindow(&popup_);
      quit_ = true;
    }
  }

  void DestroyWindow(Window* window) {
    if (*window == None) return;
    if (*window == popup_) bar_ = None;
    if (*window == tooltip_ && tipDraw_ != nullptr) {
      XftDrawDestroy(tipDraw_);
      tipDraw_ = nullptr;
    }
    XDestroyWindow(display_, *window);
    *window = None;
  }

  void DestroyAllWindows() {
    if (display_ == nullptr) return;
    DestroyWindow(&tooltip_);
    DestroyWindow(&trayIcon_);
    DestroyWindow(&popup_);
    DestroyWindow(&owner_);
    XSync(display_, False);
  }

  void AdvanceMarquee() {
    if (bar_ == None) return;
    marqueePosition_ += kMarqueeStep;
    if (marqueePosition_ >= barWidth_) marqueePosition_ = -kMarqueeBlockWidth;
    DrawBar();
  }

  // `from` at step 0 to `to` at step `steps`, per channel.
  static uint32_t Blend(uint32_t from, uint32_t to, int step, int steps) {
    // A bar 7 pixels high has one gradient row and passes 0 steps, which would otherwise divide by
    // zero.
    if (steps <= 0) return from;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      int a = static_cast<int>((from >> shift) & 0xFF);
      int b = static_cast<int>((to >> shift) & 0xFF);
      // Red 111 to 31 at step 5 of 10 gives 111 + (-80 * 5) / 10 = 71. For steps within the range
      // the result stays between both ends, so no channel spills into the next.
      out |= static_cast<uint32_t>(a + (b - a) * step / steps) << shift;
    }
    return out;
  }

  // A thin frame so the popup stands out on any desktop.
  void DrawPopupFrame() {
    if (popup_ == None) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, popup_, &attributes) == 0) return;
    XSetForeground(display_, gc_, Pixel(kPopupFrame));
    // XDrawRectangle covers width + 1 by height + 1 pixels, hence the 1 taken off each.
    XDrawRectangle(display_, popup_, gc_, 0, 0, static_cast<unsigned>(attributes.width - 1),
                   static_cast<unsigned>(attributes.height - 1));
  }

  // Empty and negative sizes are skipped, since DrawBar passes them while the block is outside the
  // bar and the cast to unsigned would make them huge.
  void FillRect(Drawable target, uint32_t rgb, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    XSetForeground(display_, gc_, Pixel(rgb));
    XFillRectangle(display_, target, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }

  // A sunken trough with a moving block, drawn off-screen to avoid flicker.
  void DrawBar() {
    if (bar_ == None) return;
    Pixmap canvas = XCreatePixmap(display_, bar_, static_cast<unsigned>(barWidth_), static_cast<unsigned>(barHeight_),
                                  static_cast<unsigned>(depth_));
    FillRect(canvas, kBarTrough, 0, 0, barWidth_, barHeight_);
    if (barMarquee_) {
      int inner = barHeight_ - 4;
      // The block is clipped to the 2 pixel inset: at position -96 it would span 2 to 0 and
      // nothing is drawn, at -36 it spans 2 to 60.
      int left = std::max(2, marqueePosition_);
      int right = std::min(barWidth_ - 2, marqueePosition_ + kMarqueeBlockWidth);
      FillRect(canvas, kMarqueeEdge, left, 2, right - left, inner);
      // In a bar 20 pixels high inner is 16, the rows run from 0 to 13 and Blend gets 13 steps, so
      // the last row has exactly the bottom colour. Each row is inset by one pixel, which leaves
      // the edge colour visible around the gradient.
      for (int row = 0; row < inner - 2; ++row) {
        FillRect(canvas, Blend(kMarqueeTop, kMarqueeBottom, row, inner - 3), left + 1, 3 + row, right - left - 2, 1);
      }
    }
    FillRect(canvas, kBarShadow, 0, 0, barWidth_, 1);
    FillRect(canvas, kBarShadow, 0, 0, 1, barHeight_);
    // Drawn after the shadow, so the corners they share end up light.
    FillRect(canvas, kBarHighlight, 0, barHeight_ - 1, barWidth_, 1);
    FillRect(canvas, kBarHighlight, barWidth_ - 1, 0, 1, barHeight_);
    XCopyArea(display_, canvas, bar_, gc_, 0, 0, static_cast<unsigned>(barWidth_), static_cast<unsigned>(barHeight_),
              0, 0);
    XFreePixmap(display_, canvas);
  }

  // The icon scaled to the size the tray gave the window, blended over the
  // window's background.
  void DrawTrayIcon() {
    if (trayIcon_ == None || !trayIconImage_ || trayIconWidth_ <= 0 || trayIconHeight_ <= 0) return;
    if (visual_ == nullptr || visual_->c_class != TrueColor || depth_ < 24) return;
    int width = trayIconWidth_;
    int height = trayIconHeight_;
    XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return;
    // Allocated with calloc because XDestroyImage releases the data with free.
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line) * height, 1));
    if (image->data == nullptr) {
      XDestroyImage(image);
      return;
    }
    // The icon fills a centred square: in a window of 32 by 24 the side is 24, offsetX is 4 and
    // offsetY 0.
    int side = std::min(width, height);
    int offsetX = (width - side) / 2;
    int offsetY = (height - side) / 2;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t rgb = kPopupBackground;
        int ix = x - offsetX;
        int iy = y - offsetY;
        if (ix >= 0 && iy >= 0 && ix < side && iy < side) {
          // Picks one source pixel without smoothing. As ix stays below side, an icon 16 pixels
          // wide drawn at 24 reads column 23 * 16 / 24 = 15 at most.
          uint32_t argb = icon_.argb[static_cast<size_t>(iy * icon_.height / side) * icon_.width +
                                     static_cast<size_t>(ix * icon_.width / side)];
          if ((argb >> 24) != 0) rgb = argb & 0xFFFFFF;
        }
        XPutPixel(image, x, y, Pixel(rgb));
      }
    }
    XPutImage(display_, trayIcon_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
  }

  // A sans-serif face that has the tooltip's characters, found by
  // fontconfig; none when Xft cannot render on this display.
  XftFont* TooltipFont() {
    if (tipFontTried_) return tipFont_;
    tipFontTried_ = true;
    // Render's display record first: XCloseDisplay then runs Xft's clean-up
    // (which frees glyphs through Render) before Render's. In the other
    // order Xft brings back a Render record of the closing display, which a
    // later connection at the same address finds and hangs on.
    int renderEvents = 0;
    int renderErrors = 0;
    XRenderQueryExtension(display_, &renderEvents, &renderErrors);
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kTooltipFontFamily));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, kTooltipFontPixels);
    FcCharSet* characters = FcCharSetCreate();
    if (characters != nullptr) {
      for (wchar_t c : ToWide(trayTip_)) FcCharSetAddChar(characters, static_cast<FcChar32>(c));
      FcPatternAddCharSet(pattern, FC_CHARSET, characters);
      FcCharSetDestroy(characters);
    }
    FcResult result = FcResultNoMatch;
    FcPattern* match = XftFontMatch(display_, DefaultScreen(display_), pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return nullptr;
    // The font owns the pattern once it is open.
    tipFont_ = XftFontOpenPattern(display_, match);
    if (tipFont_ == nullptr) FcPatternDestroy(match);
    return tipFont_;
  }

  // The core font draws Latin-1 bytes.
  std::string CoreFontTip() const { return ToLatin1(trayTip_, nullptr); }

  void ShowTooltip(int pointerX, int pointerY) {
    if (trayTip_.empty()) return;
    XftFont* font = TooltipFont();
    int textWidth = 0;
    int textHeight = 13;
    if (font != nullptr) {
      XGlyphInfo extents = {};
      XftTextExtentsUtf8(display_, font, reinterpret_cast<const FcChar8*>(trayTip_.data()),
                         static_cast<int>(trayTip_.size()), &extents);
      textWidth = extents.xOff;
      textHeight = font->ascent + font->descent;
    } else {
      std::string text = CoreFontTip();
      textWidth = font_ != nullptr ? XTextWidth(font_, text.data(), static_cast<int>(text.size()))
                                   : static_cast<int>(text.size()) * 6;
      if (font_ != nullptr) textHeight = font_->ascent + font_->descent;
    }
    int width = textWidth + 10;
    int height = textHeight + 6;
    int screen = DefaultScreen(display_);
    int x = std::clamp(pointerX + 12, 0, std::max(0, DisplayWidth(display_, screen) - width));
    int y = pointerY + 20;
    if (y + height > DisplayHeight(display_, screen)) y = std::max(0, pointerY - height - 4);
    if (tooltip_ == None) {
      XSetWindowAttributes attributes = {};
      attributes.override_redirect = True;
      attributes.background_pixel = Pixel(kTooltipBackground);
      attributes.border_pixel = Pixel(kTooltipText);
      attributes.event_mask = ExposureMask;
      tooltip_ = XCreateWindow(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
      if (tooltip_ == None) return;
      SetClassAndName(tooltip_, trayTip_);
    } else {
      XMoveWindow(display_, tooltip_, x, y);
    }
    XMapRaised(display_, tooltip_);
  }

  void DrawTooltip() {
    if (tooltip_ == None) return;
    XftFont* font = TooltipFont();
    if (font != nullptr && DrawTooltipText(font)) return;
    std::string text = CoreFontTip();
    int ascent = font_ != nullptr ? font_->ascent : 10;
    XSetForeground(display_, gc_, Pixel(kTooltipText));
    XDrawString(display_, tooltip_, gc_, 5, 3 + ascent, text.data(), static_cast<int>(text.size()));
  }

  bool DrawTooltipText(XftFont* font) {
    Colormap colormap = DefaultColormap(display_, DefaultScreen(display_));
    if (tipDraw_ == nullptr) tipDraw_ = XftDrawCreate(display_, tooltip_, visual_, colormap);
    if (tipDraw_ == nullptr) return false;
    if (!tipColorAllocated_) {
      XRenderColor text = {static_cast<unsigned short>(((kTooltipText >> 16) & 0xFF) * 0x101),
                           static_cast<unsigned short>(((kTooltipText >> 8) & 0xFF) * 0x101),
                           static_cast<unsigned short>((kTooltipText & 0xFF) * 0x101), 0xFFFF};
      tipColorAllocated_ = XftColorAllocValue(display_, visual_, colormap, &text, &tipColor_) != 0;
      if (!tipColorAllocated_) return false;
    }
    XftDrawStringUtf8(tipDraw_, &tipColor_, font, 5, 3 + font->ascent,
                      reinterpret_cast<const FcChar8*>(trayTip_.data()), static_cast<int>(trayTip_.size()));
    return true;
  }

  Display* display_ = nullptr;
  bool displayTried_ = false;
  Window root_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  GC gc_ = nullptr;
  XFontStruct* font_ = nullptr;
  // The tooltip's text, UTF-8 through Xft; opened on the first hover.
  XftFont* tipFont_ = nullptr;
  bool tipFontTried_ = false;
  XftDraw* tipDraw_ = nullptr;
  XftColor tipColor_ = {};
  bool tipColorAllocated_ = false;
  Atoms atoms_;
  std::string className_;
  int wakeFds_[2] = {-1, -1};
  // This and connectionLost_ are plain bools because the UI thread alone uses them; interrupted_
  // is atomic because Interrupt sets it from other threads.
  bool quit_ = false;
  bool connectionLost_ = false;
  std::atomic<bool> interrupted_{false};
  // A second descriptor of the connection's socket while it is open, for
  // Interrupt.
  std::mutex socketLock_;
  int socket_ = -1;

  Window owner_ = None;
  Window popup_ = None;
  Window bar_ = None;
  Window trayIcon_ = None;
  Window tooltip_ = None;

  IconImage icon_;
  bool trayIconImage_ = false;
  std::unique_ptr<StatusNotifierItem> statusNotifier_;
  // What FollowStatusNotifier last saw: a watcher shows the item.
  bool statusNotifierShown_ = false;
  int trayIconWidth_ = 0;
  int trayIconHeight_ = 0;
  std::string trayTip_;

  int barWidth_ = 0;
  int barHeight_ = 0;
  bool barMarquee_ = false;
  int marqueePosition_ = 0;
  int marqueeIntervalMs_ = 0;
  std::chrono::steady_clock::time_point nextTick_{};
};

}  // namespace

std::unique_ptr<WindowBackend> CreateWindowBackend() { return std::make_unique<X11WindowBackend>(); }

}  // namespace platform
