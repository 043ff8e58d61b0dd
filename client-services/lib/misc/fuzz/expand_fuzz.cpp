/*
 * Fuzz target of path expansion: Util_ExpandString of a path from the input,
 * in an environment this target sets, with and without a tilde directory and
 * a fixed home. The result must be the expansion that the chunk rules give,
 * computed here on their own: a leading "~" chunk up to the first "/", "$"
 * and the letters, digits and "_" after it, the text up to the next "$"; at
 * most 100 chunks.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "lib/fuzz/fuzzInput.h"
#include "lib/public/util.h"

namespace {

constexpr size_t kMaxChunks = 100;

bool
NameCharacter(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string
HomeOfUser(const std::string &chunk, bool *known)
{
   struct passwd *entry = getpwnam(chunk.c_str() + 1);

   *known = entry != NULL && entry->pw_dir != NULL;
   return *known ? entry->pw_dir : "";
}

/* The expansion of "~" alone, as the rules give it for a process that is not set-id. */
std::string
Tilde(const std::string &chunk, const char *tildeDirectory)
{
   bool known;

   if (tildeDirectory != NULL) {
      return tildeDirectory;
   }
   if (chunk.size() > 1) {
      std::string home = HomeOfUser(chunk, &known);
      return known ? home : chunk;
   }
   if (getenv("CFFIXED_USER_HOME") != NULL) {
      return getenv("CFFIXED_USER_HOME");
   }
   struct passwd *entry = getpwuid(getuid());
   if (entry == NULL) {
      return getenv("HOME") != NULL ? getenv("HOME") : chunk;
   }
   return entry->pw_dir != NULL && entry->pw_dir[0] != '\0' ? entry->pw_dir : chunk;
}

std::string
Variable(const std::string &name)
{
   if (getenv(name.c_str()) != NULL) {
      return getenv(name.c_str());
   }
   if (strcasecmp(name.c_str(), "PID") == 0) {
      return std::to_string(getpid());
   }
   if (strcasecmp(name.c_str(), "USER") == 0) {
      struct passwd *entry = getpwuid(getuid());
      return entry != NULL && entry->pw_name != NULL ? entry->pw_name : "unknown";
   }
   return "";
}

/* The expansion the rules give; false for a path of too many chunks. */
bool
Expected(const std::string &path, const char *tildeDirectory, std::string *expanded)
{
   expanded->clear();
   if (path.empty() || (path[0] != '~' && path.find('$') == std::string::npos)) {
      *expanded = path;
      return true;
   }
   size_t chunks = 0;
   for (size_t at = 0; at < path.size(); chunks++) {
      size_t end;
      if (at == 0 && path[0] == '~') {
         end = path.find('/');
      } else if (path[at] == '$') {
         end = at + 1;
         while (end < path.size() && NameCharacter(path[end])) {
            end++;
         }
      } else {
         end = path.find('$', at);
      }
      end = end == std::string::npos ? path.size() : end;
      std::string chunk = path.substr(at, end - at);
      if (at == 0 && path[0] == '~') {
         *expanded += Tilde(chunk, tildeDirectory);
      } else if (chunk[0] == '$' && chunk.size() > 1) {
         *expanded += Variable(chunk.substr(1));
      } else {
         *expanded += chunk;
      }
      at = end;
   }
   return chunks <= kMaxChunks;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool kEnvironment = [] {
      setenv("CSFUZZ_A", "/alpha", 1);
      setenv("CSFUZZ_EMPTY", "", 1);
      setenv("CSFUZZ_DOLLAR", "$CSFUZZ_A", 1);
      setenv("HOME", "/home/fuzz", 1);
      setenv("_", "underscore", 1);
      setenv("CSFUZZ_LONG", std::string(300, 'l').c_str(), 1);
      return true;
   }();
   (void)kEnvironment;
   FuzzInput in(data, size);
   const char *tildeDirectory = in.Flag() ? "/tilde" : NULL;

   Util_SetTildeDir(tildeDirectory);
   if (in.Flag()) {
      setenv("CFFIXED_USER_HOME", "/fixed-home", 1);
   } else {
      unsetenv("CFFIXED_USER_HOME");
   }
   std::string path = in.Rest();
   path = path.substr(0, path.find('\0'));

   std::string expected;
   bool fits = Expected(path, tildeDirectory, &expected);
   char *expanded = Util_ExpandString(path.c_str());
   if (fits != (expanded != NULL) || (expanded != NULL && expected != expanded)) {
      fprintf(stderr, "expand check failed: \"%s\" gave \"%s\", not \"%s\"\n", path.c_str(),
              expanded != NULL ? expanded : "(null)", fits ? expected.c_str() : "(null)");
      abort();
   }
   free(expanded);
   return 0;
}
