#include "support/protoc_decode.h"

#include <cstdio>

#include "support/process.h"
#include "support/temp_dir.h"

std::string ProtocDecode(const std::string& message, const std::string& schemaFile, const std::string& bytes) {
  TempDir dir;
  std::string input = dir.File("message.bin");
  WriteFileBytes(input, bytes);
  std::string protoDir = std::string(VEX_SOURCE_DIR) + "/proto";
  // protoc warns about the files' missing syntax line on stderr; only the
  // decoded text on stdout counts.
  std::string command = "protoc --decode=" + message + " -I '" + protoDir + "' '" + protoDir + "/" + schemaFile +
                        "' < '" + input + "' 2>'" + dir.File("stderr.txt") + "'";
  ProcessResult r = RunProcess({"/bin/sh", "-c", command}, dir.path());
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
