/*
 * Runs the file service against real files in a temporary folder and checks three things: what a
 * call returns, which last-error code it leaves and what the disk holds afterwards. Paths are
 * built as narrow strings, so one string serves both the test's own helpers and, once widened, the
 * service. The last-error code is shared by all calls, so it is read straight after the call it
 * belongs to. A File holds its lock for as long as the object lives, so block ends and resets are
 * part of what is tested. The later tests share a fixture with a victim file, and put links and
 * FIFOs where the program would write.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

// The caller owns the result, and destroying it closes the file and ends its lock. An Open used
// directly inside an EXPECT therefore lets go at the end of that statement and can't disturb the
// next one.
std::unique_ptr<platform::File> Open(const std::string& path, FileAccess access, FileShare share,
                                     FileDisposition disposition = FileDisposition::kOpenExisting) {
  return platform::Files().Open(ToWide(path), access, share, disposition);
}

TEST(FileSystemOpen, MissingFileAndMissingParentHaveDifferentCodes) {
  TempDir dir;
  // Serves two rows: as a parent that is no folder ("plain/below" gives the path code, not the
  // file code) and as the existing file that create-new must refuse.
  WriteFileBytes(dir.File("plain"), "x");
  struct Case {
    std::string path;
    FileDisposition disposition;
    uint32_t error;
  } cases[] = {
      {dir.File("absent"), FileDisposition::kOpenExisting, platform::kErrorFileNotFound},
      {dir.File("no-dir/absent"), FileDisposition::kOpenExisting, platform::kErrorPathNotFound},
      {dir.File("no-dir/absent"), FileDisposition::kCreateAlways, platform::kErrorPathNotFound},
      {dir.File("plain/below"), FileDisposition::kOpenExisting, platform::kErrorPathNotFound},
      {dir.File("plain"), FileDisposition::kCreateNew, platform::kErrorFileExists},
      {dir.path(), FileDisposition::kOpenExisting, platform::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Three rows in a row expect kErrorPathNotFound. Without the reset, an open that set no code
    // would pass on the one left by the row before.
    platform::SetLastError(0);
    EXPECT_EQ(Open(c.path, FileAccess::kRead, FileShare::kRead, c.disposition), nullptr);
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
}

// The part before a NUL names another file, which no call may reach.
TEST(FileSystemFiles, PathHoldingANulIsRefusedByEveryCall) {
  TempDir dir;
  WriteFileBytes(dir.File("notes"), "keep me");
  std::filesystem::create_directories(dir.File("folder"));
  platform::FileSystem& files = platform::Files();
  // The NUL is added as a one-character string because a literal passed as a pointer ends at its
  // first NUL. The whole wstring is longer than "notes", but read as a C string it names exactly
  // that existing file, so a call that cut it there would find something to delete, empty or move.
  const std::wstring notes = ToWide(dir.File("notes")) + std::wstring(1, L'\0') + L"/main/extvex/1/pack_a_b.bin";
  // Cut at the NUL this names an empty, existing folder, which a removal or a listing would
  // accept.
  const std::wstring folder = ToWide(dir.File("folder")) + std::wstring(1, L'\0') + L"x";
  const std::wstring other = ToWide(dir.File("other"));
  // A valid partner for the two moves: it exists, so only the path with the NUL can make them
  // fail.
  WriteFileBytes(dir.File("other"), "other");
  struct Case {
    const char* name;
    // Holds a result, not a call to make. The calls run while the array is built, in the order
    // listed, so all of them are over before the loop checks the first row.
    bool failed;
  } cases[] = {
      {"delete", !files.Delete(notes)},
      {"attributes", !files.Attributes(notes).has_value()},
      {"open for reading", files.Open(notes, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting) ==
                               nullptr},
      {"open for writing", files.Open(notes, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateAlways) ==
                               nullptr},
      {"fresh temporary", files.Open(notes, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh) ==
                              nullptr},
      {"move onto it", !files.Move(other, notes)},
      {"move from it", !files.Move(notes, other)},
      {"remove folder", !files.RemoveDirectory(folder)},
      {"list folder", !files.ListDirectory(folder).has_value()},
      {"create folder", !files.CreateDirectory(folder + L"/y")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.failed);
  }
  // Belongs to the last row, the folder creation, since no call to the service follows it.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  // A false return is not enough: create-always, for one, could have emptied the file and still
  // reported failure.
  EXPECT_EQ(ReadFileBytes(dir.File("notes")), "keep me");
  EXPECT_EQ(ReadFileBytes(dir.File("other")), "other");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
}

// Two opens conflict when both take a lock and at least one of them is exclusive. kReadWrite takes
// none, so it gets in even beside an exclusive holder, and an exclusive open gets in beside it.
TEST(FileSystemOpen, ShareModesConflictWithSharingViolation) {
  struct Case {
    const char* name;
    FileShare held;
    FileShare wanted;
    bool opens;
  } cases[] = {
      {"exclusive blocks read sharing", FileShare::kNone, FileShare::kRead, false},
      {"exclusive blocks exclusive", FileShare::kNone, FileShare::kNone, false},
      {"read sharing blocks exclusive", FileShare::kRead, FileShare::kNone, false},
      {"read sharing admits read sharing", FileShare::kRead, FileShare::kRead, true},
      {"no lock admits anything", FileShare::kReadWrite, FileShare::kNone, true},
      {"exclusive admits unlocked", FileShare::kNone, FileShare::kReadWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, because an admitted create-always open empties the file and the
    // next row needs "keep" again.
    TempDir dir;
    std::string path = dir.File("history.json");
    WriteFileBytes(path, "keep");
    // Both opens come from this one process, so the lock has to belong to the open file. A lock
    // owned by the process would let the second open through.
    std::unique_ptr<platform::File> holder = Open(path, FileAccess::kReadWrite, c.held);
    ASSERT_NE(holder, nullptr);
    std::unique_ptr<platform::File> second = Open(path, FileAccess::kWrite, c.wanted, FileDisposition::kCreateAlways);
    EXPECT_EQ(second != nullptr, c.opens);
    if (!c.opens) {
      EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
      // A refused create-always open must not empty the file.
      EXPECT_EQ(ReadFileBytes(path), "keep");
    }
  }
}

TEST(FileSystemOpen, LockEndsWithTheFile) {
  TempDir dir;
  std::string path = dir.File("f");
  WriteFileBytes(path, "");
  auto first = Open(path, FileAccess::kWrite, FileShare::kNone);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Open(path, FileAccess::kRead, FileShare::kRead), nullptr);
  // Destroying the File is the only release there is here; the same open that was refused a moment
  // ago must then succeed.
  first.reset();
  EXPECT_NE(Open(path, FileAccess::kRead, FileShare::kRead), nullptr);
}

TEST(FileSystemFiles, WriteReadSizeMoveDelete) {
  TempDir dir;
  std::string a = dir.File("a");
  std::string b = dir.File("b");
  {
    // The block ends the exclusive lock before the next one opens the file for reading with a
    // shared lock, which would otherwise be refused.
    auto file = Open(a, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateNew);
    ASSERT_NE(file, nullptr);
    uint32_t written = 0;
    ASSERT_TRUE(file->Write("hello", 5, &written));
    EXPECT_EQ(written, 5u);
    // Asked through the handle that wrote, and before the sync: the size must count the bytes at
    // once.
    EXPECT_EQ(file->Size(), std::optional<uint64_t>(5));
    EXPECT_TRUE(file->Sync());
  }
  {
    auto file = Open(a, FileAccess::kRead, FileShare::kRead);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    uint32_t read = 0;
    // Asks for 16 bytes of a file that has 5. A short read is a success, and only the count tells
    // how much of the buffer is valid.
    ASSERT_TRUE(file->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "hello");
  }
  // The target exists beforehand, so the move has to replace it and not just rename into a free
  // name.
  WriteFileBytes(b, "old");
  ASSERT_TRUE(platform::Files().Move(ToWide(a), ToWide(b)));
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(ReadFileBytes(b), "hello");
  std::optional<platform::FileAttributes> attributes = platform::Files().Attributes(ToWide(b));
  ASSERT_TRUE(attributes);
  EXPECT_FALSE(attributes->isDirectory);
  EXPECT_EQ(attributes->size, 5u);

  ASSERT_TRUE(platform::Files().Delete(ToWide(b)));
  EXPECT_FALSE(platform::Files().Delete(ToWide(b)));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(platform::Files().Attributes(ToWide(b)));
  // Both names are gone by now, one moved away and one deleted, so the code is about the missing
  // source.
  EXPECT_FALSE(platform::Files().Move(ToWide(a), ToWide(b)));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

// The folder's sync reports what kept it from the disk: a folder that is
// gone is an error with its code, not a success.
TEST(FileSystemFiles, FolderSyncReportsItsFailure) {
  TempDir dir;
  WriteFileBytes(dir.File("placed.bin"), "x");
  platform::SetLastError(0);
  EXPECT_TRUE(platform::Files().SyncFolderOf(ToWide(dir.File("placed.bin"))));
  // The folder itself is what can't be found here, hence the file code; opening a file below a
  // missing folder gives kErrorPathNotFound instead.
  EXPECT_FALSE(platform::Files().SyncFolderOf(ToWide(dir.File("gone/placed.bin"))));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST(FileSystemDirectories, CreateListAndRemove) {
  TempDir dir;
  std::wstring top = ToWide(dir.File("top"));
  struct Step {
    const char* name;
    // Captureless lambdas convert to this plain pointer. The loop makes the calls, so each step
    // sees what the steps before it left.
    bool (*run)(const std::wstring&);
    std::wstring path;
    bool ok;
    // Compared only when the step is expected to fail; the 0 of the others is never looked at.
    uint32_t error;
  } steps[] = {
      {"create", [](const std::wstring& p) { return platform::Files().CreateDirectory(p); }, top, true, 0},
      {"create again", [](const std::wstring& p) { return platform::Files().CreateDirectory(p); }, top, false,
       platform::kErrorAlreadyExists},
      {"create below missing", [](const std::wstring& p) { return platform::Files().CreateDirectory(p); },
       top + L"/x/y", false, platform::kErrorPathNotFound},
      {"create child", [](const std::wstring& p) { return platform::Files().CreateDirectory(p); }, top + L"/child",
       true, 0},
      {"remove non-empty", [](const std::wstring& p) { return platform::Files().RemoveDirectory(p); }, top, false,
       platform::kErrorDirNotEmpty},
      {"remove child", [](const std::wstring& p) { return platform::Files().RemoveDirectory(p); }, top + L"/child",
       true, 0},
      {"remove emptied", [](const std::wstring& p) { return platform::Files().RemoveDirectory(p); }, top, true, 0},
  };
  // The order carries the test: "top" can't be removed while "child" is in it, and goes once the
  // child is gone. It ends with no "top", which lets the listing part below create it afresh.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.run(s.path), s.ok);
    if (!s.ok) {
      EXPECT_EQ(platform::GetLastError(), s.error);
    }
  }

  ASSERT_TRUE(platform::Files().CreateDirectory(top));
  WriteFileBytes(dir.File("top/file"), "1");
  ASSERT_TRUE(platform::Files().CreateDirectory(top + L"/sub"));
  auto listing = platform::Files().ListDirectory(top);
  ASSERT_TRUE(listing);
  // Exactly the file and the folder: entries for "." and ".." would make it four.
  ASSERT_EQ(listing->size(), 2u);
  for (const platform::DirectoryEntry& entry : *listing) {
    EXPECT_EQ(entry.isDirectory, entry.name == L"sub") << ToUtf8(entry.name);
  }
  EXPECT_FALSE(platform::Files().ListDirectory(top + L"/absent"));
  // Removes the folder with its contents, where RemoveDirectory above refused one that was not
  // empty.
  EXPECT_TRUE(platform::RemoveDirectoryTree(top));
  EXPECT_FALSE(FileExists(dir.File("top")));
}

// What a planted link, a stale or busy temporary and a FIFO do to the
// program's own files.
class FileSystemPlanted : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.File("victim");
    WriteFileBytes(target_, "the victim's bytes");
  }

  void PlantLink(const std::string& at) { std::filesystem::create_symlink(target_, at); }

  // Looks at the entry itself. is_regular_file follows links and would call a link to the victim a
  // regular file.
  bool IsLink(const std::string& path) const { return std::filesystem::is_symlink(path); }

  TempDir dir_;
  // The file the planted links point to. Its bytes must survive whatever is done at the link's
  // name.
  std::string target_;
};

TEST_F(FileSystemPlanted, WritesNeverFollowALink) {
  struct Case {
    const char* name;
    FileAccess access;
    FileDisposition disposition;
  } cases[] = {
      {"create always", FileAccess::kWrite, FileDisposition::kCreateAlways},
      {"open always", FileAccess::kReadWrite, FileDisposition::kOpenAlways},
      {"open existing", FileAccess::kWrite, FileDisposition::kOpenExisting},
      {"create new", FileAccess::kWrite, FileDisposition::kCreateNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = dir_.File(std::string("link-") + c.name);
    PlantLink(link);
    auto file = Open(link, c.access, FileShare::kNone, c.disposition);
    // Writes if the open wrongly succeeded, because open-existing and open-always truncate
    // nothing: without the write, the victim's bytes would look untouched although the link had
    // been followed.
    if (file) {
      uint32_t written = 0;
      file->Write("overwritten", 11, &written);
    }
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ReadFileBytes(target_), "the victim's bytes");
  }
  // Reading through a link is harmless and keeps working.
  EXPECT_NE(Open(dir_.File("link-create always"), FileAccess::kRead, FileShare::kRead), nullptr);
}

TEST_F(FileSystemPlanted, FreshFileReplacesWhatAnEarlierRunLeft) {
  struct Case {
    const char* name;
    // Puts something at `at`; `victim` is a file of the user's, `nowhere`
    // a path that does not exist.
    void (*plant)(const std::string& at, const std::string& victim, const std::string& nowhere);
  } cases[] = {
      {"nothing there", [](const std::string&, const std::string&, const std::string&) {}},
      {"stale file",
       [](const std::string& at, const std::string&, const std::string&) {
         // Far longer than the five bytes written later, so a file overwritten in place would show
         // a tail of z's.
         WriteFileBytes(at, std::string(5000, 'z'));
       }},
      {"link to another file",
       [](const std::string& at, const std::string& victim, const std::string&) {
         std::filesystem::create_symlink(victim, at);
       }},
      {"dangling link",
       [](const std::string& at, const std::string&, const std::string& nowhere) {
         // An open that followed this link with creation allowed would make the file "nowhere",
         // which is checked for at the end of each row.
         std::filesystem::create_symlink(nowhere, at);
       }},
      {"fifo",
       [](const std::string& at, const std::string&, const std::string&) {
         // A failed ASSERT returns only from this lambda, so the row goes on and its later checks
         // run.
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.File(std::string("tmp-") + c.name);
    c.plant(path, target_, dir_.File("nowhere"));
    {
      auto file = Open(path, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
      ASSERT_NE(file, nullptr) << platform::GetLastError();
      uint32_t written = 0;
      ASSERT_TRUE(file->Write("fresh", 5, &written));
    }
    // Needed beside the next check, which a link to the victim would also pass.
    EXPECT_FALSE(IsLink(path));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(ReadFileBytes(path), "fresh");
    EXPECT_EQ(ReadFileBytes(target_), "the victim's bytes");
    EXPECT_FALSE(FileExists(dir_.File("nowhere")));
  }
}

// A temporary that another downloader holds is its own business: the
// second writer fails with a sharing violation and leaves every byte.
TEST_F(FileSystemPlanted, FreshFileNeverTouchesATemporaryInUse) {
  std::string path = dir_.File("pack.bin.tmp");
  auto holder = Open(path, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
  ASSERT_NE(holder, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(holder->Write("first run's bytes", 17, &written));

  // The two dispositions could do harm in different ways, one by replacing the name and the other
  // by emptying the file, so the bytes are compared after each.
  for (FileDisposition disposition : {FileDisposition::kCreateFresh, FileDisposition::kCreateAlways}) {
    platform::SetLastError(0);
    EXPECT_EQ(Open(path, FileAccess::kWrite, FileShare::kNone, disposition), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    EXPECT_EQ(ReadFileBytes(path), "first run's bytes");
  }

  // Moved into place while still open: the lock goes with it, so nobody
  // gets at the bytes between the last write and the new name.
  std::string destination = dir_.File("pack.bin");
  ASSERT_TRUE(platform::Files().Move(ToWide(path), ToWide(destination)));
  EXPECT_EQ(Open(destination, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateAlways), nullptr);
  EXPECT_EQ(ReadFileBytes(destination), "first run's bytes");
  // With the holder gone, even an exclusive open of the new name gets in.
  holder.reset();
  EXPECT_NE(Open(destination, FileAccess::kRead, FileShare::kNone), nullptr);
}

TEST_F(FileSystemPlanted, MoveReplacesALinkAtTheTargetWithoutFollowingIt) {
  std::string source = dir_.File("new");
  std::string link = dir_.File("destination");
  WriteFileBytes(source, "downloaded");
  PlantLink(link);
  ASSERT_TRUE(platform::Files().Move(ToWide(source), ToWide(link)));
  EXPECT_FALSE(IsLink(link));
  EXPECT_EQ(ReadFileBytes(link), "downloaded");
  EXPECT_EQ(ReadFileBytes(target_), "the victim's bytes");
  // Nor does a link stand in for the source.
  PlantLink(source);
  // The first move freed the source's name, so a link can stand there. Had it been moved, the
  // destination would be a link and reading it would give the victim's bytes.
  EXPECT_FALSE(platform::Files().Move(ToWide(source), ToWide(link)));
  EXPECT_EQ(ReadFileBytes(link), "downloaded");
}

// A FIFO where a file is expected must never make the program wait: a
// reader opens it at once and then sees an I/O error; a writer is refused.
TEST_F(FileSystemPlanted, FifoIsAnErrorAndNeverAWait) {
  std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits until some writer comes, and none ever does
  // here.
  auto reader = Open(fifo, FileAccess::kRead, FileShare::kRead);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->Size().has_value());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidFunction);
  char buffer[8];
  uint32_t read = 0;
  // A FIFO without a writer can answer a read with zero bytes, which looks like the end of an
  // empty file. The call has to fail so that the caller can tell the two apart.
  EXPECT_FALSE(reader->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);

  for (FileDisposition disposition : {FileDisposition::kCreateAlways, FileDisposition::kOpenAlways,
                                      FileDisposition::kOpenExisting}) {
    // The reader above is still open, so the system itself would let a writer in. The refusal has
    // to come from the kind of file, and its code is access denied, not a sharing violation.
    EXPECT_EQ(Open(fifo, FileAccess::kWrite, FileShare::kNone, disposition), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  }
  // Writable for everyone, so permissions can't be what refuses it.
  EXPECT_EQ(Open("/dev/null", FileAccess::kWrite, FileShare::kNone, FileDisposition::kOpenExisting), nullptr);
}

}  // namespace
