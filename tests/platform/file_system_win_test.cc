// The Windows file service: share modes as CreateFileW gives them, the
// system's error codes, MoveFileExW's replacement, listing and attributes,
// and deletions that never go through a link.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <windows.h>
// The interface's names, not the A/W macros of <windows.h>.
#undef CreateDirectory
#undef RemoveDirectory

#include <algorithm>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/atomic_file.h"
#include "platform/last_error.h"
#include "support/host_command.h"
#include "support/temp_dir.h"

namespace {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

// Gives each test a folder of its own and lets it name files relative to that folder, with
// backslashes for what lies deeper.
class Win32FileSystemTest : public testing::Test {
 protected:
  std::wstring Path(const std::string& name) const { return ToWide(dir_.File(name)); }

  std::unique_ptr<platform::File> Open(const std::string& name, FileAccess access, FileShare share,
                                       FileDisposition disposition) {
    return platform::Files().Open(Path(name), access, share, disposition);
  }

  TempDir dir_;
};

TEST_F(Win32FileSystemTest, ShareModesDecideWhoElseMayOpen) {
  struct Case {
    const char* name;
    // What the first handle allows others to do; the second open's access is held against it.
    FileShare holderShare;
    FileAccess secondAccess;
    bool secondOpens;
  } cases[] = {
      {"no sharing refuses a reader", FileShare::kNone, FileAccess::kRead, false},
      {"read sharing admits a reader", FileShare::kRead, FileAccess::kRead, true},
      {"read sharing refuses a writer", FileShare::kRead, FileAccess::kWrite, false},
      {"full sharing admits a writer", FileShare::kReadWrite, FileAccess::kWrite, true},
  };
  WriteFileBytes(dir_.File("shared"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both handles live for one row and close before the next opens the same file. A holder left
    // over from the no-sharing row would refuse every later one.
    auto holder = Open("shared", FileAccess::kReadWrite, c.holderShare, FileDisposition::kOpenExisting);
    ASSERT_NE(holder, nullptr);
    // The second opener allows everything, so only the holder's mode counts.
    auto second = Open("shared", c.secondAccess, FileShare::kReadWrite, FileDisposition::kOpenExisting);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    }
  }
}

TEST_F(Win32FileSystemTest, FailuresCarryTheSystemsCodes) {
  platform::FileSystem& fs = platform::Files();
  WriteFileBytes(dir_.File("present"), "x");
  ASSERT_TRUE(fs.CreateDirectory(Path("folder")));
  // Keeps the folder from being empty, which the removal row depends on.
  WriteFileBytes(dir_.File("folder\\inside"), "x");

  struct Case {
    const char* name;
    bool ok;
    uint32_t error;
  };
  std::vector<Case> cases;
  // The parts of a braced list are evaluated left to right, so the code is read right after its
  // call and stored before push_back or a later call can change it. The same holds for each row
  // below.
  cases.push_back({"open a missing file", Open("absent", FileAccess::kRead, FileShare::kRead,
                                               FileDisposition::kOpenExisting) != nullptr,
                   platform::GetLastError()});
  cases.push_back({"open below a missing folder", Open("nowhere\\file", FileAccess::kRead, FileShare::kRead,
                                                       FileDisposition::kOpenExisting) != nullptr,
                   platform::GetLastError()});
  cases.push_back({"create-new over a file", Open("present", FileAccess::kWrite, FileShare::kNone,
                                                  FileDisposition::kCreateNew) != nullptr,
                   platform::GetLastError()});
  cases.push_back({"delete a missing file", fs.Delete(Path("absent")), platform::GetLastError()});
  cases.push_back({"delete below a missing folder", fs.Delete(Path("nowhere\\file")), platform::GetLastError()});
  cases.push_back({"create an existing folder", fs.CreateDirectory(Path("folder")), platform::GetLastError()});
  cases.push_back({"create below a missing folder", fs.CreateDirectory(Path("nowhere\\sub")),
                   platform::GetLastError()});
  cases.push_back({"remove a folder that is not empty", fs.RemoveDirectory(Path("folder")),
                   platform::GetLastError()});
  cases.push_back({"list a missing folder", fs.ListDirectory(Path("absent")).has_value(), platform::GetLastError()});

  // One code per row, in the order the rows were pushed: 80 belongs to create-new over a file, 183
  // to creating an existing folder, 145 to removing a full one. A missing folder gives 3 when
  // listed, while a missing file gives 2 when opened or deleted. A new row needs its number at the
  // same position.
  const uint32_t expected[] = {2, 3, 80, 2, 3, 183, 3, 145, 3};
  // Stops the test before the loop could index past the shorter of the two.
  ASSERT_EQ(cases.size(), std::size(expected));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(cases[i].ok);
    EXPECT_EQ(cases[i].error, expected[i]);
  }
}

