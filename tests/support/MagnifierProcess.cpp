/*
 * Runs a program as a child process in a fresh temporary folder, with its own home, XDG folders
 * and log, and removes the folder when the object goes. The constructor builds the environment and
 * arguments, forks, and sends the child's output to the log, which Output() and Describe() read
 * back. Running() is where an ended child is reaped and its status kept; WaitForExit() polls it,
 * and the destructor relies on that status to tell whether there is still a child to kill.
 */
#include "MagnifierProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "WaitUntil.h"

extern char** environ;

namespace blackbox {

std::filesystem::path MagnifierBinary() {
  // A variable that is set but empty counts as unset, and the built-in path is used.
  if (const char* path = std::getenv("LUPINARA_BINARY"); path && *path) return path;
  return LUPINARA_BINARY;
}

MagnifierProcess::MagnifierProcess(const Environment& changes, std::filesystem::path binaryPath,
                                   const std::vector<std::string>& arguments) {
  // mkdtemp writes the real name over the six X's in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "lupinara-blackbox.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  root_ = pattern;
  folder_ = root_ / "work";
  log_ = root_ / "output.log";
  for (const char* sub : {"work", "home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directory(root_ / sub);
  // The XDG convention wants the runtime folder open to its owner alone.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Split at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // The display scale and the platform are what the tests set, never what the caller has.
  for (const char* name :
       {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
        "QT_ENABLE_HIGHDPI_SCALING", "QT_QPA_PLATFORM", "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI"})
    variables.erase(name);
  variables["HOME"] = (root_ / "home").string();
  variables["XDG_DATA_HOME"] = (root_ / "data").string();
  variables["XDG_CONFIG_HOME"] = (root_ / "config").string();
  variables["XDG_CACHE_HOME"] = (root_ / "cache").string();
  variables["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  // Applied last, so the caller's changes win over the private folders and the names removed
  // above; a change without a value removes the variable.
  for (const auto& [name, value] : changes) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }

  const std::string binary = (binaryPath.empty() ? MagnifierBinary() : binaryPath).string();
  if (access(binary.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "no executable at " << binary << " (build the preset linux first)";
    return;
  }
  // Everything the child needs is prepared before fork(): after it only async-signal-safe calls.
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers reach into the strings of `environment`, which must not grow or change from
  // here until execve.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string work = folder_.string();
  // Close-on-exec drops these descriptors in the new program, while the dup2 copies on 0, 1 and 2
  // stay open.
  const int output = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (output < 0 || input < 0) {
    ADD_FAILURE() << "cannot open the log or /dev/null: " << std::strerror(errno);
    if (output >= 0) close(output);
    if (input >= 0) close(input);
    return;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Dies with the test, also when the test is killed by its time-out.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come; a
    // changed parent id shows it.
    if (getppid() != parent) _exit(126);
    if (chdir(work.c_str()) != 0) _exit(126);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(output);
  close(input);
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

MagnifierProcess::~MagnifierProcess() {
  // With a status kept, the child is already reaped and its number may belong to another process,
  // so it must not be signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

bool MagnifierProcess::Running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // waitpid hands out an ended child's status only once, hence the copy in status_, which also
  // answers later calls.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> MagnifierProcess::WaitForExit(std::chrono::milliseconds limit) {
  WaitUntil([&] { return !Running(); }, limit);
  // Empty if the child outlasted the limit; otherwise the raw wait status, to be read with
  // WIFEXITED and its kin: exit code 1 arrives as 256.
  return status_;
}

std::string MagnifierProcess::Output() const {
  // Reads the log afresh on each call, so it also works while the child runs; a log that cannot be
  // opened gives an empty string.
  std::ifstream file(log_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string MagnifierProcess::Describe() const {
  const std::string output = Output();
  return output.empty() ? "lupinara said nothing" : "lupinara said:\n" + output;
}
}  // namespace blackbox
