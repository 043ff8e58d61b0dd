#pragma once
// The files a hostile user plants where a source running as root reads (a diagnostic-report
// folder, a LaunchAgents folder, an application bundle): a FIFO no one will write, a link to a
// file elsewhere, a file one byte past the reader's size limit. A reader that waits in the open
// of a planted FIFO is the fault such a test looks for: waitFor() lets it go once the patience is
// spent, so the test fails instead of hanging.
//
//   macosnative::testing::PlantedFiles planted;
//   planted.plant(PlantedFiles::fifo, folder / "Reports/b.crash");
//   source->startListening(&onRecord);
//   EXPECT_TRUE(planted.waitFor([] { return RecordCount() == 2; }));
//   EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(PlantedFiles::fifo, path)));
//   EXPECT_TRUE(planted.runWithin([&] { cache.updateServiceCache(); }));     // work of this thread
//
// The size limit and the link's target are set at construction, one per test. Any thread may
// release while a test waits.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace macosnative::testing {

class PlantedFiles {
public:
    enum Kind { fifo, link, oversized };

    static std::vector<Kind> kinds() { return {fifo, link, oversized}; }
    // "FIFO", "LinkElsewhere", "PastTheSizeLimit": a parameterised case's name.
    static std::string nameOf(Kind kind);

    // Links point to `linkTarget`; an oversized file holds `sizeLimit` + 1 bytes (sparse).
    PlantedFiles(std::filesystem::path linkTarget, std::size_t sizeLimit);
    ~PlantedFiles();
    PlantedFiles(const PlantedFiles&) = delete;
    PlantedFiles& operator=(const PlantedFiles&) = delete;

    // Makes the file (and its folders) at `path`; answers the path.
    std::filesystem::path plant(Kind kind, const std::filesystem::path& path);
    // The line the module logs when it skips the file planted at `path`.
    std::string skippedLine(Kind kind, const std::filesystem::path& path) const;

    // Lets go every reader waiting in the open of a planted FIFO; how many there were.
    std::size_t release() const;
    // Whether `done` comes true within the tests' patience. When it does not, readers held by the
    // FIFOs are let go until it does or a second patience passes.
    bool waitFor(const std::function<bool()>& done) const;
    // Runs `work` on a thread of its own and waits for it as waitFor() does; whether it ended
    // within the patience. It has ended when this returns.
    bool runWithin(const std::function<void()>& work) const;

private:
    std::filesystem::path m_linkTarget;
    std::size_t m_sizeLimit;
    std::vector<std::filesystem::path> m_fifos;
};

}  // namespace macosnative::testing
