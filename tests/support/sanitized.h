// RUMOXIT_SANITIZED: the test runs under the address or the thread sanitizer, whose run time
// needs room of its own -- shadow memory that does not fit under a limit of the address
// space, and a few descriptors.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RUMOXIT_SANITIZED 1
#endif
