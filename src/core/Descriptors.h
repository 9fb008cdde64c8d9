#pragma once

#include <QByteArrayView>

// Plain descriptor I/O for the helper programs, which answer on their standard streams.
namespace Descriptors {

// Writes all of `bytes` to `fd`, straight to the descriptor (no stdio buffer keeps a copy); false
// when the other end went away or the write failed.
bool writeAll(int fd, QByteArrayView bytes);

} // namespace Descriptors
