/*
 * Fatal checks of the client services library. A failed invariant, a path
 * not implemented on this platform and a path that cannot be reached all end
 * the process through Panic with a fixed text naming the source module (its
 * path below the library root, without extension, e.g. "lib/misc/dynbuf")
 * and the line of the check:
 *
 *    VERIFY(size <= allocated);          // "VERIFY lib/misc/dynbuf:88"
 *    VERIFY_BUG(29009, buffer != NULL);  // "VERIFY lib/misc/iovector:40 bugNr=29009"
 *    NOT_IMPLEMENTED();                  // "NOT_IMPLEMENTED lib/string/bsd_vsnprintf:312"
 *    NOT_REACHED();                      // "NOT_REACHED lib/misc/hashTable:97"
 *
 * The checks are active in every build.
 */
#pragma once

#include "lib/public/csTypes.h"

[[noreturn]] void Fatal_Verify(const char *sourceFile, int line);
[[noreturn]] void Fatal_VerifyBug(const char *sourceFile, int line, int bugNumber);
[[noreturn]] void Fatal_NotImplemented(const char *sourceFile, int line);
[[noreturn]] void Fatal_NotReached(const char *sourceFile, int line);

/*
 * The module tag of a source path: the part from its last "lib/" component
 * on, without the extension. Points into a static buffer of the caller's
 * thread; used by the fatal texts only.
 */
const char *Fatal_ModuleTag(const char *sourceFile);

#define VERIFY(condition) \
   ((condition) ? (void)0 : Fatal_Verify(__FILE__, __LINE__))
#define VERIFY_BUG(bugNumber, condition) \
   ((condition) ? (void)0 : Fatal_VerifyBug(__FILE__, __LINE__, (bugNumber)))
#define NOT_IMPLEMENTED() Fatal_NotImplemented(__FILE__, __LINE__)
#define NOT_REACHED() Fatal_NotReached(__FILE__, __LINE__)
