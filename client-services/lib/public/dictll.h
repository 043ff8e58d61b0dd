/*
 * One line of a dictionary file: reading it (from a stream or a text),
 * taking a definition apart into its name and unescaped value, and writing
 * a definition back as name = "value" with the bar escapes.
 *
 *    char *line, *name, *value;
 *    const char *next = DictLine_Parse(text, length, &line, &name, &value);
 *    // name and value NULL: a comment, a blank line or not a definition
 *    free(line); free(name); free(value);
 *
 * Every returned string is a new allocation the caller frees. No state.
 */
#pragma once

#include <cstddef>
#include <cstdio>

#include "lib/public/csTypes.h"
#include "lib/public/dynbuf.h"

/* Results of DictLine_Read. */
constexpr int DICTLINE_READ_ERROR = 0;
constexpr int DICTLINE_READ_EOF = 1;
constexpr int DICTLINE_READ_OK = 2;
/* A line longer than DICTLINE_MAX_LENGTH: line holds its first bytes, the rest stays unread. */
constexpr int DICTLINE_READ_TOO_LONG = 3;

/* The longest line a stream may hold (without its line end). */
constexpr size_t DICTLINE_MAX_LENGTH = 64 * 1024;

/*
 * The line at the start of bytes (it ends at LF or CR LF; a lone CR stays in
 * it); returns where the next one starts (the end when there is none), or
 * NULL with every out NULL for length 0. name and value are NULL when the
 * line is not a definition.
 */
const char *DictLine_Parse(const char *bytes, size_t length, char **line, char **name,
                           char **value);

/* The next line of stream (ends at LF, CR or CR LF), at most DICTLINE_MAX_LENGTH bytes. */
int DictLine_Read(FILE *stream, char **line, char **name, char **value);

/* Appends name = "escaped value" and a newline, or (name NULL) value and a newline. */
Bool DictLine_Format(DynBuf *out, const char *name, const char *value);

/* DictLine_Format to a stream; a formatting failure gives errno ENOMEM. */
Bool DictLine_Write(FILE *stream, const char *name, const char *value);

/*
 * TRUE (bytes consumed) when stream starts with EF BB BF; else rewound, or
 * for a stream that cannot seek (a pipe, a FIFO) the peeked bytes pushed
 * back. Never reads stdin.
 */
Bool DictLine_SkipBom(FILE *stream);
