#include "support/protoc_decode.h"

#include <cstdio>

#include "support/host_command.h"
#include "support/temp_dir.h"

std::string ProtocDecode(const std::string& message, const std::string& schemaFile, const std::string& bytes) {
  TempDir dir;
  std::string input = dir.File("message.bin");
  WriteFileBytes(input, bytes);
  std::string protoDir = std::string(VEX_SOURCE_DIR) + "/proto";
  // protoc warns about the files' missing syntax line on stderr; only the
  // decoded text on stdout counts. The files are separate arguments, so that
  // the host sees its own paths of them under Wine too.
  const std::string command = "exec protoc --decode=\"$1\" -I \"$2\" \"$2/$3\" <\"$4\" 2>\"$5\"";
  ProcessResult r = RunHostCommand(
      {"/bin/sh", "-c", command, "sh", message, protoDir, schemaFile, input, dir.File("stderr.txt")}, dir.path());
  if (!r.started || r.exitCode != 0) {
    return "<protoc failed: " + r.output + ReadFileBytes(dir.File("stderr.txt")) + ">";
  }
  return r.output;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}
