// The input files: only a regular file is opened, nothing blocks, reads are
// bounded and come in the pieces fgets would give.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/fake_platform.h"

namespace {

using platform::FileKind;

// A directory shares the wording of a missing file although its kind differs, so the two columns
// are checked separately.
struct KindCase {
  const char* name;
  FileKind kind;
  const char* problem;
};

// Each name is made in the test directory by the test below.
const KindCase kind_cases[] = {
    {"regular", FileKind::REGULAR, ""},
    {"link_to_regular", FileKind::REGULAR, ""},
    {"missing", FileKind::MISSING, "not found"},
    {"dangling_link", FileKind::MISSING, "not found"},
    {"directory", FileKind::DIRECTORY, "not found"},
    {"fifo", FileKind::FIFO, "is a FIFO"},
    {"link_to_zero", FileKind::DEVICE, "is a device"},
    {"link_to_urandom", FileKind::DEVICE, "is a device"},
    {"socket", FileKind::SOCKET, "is a socket"},
};

TEST(InputFile, OpensOnlyRegularFilesAndNeverWaits) {
  // The names used from here on are relative, so the test relies on this directory being the
  // current one while dir lives.
  testing_support::TempDir dir;
  dir.write("regular", "text\n");
  // A relative link target is resolved from the directory of the link, so this one needs no path.
  // The target "nowhere" of the next link is never made.
  std::filesystem::create_symlink("regular", "link_to_regular");
  std::filesystem::create_symlink("nowhere", "dangling_link");
  std::filesystem::create_directory("directory");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);  // no writer: an ordinary open would wait for one
  std::filesystem::create_symlink("/dev/zero", "link_to_zero");
  std::filesystem::create_symlink("/dev/urandom", "link_to_urandom");
  // Binding is enough to create the directory entry; nobody has to listen or connect. The fixed
  // name is short enough for sun_path.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "socket");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Started after the set-up, so that the limit of one second covers just the nine rounds of
  // look-ups, opens and reads.
  const auto started = std::chrono::steady_clock::now();
  for (const KindCase& c : kind_cases) {
    SCOPED_TRACE(c.name);
    // The kind is asked for in three ways, by name, by opening and by reading, and all three must
    // agree. Links count as what they lead to.
    EXPECT_EQ(platform::file_kind(c.name), c.kind);
    EXPECT_STREQ(platform::file_kind_problem(c.kind), c.problem);
    const platform::InputFile file = platform::open_input_file(c.name, "rb");
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.file != nullptr, c.kind == FileKind::REGULAR);
    // An opened file belongs to the caller. The pointer is null for every other kind in the table,
    // so nothing else needs closing.
    if (file.file != nullptr) std::fclose(file.file);
    const platform::InputText text = platform::read_input_text(c.name);
    EXPECT_EQ(text.kind, c.kind);
    EXPECT_EQ(text.text, c.kind == FileKind::REGULAR ? "text\n" : "");
    EXPECT_FALSE(text.cut);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  close(listener);
}

TEST(InputFile, UnreadableFileCountsAsMissing) {
  // Permission bits do not hold root back, so the open would succeed and the expectation would
  // fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testing_support::TempDir dir;
  dir.write("secret", "x");
  std::filesystem::permissions("secret", std::filesystem::perms::none);
  EXPECT_EQ(platform::open_input_file("secret", "rb").kind, FileKind::MISSING);
}

// One file and one limit in bytes, with the text that must come back; cut tells whether anything
// was left out.
struct CutCase {
  const char* name;
  std::string contents;
  std::size_t limit;
  std::string text;
  bool cut;
};

TEST(InputText, LongerFileIsCutAtTheLastLineEndWithinTheLimit) {
  // With limit 7, "ab\ncd\nef\n" first yields "ab\ncd\ne" and falls back to the line end after cd,
  // six bytes. Without a line end to fall back to, all five bytes allowed are kept. A file of
  // exactly the limit is whole, so cut stays false.
  const CutCase cases[] = {
      {"shorter", "ab\ncd\n", 8, "ab\ncd\n", false},
      {"exactly_the_limit", "ab\ncd\n", 6, "ab\ncd\n", false},
      {"cut_after_a_line_end", "ab\ncd\nef\n", 7, "ab\ncd\n", true},
      {"line_end_at_the_limit", "ab\ncd\nef\n", 6, "ab\ncd\n", true},
      {"no_line_end_cut_at_limit", "abcdefgh", 5, "abcde", true},
  };
  testing_support::TempDir dir;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name serves each case, so the write has to replace the earlier contents.
    dir.write("file", c.contents);
    const platform::InputText text = platform::read_input_text("file", c.limit);
    EXPECT_EQ(text.kind, FileKind::REGULAR);
    EXPECT_EQ(text.text, c.text);
    EXPECT_EQ(text.cut, c.cut);
  }
  EXPECT_EQ(platform::text_cut_notice("ZAVOR.CFG"),
            "Only the first 1048576 bytes of ZAVOR.CFG are read");
}

TEST(InputText, LinesComeInThePiecesOfFgets) {
  // The NUL is added as a character of its own, since a string literal converted to std::string
  // would end there.
  const std::string contents = std::string("abcdef\n\nxy") + '\0' + "z\r\nlast";
  testing_support::TempDir dir;
  dir.write("file", contents);
  std::FILE* file = std::fopen("file", "rb");
  ASSERT_NE(file, nullptr);
  // The view is consumed from the front by next_line and points into contents, which must outlive
  // it unchanged.
  std::string_view text = contents;
  // Five bytes leave room for four characters and the terminator. The pieces are "abcd", "ef\n",
  // "\n", "xy\0z", "\r\n" and "last".
  char expected[5], line[5];
  // Both buffers start alike, so that the bytes beyond each piece compare too.
  for (;;) {
    std::memset(expected, '#', sizeof expected);
    std::memset(line, '#', sizeof line);
    if (std::fgets(expected, sizeof expected, file) == nullptr) break;
    ASSERT_TRUE(zavor::next_line(text, line, sizeof line));
    // Compared as memory because "xy\0z" holds a NUL, where a string comparison would stop and
    // miss the z.
    EXPECT_EQ(std::memcmp(line, expected, sizeof line), 0) << expected;
  }
  std::fclose(file);
  // Both sources must run out at the same piece.
  EXPECT_FALSE(zavor::next_line(text, line, sizeof line));
}

}  // namespace
