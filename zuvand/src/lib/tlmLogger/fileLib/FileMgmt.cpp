/*
 * Keeps one slot per file type and brings each slot's file into a state to take records before
 * lines are written. Initialisation lists the folder, prunes it and may reopen the newest files.
 * After that, each check compares a slot's own byte count with the policy's limit and, when the
 * file is full or absent, lists and prunes again and makes a new one. Batches take the same path,
 * but the lines up to the next possible rotation are worked out first and written together. The
 * slots and the policy are shared by all these steps, so calls must not overlap.
 */
#include "src/lib/tlmLogger/fileLib/FileMgmt.h"

#include <unistd.h>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "src/lib/tlmLogger/fileLib/LogFileConstants.h"
#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using sarvik::log::Level;

// A taken name is most likely one of our own files from a restart within the same second; the
// next free second keeps the name readable and in time order.
constexpr int kNameAttempts = 8;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

int LevelNumber(Level level) {
    return static_cast<int>(level);
}

// Oldest first, which pruning and the search for the latest file both rely on. The name settles
// ties, such as an info and a debug file made in the same second.
bool LogFileFilter(const LoggerFile& left, const LoggerFile& right) {
    if (left.createTime != right.createTime)
        return left.createTime < right.createTime;
    return left.name < right.name;
}

}  // namespace

// The pattern is built from m_userId, so that member must stay declared before m_pattern. The
// slots are added in the order info, debug because Slot uses the type's number as the index.
FileMgmt::FileMgmt(LoggerPolicy policy, std::string_view header, std::string_view closing, bool session)
    : m_policy(std::move(policy)),
      m_header(header),
      m_closing(closing),
      m_session(session),
      m_userId(static_cast<uint32_t>(geteuid())),
      m_pattern(session ? LogFileNamePattern::Session(m_userId) : LogFileNamePattern::Service()) {
    // Paths are made by plain concatenation of folder and file name, so the folder must end in a
    // slash. An empty folder stays empty and makes InitializeLogFile fail.
    if (!m_policy.folderName.empty() && m_policy.folderName.back() != '/') {
        m_policy.folderName.push_back('/');
    }
    ValidatePolicy();
    m_slots.reserve(2);
    m_slots.emplace_back().type = LoggerFileType::Info;
    m_slots.emplace_back().type = LoggerFileType::Debug;
}

FileMgmt::~FileMgmt() {
    CloseLogFile();
}

LoggerFile& FileMgmt::Slot(LoggerFileType type) {
    return m_slots[static_cast<size_t>(type)];
}

// Out-of-range values are corrected in different ways: an age of 0 or above the cap becomes the
// cap, a file count outside its range becomes the largest count even when it was too small, and
// sizes move to the nearest bound.
void FileMgmt::ValidatePolicy() {
    uint64_t cap = m_session ? kMaxFileAgeSession : kMaxFileAgeService;
    if (m_policy.maxFileAge == 0 || m_policy.maxFileAge > cap)
        m_policy.maxFileAge = cap;
    if (m_policy.maxNumFiles < kMinFileCount || m_policy.maxNumFiles > kMaxFileCount) {
        m_policy.maxNumFiles = kMaxFileCount;
    }
    m_policy.maxInfoFileSize = std::clamp(m_policy.maxInfoFileSize, kMinFileSize, kMaxFileSize);
    m_policy.maxDebugFileSize = std::clamp(m_policy.maxDebugFileSize, kMinFileSize, kMaxFileSize);
}

// Only the stored policy changes here; files are made or rotated at the next check. When the level
// drops from debug to info, an open debug file stays open, but ShouldLog gives it no more lines.
void FileMgmt::UpdateLogPolicy(const LoggerPolicy& policy) {
    m_policy.level = policy.level;
    if (policy.maxFileAge != 0)
        m_policy.maxFileAge = policy.maxFileAge;
    if (policy.maxNumFiles != 0)
        m_policy.maxNumFiles = policy.maxNumFiles;
    if (policy.maxInfoFileSize != 0)
        m_policy.maxInfoFileSize = policy.maxInfoFileSize;
    if (policy.maxDebugFileSize != 0)
        m_policy.maxDebugFileSize = policy.maxDebugFileSize;
    ValidatePolicy();
}

