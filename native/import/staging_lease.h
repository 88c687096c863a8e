#pragma once

#include <filesystem>

// This process's hold on the staging folder of one DATA root, for as long as it imports there.
// A stage lives only while its import runs, so whatever a killed or failed run left in the
// folder is owned by nobody; it is removed by the first process to hold the folder, and left
// alone by one that finds another process importing there.
class StagingLease
{
public:
    StagingLease() = default;
    ~StagingLease();
    StagingLease(const StagingLease &) = delete;
    StagingLease &operator=(const StagingLease &) = delete;

    // Takes the hold (creating the folder as needed) and answers how many stages it removed.
    // Failures are system errors.
    int acquire(const std::filesystem::path &stagingRoot);

private:
    int fd_ = -1;
};
