// sni-watcher: records the StatusNotifierItems that register with it (see
// README.md).
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Plays the watcher's side of the StatusNotifierItem protocol on the session bus and writes what
// it sees to a text file, one line per event. A registration is recorded, answered and followed by
// an asynchronous property query, whose reply is unpacked into property and pixmap lines. When a
// registered name later leaves the bus, that is recorded as well. The callbacks run from the loop
// in main, on one thread, and those that need state share the one Watcher passed to them as
// userdata.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";

// Refused and silent registrations are still recorded, but the item is not kept, so no property
// query and no "gone" line follow.
enum class Mode { kAnswer, kRefuse, kSilent };

// Lives in main's frame and has to outlast the bus, because sd-bus holds a plain pointer to it for
// the callbacks.
struct Watcher {
  std::FILE* record = nullptr;
  Mode mode = Mode::kAnswer;
  sd_bus* bus = nullptr;
  // The bus names the registered items live at.
  std::set<std::string> items;
  // Bus name and object path joined, such as ":1.42/StatusNotifierItem", in order of registration;
  // this is what GetItems hands out.
  std::vector<std::string> registered;
  // Calls a silent watcher keeps unanswered.
  std::vector<sd_bus_message*> held;
};

// The flush after each line lets another process follow the file while the watcher is still
// running.
void Record(Watcher& w, const std::string& line) {
  std::fprintf(w.record, "%s\n", line.c_str());
  std::fflush(w.record);
}

// Two lowercase digits per byte in message order, so a 24 x 24 icon at 4 bytes a pixel becomes
// 4608 digits.
std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

// a(iiay), entered at the array.
int RecordPixmaps(Watcher& w, sd_bus_message* m, const std::string& property) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iiay)");
  if (r < 0) return r;
  // Entering returns 0 at the end of the array, which ends the loop, and a negative value on
  // error, which is passed on below it.
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iiay")) > 0) {
    int width = 0;
    int height = 0;
    const void* data = nullptr;
    size_t size = 0;
    if ((r = sd_bus_message_read(m, "ii", &width, &height)) < 0) return r;
    // No copy is made: data points into the message, so it has to be used while the message is
    // alive.
    if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) return r;
    Record(w, "pixmap " + property + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                  Hex(data, size));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// One {sv} entry's value, entered at the variant.
int RecordValue(Watcher& w, sd_bus_message* m, const std::string& name, const char* signature) {
  std::string type = signature;
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, signature);
  if (r < 0) return r;
  // Strings and object paths are both read as a const char*, so type[0] is all that differs.
  if (type == "s" || type == "o") {
    const char* text = nullptr;
    if ((r = sd_bus_message_read_basic(m, type[0], &text)) < 0) return r;
    Record(w, "property " + name + " " + text);
  } else if (type == "i") {
    int value = 0;
    if ((r = sd_bus_message_read(m, "i", &value)) < 0) return r;
    Record(w, "property " + name + " " + std::to_string(value));
  } else if (type == "b") {
    // sd-bus stores a boolean as an int, so a C++ bool here would be overrun.
    int value = 0;
    if ((r = sd_bus_message_read(m, "b", &value)) < 0) return r;
    Record(w, "property " + name + " " + (value ? "true" : "false"));
  } else if (type == "a(iiay)") {
    if ((r = RecordPixmaps(w, m, name)) < 0) return r;
  } else if (type == "(sa(iiay)ss)") {
    // The tooltip's fields have to be read in their order on the wire. Only the title gets a
    // property line; the icon name and text are read to move past them, and pixmaps are recorded
    // under the same property name.
    const char* iconName = nullptr;
    const char* title = nullptr;
    const char* text = nullptr;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sa(iiay)ss")) < 0) return r;
    if ((r = sd_bus_message_read(m, "s", &iconName)) < 0) return r;
    if ((r = RecordPixmaps(w, m, name)) < 0) return r;
    if ((r = sd_bus_message_read(m, "ss", &title, &text)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    Record(w, "property " + name + " " + title);
  } else {
    // Skipping the value keeps the read position right for the entries that follow; the line then
    // holds only the type, such as "property Name (as)".
    if ((r = sd_bus_message_skip(m, signature)) < 0) return r;
    Record(w, "property " + name + " (" + type + ")");
  }
  return sd_bus_message_exit_container(m);
}

// Receives the answer to the GetAll call sent by OnRegisterItem. An error reply and a reply that
// cannot be parsed both end in a "properties-failed" line; lines recorded before a parse error
// stay.
int OnProperties(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Watcher& w = *static_cast<Watcher*>(userdata);
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error != nullptr) {
    Record(w, std::string("properties-failed ") + (error->name != nullptr ? error->name : "?"));
    return 0;
  }
  int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_read(reply, "s", &name)) < 0) break;
    // At a variant, contents is the signature of the value inside it, which RecordValue needs to
    // enter the variant and choose how to read it.
    if ((r = sd_bus_message_peek_type(reply, &type, &contents)) < 0) break;
    if ((r = RecordValue(w, reply, name, contents)) < 0) break;
    r = sd_bus_message_exit_container(reply);
  }
  if (r < 0) Record(w, std::string("properties-failed ") + std::strerror(-r));
  return 0;
}

