// Prints the location look-ups named on the command line from wherever this program was copied
// to: "init TAG" initialises, any other argument is a key ("<key>=<path>" or "<key>=NULL").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/public/location.h"

int
main(int argc, char **argv)
{
   for (int i = 1; i < argc; i++) {
      if (std::strcmp(argv[i], "init") == 0 && i + 1 < argc) {
         Location_Init(argv[++i]);
         continue;
      }
      char *path = Location_Get(argv[i]);
      std::printf("%s=%s\n", argv[i], path != nullptr ? path : "NULL");
      std::free(path);
   }
   return 0;
}
