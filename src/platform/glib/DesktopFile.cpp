#include "platform/glib/DesktopFile.h"

#include <QFile>

#include <glib.h>

namespace {

constexpr const char* group = "Desktop Entry";
constexpr GKeyFileFlags keepEverything =
    GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

} // namespace

struct DesktopFile::Data {
    GKeyFile* file = g_key_file_new();
    ~Data() { g_key_file_free(file); }
};

DesktopFile::DesktopFile() : d_(std::make_unique<Data>())
{
}

DesktopFile::~DesktopFile() = default;

bool DesktopFile::load(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && loadData(file.readAll());
}

bool DesktopFile::loadData(const QByteArray& contents)
{
    d_ = std::make_unique<Data>();
    if (g_key_file_load_from_data(d_->file, contents.constData(), gsize(contents.size()), keepEverything,
                                  nullptr))
        return true;
    d_ = std::make_unique<Data>();
    return false;
}

bool DesktopFile::has(const char* key) const
{
    return g_key_file_has_key(d_->file, group, key, nullptr);
}

bool DesktopFile::boolean(const char* key, bool fallback) const
{
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(d_->file, group, key, &error);
    if (error) {
        g_error_free(error);
        return fallback;
    }
    return value;
}

void DesktopFile::setRaw(const char* key, const QString& value)
{
    g_key_file_set_value(d_->file, group, key, value.toUtf8().constData());
}

void DesktopFile::remove(const char* key)
{
    g_key_file_remove_key(d_->file, group, key, nullptr);
}

void DesktopFile::addMissingFrom(const DesktopFile& other)
{
    gsize count = 0;
    gchar** keys = g_key_file_get_keys(other.d_->file, group, &count, nullptr);
    for (gsize i = 0; keys && i < count; ++i) {
        if (has(keys[i]))
            continue;
        gchar* value = g_key_file_get_value(other.d_->file, group, keys[i], nullptr);
        if (value)
            g_key_file_set_value(d_->file, group, keys[i], value);
        g_free(value);
    }
    g_strfreev(keys);
}

QByteArray DesktopFile::contents() const
{
    gsize length = 0;
    gchar* data = g_key_file_to_data(d_->file, &length, nullptr);
    const QByteArray bytes(data, qsizetype(length));
    g_free(data);
    return bytes;
}
