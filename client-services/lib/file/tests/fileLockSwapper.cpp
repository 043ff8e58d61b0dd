/*
 * Another user's loop against a locker, for the file lock tests: in the
 * folder given, it keeps renaming the entry of the name given away and
 * putting a link to the victim in its place, as fast as it can, until it
 * is killed. Single-threaded, so the test starts it through setpriv as the
 * other user without forking a threaded process into another identity.
 *
 *    fileLockSwapper /var/tmp/x/shared doc.lck /var/tmp/x/mine/secret
 */
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
   if (argc != 4 || chdir(argv[1]) != 0) {
      fprintf(stderr, "usage: fileLockSwapper FOLDER NAME VICTIM\n");
      return 64;
   }
   printf("swapping\n");
   fflush(stdout);
   for (;;) {
      if (rename(argv[2], "moved") == 0) {
         (void)symlink(argv[3], argv[2]);
         (void)rmdir("moved");
         (void)unlink("moved");
      }
   }
}
