// The settings file against any bytes: no crash, and what is read is what the program writes
// back and reads again, so a write never changes a setting it did not touch.
#include "core/ConfFormat.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

QSettings::SettingsMap readBack(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    ConfFormat::read(buffer, map);
    return map;
}

QByteArray written(const QSettings::SettingsMap& map)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ConfFormat::write(buffer, map);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSettings::SettingsMap first = readBack(bytes);
    const QSettings::SettingsMap second = readBack(written(first));
    if (second != first)
        std::abort();
    return 0;
}
