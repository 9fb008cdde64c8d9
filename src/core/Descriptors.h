#pragma once

#include <cstddef>
#include <cstring>

// Plain descriptor I/O for the helper programs, which answer on their standard streams. No Qt: the
// HTTP helper links none.
namespace Descriptors {

// Writes all of `size` bytes at `data` to `fd`, straight to the descriptor (no stdio buffer keeps a
// copy); false when the other end went away or the write failed.
bool writeAll(int fd, const char* data, std::size_t size);

// The same for any contiguous bytes (QByteArray, std::string, their views).
template <class Bytes> bool writeAll(int fd, const Bytes& bytes)
{
    return writeAll(fd, bytes.data(), std::size_t(bytes.size()));
}

// A C string, without its terminating zero.
inline bool writeAll(int fd, const char* text)
{
    return writeAll(fd, text, std::strlen(text));
}

} // namespace Descriptors
