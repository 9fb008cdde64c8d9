// The manifest and signature-file parsers against any bytes: no crash, and whatever parses is
// canonical (written back it gives the same bytes), so a signature covers exactly one manifest.
#include "update/BundleManifest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto manifest = BundleManifestFormat::parse(bytes)) {
        if (BundleManifestFormat::serialize(*manifest) != bytes)
            std::abort();
        for (const ManifestEntry& entry : manifest->entries)
            if (!BundleManifestFormat::isSafeRelativePath(entry.path))
                std::abort();
    }
    if (const auto signedManifest = BundleManifestFormat::parseSignatureFile(bytes))
        if (BundleManifestFormat::serializeSignatureFile(*signedManifest) != bytes)
            std::abort();
    return 0;
}
