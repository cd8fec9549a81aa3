// Opening a file to write on after its last byte, on either platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/text.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

std::unique_ptr<platform::File> Open(const std::wstring& path, FileAccess access, FileShare share,
                                     FileDisposition disposition) {
  return platform::Files().Open(path, access, share, disposition);
}

// A download continued from a kept part writes on after its last byte.
TEST(FileAppend, WritesAfterTheLastByteOfAnExistingFile) {
  TempDir dir;
  WriteFileBytes(dir.File("part"), "first ");
  {
    auto file = Open(ToWide(dir.File("part")), FileAccess::kWrite, FileShare::kNone, FileDisposition::kAppendExisting);
    ASSERT_TRUE(file);
    uint32_t written = 0;
    ASSERT_TRUE(file->Write("second", 6, &written));
    EXPECT_EQ(written, 6u);
    // Locked like any file the program writes.
    EXPECT_FALSE(Open(ToWide(dir.File("part")), FileAccess::kWrite, FileShare::kNone, FileDisposition::kAppendExisting));
  }
  EXPECT_EQ(ReadFileBytes(dir.File("part")), "first second");
  EXPECT_FALSE(Open(ToWide(dir.File("missing")), FileAccess::kWrite, FileShare::kNone, FileDisposition::kAppendExisting));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(FileExists(dir.File("missing")));
}

}  // namespace
