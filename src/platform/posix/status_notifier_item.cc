/*
 * Runs a small state machine over one sd-bus connection. Begin queues the watcher match, the name
 * request and the watcher query; Process later delivers the answers as callbacks on its caller's
 * thread. The name and watcher callbacks record what they learn in flags and call RegisterIfReady,
 * which sends the registration once the name is owned and a watcher is present, whichever answer
 * came first. GetProperty serves the item's content when it is asked for over the bus.
 */
#include "platform/posix/status_notifier_item.h"

#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace platform {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherChangedMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";
// A batch of messages per Process call, so a flooding bus cannot starve the
// window's own events.
constexpr int kProcessBatch = 64;

std::atomic<unsigned> itemCounter{0};

// PollTimeoutMs compares this with the deadline from sd_bus_get_timeout, which is an absolute
// CLOCK_MONOTONIC time in microseconds, so the clock and the unit must stay the same.
uint64_t MonotonicMicroseconds() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Writes an array of (width, height, bytes) structs; an empty list gives a valid empty array. The
// first negative result is carried in r through the remaining steps, stops the loop on its next
// turn and is returned.
int AppendPixmaps(sd_bus_message* reply, const std::vector<IconPixmap>& pixmaps) {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iiay)");
  for (const IconPixmap& pixmap : pixmaps) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

}  // namespace

std::string SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set wins without a look at its contents; the socket is tried only when it
  // is unset.
  if (address != nullptr) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat info = {};
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  return "unix:path=" + socket;
}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::Open(const std::string& address,
                                                             StatusNotifierContent content) {
  if (address.empty()) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // The socket is connected without blocking; authentication and Hello go
  // out with the first Process.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_set_method_call_timeout(bus, static_cast<uint64_t>(kStatusNotifierCallTimeoutMs) * 1000u) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_close_unref(bus);
    return nullptr;
  }
  // From here the item owns the bus, so a failed Begin needs no cleanup of its own: dropping the
  // item closes the connection. The callbacks keep the raw item pointer, so the object must stay
  // at this address.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(content)));
  if (!item->Begin()) return nullptr;
  return item;
}

StatusNotifierItem::StatusNotifierItem(sd_bus* bus, StatusNotifierContent content)
    : bus_(bus), content_(std::move(content)) {
  // The counter keeps names apart within one process: with pid 4242 the first item is
  // org.kde.StatusNotifierItem-4242-1, the second ends in -2.
  busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++itemCounter);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Releasing the slots first detaches the callbacks that point to this object. The name request
  // and the watcher query have no slot here; they belong to the bus and go with it.
  sd_bus_slot_unref(registerSlot_);
  sd_bus_slot_unref(watcherMatch_);
  sd_bus_slot_unref(objectSlot_);
  // No flush: a bus that does not read must not hold the end of the run.
  // Closing the connection is what takes the name off the bus.
  if (bus_ != nullptr) sd_bus_close_unref(bus_);
}

// The org.kde.StatusNotifierItem interface; the icon offers no interaction,
// so the activation calls are answered and ignored.
const sd_bus_vtable* StatusNotifierItem::Vtable() {
  // Static because sd-bus keeps using the table after registration. The offset 0 in each property
  // hands GetProperty the userdata unchanged, which is the item pointer given in Begin.
  static const sd_bus_vtable entries[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("WindowId", "i", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionMovieName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ItemIsMenu", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("Activate", "ii", "", IgnoreInteraction, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", IgnoreInteraction, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ContextMenu", "ii", "", IgnoreInteraction, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", IgnoreInteraction, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_VTABLE_END,
  };
  return entries;
}

// Only queues work, so true means that the questions were accepted, not that they were answered.
// The first step that fails stops the chain, and Open then discards the item.
bool StatusNotifierItem::Begin() {
  // The match goes first, so a watcher that starts between the question
  // and its answer is still seen.
  return sd_bus_add_object_vtable(bus_, &objectSlot_, kItemPath, kItemInterface,
                                  Vtable(), this) >= 0 &&
         sd_bus_add_match_async(bus_, &watcherMatch_, kWatcherChangedMatch, OnWatcherChanged, nullptr, this) >= 0 &&
         sd_bus_request_name_async(bus_, nullptr, busName_.c_str(), 0, OnNameRequested, this) >= 0 &&
         sd_bus_call_method_async(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", OnWatcherQueried, this, "s",
                                  kWatcherName) >= 0;
}

// After a failure the -1 makes poll() skip the entry.
int StatusNotifierItem::Descriptor() const { return bus_ != nullptr && !failed_ ? sd_bus_get_fd(bus_) : -1; }

short StatusNotifierItem::PollEvents() const {
  if (bus_ == nullptr || failed_) return 0;
  int events = sd_bus_get_events(bus_);
  return events > 0 ? static_cast<short>(events) : 0;
}

// Turns the absolute deadline into a wait for poll(). It rounds up, so that poll does not wake
// just before the deadline and spin: 1500 microseconds left give (1500 + 999) / 1000 = 2 ms. The
// cap of 60000 ms keeps the value within int; waking early merely leads to another round.
int StatusNotifierItem::PollTimeoutMs() const {
  if (bus_ == nullptr || failed_) return -1;
  uint64_t due = 0;
  if (sd_bus_get_timeout(bus_, &due) <= 0 || due == UINT64_MAX) return -1;
  uint64_t now = MonotonicMicroseconds();
  if (due <= now) return 0;
  uint64_t left = (due - now + 999) / 1000;
  return left > 60000 ? 60000 : static_cast<int>(left);
}

void StatusNotifierItem::Process() {
  for (int i = 0; i < kProcessBatch && bus_ != nullptr && !failed_; ++i) {
    // A positive result means that something was handled and more may wait, 0 that nothing is left
    // to do now. Callbacks run inside this call.
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      Fail();
      return;
    }
    if (r == 0) return;
  }
}