bool FileMgmt::InitializeLogFile() {
    const std::string& folder = m_policy.folderName;
    if (folder.empty())
        return false;
    std::error_code error;
    bool exists = fs::exists(folder, error);
    if (error)
        return false;
    // Makes only the last folder of the path; if its parent is missing, initialisation fails.
    if (!exists && !fs::create_directory(folder, error))
        return false;

    std::vector<LoggerFile> list = EnumLogFolder(folder);
    RemoveOldFile(list, 1);
    // A session process makes each file when its first record arrives.
    if (m_session)
        return true;
    return OpenOrCreateLogFile(list);
}

// Only names that match this process's pattern and can be parsed are listed, so pruning leaves
// other files in the folder alone. If the listing breaks off, the entries read so far are still
// sorted and returned.
std::vector<LoggerFile> FileMgmt::EnumLogFolder(const std::string& folder) const {
    std::vector<LoggerFile> list;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::string name = entry.path().filename().string();
        if (!m_pattern.Matches(name))
            continue;
        std::optional<LogFileNameFields> fields = ParseLogFileName(name, m_session);
        if (!fields || fields->type == LoggerFileType::Unknown)
            continue;

        LoggerFile file;
        // A separate error code, so that one unreadable size does not end the loop. The entry then
        // keeps its default size and still counts for pruning, which goes by the time in the name.
        std::error_code sizeError;
        if (entry.is_regular_file(sizeError)) {
            uintmax_t size = entry.file_size(sizeError);
            if (!sizeError)
                file.size = static_cast<int64_t>(size);
        }
        file.name = std::move(name);
        file.createTime = fields->createTime;
        file.type = fields->type;
        list.push_back(std::move(file));
    }
    if (error)
        fmt::print(stderr, "Error during enumeration of log folder. {}\n", error.message());
    std::sort(list.begin(), list.end(), LogFileFilter);
    return list;
}

// The extra argument counts files that are not in the list but need room within the limit. The
// list must be sorted oldest first, since removal starts at its front.
void FileMgmt::RemoveOldFile(const std::vector<LoggerFile>& list, size_t extra) const {
    if (list.empty())
        return;
    auto removeFile = [this](const LoggerFile& file) { TlmRemoveFile(m_policy.folderName + file.name); };

    size_t maxFiles = static_cast<size_t>(m_policy.maxNumFiles);
    // With 10 files listed, a limit of 10 and 1 extra, 10 + 1 - 10 = 1, so the oldest file goes.
    // The inner min keeps the range inside the list when the extra files alone exceed the limit.
    size_t oldest = list.size() + extra > maxFiles ? std::min(list.size() + extra - maxFiles, list.size()) : 0;
    std::for_each(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(oldest), removeFile);

    if (m_policy.maxFileAge == 0)
        return;
    int64_t threshold = Now() - static_cast<int64_t>(m_policy.maxFileAge);
    for (auto file = list.begin() + static_cast<std::ptrdiff_t>(oldest); file != list.end(); ++file) {
        if (file->createTime < threshold)
            removeFile(*file);
    }
}

// The list is in ascending order, so the first match from the back is the newest file of the type.
// Without a match the slot is left as it was.
void FileMgmt::GetLatestLogFile(const std::vector<LoggerFile>& list, LoggerFileType type) {
    auto latest =
        std::find_if(list.rbegin(), list.rend(), [type](const LoggerFile& file) { return file.type == type; });
    if (latest != list.rend())
        Slot(type) = latest->Describe();
}

