/*
 * Scatter/gather reads and writes on a FileIOHandle, at the current
 * position or at an offset. Many small elements are gathered into one
 * bounce buffer so one system call moves them; uncached handles take
 * page-aligned bounce buffers from a pool of 1 MiB buffers reused between
 * calls.
 *
 *    struct iovec parts[2] = {{header, 16}, {body, n}};
 *    size_t done = 0;
 *    FileIOStatus s = FileIO_WriteVectorAt(&file, parts, 2, 0, 16 + n, &done);
 *
 * The options ("filePosix.coalesce.*") are read once on first use. The pool
 * is shared by all threads under the lock "alignedPoolLock".
 */
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/fileIO.h"

/* total must stay below 2 GiB. */
FileIOStatus FileIO_ReadVector(FileIOHandle *handle, struct iovec *vector, int count, size_t total,
                               size_t *done);
FileIOStatus FileIO_WriteVector(FileIOHandle *handle, const struct iovec *vector, int count,
                                size_t total, size_t *done);
FileIOStatus FileIO_ReadVectorAt(FileIOHandle *handle, struct iovec *vector, int count,
                                 uint64_t offset, size_t total, size_t *done);
FileIOStatus FileIO_WriteVectorAt(FileIOHandle *handle, const struct iovec *vector, int count,
                                  uint64_t offset, size_t total, size_t *done);
FileIOStatus FileIO_ReadAt(FileIOHandle *handle, void *buffer, size_t size, uint64_t offset);
FileIOStatus FileIO_WriteAt(FileIOHandle *handle, const void *buffer, size_t size, uint64_t offset);

/* A 1 MiB page-aligned buffer of the pool, or NULL (over 1 MiB, 30 busy, no pool yet). */
void *FileIOAligned_PoolMalloc(size_t size);
/* TRUE when the buffer was the pool's. */
Bool FileIOAligned_PoolFree(void *buffer);
void FileIOAligned_PoolExit(void);

/*
 * Whether the kernel's release text (major.minor.patch, an optional letter
 * and build) names a release with working vectored I/O: major 10 or later,
 * but 10.0.0 only from build d6 on. FileIOKernelVersionOk asks it once for
 * the running kernel (logged), or answers yes when "aiomgr.numThreads" is 1.
 */
Bool FileIOKernelReleaseOk(const char *release);
Bool FileIOKernelVersionOk(void);
