/*
 * Copies between I/O vectors and flat buffers, for vectored file I/O.
 */
#pragma once

#include <sys/uio.h>

#include <cstddef>

/* Copies the vectors' bytes in order into buffer until length bytes or the vectors end. */
void IOVector_CopyToBuffer(const struct iovec *vectors, int count, void *buffer, size_t length);

/* Copies buffer out into the vectors until length bytes or the vectors end; NULL is fatal. */
void IOVector_CopyFromBuffer(const void *buffer, size_t length, struct iovec *vectors, int count);