TEST_F(Win32FileSystemTest, MoveReplacesTheTargetAndLeavesNoSource) {
  WriteFileBytes(dir_.File("from"), "new bytes");
  WriteFileBytes(dir_.File("to"), "old");
  // A plain Windows move fails when the target exists, so success here means that replacement was
  // asked for.
  ASSERT_TRUE(platform::Files().Move(Path("from"), Path("to")));
  EXPECT_EQ(ReadFileBytes(dir_.File("to")), "new bytes");
  EXPECT_FALSE(FileExists(dir_.File("from")));
}

TEST_F(Win32FileSystemTest, ReplacementWhileAReaderHoldsTheTemporaryKeepsTheTarget) {
  WriteFileBytes(dir_.File("history.json"), "previous");
  std::wstring target = Path("history.json");
  // A second writer of the same file holds the temporary without sharing.
  auto holder = platform::Files().Open(platform::ReplacementFileName(target), FileAccess::kWrite, FileShare::kNone,
                                       FileDisposition::kCreateAlways);
  // The holder stands on the very name the replacement writes to first, so the failure comes
  // before the target is touched.
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(platform::ReplaceFileContents(target, "next"), platform::ReplaceResult::kCreateFailed);
  // The code of the failed open must still be there when ReplaceFileContents returns.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
  EXPECT_EQ(ReadFileBytes(dir_.File("history.json")), "previous");
  holder.reset();
  // Closing the holder leaves its empty temporary behind, so this call also shows that a leftover
  // is taken over, and that the failed attempt does not stand in the way of a second one.
  EXPECT_EQ(platform::ReplaceFileContents(target, "next"), platform::ReplaceResult::kOk);
  EXPECT_EQ(ReadFileBytes(dir_.File("history.json")), "next");
  EXPECT_FALSE(FileExists(dir_.File("history.json.new")));
}

