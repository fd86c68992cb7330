// The real lupinara for the black-box tests: started in a private folder that is its working
// folder and holds its HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, ... so that it touches nothing of the
// user's; killed and removed with the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace blackbox {

// The program under test: LUPINARA_BINARY from the environment, else the one built beside the tests.
std::filesystem::path MagnifierBinary();

class MagnifierProcess {
 public:
  // Variables to set (a value) or to remove (nullopt) in the environment the program gets.
  using Environment = std::map<std::string, std::optional<std::string>>;
  // `binary` is MagnifierBinary() unless given (a copy of it placed elsewhere, or another program
  // that a test starts the same way), started with `arguments`.
  explicit MagnifierProcess(const Environment& changes = {}, std::filesystem::path binary = {},
                            const std::vector<std::string>& arguments = {});
  ~MagnifierProcess();
  MagnifierProcess(const MagnifierProcess&) = delete;
  MagnifierProcess& operator=(const MagnifierProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The program's working folder, where its snapshot lands.
  const std::filesystem::path& folder() const { return folder_; }
  bool Running();
  // The wait status once the process has ended within `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  // What the program wrote on stdout and stderr so far.
  std::string Output() const;
  // Everything the program has said so far, for failure messages.
  std::string Describe() const;

 private:
  std::filesystem::path root_;    // removed with this object
  std::filesystem::path folder_;  // the working folder, inside root_
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace blackbox
