/*
 * Sets up the program's logging and keeps it in step with its settings, in one of two modes,
 * service or session, each with its own options. Start builds the option storage, watches it for
 * changes and attaches a file sink to the logger group; a change comes back through
 * UpdateLoggerOptions, which pushes new levels and limits into the sinks. In service mode a timer
 * also trims the shared session-log folder by file count. The sinks are shared between managers
 * and guarded by one static mutex. Stop ends the timer, then the file sink; the destructor cuts
 * the watch before calling it.
 */
#include "src/lib/tlmLogger/TlmLogMgr.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"
#include "sarvik/base/SourceLocation.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/IoStreamSink.h"
#include "src/lib/tlmLogger/SessionLogFolder.h"
#include "src/lib/tlmLogger/TlmLoggerConfig.h"
#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"
#include "src/lib/tlmTask/TlmTask.h"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
namespace options = tlmLoggerConfig;
using sarvik::log::Level;

// The size options are int and are widened to int64_t before they are multiplied by this: 2048 *
// 1048576 is 2147483648, one more than a 32-bit int holds.
constexpr int64_t kSizeUnit = 1048576;
constexpr int64_t kSecondsPerDay = 86400;
constexpr unsigned kSessionFolderPermissions = 01777;  // everyone writes, only owners delete
// What a new folder gets under the usual creation mask; the next start opens it to everyone.
constexpr mode_t kCreatedFolderMode = 0755;

// Shared by every manager: the program has one, and they outlive it in this order at exit.
std::shared_ptr<sarvik::log::Sink> s_consoleSink;
std::shared_ptr<TlmFileSink<char>> s_fileSink;

fs::path PathOf(const sarvik::PlatformString& text) {
    return fs::path(static_cast<const std::string&>(text));
}

// For messages only: a path that cannot be converted still gives a readable line, with a
// placeholder in its place.
std::string Utf8OrInvalid(const sarvik::PlatformString& text) {
    auto utf8 = text.ToUtf8String(sarvik::ConvertStringMode::Transliterate);
    return utf8 ? *utf8 : std::string("{invalid string}");
}

// For the header and closing lines: text that cannot be converted becomes empty rather than
// stopping the sink from being made.
std::string MultibyteOrEmpty(const sarvik::PlatformString& text) {
    auto multibyte = text.ToMultibyteString(sarvik::ConvertStringMode::Transliterate);
    return multibyte ? *multibyte : std::string();
}

// The mode's twin of each option.
struct ModeOptions {
    const sarvik::config::options::DeclareOption<const char*>& folder;
    const sarvik::config::options::DeclareOption<const char*>& logName;
    const sarvik::config::options::DeclareOption<const char*>& level;
    const sarvik::config::options::DeclareOption<const char*>& consoleLevel;
    const sarvik::config::options::DeclareOption<int>& infoSize;
    const sarvik::config::options::DeclareOption<int>& debugSize;
    const sarvik::config::options::DeclareOption<int>& fileCount;
    const sarvik::config::options::DeclareOption<int>& age;
    const sarvik::config::options::DeclareOption<int>& testAge;
    const sarvik::config::options::DeclareOption<bool>& useLatest;
};

// The initialisers are positional, and neighbouring members share a type, so a swapped pair would
// compile and read the wrong option. Both tables hold references to the option objects, not
// copies.
const ModeOptions& OptionsOf(bool session) {
    static const ModeOptions service{options::LogFolder,       options::LogFilename,     options::LogLevel,
                                     options::ConsoleLogLevel, options::MaxInfoFileSize, options::MaxDbgFileSize,
                                     options::MaxNumFiles,     options::MaxFileAge,      options::MaxFileAgeTest,
                                     options::UseLatestFile};
    static const ModeOptions sessionOptions{options::SessionLogFolder,       options::SessionLogFilename,
                                            options::SessionLogLevel,        options::SessionConsoleLogLevel,
                                            options::SessionMaxInfoFileSize, options::SessionMaxDbgFileSize,
                                            options::SessionMaxNumFiles,     options::SessionMaxFileAge,
                                            options::SessionMaxFileAgeTest,  options::SessionUseLatestFile};
    return session ? sessionOptions : service;
}

}  // namespace

