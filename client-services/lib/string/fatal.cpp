/*
 * The fatal checks of the client services library (csVerify.h): each names
 * the source module and line of the failed check and ends the process
 * through Panic.
 */
#include "lib/public/csVerify.h"

#include <cstring>

#include "lib/public/log.h"

void
Fatal_Verify(const char *sourceFile, int line)
{
   Panic("VERIFY %s:%d\n", Fatal_ModuleTag(sourceFile), line);
}

void
Fatal_VerifyBug(const char *sourceFile, int line, int bugNumber)
{
   Panic("VERIFY %s:%d bugNr=%d\n", Fatal_ModuleTag(sourceFile), line, bugNumber);
}

void
Fatal_NotImplemented(const char *sourceFile, int line)
{
   Panic("NOT_IMPLEMENTED %s:%d\n", Fatal_ModuleTag(sourceFile), line);
}

void
Fatal_NotReached(const char *sourceFile, int line)
{
   Panic("NOT_REACHED %s:%d\n", Fatal_ModuleTag(sourceFile), line);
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
