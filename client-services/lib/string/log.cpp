/*
 * The log of the client services library: Log, Warning and Panic write one
 * time-stamped line each to a process-wide descriptor (standard output until
 * the daemon opens its log file). The line is formatted by the library's own
 * bounded formatter into a stack buffer and written in three pieces whose
 * results are not checked: nothing could report a failed log write.
 */
#include "lib/public/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

#include "lib/public/str.h"
#include "platform/userfiles/Folder.h"

using platform::userfiles::Descriptor;
using platform::userfiles::FileAccess;
using platform::userfiles::Folder;

namespace {

constexpr size_t kLineBytes = 1024;

/* 1 until the log file is opened; -1 when that open failed (nothing is written then). */
std::atomic<int> gLogDescriptor{1};

void WriteIgnoringResult(int fd, const void *data, size_t length);

} // namespace

void
Log(const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   ServiceImplLogV("", 0, format, arguments);
   va_end(arguments);
}

void
Warning(const char *format, ...)
{
   static const char kPrefix[] = "Warning: ";
   va_list arguments;
   va_start(arguments, format);
   ServiceImplLogV(kPrefix, sizeof kPrefix - 1, format, arguments);
   va_end(arguments);
}

void
Panic(const char *format, ...)
{
   static const char kPrefix[] = "Panic: ";
   va_list arguments;
   va_start(arguments, format);
   ServiceImplLogV(kPrefix, sizeof kPrefix - 1, format, arguments);
   va_end(arguments);
   exit(1);
}

void
ServiceImplLogV(const char *prefix, size_t prefixLength, const char *format, va_list arguments)
{
   int fd = gLogDescriptor.load(std::memory_order_relaxed);
   char line[kLineBytes];
   struct timeval now;
   struct tm local;

   if (fd == -1) {
      return;
   }
   gettimeofday(&now, NULL);
   localtime_r(&now.tv_sec, &local);
   int length = Str_Sprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02d.%03d| ",
                            local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
   WriteIgnoringResult(fd, line, static_cast<size_t>(length));
   WriteIgnoringResult(fd, prefix, prefixLength);

   /* A text that does not fit is written cut at a character boundary. */
   length = Str_Vsnprintf(line, sizeof line, format, arguments);
   WriteIgnoringResult(fd, line, length >= 0 ? static_cast<size_t>(length) : strlen(line));
}

void
ServiceImplOpenLog(const char *path)
{
   /*
    * Opened as root through the road to what others may own
    * (platform/userfiles): its folder from "/" with no link at any
    * component, the file beneath it never through a link, never a FIFO
    * waited on, and never truncated when it is not the log's own (a
    * single-link regular file of the opening user).
    */
   const std::filesystem::path file(path);
   std::error_code ec;
   std::optional<Folder> folder = Folder::open(file.parent_path(), ec);
   Descriptor fd;
   struct stat info;

   if (folder) {
      const std::string name = file.filename().string();

      for (int attempt = 0; attempt < 2 && !fd; attempt++) {
         fd = folder->openFile(name, FileAccess::append, ec);
         if (!fd && ec == std::errc::no_such_file_or_directory) {
            fd = folder->createFile(name, FileAccess::append, 0644, ec);
         }
      }
   }
   if (fd && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
              info.st_uid != geteuid() || ftruncate(fd.get(), 0) != 0)) {
      fd.reset();
   }
   gLogDescriptor.store(fd ? fd.release() : -1, std::memory_order_relaxed);
}

namespace {

void
WriteIgnoringResult(int fd, const void *data, size_t length)
{
   ssize_t written = write(fd, data, length);
   (void)written;
}

} // namespace
