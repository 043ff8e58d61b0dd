/*
 * The fatal checks of the client services library (csVerify.h): each names
 * the source module and line of the failed check and ends the process
 * through Panic, by way of the one stop of the tree (platform/base/Fatal.h)
 * with the library's own last words.
 */
#include "lib/public/csVerify.h"

#include <cstring>

#include "lib/public/log.h"
#include "lib/public/str.h"
#include "platform/base/Fatal.h"

namespace {

/* The text is whole already; Panic logs it and exits with 1. */
[[noreturn]] void
PanicWith(const char *text, const char *, int)
{
   Panic("%s\n", text);
}

/* "<kind> <module tag>:<line><detail>", through the one stop of the tree. */
[[noreturn]] void
Stop(const char *kind, const char *sourceFile, int line, const char *detail = "")
{
   char text[512];
   Str_Snprintf(text, sizeof text, "%s %s:%d%s", kind, Fatal_ModuleTag(sourceFile), line, detail);
   platform::base::fatal(text, sourceFile, line, PanicWith);
}

} // namespace

void
Fatal_Verify(const char *sourceFile, int line)
{
   Stop("VERIFY", sourceFile, line);
}

void
Fatal_VerifyBug(const char *sourceFile, int line, int bugNumber)
{
   char detail[32];
   Str_Snprintf(detail, sizeof detail, " bugNr=%d", bugNumber);
   Stop("VERIFY", sourceFile, line, detail);
}

void
Fatal_NotImplemented(const char *sourceFile, int line)
{
   Stop("NOT_IMPLEMENTED", sourceFile, line);
}

void
Fatal_NotReached(const char *sourceFile, int line)
{
   Stop("NOT_REACHED", sourceFile, line);
}

const char *
Fatal_ModuleTag(const char *sourceFile)
{
   static thread_local char tag[256];
   const char *start = sourceFile;

   for (const char *p = sourceFile; (p = strstr(p, "lib/")) != NULL; p++) {
      if (p == sourceFile || p[-1] == '/') {
         start = p;
      }
   }
   size_t length = strlen(start);
   const char *dot = strrchr(start, '.');
   if (dot != NULL && strchr(dot, '/') == NULL) {
      length = static_cast<size_t>(dot - start);
   }
   if (length >= sizeof tag) {
      length = sizeof tag - 1;
   }
   memcpy(tag, start, length);
   tag[length] = '\0';
   return tag;
}
