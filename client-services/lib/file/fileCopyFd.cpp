/*
 * Copying the bytes behind an open file handle, in 8 KiB blocks, to
 * another handle or to a new file. Kept in the file layer so that the
 * layers above it that save copies of open files (dictionaries) reach it
 * without the copy module. Each failure appends one message for the user
 * and stops the copy; errno is kept across the messages.
 */
#include <cerrno>

#include "lib/file/fileCopyMessage.h"
#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileCopyFd.h"
#include "lib/public/msg.h"

namespace {

constexpr size_t kBlockSize = 8192;

} // namespace

Bool
File_CopyFromFdToFd(FileIOHandle *source, FileIOHandle *destination)
{
   char buffer[kBlockSize];

   for (;;) {
      size_t got = 0;
      FileIOStatus status = FileIO_Read(source, buffer, sizeof buffer, &got);

      if (status != FileIOStatus::Success && status != FileIOStatus::Eof) {
         FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                           FileIO_MsgError(status));
         return FALSE;
      }
      FileIOStatus written = FileIO_Write(destination, buffer, got, NULL);
      if (written != FileIOStatus::Success) {
         FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyFromFdToFd.write.failure)Write error: %s.\n\n",
                           FileIO_MsgError(written));
         return FALSE;
      }
      if (status == FileIOStatus::Eof) {
         return TRUE;
      }
   }
}

Bool
File_CopyFromFdToName(const char *destination, Bool overwrite, FileIOHandle *source)
{
   FileIOHandle target;
   FileIOStatus status;
   Bool ok;
   int error = 0;

   FileIO_Invalidate(&target);
   status = FileIO_Open(&target, destination, FileIOFlagWrite,
                        overwrite ? FileIOActionCreateTruncate : FileIOActionCreateNew);
   if (status != FileIOStatus::Success) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyFromFdToName.create.failure)Unable to create a new "
                        "'%s' file: %s.\n\n",
                        destination, FileIO_MsgError(status));
      return FALSE;
   }
   ok = File_CopyFromFdToFd(source, &target);
   if (!ok) {
      error = errno;
   }
   if (FileIO_Close(&target) != FileIOStatus::Success) {
      if (ok) {
         error = errno;
      }
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyFromFdToName.close.failure)Unable to close the '%s' "
                        "file: %s.\n\n",
                        destination, Err_LastErrorString());
      ok = FALSE;
   }
   if (!ok) {
      FileDelete(destination, TRUE);
      errno = error;
   }
   return ok;
}
