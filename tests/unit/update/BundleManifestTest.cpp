// The manifest's text form: canonical, strict, and links that cannot leave the bundle.
#include "update/BundleManifest.h"

#include <gtest/gtest.h>

namespace {

const QByteArray hash(64, 'a');

BundleManifest sample()
{
    BundleManifest manifest;
    manifest.team = QStringLiteral("ABCDE12345");
    manifest.entries = {
        {ManifestEntry::Type::directory, 0755, "bin", {}, {}},
        {ManifestEntry::Type::file, 0755, "bin/scrivlo", hash, {}},
        {ManifestEntry::Type::directory, 0700, "lib dir", {}, {}},
        {ManifestEntry::Type::link, 0777, "lib dir/libx.so.1", {}, "libx.so.1.2"},
        {ManifestEntry::Type::link, 0777, "lib dir/scrivlo", {}, "../bin/scrivlo"},
        {ManifestEntry::Type::file, 0644, "lib dir/\xc3\xa9t\xc3\xa9%\n", hash, {}},
    };
    return manifest;
}

TEST(BundleManifest, RoundTripsAndEncodesOddNames)
{
    const QByteArray text = BundleManifestFormat::serialize(sample());
    EXPECT_TRUE(text.contains("\nf 0644 " + hash + " lib%20dir/%C3%A9t%C3%A9%25%0A\n")) << text.constData();
    const auto parsed = BundleManifestFormat::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, sample());
}

TEST(BundleManifest, NamesTheBundleAndItsVersionAndStillReadsFormatOne)
{
    BundleManifest named = sample();
    named.identifier = QStringLiteral("app.scrivlo.Scrivlo");
    named.version = QStringLiteral("2.0.1");
    const QByteArray text = BundleManifestFormat::serialize(named);
    EXPECT_TRUE(text.startsWith(
        "scrivlo-bundle-manifest 2\nteam ABCDE12345\nbundle app.scrivlo.Scrivlo\nversion 2.0.1\n"))
        << text.constData();
    EXPECT_EQ(BundleManifestFormat::parse(text), named);

    const QByteArray old = BundleManifestFormat::serialize(sample());
    EXPECT_TRUE(old.startsWith("scrivlo-bundle-manifest 1\nteam ABCDE12345\nd 0755 - bin\n"))
        << old.constData();
    const auto parsedOld = BundleManifestFormat::parse(old);
    ASSERT_TRUE(parsedOld);
    EXPECT_TRUE(parsedOld->identifier.isEmpty());
    EXPECT_TRUE(parsedOld->version.isEmpty());

    const QByteArray head = "scrivlo-bundle-manifest 2\nteam ABCDE12345\n";
    for (const QByteArray& bad :
         {head + "d 0755 - bin\n", head + "bundle app.scrivlo.Scrivlo\nd 0755 - bin\n",
          head + "version 1.0\nbundle app.scrivlo.Scrivlo\n",
          head + "bundle app.scrivlo.Scrivlo\nversion 1.0-beta\n",
          head + "bundle app.scrivlo.Scrivlo\nversion \n", head + "bundle app/scrivlo\nversion 1.0\n",
          head + "bundle \nversion 1.0\n",
          QByteArray(
              "scrivlo-bundle-manifest 1\nteam ABCDE12345\nbundle app.scrivlo.Scrivlo\nversion 1.0\n")})
        EXPECT_FALSE(BundleManifestFormat::parse(bad)) << bad.constData();
}

TEST(BundleManifest, RejectsAnythingNotCanonicalOrUnsafe)
{
    const QByteArray good = BundleManifestFormat::serialize(sample());
    const QByteArray head = "scrivlo-bundle-manifest 1\nteam ABCDE12345\n";
    struct Case {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"header only", "scrivlo-bundle-manifest 1\n"},
        {"no final line feed", good.chopped(1)},
        {"carriage returns", QByteArray(good).replace('\n', "\r\n")},
        {"other version", QByteArray(good).replace("manifest 1", "manifest 2")},
        {"short team", head.left(head.size() - 2) + "\n"},
        {"lower-case team", QByteArray(head).replace("ABCDE", "abcde")},
        {"unsorted", head + "d 0755 - b\nd 0755 - a\n"},
        {"twice", head + "d 0755 - a\nd 0755 - a\n"},
        {"folder not listed", head + "f 0644 " + hash + " a/b\n"},
        {"parent is a file", head + "f 0644 " + hash + " a\nf 0644 " + hash + " a/b\n"},
        {"absolute path", head + "d 0755 - /etc\n"},
        {"dot dot", head + "d 0755 - a\nd 0755 - a/..\n"},
        {"empty component", head + "d 0755 - a\nd 0755 - a//b\n"},
        {"needless escape", head + "d 0755 - %61\n"},
        {"lower-case escape", head + "d 0755 - a%c3%a9\n"},
        {"bad escape", head + "d 0755 - a%zz\n"},
        {"escaped slash", head + "d 0755 - a%2Fb\n"},
        {"setuid", head + "f 4755 " + hash + " a\n"},
        {"mode without leading zero", head + "f 755 " + hash + " a\n"},
        {"upper-case hash", head + "f 0644 " + hash.toUpper() + " a\n"},
        {"short hash", head + "f 0644 " + hash.left(63) + " a\n"},
        {"hash on a folder", head + "d 0755 " + hash + " a\n"},
        {"link without target", head + "l 0777 - a\n"},
        {"link mode", head + "l 0755 - a b\n"},
        {"link up and out", head + "l 0777 - a ../x\n"},
        {"link out from below", head + "d 0755 - d\nl 0777 - d/a ../../x\n"},
        {"absolute link", head + "l 0777 - a /etc/passwd\n"},
        {"link up after a name", head + "d 0755 - d\nl 0777 - d/a x/../..\n"},
        {"link through dot", head + "l 0777 - a ./x\n"},
        {"unknown type", head + "p 0644 - a\n"},
        {"extra field", head + "d 0755 - a b\n"},
        {"double blank", head + "d 0755  - a\n"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(BundleManifestFormat::parse(c.text)) << c.name;
}

TEST(BundleManifest, LinksStayInsideWhateverOtherLinksPointTo)
{
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {"a", "b", true},       {"a", "b/c", true}, {"d/a", "../b", true},   {"d/e/a", "../../b/c", true},
        {"d/a", "..", true},    {"a", "..", false}, {"d/a", "../..", false}, {"d/a", "x/../..", false},
        {"d/a", "x/..", false}, {"a", "/a", false}, {"a", "", false},        {"a", "b/", false},
        {"a", ".", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BundleManifestFormat::linkStaysInside(c.link, c.target), c.inside)
            << c.link << " -> " << c.target;
}

TEST(BundleManifest, SignatureFileIsStrict)
{
    const QByteArray manifest = BundleManifestFormat::serialize(sample());
    const QByteArray signature(64, '\x07');
    const QByteArray file = BundleManifestFormat::serializeSignatureFile({signature, manifest});
    const auto parsed = BundleManifestFormat::parseSignatureFile(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->signature, signature);
    EXPECT_EQ(parsed->manifestText, manifest);

    EXPECT_FALSE(BundleManifestFormat::parseSignatureFile(QByteArray(file).replace("ed25519", "rsa")));
    EXPECT_FALSE(BundleManifestFormat::parseSignatureFile(
        BundleManifestFormat::serializeSignatureFile({signature.left(63), manifest})));
    EXPECT_FALSE(BundleManifestFormat::parseSignatureFile(file.left(30)));
}

} // namespace
