// A snapshot file replaced whole must also survive a power cut: the new bytes reach the disk
// before the rename makes them the file, and the rename itself reaches it after. The order is
// seen through fsync and fdatasync themselves: this program defines both (the product, linked in,
// calls these), passes each to the kernel, and notes what the folder holds at that moment; a
// chosen one fails as a failing disk would.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SystemFiles.h"
#include "rtl/Rtl.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTemporary = "<temporary>";

bool IsTemporaryName(const std::string& name) {
  return name.starts_with('.') && name.ends_with(".lupinara-partial");
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder as "name:content" words in name order, a temporary of ours under one fixed name.
std::string Holding(const fs::path& folder) {
  std::set<std::string> words;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    words.insert((IsTemporaryName(name) ? kTemporary : name) + ":" + Read(entry.path()));
  }
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What the flushes of one test reached, and which one fails.
struct Disk {
  fs::path folder;                   // flushes of other files are passed on unnoted
  std::vector<std::string> flushes;  // "<what was flushed> | <what the folder held then>"
  std::string failing;               // kTemporary, "." (the folder) or none
  int failure = 0;
};

std::mutex disk_mutex;
std::optional<Disk> disk;

int Flush(int descriptor, long call) {
  {
    const std::lock_guard lock(disk_mutex);
    std::error_code error;
    const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
    if (disk && !error && (flushed == disk->folder || flushed.parent_path() == disk->folder)) {
      const std::string name = flushed == disk->folder                        ? "."
                               : IsTemporaryName(flushed.filename().string()) ? kTemporary
                                                                              : flushed.filename().string();
      disk->flushes.push_back(name + " | " + Holding(disk->folder));
      if (name == disk->failing) {
        errno = disk->failure;
        return -1;
      }
    }
  }
  return static_cast<int>(::syscall(call, descriptor));
}

}  // namespace

extern "C" int fsync(int descriptor) { return Flush(descriptor, SYS_fsync); }
extern "C" int fdatasync(int descriptor) { return Flush(descriptor, SYS_fdatasync); }

namespace {

// Works in `folder` while it lives, also when the test fails meanwhile.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

class DiskFlush : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("lupinara-flush-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    root = fs::canonical(root);  // as /proc shows the descriptors' files
  }
  void TearDown() override {
    StopListening();
    fs::remove_all(root);
  }

  void Listen(std::string failing = {}, int failure = 0) {
    const std::lock_guard lock(disk_mutex);
    disk = Disk{root, {}, std::move(failing), failure};
  }
  std::vector<std::string> StopListening() {
    const std::lock_guard lock(disk_mutex);
    std::vector<std::string> flushes = disk ? disk->flushes : std::vector<std::string>{};
    disk.reset();
    return flushes;
  }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  fs::path root;
};

// The snapshot writes into the working folder by a bare name, which has no folder part to open.
TEST_F(DiskFlush, TheNewBytesReachTheDiskBeforeTheRenameAndTheRenameAfter) {
  struct Case {
    const char* name;
    bool bareName;
  };
  for (const Case& c : {Case{"in a folder", false}, Case{"bare name in the working folder", true}}) {
    SCOPED_TRACE(c.name);
    Write(root / "out.png", "old");
    {
      const WorkingFolder inRoot(c.bareName ? root : fs::current_path());
      Listen();
      const fs::path file = c.bareName ? fs::path("out.png") : root / "out.png";
      rtl::WriteFileAtomically(SystemFiles(), file, Bytes("new"));
    }
    const std::vector<std::string> flushes = StopListening();
    EXPECT_EQ(flushes, (std::vector<std::string>{
                           "<temporary> | <temporary>:new out.png:old",  // the temporary, before the rename
                           ". | out.png:new",                            // the folder, after it
                       }));
    EXPECT_EQ(Holding(root), "out.png:new");
  }
}

// A flush that fails before the rename leaves the old file; after the rename the new file is there
// and cannot be taken back, but the user learns that it may not survive a power cut. A folder that
// cannot be flushed at all (EINVAL: the file system has no such operation) is no failure.
TEST_F(DiskFlush, AFailingFlushIsAFailureOfTheSnapshotWithTheReason) {
  struct Case {
    const char* failing;
    int failure;
    const char* reason;  // none: the snapshot succeeds
    const char* holding;
  };
  const Case cases[] = {
      {kTemporary, EIO, "Input/output error", "out.png:old"},
      {kTemporary, ENOSPC, "No space left on device", "out.png:old"},
      {".", EIO, "Input/output error", "out.png:new"},
      {".", EINVAL, nullptr, "out.png:new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " fails with " + std::strerror(c.failure));
    Write(root / "out.png", "old");
    Listen(c.failing, c.failure);
    try {
      rtl::WriteFileAtomically(SystemFiles(), root / "out.png", Bytes("new"));
      if (c.reason) ADD_FAILURE() << "no error";
    } catch (const rtl::Exception& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("\"" + (root / "out.png").string() + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason ? c.reason : "(no error)"), std::string::npos) << message;
    }
    StopListening();
    EXPECT_EQ(Holding(root), c.holding) << "no temporary left";
  }
}

}  // namespace
