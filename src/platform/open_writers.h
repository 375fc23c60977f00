// Whether a file is open for writing by some process: a file that a program is still writing
// must not be copied (the copy would be torn even when its size and time stand still for the
// copy's length).
#pragma once

namespace platform {

enum class Writers {
  kNone,     // no process has it open for writing
  kSome,     // some process has it open for writing
  kUnknown,  // it cannot be told
};

// Asks about the file open (read-only) at `fd`. The system's answer covers every process on this
// machine (a read lease, which the kernel grants only to a file nobody has open for writing, taken
// and dropped at once); where leases are not available (a network or FUSE file system, a file of
// another user) the processes this user can see are looked through instead, from a list made at
// most once a second. Writers on another machine (a NAS share) are never seen: for those only the
// copy's own check that size and time stood still remains.
Writers open_for_writing(int fd);

}  // namespace platform