bool FileMgmt::OpenOrCreateLogFile(const std::vector<LoggerFile>& list) {
    if (!m_policy.useLatestFile)
        return CreateNewLogFile(list);

    GetLatestLogFile(list, LoggerFileType::Info);
    GetLatestLogFile(list, LoggerFileType::Debug);
    bool newFileNeeded = false;
    for (LoggerFile& slot : m_slots) {
        // A file exactly at its limit does not fit, the same bound KeepsOpenFile uses, so a
        // reopened file has room for at least one record.
        bool fits = slot.size != -1 && static_cast<uint64_t>(slot.size) < m_policy.GetMaxSizeFromType(slot.type);
        if (!fits) {
            slot.reset();
            newFileNeeded = true;
            continue;
        }
        std::string path = m_policy.folderName + slot.name;
        auto file = TlmOpenOwnFile(path);
        if (!file && file.error() != std::errc::operation_not_permitted)
            return false;
        if (!file) {
            // Not a plain file of ours (a link, or planted by someone else): never append to it.
            slot.reset();
            newFileNeeded = true;
            continue;
        }
        slot.file = std::move(*file);
        slot.name = std::move(path);
        // Measured again on the open file, because the listed size was read before the file was
        // opened.
        int64_t size = TlmGetFileSize(slot.file.get());
        if (size != LoggerFile::kUnknownSize)
            slot.size = size;
    }
    if (newFileNeeded)
        return CreateNewLogFile(list);
    return true;
}

bool FileMgmt::CreateNewLogFile(const std::vector<LoggerFile>& list) {
    size_t created = 0;
    bool slotWithoutFile = false;
    for (LoggerFile& slot : m_slots) {
        if (slot.file)
            continue;
        slotWithoutFile = true;
        // Below debug level the debug file is not made at start; ValidateLogFile makes it once the
        // level is raised.
        if (slot.type == LoggerFileType::Debug && LevelNumber(m_policy.level) < LevelNumber(Level::Debug)) {
            continue;
        }
        if (!CreateSingleLogFile(slot))
            return true;
        ++created;
    }
    // The list was read before these files were made, so they are passed as a count and cannot be
    // picked for removal themselves.
    if (slotWithoutFile)
        RemoveOldFile(list, created);
    return true;
}

std::string FileMgmt::BuildNewLogFileName(LoggerFileType type, int64_t createTime) const {
    std::optional<uint32_t> userId;
    if (m_session)
        userId = m_userId;
    return BuildLogFileName(m_policy.logName, type, userId, createTime);
}

// A full file asks this for every further record. Remembering the second for which the answer was
// yes saves building and comparing the name again until the clock moves on.
bool FileMgmt::NextFileTakesTheNameOf(LoggerFile& slot, int64_t now) {
    if (slot.nextNameTakenAt == now)
        return true;
    if (fs::path(static_cast<const std::string&>(slot.name)).filename() != BuildNewLogFileName(slot.type, now))
        return false;
    slot.nextNameTakenAt = now;
    return true;
}

// The size is a parameter so that EndOfRun can ask about a size the file has not reached yet. With
// a limit of 1048576 bytes, 1048575 keeps the file, while 1048576 keeps it only if the next name
// would be the same.
bool FileMgmt::KeepsOpenFile(LoggerFile& slot, int64_t size, int64_t now) {
    if (!slot.file || size < 0)
        return false;
    // A full file whose next name would be the one in use keeps taking records until the clock
    // moves on. The names decide, not the times read back from them: a reopened file's time is
    // its name read as standard time, an hour off while daylight-saving time is in effect.
    return static_cast<uint64_t>(size) < m_policy.GetMaxSizeFromType(slot.type) || NextFileTakesTheNameOf(slot, now);
}