TEST_F(Win32FileSystemTest, AFileStillOpenForWritingMovesAndDeletes) {
  platform::FileSystem& fs = platform::Files();
  WriteFileBytes(dir_.File("target"), "old");
  // Windows refuses to rename or delete a file that is open without delete sharing. kNone
  // therefore has to shut out other readers and writers and still let the program move or delete
  // its own open file.
  auto file = Open("target.tmp", FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
  ASSERT_NE(file, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(file->Write("new", 3, &written));
  // Still open and locked, it takes the target's name.
  ASSERT_TRUE(fs.Move(Path("target.tmp"), Path("target")));
  // Closed before the contents are read, since the handle shares nothing and would keep the reader
  // out.
  file.reset();
  EXPECT_EQ(ReadFileBytes(dir_.File("target")), "new");
  EXPECT_FALSE(FileExists(dir_.File("target.tmp")));

  auto discarded = Open("partial.tmp", FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
  ASSERT_NE(discarded, nullptr);
  EXPECT_TRUE(fs.Delete(Path("partial.tmp")));
  // On Windows the name of a deleted file can linger until its last handle closes, so its absence
  // is checked only after this.
  discarded.reset();
  EXPECT_FALSE(FileExists(dir_.File("partial.tmp")));
}

TEST_F(Win32FileSystemTest, FreshTemporaryReplacesALeftoverButNotAFileInUse) {
  WriteFileBytes(dir_.File("left.tmp"), "from an earlier run");
  auto fresh = Open("left.tmp", FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
  ASSERT_NE(fresh, nullptr);
  // The 19 bytes of the leftover are gone before anything is written.
  EXPECT_EQ(fresh->Size(), 0u);
  fresh.reset();

  // Another writer holds it (its own handle, no sharing): refused, untouched.
  WriteFileBytes(dir_.File("busy.tmp"), "in use");
  // Opened directly with a share mode of 0, so unlike a file opened through the service it can't
  // be deleted or renamed by anyone while the handle is open.
  HANDLE other = CreateFileW(Path("busy.tmp").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open("busy.tmp", FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
  // Has to come before the read below, which the handle would refuse as well.
  CloseHandle(other);
  EXPECT_EQ(ReadFileBytes(dir_.File("busy.tmp")), "in use");
}

TEST_F(Win32FileSystemTest, ReadWriteSizeAndAttributes) {
  auto file = Open("data.bin", FileAccess::kReadWrite, FileShare::kNone, FileDisposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  // More than 65536 bytes, by 4464, so a count kept in 16 bits or a single 64 KiB block would come
  // out short.
  const std::string bytes(70000, 'q');
  uint32_t written = 0;
  ASSERT_TRUE(file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(file->Sync());
  EXPECT_EQ(file->Size(), bytes.size());
  // The writer shares nothing; without this the reader's open would fail.
  file.reset();

  auto reader = Open("data.bin", FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting);
  ASSERT_NE(reader, nullptr);
  // 10000 bytes larger than the file: one read must deliver all 70000 and report that number, and
  // reaching the end is no error.
  std::string back(80000, '\0');
  uint32_t read = 0;
  ASSERT_TRUE(reader->Read(back.data(), static_cast<uint32_t>(back.size()), &read));
  EXPECT_EQ(read, bytes.size());

  auto attributes = platform::Files().Attributes(Path("data.bin"));
  ASSERT_TRUE(attributes.has_value());
  EXPECT_FALSE(attributes->isDirectory);
  EXPECT_EQ(attributes->size, bytes.size());
  // Nanoseconds since 1970: after 2020 and not in the far future.
  EXPECT_GT(attributes->lastWriteNs, 1577836800LL * 1000000000LL);
  // The bound is the start of 2100 in seconds, times 10^9. Together the two limits catch a wrong
  // unit or epoch: a raw Windows file time, in 100 ns steps since 1601, is around 1.3 * 10^17
  // today and falls below the lower one. The product, about 4.1 * 10^18, still fits a signed
  // 64-bit number.
  EXPECT_LT(attributes->lastWriteNs, 4102444800LL * 1000000000LL);
  EXPECT_TRUE(platform::Files().Attributes(ToWide(dir_.path()))->isDirectory);
}

TEST_F(Win32FileSystemTest, ListingNamesFilesAndFoldersWithoutDots) {
  platform::FileSystem& fs = platform::Files();
  ASSERT_TRUE(fs.CreateDirectory(Path("sub")));
  WriteFileBytes(dir_.File("a.txt"), "a");
  WriteFileBytes(dir_.File("sub\\b.txt"), "b");
  // The literal is split because a hex escape takes every hex digit that follows, and the b and e
  // of "ber" are hex digits.
  WriteFileBytes(dir_.File("\xc3\xbc" "ber.txt"), "u");  // ü: wide names survive
  auto entries = fs.ListDirectory(ToWide(dir_.path()));
  ASSERT_TRUE(entries.has_value());
  std::vector<std::pair<std::wstring, bool>> seen;
  for (const auto& e : *entries) seen.emplace_back(e.name, e.isDirectory);
  // The order of a listing is not relied on. Sorted by name, ü (U+00FC) comes after the plain
  // letters, as in the expected list, and comparing whole lists also rules out "." and "..".
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, bool>>{
                      {L"a.txt", false}, {L"sub", true}, {L"\u00fcber.txt", false}}));

  // The folder still holds b.txt, so the contents have to go first.
  EXPECT_TRUE(platform::RemoveDirectoryTree(Path("sub")));
  EXPECT_FALSE(FileExists(dir_.File("sub")));
}


// A link planted where the program deletes: under Wine a Unix link (made by
// the host), which Wine shows as the plain file it points to; on Windows a
// symbolic link, a reparse point that DeleteFileW removes itself.
class Win32FileSystemLinkTest : public Win32FileSystemTest {
 protected:
  // The C++ library's remove_all cannot take a Unix link to a folder out of
  // the test's folder under Wine: the host does.
  void TearDown() override {
    // Runs while dir_ still exists, so the links are gone before the folder is cleaned up. On
    // Windows links_ stays empty and nothing happens here.
    if (RunningUnderWine() && !links_.empty()) {
      std::vector<std::string> argv = {"/bin/rm", "-f"};
      argv.insert(argv.end(), links_.begin(), links_.end());
      RunHostCommand(argv, dir_.path());
    }
  }

  // `directory` matters on Windows alone, where a symbolic link is made for either a file or a
  // folder; a Unix link has no such kind. The two branches also name their paths in opposite
  // order: ln takes the target first, CreateSymbolicLinkW the link.
  void Link(const std::string& target, const std::string& link, bool directory) {
    if (RunningUnderWine()) {
      ProcessResult r = RunHostCommand({"/bin/ln", "-s", dir_.File(target), dir_.File(link)}, dir_.path());
      ASSERT_EQ(r.exitCode, 0) << r.output;
      links_.push_back(dir_.File(link));
    } else {
      ASSERT_TRUE(CreateSymbolicLinkW(Path(link).c_str(), Path(target).c_str(),
                                      (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
          << GetLastError();
    }
  }

  // Links made by the host, kept so that TearDown can remove them.
  std::vector<std::string> links_;
};

TEST_F(Win32FileSystemLinkTest, NothingIsDeletedThroughALink) {
  WriteFileBytes(dir_.File("victim"), "precious");
  Link("victim", "stale.tmp", false);
  // Points to the same victim as the stale temporary, so one read of the victim further down
  // covers both the fresh open and the deletion.
  Link("victim", "orphan.bin", false);
  CreateDirectoryW(Path("real").c_str(), nullptr);
  WriteFileBytes(dir_.File("real\\placed.bin"), "placed");
  Link("real", "linked", true);
  WriteFileBytes(dir_.File("plain.bin"), "plain");

  const bool wine = RunningUnderWine();
  // A stale temporary that is a link: Windows removes the link and creates
  // the file; Wine cannot remove the link alone and refuses.
  auto fresh = Open("stale.tmp", FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
  // The outcome differs by platform, but the victim's bytes must be intact on both.
  EXPECT_EQ(fresh != nullptr, !wine);
  if (wine) {
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  }
  fresh.reset();
  EXPECT_EQ(platform::Files().Delete(Path("orphan.bin")), !wine);
  if (wine) {
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("victim")), "precious");

  // Files whose own name is no link go, also below a linked folder.
  EXPECT_TRUE(platform::Files().Delete(Path("linked\\placed.bin"))) << platform::GetLastError();
  // Looked up by its real path: the deletion went through the linked folder, and only the last
  // part of a path is held to the rule about links.
  EXPECT_FALSE(FileExists(dir_.File("real\\placed.bin")));
  // An ordinary file as a counterpart: it must go under Wine too, so the refusals above are due to
  // the links alone.
  EXPECT_TRUE(platform::Files().Delete(Path("plain.bin")));
  EXPECT_FALSE(FileExists(dir_.File("plain.bin")));
}

}  // namespace
