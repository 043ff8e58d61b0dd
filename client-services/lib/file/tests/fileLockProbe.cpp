/*
 * Takes and lets go of one exclusive portable lock on the file given, for
 * scripts (the demo): prints the library's lines, then "locked" or
 * "failed <errno>", then "released".
 *
 *    cs_file_lock_probe /var/tmp/shared/doc
 */
#include <stdio.h>

#include "lib/public/fileLock.h"

int
main(int argc, char **argv)
{
   int error = 0;

   if (argc != 2) {
      fprintf(stderr, "usage: cs_file_lock_probe FILE\n");
      return 64;
   }
   FileLockHandle *lock = FileLock_Lock(argv[1], FALSE, 1000, &error, NULL);
   if (lock == NULL) {
      printf("failed %d\n", error);
      return 1;
   }
   printf("locked\n");
   fflush(stdout);
   FileLock_Unlock(lock, &error, NULL);
   printf("released\n");
   return 0;
}
