// POSIX helpers of the helper-tool framework. Every function returns 0 or a
// positive errno value (EPIPE for an end of stream met too early), except
// PosixGetExecutablePath.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// 0 when result is not negative, else errno (which must not be 0).
int PosixErrno(long result);

// Reads exactly count bytes, repeating after EINTR; end of stream is EPIPE.
// *bytesRead (when given) receives what was read, also on error.
// Closes a descriptor the caller owns and returns close()'s error. A
// descriptor that was not open (EBADF) is a programming error and aborts; a
// failing close of one that was (EIO, a lost write; EINTR) is a result, and
// the descriptor is gone either way.
int PosixClose(int fd);

int PosixRead(int fd, void* buffer, size_t count, size_t* bytesRead);
// Writes all count bytes, repeating after EINTR. SIGPIPE must be ignored.
int PosixWrite(int fd, const void* buffer, size_t count, size_t* bytesWritten);
// Writes the two pieces one after the other as one gathered write (a frame's
// header and its body without copying them together), repeating after EINTR
// and short writes. SIGPIPE must be ignored.
int PosixWriteTwo(int fd, const void* first, size_t firstCount, const void* second, size_t secondCount);
// Sets SIGPIPE's handler to SIG_IGN, keeping the rest of its action.
int PosixIgnoreSIGPIPE();

// One descriptor message: the byte 'D' and one SCM_RIGHTS control message
// carrying one descriptor. *fdRead must be -1 on entry; it holds the new
// descriptor (close-on-exec) exactly when the result is 0. A malformed
// message is EINVAL and every descriptor it carried is closed; a receive of
// zero bytes is EPIPE.
int PosixReadDescriptor(int socket, int* fdRead);
int PosixWriteDescriptor(int socket, int fd);

// Copies everything from source to its end of stream into destination.
int PosixCopyDescriptorToDescriptor(int source, int destination);
// Copies the file with the source's permission bits less 07000 (and the
// file-creation mask) and, after a complete copy, the source's times.
int PosixCopyFile(const char* source, const char* destination);

// The absolute path of the running executable: 0, or -1 when the buffer is
// too small, *bufferSize then holding the length needed with the terminator.
int PosixGetExecutablePath(char* buffer, uint32_t* bufferSize);
