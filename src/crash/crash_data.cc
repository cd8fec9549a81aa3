/*
 * Stores crash values in their slots and writes the slots, followed by the archive list, as one
 * JSON object. A setter tags its slot with the type it stored; the writer walks the key table and
 * the slots by the same index and emits a value only when that tag equals the type the table
 * declares. One switch turns a slot into a JSON value, while an archive record becomes a nested
 * object. The slots and the list belong to the caller, and nothing here locks them.
 */
#include "crash/crash_data.h"

#include "crash/crash_log.h"
#include "crash/fixed_text.h"
#include "crash/json_writer.h"

// The writer pairs row i with slot i and doesn't read the index field, so a row must stand at the
// position its number names. Moving rows would also break kDataKeySessionId (15) and
// kDataKeyGameExe (31).
const CrashDataKey kCrashDataKeys[kCrashDataKeyCount] = {
    {0, "build_machine", kDataText},
    {1, "error_message", kDataWideText},
    {2, "qk_title_id", kDataUint32},
    {3, "qk_env_name", kDataText},
    {4, "user_id", kDataUint64},
    {5, "kio_id", kDataUint64},
    {6, "mote_throttle", kDataFloat},
    {7, "mote_throttle_on_feedback", kDataFloat},
    {8, "procstats_gen", kDataBool},
    {9, "screen_capture", kDataBool},
    {10, "window", kDataUint64},
    {11, "popup_exception_message", kDataWideText},
    {12, "popup_exception_main_instruction", kDataWideText},
    {13, "scan_repair_button", kDataBool},
    {14, "old_crashes_reupload", kDataBool},
    {15, "session_id", kDataUint64},
    {16, "exec_run", kDataBool},
    {17, "session_start", kDataBool},
    {18, "runtime", kDataUint64},
    {19, "crash_signature", kDataText},
    {20, "gamemode", kDataText},
    {21, "sys_error", kDataUint32},
    {22, "exception_code", kDataUint64},
    {23, "dcontext_project", kDataText},
    {24, "dcontext_project_str", kDataText},
    {25, "dcontext_gamemode", kDataText},
    {26, "dcontext_producer", kDataText},
    {27, "match_id", kDataUint64},
    {28, "is_preloading", kDataBool},
    {29, "is_bootcrash", kDataBool},
    {30, "in_frontend", kDataBool},
    {31, "dcontext_gameexe", kDataText},
    {32, "is_handheld_pc", kDataBool},
    {33, "is_offline_game_updater_run", kDataBool},
};

namespace {

// Signed types read the integer member; unsigned types and the two enum types read
// unsignedInteger. A new setter must fill the member its type reads here, or the file shows that
// member's default.
void WriteValue(JsonWriter* writer, const CrashDataSlot& slot) {
  switch (slot.type) {
    case kDataBool: writer->Bool(slot.boolean); break;
    case kDataInt32: writer->Int32(static_cast<int32_t>(slot.integer)); break;
    case kDataInt64: writer->Int64(slot.integer); break;
    case kDataUint32: writer->Uint32(static_cast<uint32_t>(slot.unsignedInteger)); break;
    case kDataUint64: writer->Uint64(slot.unsignedInteger); break;
    case kDataFloat: writer->Float(slot.real); break;
    case kDataText:
    case kDataWideText: writer->String(slot.text); break;
    case kDataArchiveTarget: writer->String(CrashArchiveTargetName(static_cast<uint8_t>(slot.unsignedInteger))); break;
    case kDataPriority: writer->String(CrashArchivePriorityName(static_cast<uint8_t>(slot.unsignedInteger))); break;
    // The key is already written at this point, so a type without a case would leave it with no
    // value. Every type used in the table has one.
    default: break;
  }
}

void WriteArchiveRecord(JsonWriter* writer, const CrashArchiveFile& file) {
  writer->Separator();
  writer->OpenLevel('{');
  writer->Key("zipname");
  writer->String(file.zipname);
  // A path of 259 wide characters needs at most 259 * 4 = 1036 bytes in UTF-8, so it fits whole.
  char fullpath[4096];
  WideToUtf8Fixed(fullpath, sizeof(fullpath), file.fullpath);
  writer->Key("fullpath");
  writer->String(fullpath);
  writer->Key("mark_delete");
  writer->Bool(file.mark_delete);
  writer->Key("archive_target");
  writer->String(CrashArchiveTargetName(file.archive_target));
  writer->Key("priority");
  writer->String(CrashArchivePriorityName(file.priority));
  writer->CloseLevel('}');
}

}  // namespace

// An index of 34 or more is ignored. The type isn't compared with the table here: a value stored
// this way under key 2, declared kDataUint32, is reported and left out when the file is written.
void SetCrashDataUint64(CrashDataSlots* data, uint16_t index, uint64_t value) {
  if (index >= kCrashDataKeyCount) return;
  data->slots[index].type = kDataUint64;
  data->slots[index].unsignedInteger = value;
}

void SetCrashDataText(CrashDataSlots* data, uint16_t index, const char* text) {
  if (index >= kCrashDataKeyCount) return;
  data->slots[index].type = kDataText;
  CopyTextFixed(data->slots[index].text, sizeof(data->slots[index].text), text);
}

bool WriteCrashDataFile(const char* path, const CrashDataSlots& data, const CrashArchiveList& archive) {
  JsonWriter writer(path);
  // The result tells only whether the file could be opened; keys skipped below don't change it.
  if (!writer.IsOpen()) {
    CrashLog(kCrashLogWarning, "Failed to create the file [%s].\n", path);
    return false;
  }
  writer.Raw("{");
  for (size_t i = 0; i < kCrashDataKeyCount; ++i) {
    const CrashDataKey& key = kCrashDataKeys[i];
    const CrashDataSlot& slot = data.slots[i];
    // Tested before the type comparison, because no row declares kDataUnset and a value that was
    // never set would otherwise be reported as a type error.
    if (slot.type == kDataUnset) {
      CrashLog(kCrashLogNote, "The key [%s] hasn't been initialized by the engine.\n", key.name);
      continue;
    }
    if (slot.type != key.type) {
      CrashLog(kCrashLogError, "The type of [%s] doesn't correspond to its definition\n", key.name);
      continue;
    }
    // Written only after both checks, so a skipped slot leaves no trace in the object.
    writer.Key(key.name);
    WriteValue(&writer, slot);
  }
  writer.Key("crashfiles");
  writer.OpenLevel('[');
  for (size_t i = 0; i < archive.count; ++i) WriteArchiveRecord(&writer, archive.files[i]);
  writer.CloseLevel(']');
  writer.Raw("\n}\n");
  writer.Finish();
  return true;
}