bool FileMgmt::CreateSingleLogFile(LoggerFile& slot) {
    // Checked before the old file is closed: when space is short, the open file stays in its slot
    // and goes on taking records.
    if (!CheckDiskSize(slot.type))
        return false;
    if (slot.file) {
        LogCloseMsg(slot);
        TlmCloseFile(slot.file);
    }
    slot.reset();

    unsigned mode = m_session ? kSessionLogFileMode : kServiceLogFileMode;
    int64_t createTime = Now();
    int failures = 0;
    LogFileHandle file;
    // A taken name moves on by one second, any other error tries the same name again, and the
    // second such error ends the loop. If the names for seconds 100 and 101 are taken, the file
    // gets the name and creation time of 102.
    for (int attempt = 0; attempt < kNameAttempts && failures < 2;) {
        std::string path = m_policy.folderName + BuildNewLogFileName(slot.type, createTime + attempt);
        auto created = TlmCreateFile(path, mode);
        if (created) {
            file = std::move(*created);
            slot.name = std::move(path);
            slot.createTime = createTime + attempt;
            break;
        }
        if (created.error() == std::errc::file_exists) {
            ++attempt;
        } else {
            ++failures;
        }
    }
    if (!file)
        return false;
    slot.file = std::move(file);
    // Counting starts at 0 before the byte-order mark and header are written, so both count
    // towards the size limit.
    slot.size = 0;

    if (!WriteToSlot(slot, BOM_UTF8.data(), BOM_UTF8.size()))
        return false;
    TlmFlushFile(slot.file.get());
    return m_header.empty() || WriteToSlot(slot, m_header.data(), m_header.size());
}

bool FileMgmt::CheckDiskSize(LoggerFileType type) const {
    if (m_policy.folderName.empty() || type == LoggerFileType::Unknown)
        return false;
    std::optional<uint64_t> freeBytes = TlmGetFreeDiskBytes(m_policy.folderName);
    // Requires room for a completely filled file of this type plus the margin. Free space that
    // cannot be determined counts as too little.
    return freeBytes && *freeBytes > m_policy.GetMaxSizeFromType(type) + kFreeSpaceMargin;
}

// The array is static because the returned span only points into it. At info level the span is its
// last element, the info file alone; a level outside both ranges gives an empty span, which makes
// CheckLogFile return false.
std::span<const LoggerFileType> FileMgmt::CheckedTypes() const {
    static constexpr LoggerFileType kDebugAndInfo[] = {LoggerFileType::Debug, LoggerFileType::Info};
    int level = LevelNumber(m_policy.level);
    if (level >= LevelNumber(Level::Debug) && level <= LevelNumber(Level::Trace))
        return kDebugAndInfo;
    if (level >= LevelNumber(Level::Audit) && level <= LevelNumber(Level::Info))
        return std::span(kDebugAndInfo).last(1);
    return {};
}

bool FileMgmt::CheckLogFile() {
    std::span<const LoggerFileType> types = CheckedTypes();
    bool ready = !types.empty();
    for (LoggerFileType type : types) {
        // Every slot is validated, also after one that failed.
        ready = ValidateLogFile(type) && ready;
    }
    return ready;
}

// In session mode this is where the first file comes from: an empty slot fails KeepsOpenFile and
// goes on to creation. The folder is listed only on that path, not for a record that fits.
bool FileMgmt::ValidateLogFile(LoggerFileType type) {
    LoggerFile& slot = Slot(type);
    // The slot counts what it wrote, buffered bytes included: no file-system call per record.
    if (slot.file && slot.size < 0)
        return false;
    if (KeepsOpenFile(slot, slot.size, Now()))
        return true;
    std::vector<LoggerFile> list = EnumLogFolder(m_policy.folderName);
    RemoveOldFile(list, 1);
    CreateSingleLogFile(slot);
    return true;
}

// A higher number means a more detailed level. With the policy at debug, an info record goes to
// both files, a debug record only to the debug file and a trace record to neither.
bool FileMgmt::ShouldLog(Level level, LoggerFileType type) const {
    int record = LevelNumber(level);
    int policy = LevelNumber(m_policy.level);
    if (record > policy)
        return false;
    if (record >= LevelNumber(Level::Audit) && record <= LevelNumber(Level::Info)) {
        return type == LoggerFileType::Info || policy >= LevelNumber(Level::Debug);
    }
    if (record == LevelNumber(Level::Debug) || record == LevelNumber(Level::Trace)) {
        return type == LoggerFileType::Debug;
    }
    return false;
}

