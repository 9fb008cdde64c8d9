#pragma once

#include "platform/Keyring.h"

#include <ostream>

// Keyring reads compared and printed whole, for EXPECT_EQ.
inline bool operator==(const Keyring::Read& a, const Keyring::Read& b)
{
    return a.available == b.available && a.key == b.key && a.error == b.error;
}

inline void PrintTo(const Keyring::Read& read, std::ostream* out)
{
    *out << "{available " << read.available << ", key \"" << read.key.toStdString() << "\", error \""
         << read.error.toStdString() << "\"}";
}
