// Test support: the user "nobody", for tests of files a user cannot read. Tests run as root,
// which reads any file whatever its mode; a forked child that becomes nobody meets mode 0600
// files of root, and folders of mode 0700, as a user does. Tests only.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace varnel::testing {

inline constexpr uid_t kNobody = 65534;

// Makes the calling process nobody (user and group 65534, no other groups), for good: call it
// only in a forked child. False when it cannot (the tests do not run as root).
inline bool become_nobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// Gives `folder` and everything in it to nobody (links themselves, not what they name). False
// when any of it could not be given.
inline bool give_to_nobody(const std::filesystem::path& folder) {
  std::error_code error;
  bool given = lchown(folder.c_str(), kNobody, kNobody) == 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    given = lchown(it->path().c_str(), kNobody, kNobody) == 0 && given;
  return given && !error;
}

}  // namespace varnel::testing
