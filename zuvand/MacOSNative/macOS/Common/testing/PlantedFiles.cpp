// A FIFO's waiting reader counts as a reader already, so a non-blocking open for writing
// succeeds exactly when one waits (ENXIO otherwise), and closing it again hands the reader an
// end of file.
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "testing/Eventually.h"

namespace macosnative::testing {

std::string PlantedFiles::nameOf(Kind kind) {
    switch (kind) {
        case fifo:
            return "FIFO";
        case link:
            return "LinkElsewhere";
        case oversized:
            return "PastTheSizeLimit";
    }
    return "Unknown";
}

PlantedFiles::PlantedFiles(std::filesystem::path linkTarget, std::size_t sizeLimit)
    : m_linkTarget(std::move(linkTarget)), m_sizeLimit(sizeLimit) {}

// A test that ends without waiting, through a failed assertion for instance, may leave a reader in
// the open of a FIFO; this lets go one that is there by now.
PlantedFiles::~PlantedFiles() {
    release();
}

std::filesystem::path PlantedFiles::plant(Kind kind, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    switch (kind) {
        case fifo:
            EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
            m_fifos.push_back(path);
            break;
        case link:
            std::filesystem::create_symlink(m_linkTarget, path);
            break;
        case oversized:
            // The temporary stream closes at the end of this statement, so the file exists when
            // resize_file, which needs one, grows it. With a limit of 100 it goes from 1 byte to
            // 101.
            std::ofstream(path, std::ios::binary).put('x');
            std::filesystem::resize_file(path, m_sizeLimit + 1);
            break;
    }
    return path;
}

std::string PlantedFiles::skippedLine(Kind kind, const std::filesystem::path& path) const {
    switch (kind) {
        case fifo:
            return "Skipped " + path.string() + ": not a regular file.";
        case link:
            return "Skipped " + path.string() + ": a symbolic link.";
        case oversized:
            return "Skipped " + path.string() + ": larger than the size limit of " + std::to_string(m_sizeLimit) +
                   " bytes.";
    }
    return {};
}

std::size_t PlantedFiles::release() const {
    std::size_t released = 0;
    for (const auto& path : m_fifos) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // A failed open means no reader on that FIFO, so nothing is counted and the next path is
        // tried.
        if (writer >= 0) {
            ::close(writer);
            ++released;
        }
    }
    return released;
}

bool PlantedFiles::waitFor(const std::function<bool()>& done) const {
    if (zv::testing::Eventually(done)) {
        return true;
    }
    // The release is repeated at each look, since a reader let go from one FIFO may go on to the
    // next. The result is dropped: work that ends only in this second wait is still late, so the
    // answer stays false.
    zv::testing::Eventually([&] {
        release();
        return done();
    });
    return false;
}

bool PlantedFiles::runWithin(const std::function<void()>& work) const {
    // The async policy matters: deferred work would start only in get(), and wait_for() would not
    // report it as ready.
    auto running = std::async(std::launch::async, work);
    const bool ended = waitFor([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Blocks until the work has ended and rethrows what it threw, so it comes after waitFor() has
    // let the readers go.
    running.get();
    return ended;
}

}  // namespace macosnative::testing
