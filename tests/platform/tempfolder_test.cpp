// The private temporary folder: where it goes, the mode it is made with, what is refused in
// its place, and files created in it without following planted links. Each test points
// XDG_RUNTIME_DIR and TMPDIR into a tree of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/tempfolder.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/TempTree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts the umask back, whatever the test's outcome.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Puts the working folder back, whatever the test's outcome.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path previous_;
};

// A tree with a runtime folder and a temporary folder; the variables point into it for the
// fixture's lifetime.
class PrivateTemp : public ::testing::Test {
 protected:
  PrivateTemp() : runtime_(tree_.Dir("run")), tmp_(tree_.Dir("tmp")) {
    fs::permissions(runtime_, fs::perms(0700));
    env_.Set("XDG_RUNTIME_DIR", runtime_.c_str());
    env_.Set("TMPDIR", tmp_.c_str());
  }

  [[nodiscard]] std::string RuntimeFolder() const { return runtime_ + "/morvik"; }
  [[nodiscard]] std::string TmpFolder() const { return tmp_ + "/morvik-" + std::to_string(::geteuid()); }

  morvik::test::TempTree tree_;
  std::string runtime_;
  std::string tmp_;
  platform_test::ScopedEnv env_;
};

TEST_F(PrivateTemp, TheFolderGoesToTheRuntimeFolderWhenThereIsOneElseUnderTmpdir) {
  const std::string aFile = tree_.File("not-a-folder");
  // From the tree's root, "run" names a real folder: only its being relative can turn it down.
  const ScopedWorkingFolder working(tree_.Root());
  const struct {
    const char* what;
    const char* runtime;
    std::string expected;
  } cases[] = {
      {"a runtime folder", runtime_.c_str(), RuntimeFolder()},
      {"no runtime folder", nullptr, TmpFolder()},
      {"an empty variable", "", TmpFolder()},
      {"a runtime folder that is missing", "/nonexistent/run", TmpFolder()},
      {"a runtime folder that is a file", aFile.c_str(), TmpFolder()},
      {"a relative runtime folder", "run", TmpFolder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_test::ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", c.runtime);
    std::string error = "untouched";
    EXPECT_EQ(PrivateTempFolder(&error), c.expected);
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.expected)));
    EXPECT_EQ(ModeOf(c.expected), 0700u);
    fs::remove_all(c.expected);
  }
}

TEST_F(PrivateTemp, TmpdirWithATrailingSlashGivesTheSameFolder) {
  env_.Set("XDG_RUNTIME_DIR", nullptr);
  env_.Set("TMPDIR", (tmp_ + "//").c_str());
  EXPECT_EQ(PrivateTempFolder(), TmpFolder());
}

TEST_F(PrivateTemp, AFolderMadeNowIsPrivateWhateverTheUmaskAndAGoodOneIsKept) {
  {
    const ScopedUmask mask(0277);  // would leave the owner unable to write
    ASSERT_EQ(PrivateTempFolder(), RuntimeFolder());
  }
  EXPECT_EQ(ModeOf(RuntimeFolder()), 0700u);
  tree_.File("run/morvik/kilnbp.elg", "earlier run");

  EXPECT_EQ(PrivateTempFolder(), RuntimeFolder());
  EXPECT_EQ(Contents(RuntimeFolder() + "/kilnbp.elg"), "earlier run");
}

TEST_F(PrivateTemp, AnUnsafeFolderIsRefusedNotRepairedAndTheReasonNamesIt) {
  const struct {
    const char* what;
    void (*plant)(const morvik::test::TempTree& tree, const std::string& folder);
    const char* reason;
  } cases[] = {
      {"readable by everyone",
       [](const morvik::test::TempTree&, const std::string& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0755));
       },
       "mode 0755"},
      {"open to the group",
       [](const morvik::test::TempTree&, const std::string& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0770));
       },
       "mode 0770"},
      {"closed to its owner",
       [](const morvik::test::TempTree&, const std::string& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0500));
       },
       "mode 0500"},
      {"a link to a private folder",
       [](const morvik::test::TempTree& tree, const std::string& folder) {
         const std::string elsewhere = tree.Dir("elsewhere");
         fs::permissions(elsewhere, fs::perms(0700));
         fs::create_directory_symlink(elsewhere, folder);
       },
       "symbolic link"},
      {"a dangling link",
       [](const morvik::test::TempTree& tree, const std::string& folder) {
         fs::create_directory_symlink(tree.Path("gone"), folder);
       },
       "symbolic link"},
      {"a file", [](const morvik::test::TempTree&, const std::string& folder) { std::ofstream file(folder); },
       "not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = RuntimeFolder();
    c.plant(tree_, folder);
    const mode_t before = ModeOf(folder);
    std::string error;
    EXPECT_EQ(PrivateTempFolder(&error), "");
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(ModeOf(folder), before);
    EXPECT_EQ(PrivateTempFolder(nullptr), "");  // the caller wants no reason: none is written
    std::string fileError;
    EXPECT_EQ(CreatePrivateFile("kilnbp.elg", &fileError), -1);
    EXPECT_EQ(fileError, error);
    std::error_code ec;
    fs::permissions(folder, fs::perms(0700), fs::perm_options::replace | fs::perm_options::nofollow, ec);
    fs::remove_all(folder);
    fs::remove_all(tree_.Path("elsewhere"));
  }
}

TEST_F(PrivateTemp, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(RuntimeFolder());
  fs::permissions(RuntimeFolder(), fs::perms(0700));
  ASSERT_EQ(::chown(RuntimeFolder().c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(PrivateTempFolder(&error), "");
  EXPECT_NE(error.find(RuntimeFolder()), std::string::npos) << error;
  EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
}

TEST_F(PrivateTemp, PrivateFilesAreMadeWithMode0600AndEmptiedWhenTheyExist) {
  const std::string path = RuntimeFolder() + "/kilnbp.elg";
  const int fd = CreatePrivateFile("kilnbp.elg");
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::write(fd, "first", 5), 5);
  ::close(fd);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Contents(path), "first");

  fs::permissions(path, fs::perms(0644));
  const int again = CreatePrivateFile("kilnbp.elg");
  ASSERT_GE(again, 0);
  EXPECT_EQ(::write(again, "2nd", 3), 3);
  ::close(again);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Contents(path), "2nd");
}

TEST_F(PrivateTemp, ALinkPlantedAtTheNameIsNotFollowed) {
  ASSERT_EQ(PrivateTempFolder(), RuntimeFolder());
  const std::string victim = tree_.File("victim", "keep me");
  const struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"a link to an existing file", victim},
      {"a dangling link", tree_.Path("would-be-created")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = RuntimeFolder() + "/image.tmp";
    fs::create_symlink(c.target, name);
    std::string error;
    EXPECT_EQ(CreatePrivateFile("image.tmp", &error), -1);
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    fs::remove(name);
  }
  EXPECT_EQ(Contents(victim), "keep me");
  EXPECT_EQ(ModeOf(victim), 0644u);
  EXPECT_FALSE(fs::exists(tree_.Path("would-be-created")));
}

TEST_F(PrivateTemp, ANameThatLeavesTheFolderIsRefused) {
  for (const char* name : {"", ".", "..", "../escape", "sub/file", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(CreatePrivateFile(name, &error), -1);
    EXPECT_NE(error.find("not a plain file name"), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(runtime_ + "/escape"));
}

}  // namespace
}  // namespace platform