// Without the name or without a watcher no registration is sent, so there is no further answer to
// wait for. Otherwise the reply to the registration decides. True does not mean success;
// registered() tells that.
bool StatusNotifierItem::settled() const {
  if (failed_) return true;
  if (!nameAnswered_ || !watcherAnswered_) return false;
  if (!nameOwned_ || !watcherPresent_) return true;
  return registerAnswered_;
}

// The connection is unusable: nothing shows the item any more.
void StatusNotifierItem::Fail() {
  // The bus is kept until the destructor; this flag alone stops polling, processing and
  // registering, and makes settled() true so that the owner stops waiting.
  failed_ = true;
  registered_ = false;
  registerPending_ = false;
}

// Called after each answer that could complete the conditions, so it must tolerate early and
// repeated calls. The pending and registered checks keep a second registration from going to the
// same watcher.
void StatusNotifierItem::RegisterIfReady() {
  if (failed_ || !nameOwned_ || !watcherPresent_ || registered_ || registerPending_) return;
  int r = sd_bus_call_method_async(bus_, &registerSlot_, kWatcherName, kWatcherPath, kWatcherName,
                                   "RegisterStatusNotifierItem", OnRegistered, this, "s", busName_.c_str());
  if (r < 0) {
    // A call that could not be queued will get no reply, so it counts as answered here; otherwise
    // settled() would wait for it in vain.
    registerAnswered_ = true;
    return;
  }
  registerPending_ = true;
}

int StatusNotifierItem::OnNameRequested(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // A timeout also arrives here, as an error reply, so the question is answered even when the bus
  // stays silent.
  item->nameAnswered_ = true;
  uint32_t result = 0;
  // 1: the primary owner. Anything else leaves the item without its name.
  item->nameOwned_ = !sd_bus_message_is_method_error(reply, nullptr) &&
                     sd_bus_message_read(reply, "u", &result) > 0 && result == 1;
  item->RegisterIfReady();
  return 0;
}

int StatusNotifierItem::OnWatcherQueried(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcherAnswered_ = true;
  int present = 0;
  // Only a yes is stored. A no or an error leaves watcherPresent_ alone, since OnWatcherChanged
  // may already have set it. sd-bus reads a "b" into an int, not a bool.
  if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "b", &present) > 0 && present) {
    item->watcherPresent_ = true;
  }
  item->RegisterIfReady();
  return 0;
}

int StatusNotifierItem::OnWatcherChanged(sd_bus_message* signal, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) <= 0 || std::strcmp(name, kWatcherName) != 0) {
    return 0;
  }
  // A new watcher knows nothing of the old one's items; a vanished one
  // takes its registrations along.
  item->registerSlot_ = sd_bus_slot_unref(item->registerSlot_);
  // With its slot released, a call still under way to the old watcher can no longer reach
  // OnRegistered and mark the item as registered with the new one. Clearing both flags lets
  // RegisterIfReady send again.
  item->registerPending_ = false;
  item->registered_ = false;
  item->watcherAnswered_ = true;
  // The signal carries an empty new owner when the name is given up. A direct handover from :1.5
  // to :1.9 has both owners filled in and counts as present, so the item registers anew.
  item->watcherPresent_ = newOwner != nullptr && *newOwner != '\0';
  item->RegisterIfReady();
  return 0;
}

int StatusNotifierItem::OnRegistered(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // The unref returns null, which leaves the member ready for the next registration.
  item->registerSlot_ = sd_bus_slot_unref(item->registerSlot_);
  item->registerPending_ = false;
  item->registerAnswered_ = true;
  // A refusal or a timeout leaves this false, and nothing is sent again from here; a change of
  // watcher starts a new attempt.
  item->registered_ = !sd_bus_message_is_method_error(reply, nullptr);
  return 0;
}

// The one getter behind all properties of Vtable(). What it appends must match the signature
// declared there for that name, so a new property needs a branch here unless an empty string suits
// it.
int StatusNotifierItem::GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                    void* self, sd_bus_error*) {
  const auto* item = static_cast<const StatusNotifierItem*>(self);
  const StatusNotifierContent& c = item->content_;
  std::string_view name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Id") return sd_bus_message_append(reply, "s", c.id.c_str());
  if (name == "Title") return sd_bus_message_append(reply, "s", c.title.c_str());
  // The item exists only while files download.
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (name == "IconPixmap") return AppendPixmaps(reply, c.icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return AppendPixmaps(reply, {});
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (name == "ToolTip") {
    // The fields are icon name, icon pixmaps, title and text, in that order; only the title is
    // filled.
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPixmaps(reply, {});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", c.title.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // The icon names: the pixmaps carry the icon.
  return sd_bus_message_append(reply, "s", "");
}

// The empty reply tells the caller that the call succeeded, so a click yields neither an error nor
// a wait for a timeout.
int StatusNotifierItem::IgnoreInteraction(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "");
}

}  // namespace platform