// Static because it guards the sinks above, which all managers share, as well as the instance
// pointer. It is not recursive: code that holds it may call only helpers that do not lock, such as
// GetLogFolderName, MaxFileAgeSeconds or CreateFileSink.
std::mutex TlmLogMgr::m_mutex;
std::shared_ptr<TlmLogMgr> TlmLogMgr::m_tlmLogMgr;

// The group exists from construction on, so loggers can be created and the console enabled before
// Start has read any settings.
TlmLogMgr::TlmLogMgr(TlmLogMgrEnvironment environment)
    : m_group(sarvik::log::CreateLoggerGroup(Level::Info, nullptr, nullptr, {}, {})),
      m_environment(std::move(environment)) {}

// The instance is made on the first call, under the mutex, so threads that race here get the same
// one. The static pointer then keeps it alive after callers let go of theirs.
std::shared_ptr<TlmLogMgr> TlmLogMgr::GetInstance() {
    struct Instance : TlmLogMgr {};
    std::lock_guard lock(m_mutex);
    if (!m_tlmLogMgr)
        m_tlmLogMgr = std::make_shared<Instance>();
    return m_tlmLogMgr;
}

TlmLogMgr::~TlmLogMgr() {
    // Goes before Stop: a settings change arriving afterwards could start the clean-up timer
    // again, and its callback holds a bare this.
    m_watcherConnection.Reset();
    Stop();
    m_group.reset();
}

TlmStatus TlmLogMgr::Start(std::shared_ptr<sarvik::config::Storage> settings,
                           std::shared_ptr<sarvik::config::Storage> loggers,
                           std::shared_ptr<sarvik::log::Logger> startLogger, const sarvik::PlatformString& header,
                           const sarvik::PlatformString& closing, bool session) {
    std::lock_guard lock(m_mutex);
    // Set before anything else because the calls below choose their options by it.
    m_session = session;
    m_startLogger = std::move(startLogger);
    m_group->SetGroupConfigStorage(loggers);
    m_group->SetLoggerConfigStorage(loggers);

    // Without settings an empty storage stands in, so m_options exists once Start has run and the
    // other methods need only test whether it is set.
    if (!settings)
        settings = sarvik::config::CreateMemoryStorage({}, "", {});
    m_options = sarvik::config::CreateOptionStorage(std::move(settings), "TlmLogMgr", {});
    DefineLoggerOptions();

    if (!m_session) {
        m_userUtils =
            m_environment.makeUserUtils ? m_environment.makeUserUtils() : std::make_shared<macos::UserUtils>();
        // Made even when session logs are disabled, so that UpdateLoggerOptions can start it later
        // when the option is switched on.
        m_cleanupTimer = sarvik::task::CreateTimerTask(TlmTask::GetExecutor(), [this] { CleanupOutdatedSessionLog(); });
        if (m_options->ReadValue(options::SessionLogEnabled)) {
            CreateSessionLogFolder();
            StartCleanupTimer();
        }
    }
    // The watch begins before the file sink exists, yet no change is lost: another thread's
    // UpdateLoggerOptions waits for the mutex held here and then finds the sink in place.
    CreateLoggerStorageWatcher();
    return CreateFileSink(m_startLogger, header, closing);
}

