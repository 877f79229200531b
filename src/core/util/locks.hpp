#pragma once
// Advisory whole-file locks.

#include "core/result.hpp"

namespace valdrenhof {

// Takes flock `operation` (LOCK_SH or LOCK_EX, with LOCK_NB not to wait) on
// `fd`, retrying interrupted waits. The lock lasts as long as the open file
// description, and the kernel drops it when the holder dies. On a file
// system whose locks do not work it succeeds without one: what the lock
// guards then goes unguarded rather than not at all. That is ENOLCK and
// EOPNOTSUPP, and EBADF on a descriptor that is open: an NFS client refuses
// an exclusive lock on a file not open for writing, and a lock on a file
// opened only as a path, that way.
Status lock_file(int fd, int operation);
// lock_file with LOCK_NB added: false, and no lock, while another open file
// description holds a lock in the way.
Result<bool> try_lock_file(int fd, int operation);

}  // namespace valdrenhof
