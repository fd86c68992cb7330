#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

// Runs `checks` in a child process once `enter` has made it what the checks need (false: it
// could not, said with perror under `what`). The child prints its own failures; they fail the
// calling test with `what` named.
inline void InChildProcess(const char* what, const std::function<bool()>& enter,
                           const std::function<void()>& checks) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (!enter()) {
      std::perror(what);
      ::_exit(2);
    }
    checks();
    std::fflush(nullptr);
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checks " << what << " failed (see above)";
}

// Runs `checks` as a user without root's power to write any file, which would hide what the
// checks look for: directly when the tests do not run as root, otherwise in a child process that
// has become `nobody` and been given `folder`. The child prints its own failures; they fail the
// calling test.
inline void AsOrdinaryUser(const std::filesystem::path& folder, const std::function<void()>& checks) {
  if (::geteuid() != 0) {
    checks();
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "the user nobody is missing";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  ASSERT_EQ(::lchown(folder.c_str(), uid, gid), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();

  InChildProcess(
      "as nobody", [&] { return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0; },
      checks);
}