void TlmLogMgr::DefineLoggerOptions() {
    const ModeOptions& mode = OptionsOf(m_session);
    m_options->Define(mode.folder);
    m_options->Define(mode.logName);
    m_options->Define(mode.level);
    m_options->Define(mode.consoleLevel);
    m_options->Define(mode.infoSize);
    m_options->Define(mode.debugSize);
    m_options->Define(mode.fileCount);
    m_options->Define(mode.age);
    m_options->Define(mode.testAge);
    m_options->Define(mode.useLatest);
    if (m_session)
        return;
    // What the service keeps of its per-user agents' session logs.
    m_options->Define(options::SessionLogEnabled);
    // The service needs these next to its own options because CreateSessionLogFolder and the
    // clean-up read the session folder and file count while m_session is false.
    m_options->Define(options::SessionLogFolder);
    m_options->Define(options::SessionMaxFileAge);
    m_options->Define(options::SessionMaxFileAgeTest);
    m_options->Define(options::SessionMaxNumFiles);
    m_options->Define(options::SessionUserCountTest);
}

void TlmLogMgr::CreateLoggerStorageWatcher() {
    const ModeOptions& mode = OptionsOf(m_session);
    // The folder and the log name are left out: a running file sink keeps the ones it was made
    // with, and UpdateLogPolicy passes none. The clean-up's file count needs no watch either, as
    // each clean-up reads it anew.
    std::vector<sarvik::config::Key> keys = {mode.level,     mode.consoleLevel, mode.infoSize, mode.debugSize,
                                             mode.fileCount, mode.age,          mode.testAge,  mode.useLatest};
    if (!m_session)
        keys.push_back(options::SessionLogEnabled);
    m_watcher = sarvik::config::CreateStorageWatcher(m_options, std::move(keys));
    auto connection =
        m_watcher->ConnectWatchEvent([this](const sarvik::config::WatchedValues&) { UpdateLoggerOptions(); });
    if (connection)
        m_watcherConnection = std::move(*connection);
}

// The test option is in seconds and wins when above 0; the normal one is in days. An age of 7
// gives 604800, but with a test age of 90 the result is 90. The caller holds the mutex.
int64_t TlmLogMgr::MaxFileAgeSeconds() {
    const ModeOptions& mode = OptionsOf(m_session);
    int64_t testAge = m_options->ReadValue(mode.testAge);
    if (testAge > 0)
        return testAge;
    return static_cast<int64_t>(m_options->ReadValue(mode.age)) * kSecondsPerDay;
}

void TlmLogMgr::UpdateLoggerOptions() {
    Lock lock(m_mutex);
    if (!m_options)
        return;
    const ModeOptions& mode = OptionsOf(m_session);
    Level level = options::LogLevelFromString(m_options->ReadValue(mode.level));
    int32_t fileCount = m_options->ReadValue(mode.fileCount);
    int64_t infoSize = static_cast<int64_t>(m_options->ReadValue(mode.infoSize)) * kSizeUnit;
    int64_t debugSize = static_cast<int64_t>(m_options->ReadValue(mode.debugSize)) * kSizeUnit;
    int64_t age = MaxFileAgeSeconds();
    bool useLatest = m_options->ReadValue(mode.useLatest);

    if (s_consoleSink) {
        s_consoleSink->SetLevel(options::LogLevelFromString(m_options->ReadValue(mode.consoleLevel)));
    }
    if (s_fileSink) {
        s_fileSink->SetLevel(level);
        // A limit of 0 leaves the sink's current value as it is, so setting an option to 0 does
        // not lift the limit.
        s_fileSink->UpdateLogPolicy(fileCount, infoSize, debugSize, age, level, useLatest);
    }
    m_group->SetDefaultLogLevel(level);

    if (m_session)
        return;
    if (m_options->ReadValue(options::SessionLogEnabled)) {
        // Runs on every watched change, not just when the option is switched on; the folder may
        // already be there, and StartCleanupTimer does nothing while the timer runs.
        CreateSessionLogFolder();
        StartCleanupTimer();
    } else {
        // Must stay the last step: the call releases the mutex for a while, so the values read
        // above may be out of date when it returns.
        StopCleanupTimer(lock);
    }
}