int OnRegisterItem(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  Watcher& w = *static_cast<Watcher*>(userdata);
  const char* service = nullptr;
  int r = sd_bus_message_read(call, "s", &service);
  if (r < 0) return r;
  const char* sender = sd_bus_message_get_sender(call);
  // Recorded before the mode is looked at, so the line shows that the call arrived even when it is
  // refused or left unanswered.
  Record(w, std::string("register ") + service + " " + (sender != nullptr ? sender : "?"));
  if (w.mode == Mode::kSilent) {
    // The reference keeps the call alive after this callback returns; main drops it at the end.
    // Returning 1 marks the call as handled, so sd-bus does not answer it by itself.
    w.held.push_back(sd_bus_message_ref(call));
    return 1;
  }
  if (w.mode == Mode::kRefuse) {
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "this watcher refuses every item");
  }
  std::string destination = service;
  std::string path = kItemPath;
  // An item may register with an object path instead of a bus name. "/item/1" sent by ":1.42" is
  // then queried at ":1.42" under "/item/1", whereas a plain name is queried at kItemPath.
  if (service[0] == '/') {
    destination = sender != nullptr ? sender : "";
    path = service;
  }
  w.items.insert(destination);
  w.registered.push_back(destination + path);
  r = sd_bus_reply_method_return(call, "");
  if (r < 0) return r;
  sd_bus_emit_signal(w.bus, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered", "s", service);
  // Asynchronous so that the loop is not blocked while the item prepares its answer, which reaches
  // OnProperties from a later pass.
  sd_bus_call_method_async(w.bus, nullptr, destination.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                           "GetAll", OnProperties, &w, "s", kItemInterface);
  return 1;
}

int OnRegisterHost(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

int GetItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Watcher& w = *static_cast<Watcher*>(userdata);
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "s");
  for (const std::string& item : w.registered) {
    if (r < 0) return r;
    r = sd_bus_message_append(reply, "s", item.c_str());
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

int GetHostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int GetProtocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

// sd-bus keeps using this table after registration, so it needs static storage. The zero offsets
// hand the property getters the Watcher pointer unchanged.
const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegisterItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", OnRegisterHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", GetItems, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", GetHostRegistered, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", GetProtocolVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END,
};

int OnNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  Watcher& w = *static_cast<Watcher*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // The signal comes for every name on the bus. An empty new owner means the name is gone; a mere
  // change of owner stops at the first test, before erase could drop the item.
  if (*newOwner != '\0' || w.items.erase(name) == 0) return 0;
  Record(w, std::string("gone ") + name);
  sd_bus_emit_signal(w.bus, kWatcherPath, kWatcherName, "StatusNotifierItemUnregistered", "s", name);
  return 0;
}

// Monotonic time keeps the lifetime independent of changes to the wall clock.
uint64_t NowSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec);
}

int Usage() {
  std::fprintf(stderr, "usage: sni-watcher --record FILE [--mode answer|refuse|silent] [--lifetime-seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Watcher w;
  std::string recordPath;
  // Upper limit in seconds, so a watcher that nobody stops still ends by itself.
  uint64_t lifetime = 300;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (option == "--record") {
      recordPath = value;
    } else if (option == "--mode" && value == "answer") {
      w.mode = Mode::kAnswer;
    } else if (option == "--mode" && value == "refuse") {
      w.mode = Mode::kRefuse;
    } else if (option == "--mode" && value == "silent") {
      w.mode = Mode::kSilent;
    } else if (option == "--lifetime-seconds") {
      lifetime = std::strtoull(value.c_str(), nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (recordPath.empty()) return Usage();
  w.record = std::fopen(recordPath.c_str(), "a");
  if (w.record == nullptr) {
    std::perror(recordPath.c_str());
    return 1;
  }
  int r = sd_bus_open_user(&w.bus);
  if (r < 0) {
    std::fprintf(stderr, "sni-watcher: cannot connect to the session bus: %s\n", std::strerror(-r));
    return 1;
  }
  // The name is requested last, so a client that sees it appear finds the object already in place.
  // With flags 0 the request fails if another watcher owns the name, and the program exits with 1.
  if ((r = sd_bus_add_object_vtable(w.bus, nullptr, kWatcherPath, kWatcherName, kWatcherVtable, &w)) < 0 ||
      (r = sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, &w)) < 0 ||
      (r = sd_bus_request_name(w.bus, kWatcherName, 0)) < 0) {
    std::fprintf(stderr, "sni-watcher: cannot set up the watcher: %s\n", std::strerror(-r));
    return 1;
  }
  const char* unique = nullptr;
  sd_bus_get_unique_name(w.bus, &unique);
  // Written once the name is owned, so a reader that waits for this line can start its items after
  // it.
  Record(w, std::string("ready ") + (unique != nullptr ? unique : "?"));
  uint64_t end = NowSeconds() + lifetime;
  while (NowSeconds() < end) {
    r = sd_bus_process(w.bus, nullptr);
    if (r < 0) {
      std::fprintf(stderr, "sni-watcher: bus lost: %s\n", std::strerror(-r));
      break;
    }
    // A positive result means that something was processed and more may be queued, so the wait is
    // reached only once the queue is empty.
    if (r > 0) continue;
    // The wait is capped at 1,000,000 microseconds, so on a quiet bus the lifetime is still
    // checked about once a second.
    r = sd_bus_wait(w.bus, 1000000);
    if (r < 0 && r != -EINTR) break;
  }
  // Held calls also keep the bus object referenced, so they are released before the bus itself.
  for (sd_bus_message* call : w.held) sd_bus_message_unref(call);
  sd_bus_flush_close_unref(w.bus);
  std::fclose(w.record);
  return 0;
}
