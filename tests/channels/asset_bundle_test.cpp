#include "asset_bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using channels::AssetBundle;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(AssetBundle, LoadsOnlyListedKeys)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("AssetManifest.json"),
              R"({"assets/reader/reader.html": ["assets/reader/reader.html"]})");
    writeFile(dir.filePath("assets/reader/reader.html"), "<html></html>");
    writeFile(dir.filePath("assets/secret.txt"), "not listed");
    writeFile(dir.filePath("outside.txt"), "outside");

    AssetBundle bundle(dir.path());
    ASSERT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.keys(), QStringList{"assets/reader/reader.html"});
    EXPECT_EQ(bundle.load("assets/reader/reader.html").value(), "<html></html>");

    for (const char *key : {"assets/secret.txt", "assets/reader/../../outside.txt",
                            "../outside.txt", "/etc/passwd", "", "assets/reader/"})
        EXPECT_FALSE(bundle.load(key).has_value()) << key;
}

TEST(AssetBundle, MissingOrBrokenManifestGivesAnEmptyBundle)
{
    QTemporaryDir dir;
    EXPECT_FALSE(AssetBundle(dir.path()).isValid());
    writeFile(dir.filePath("AssetManifest.json"), "[not an object");
    AssetBundle broken(dir.path());
    EXPECT_FALSE(broken.isValid());
    EXPECT_TRUE(broken.keys().isEmpty());
}

TEST(AssetBundle, BuiltManifestListsEveryCollectedFile)
{
    AssetBundle bundle(AssetBundle::defaultRoot());
    ASSERT_TRUE(bundle.isValid()) << bundle.root().toStdString();

    QStringList onDisk;
    QDirIterator it(bundle.root() + "/assets", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        onDisk << QDir(bundle.root()).relativeFilePath(it.next());
    onDisk.sort();
    EXPECT_EQ(bundle.keys(), onDisk);
    EXPECT_TRUE(bundle.contains("assets/brand/logo.svg"));
    for (const QString &key : bundle.keys())
        EXPECT_TRUE(bundle.load(key).has_value()) << key.toStdString();
}