// The mode is a parameter rather than m_session because the service asks for both folders: its own
// for the file sink and the sessions' for the clean-up. An empty option falls back to the
// environment's folder.
sarvik::PlatformString TlmLogMgr::GetLogFolderName(bool session) {
    sarvik::PlatformString folder = m_options->ReadValue(OptionsOf(session).folder);
    if (folder.empty())
        return session ? m_environment.sessionLogFolder : m_environment.serviceLogFolder;
    return folder;
}

TlmStatus TlmLogMgr::CreateFileSink(const std::shared_ptr<sarvik::log::Logger>& startLogger,
                                    const sarvik::PlatformString& header, const sarvik::PlatformString& closing) {
    const ModeOptions& mode = OptionsOf(m_session);
    sarvik::PlatformString folder = GetLogFolderName(m_session);
    Level level = options::LogLevelFromString(m_options->ReadValue(mode.level));
    m_group->SetDefaultLogLevel(level);
    // A sink that already exists is kept with its folder, header and closing lines; the arguments
    // of this call are then not used and the call still succeeds.
    if (s_fileSink)
        return TlmStatus::Success;

    std::error_code error;
    // A missing folder is not an error here and gives false. An error means the path could not be
    // examined at all, for instance because a parent may not be searched, so creating it is not
    // tried.
    bool exists = fs::exists(PathOf(folder), error);
    if (error)
        return TlmStatus::FileSystemError;
    // Another process may make the folder between the two calls: that is no failure.
    if (!exists && !fs::create_directories(PathOf(folder), error) &&
        (error || !fs::is_directory(PathOf(folder), error))) {
        if (startLogger) {
            startLogger->Error(sarvik::SourceLocation::Current(), "Failed to create log directory, path: {}",
                               Utf8OrInvalid(folder));
        }
        // Printed as well as logged, since the start logger may be null and no log file is open
        // yet.
        fmt::print(stdout, "error: Failed to create log directory, path: {}\n", Utf8OrInvalid(folder));
        return TlmStatus::FileSystemError;
    }

    sarvik::PlatformString logName = m_options->ReadValue(mode.logName);
    int32_t fileCount = m_options->ReadValue(mode.fileCount);
    int64_t infoSize = static_cast<int64_t>(m_options->ReadValue(mode.infoSize)) * kSizeUnit;
    int64_t debugSize = static_cast<int64_t>(m_options->ReadValue(mode.debugSize)) * kSizeUnit;
    int64_t age = MaxFileAgeSeconds();
    bool useLatest = m_options->ReadValue(mode.useLatest);

    s_fileSink = CreateTlmFileSink<char>(folder, logName, fileCount, infoSize, debugSize, age, level,
                                         MultibyteOrEmpty(header), MultibyteOrEmpty(closing), useLatest, m_session,
                                         sarvik::log::CreateDefaultFormatter<char>(), m_environment.batchInterval);
    if (!s_fileSink) {
        if (startLogger) {
            startLogger->Error(sarvik::SourceLocation::Current(), "Failed to create log sink, path: {}",
                               Utf8OrInvalid(sarvik::PlatformString((PathOf(folder) / PathOf(logName)).string())));
        }
        fmt::print(stdout, "error: Failed to create log sink.\n");
        return TlmStatus::Unexpected;
    }

    s_fileSink->SetLevel(level);
    // Added before it is started: records logged in between are kept in the sink's buffer, and its
    // writer thread takes them once it runs.
    m_group->AddSink(s_fileSink);
    if (!s_fileSink->Start()) {
        if (startLogger)
            startLogger->Error(sarvik::SourceLocation::Current(), "failed to start file sink.");
        fmt::print(stdout, "error: failed to start file sink.\n");
        return TlmStatus::Unexpected;
    }
    return TlmStatus::Success;
}