void FileMgmt::WriteLogLine(const LogLine& line) {
    for (LoggerFile& slot : m_slots) {
        if (slot.file && ShouldLog(line.Level(), slot.type))
            WriteLines(slot, line.Bytes(), 1);
    }
}

bool FileMgmt::WriteBatch(const LogLineBatch& lines) {
    for (size_t first = 0; first < lines.Count();) {
        if (!CheckLogFile())
            return false;
        const size_t last = EndOfRun(lines, first);
        for (LoggerFile& slot : m_slots)
            WriteRun(slot, lines, first, last);
        first = last;
    }
    return true;
}

// Adds up the sizes the files would reach, without writing. With a limit of 1048576, an info file
// at 1048500 and info lines of 40 bytes, the first line gives 1048540 and the run goes on; the
// second gives 1048580 and the run ends after it, unless the next name is still taken by the open
// file.
size_t FileMgmt::EndOfRun(const LogLineBatch& lines, size_t first) {
    // One reading of the clock for the run: its lines are checked at one moment.
    const int64_t now = Now();
    int64_t sizes[2] = {Slot(LoggerFileType::Info).size, Slot(LoggerFileType::Debug).size};
    std::span<const LoggerFileType> checked = CheckedTypes();
    size_t last = first;
    auto keepsEveryFile = [&] {
        return std::all_of(checked.begin(), checked.end(), [&](LoggerFileType type) {
            return KeepsOpenFile(Slot(type), sizes[static_cast<size_t>(type)], now);
        });
    };
    // The first line is taken without a test because CheckLogFile has just passed for it, so each
    // run holds at least one line and WriteBatch always advances. If a checked slot has no open
    // file, the run stops at that one line and the next line triggers a new attempt to make the
    // file.
    do {
        const LogLineBatch::Line line = lines[last];
        for (const LoggerFile& slot : m_slots) {
            if (slot.file && ShouldLog(line.level, slot.type))
                sizes[static_cast<size_t>(slot.type)] += static_cast<int64_t>(line.bytes.size());
        }
        ++last;
    } while (last < lines.Count() && keepsEveryFile());
    return last;
}

void FileMgmt::WriteRun(LoggerFile& slot, const LogLineBatch& lines, size_t first, size_t last) {
    if (!slot.file)
        return;
    size_t stretch = first;
    for (size_t index = first; index <= last; ++index) {
        if (index < last && ShouldLog(lines[index].level, slot.type))
            continue;
        if (index > stretch)
            WriteLines(slot, lines.Bytes(stretch, index), index - stretch);
        stretch = index + 1;
    }
}

void FileMgmt::WriteLines(LoggerFile& slot, std::string_view bytes, size_t lines) {
    // The stream appends (O_APPEND), so every write lands at the end without a seek.
    if (WriteToSlot(slot, bytes.data(), bytes.size()))
        return;
    for (size_t line = 0; line < lines; ++line)
        fmt::print(stdout, "write Log error\n");
}

bool FileMgmt::FlushLogFile() {
    bool flushed = false;
    for (LoggerFile& slot : m_slots) {
        if (slot.file)
            flushed = TlmFlushFile(slot.file.get());
    }
    return flushed;
}

bool FileMgmt::LogCloseMsg(LoggerFile& slot) {
    if (!slot.file)
        return false;
    if (m_closing.empty())
        return true;
    return WriteToSlot(slot, m_closing.data(), m_closing.size());
}

// The bytes are passed as a single item, so a result of 1 means all of them were accepted. Only
// then does the size grow, and the rotation checks depend on that count.
bool FileMgmt::WriteToSlot(LoggerFile& slot, const void* bytes, size_t size) {
    if (TlmWriteFile(bytes, size, 1, slot.file.get()) != 1)
        return false;
    slot.size += static_cast<int64_t>(size);
    return true;
}

void FileMgmt::CloseLogFile() {
    for (LoggerFile& slot : m_slots) {
        if (!slot.file)
            continue;
        LogCloseMsg(slot);
        TlmCloseFile(slot.file);
    }
}

}  // namespace telemetry
