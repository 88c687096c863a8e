#include "staging_lease.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

// A stage as a killed import leaves it: a folder with a partly copied source and assets.
void leaveStage(const std::filesystem::path &root, const std::string &id)
{
    std::filesystem::create_directories(root / id / "assets");
    std::ofstream(root / id / "source.epub") << "half a book";
}

std::filesystem::path folderOf(const QTemporaryDir &dir)
{
    return std::filesystem::path(dir.path().toStdString()) / "books" / ".staging";
}

TEST(StagingLease, TheFirstHolderRemovesLeftStagesAndALaterOneLeavesTheirs)
{
    const QTemporaryDir dir;
    const std::filesystem::path root = folderOf(dir);
    leaveStage(root, "0d6f3a52-5d5e-4a53-9a7e-2b1b8f4c0a11");
    leaveStage(root, "stray");

    std::optional<StagingLease> first(std::in_place);
    EXPECT_EQ(first->acquire(root), 2);
    EXPECT_TRUE(std::filesystem::is_empty(root));

    // The first holder stages while another process starts on the same folder.
    leaveStage(root, "7c1e0f4b-9b1a-4a0e-8f3c-6d2a5b7e9c20");
    {
        StagingLease second;
        EXPECT_EQ(second.acquire(root), 0);
        EXPECT_TRUE(std::filesystem::exists(root / "7c1e0f4b-9b1a-4a0e-8f3c-6d2a5b7e9c20"));
    }

    // Once every holder is gone, what they left is nobody's.
    first.reset();
    StagingLease next;
    EXPECT_EQ(next.acquire(root), 1);
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST(StagingLease, AMissingFolderIsMadeAndAnUnusableOneIsAnError)
{
    const QTemporaryDir dir;
    StagingLease lease;
    EXPECT_EQ(lease.acquire(folderOf(dir)), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folderOf(dir)));

    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "file";
    std::ofstream(file) << "not a folder";
    EXPECT_THROW(StagingLease().acquire(file), std::system_error);
}

} // namespace