void TlmLogMgr::Stop() {
    Lock lock(m_mutex);
    // Comes before the look at s_fileSink because it may release the mutex, and another thread
    // could change the sink meanwhile.
    StopCleanupTimer(lock);
    if (s_fileSink) {
        // Returns only after the queued lines and the closing lines are written. The sink is still
        // in the group at that point, but drops whatever reaches it from then on. A second Stop
        // finds no sink and does nothing.
        s_fileSink->Stop();
        m_group->RemoveSink(s_fileSink);
        s_fileSink.reset();
    }
}

std::shared_ptr<sarvik::log::LoggerGroup> TlmLogMgr::GetLoggerGroup() const {
    return m_group;
}

std::shared_ptr<sarvik::log::Logger> TlmLogMgr::CreateLogger(std::string name) {
    auto logger = sarvik::log::CreateLogger(std::move(name), {});
    // Set before the logger joins the group; done afterwards, it would overwrite any level the
    // group gives it on joining.
    logger->SetLevel(Level::Disabled);
    m_group->AddLogger(logger);
    return logger;
}

void TlmLogMgr::EnableConsole(bool enable) {
    std::lock_guard lock(m_mutex);
    if (!enable) {
        if (s_consoleSink) {
            m_group->RemoveSink(s_consoleSink);
            s_consoleSink.reset();
        }
        return;
    }
    if (s_consoleSink)
        return;
    // Before Start there are no options to read, so Info is used. The level is set before the sink
    // joins the group, so no record passes under another one.
    Level level =
        m_options ? options::LogLevelFromString(m_options->ReadValue(OptionsOf(m_session).consoleLevel)) : Level::Info;
    s_consoleSink = sarvik::log::CreateStdoutSinkMultibyte<std::mutex>(sarvik::log::CreateDefaultFormatter<char>());
    s_consoleSink->SetLevel(level);
    m_group->AddSink(s_consoleSink);
}

// Only asks for a flush and does not wait: the sink's writer thread carries it out with its next
// batch, so the lines may not be in the file yet on return.
void TlmLogMgr::Flush() {
    std::lock_guard lock(m_mutex);
    if (s_fileSink)
        s_fileSink->Flush();
}

void TlmLogMgr::CreateSessionLogFolder() {
    sarvik::PlatformString folder = GetLogFolderName(true);
    // Through the road: no link or user's mount on the way is followed, and the mode goes on the
    // folder opened, never on a name someone can swap meanwhile.
    std::error_code error;
    bool made = false;
    auto opened = platform::userfiles::makeFoldersAt(PathOf(folder), kCreatedFolderMode, made, error);
    if (opened) {
        // A folder whose mode cannot be set is still written to; the clean-up keeps it bounded.
        if (!made)
            (void)fchmod(opened->descriptor(), kSessionFolderPermissions);
        return;
    }
    // A refusal is passed over without a message, while other errors are reported with their code.
    // Neither reaches the caller, so Start goes on to the file sink.
    if (platform::userfiles::isRefusal(error))
        return;
    if (m_startLogger) {
        m_startLogger->Error(sarvik::SourceLocation::Current(),
                             "Failed to create session log directory, path: {}, error: {}", Utf8OrInvalid(folder),
                             error.value());
    }
    fmt::print(stdout, "error: Failed to create session log directory, path: {}, with error: {}\n",
               Utf8OrInvalid(folder), error.value());
}

void TlmLogMgr::StartCleanupTimer() {
    if (m_timerRunning)
        return;
    m_cleanupTimer.Start(std::chrono::nanoseconds(0), std::chrono::seconds(CleanupSessionLogInterval));
    m_timerRunning = true;
}

// The caller must hold the lock and holds it again on return, but not throughout: anything it read
// under the lock before the call has to be read again. When the timer is not running the lock is
// never released.
void TlmLogMgr::StopCleanupTimer(Lock& lock) {
    if (!m_timerRunning)
        return;
    m_cleanupTimer.Stop();
    m_timerRunning = false;
    // A clean-up under way needs the mutex to finish.
    lock.unlock();
    // Waits for a running CleanupOutdatedSessionLog, so none is at work with this object when the
    // call returns. The timer is stopped first so that no further run is due while waiting.
    m_cleanupTimer.Sync();
    lock.lock();
}

