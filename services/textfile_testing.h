// @file The system calls by which the text files write, replaceable so that tests can make a write
// fail where a real disk rarely does (no space left, a failing sync or rename, a directory that
// takes no new file).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kivo::detail {

struct FileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // Creates the temporary file beside a target: a test makes it fail as a directory that takes
    // no new file would.
    int (*makeTemporary)(char* pattern, int flags);
};

// The calls in use. A test that replaces one puts RealFileCalls() back afterwards.
FileCalls& TextFileCalls();
FileCalls RealFileCalls();

}  // namespace kivo::detail
