// The tray icon as current Linux desktops show it: a StatusNotifierItem on
// the session bus, registered with org.kde.StatusNotifierWatcher (KDE
// Plasma, the wlroots bars, GNOME with the AppIndicator extension). The
// XEmbed tray of window_backend_x11.cc is the older way, for desktops
// without a watcher.
//
// Every bus call is asynchronous (a method call gives up after
// kStatusNotifierCallTimeoutMs), so a bus that answers slowly or not at all
// never blocks the UI thread:
// the owner polls Descriptor() for PollEvents() with PollTimeoutMs()
// beside its other descriptors and calls Process() after each poll. A
// watcher that appears later (NameOwnerChanged) gets the registration then;
// one that goes away takes the registration with it. The connection, and
// with it the item's bus name, ends with the object: it is closed without
// waiting for unsent messages.
//
// Linux only: Windows has the shell's notification icon.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kStatusNotifierCallTimeoutMs = 5000;

struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;  // ARGB32, network byte order
};

// What the item shows; it does not change while the item exists.
struct StatusNotifierContent {
  std::string id;
  std::string title;  // also the tooltip's title
  std::vector<IconPixmap> icon;
};

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus
// socket $XDG_RUNTIME_DIR/bus when it exists (where sd-bus and libdbus look
// too). Empty: no session bus.
std::string SessionBusAddress();

class StatusNotifierItem {
 public:
  // Connects to `address` and starts asking for a watcher. Null when the
  // connection cannot even be started (no such socket, a malformed address).
  static std::unique_ptr<StatusNotifierItem> Open(const std::string& address, StatusNotifierContent content);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // For the owner's poll(); Descriptor() is -1 once the connection is gone.
  int Descriptor() const;
  short PollEvents() const;
  // -1 when nothing is due.
  int PollTimeoutMs() const;
  // Handles what arrived and what is due. Bounded: a flooding bus is served
  // a batch at a time.
  void Process();

  // A watcher holds the registration.
  bool registered() const { return registered_; }
  // The first question has its answer: whether a watcher took the item
  // (or there is none, or the bus failed). The owner waits a bounded time
  // for it before it falls back to another tray.
  bool settled() const;
  // The item's well-known bus name, "org.kde.StatusNotifierItem-<pid>-<n>".
  const std::string& busName() const { return busName_; }

 private:
  StatusNotifierItem(sd_bus* bus, StatusNotifierContent content);
  static const sd_bus_vtable* Vtable();
  bool Begin();
  void Fail();
  void RegisterIfReady();

  static int OnNameRequested(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int OnWatcherQueried(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int OnWatcherChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
  static int OnRegistered(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                         sd_bus_message* reply, void* self, sd_bus_error* error);
  static int IgnoreInteraction(sd_bus_message* call, void* self, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* objectSlot_ = nullptr;
  sd_bus_slot* watcherMatch_ = nullptr;
  sd_bus_slot* registerSlot_ = nullptr;
  StatusNotifierContent content_;
  std::string busName_;

  bool failed_ = false;
  bool nameAnswered_ = false;
  bool nameOwned_ = false;
  bool watcherAnswered_ = false;
  bool watcherPresent_ = false;
  bool registerPending_ = false;
  bool registerAnswered_ = false;
  bool registered_ = false;
};

}  // namespace platform