// Runs on the task executor and holds the mutex for the whole pass, so settings changes and Stop
// wait for it. Files are chosen by count, not by age.
void TlmLogMgr::CleanupOutdatedSessionLog() {
    std::lock_guard lock(m_mutex);
    if (!m_options)
        return;
    auto folderName = GetLogFolderName(true).ToMultibyteString(sarvik::ConvertStringMode::Transliterate);
    if (!folderName) {
        if (m_startLogger) {
            m_startLogger->Error(sarvik::SourceLocation::Current(), "Failed to get session log directory name.");
        }
        return;
    }
    std::optional<SessionLogFolder> folder = SessionLogFolder::Open(*folderName);
    // No folder is an ordinary case, such as one that was never made or is reached through a link,
    // so it is not reported.
    if (!folder)
        return;
    std::vector<std::shared_ptr<SessionLogFile>> files = folder->EnumSessionLogFiles();
    if (!files.empty())
        RemoveSessionLogFiles(*folder, files);
}

// Expects the files oldest first, as EnumSessionLogFiles returns them; both loops below rely on
// that order.
void TlmLogMgr::RemoveSessionLogFiles(const SessionLogFolder& folder,
                                      const std::vector<std::shared_ptr<SessionLogFile>>& files) {
    int maxFiles = m_options->ReadValue(options::SessionMaxNumFiles);
    // A negative count would become a huge number when cast to size_t below. Zero is accepted and
    // leaves no owner a share, so every file goes.
    if (maxFiles < 0) {
        if (m_startLogger)
            m_startLogger->Error(sarvik::SourceLocation::Current(), "Max file count is invalid.");
        return;
    }
    if (!m_userUtils) {
        if (m_startLogger)
            m_startLogger->Error(sarvik::SourceLocation::Current(), "UserUtils is not initialized.");
        return;
    }
    size_t users = m_userUtils->ListConsoleUsers().size();
    int userCountTest = m_options->ReadValue(options::SessionUserCountTest);
    size_t count = userCountTest > 0 ? static_cast<size_t>(userCountTest) : users;
    // The budget for the whole folder: 2 console users with a maximum of 3 files make 6. With no
    // console users it is 0, yet each owner's newest files still stay, thanks to the share worked
    // out below.
    size_t keep = count * static_cast<size_t>(maxFiles);
    if (files.size() <= keep)
        return;
    // The budget is kept per owner: every user keeps its newest MaxNumFiles whatever the others
    // write, and only files beyond their owner's share go, oldest first, until the folder is
    // within the budget again.
    std::vector<bool> beyondShare(files.size(), false);
    std::unordered_map<uid_t, size_t> newer;
    // Walks from newest to oldest, counting per owner. With a maximum of 2, an owner's newest two
    // files count 1 and 2 and stay; the third counts 3 and is marked. Testing before decrementing
    // lets the unsigned index reach 0 without wrapping.
    for (size_t i = files.size(); i-- > 0;)
        beyondShare[i] = ++newer[files[i]->ownerUid] > static_cast<size_t>(maxFiles);
    size_t left = files.size();
    // With a budget of 6, one owner's 7 files and another's 2 make 9. The first owner's oldest 4
    // are marked, but only 3 go, as the folder is then down to 6. If no marked file is left, the
    // loop ends even above the budget.
    for (size_t i = 0; i < files.size() && left > keep; ++i) {
        if (!beyondShare[i])
            continue;
        folder.Remove(*files[i]);
        // Counted as gone whatever happened, since Remove ignores a failure. A file that stayed is
        // listed again at the next clean-up.
        --left;
    }
}

}  // namespace telemetry
