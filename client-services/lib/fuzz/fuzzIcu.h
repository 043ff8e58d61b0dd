/*
 * Turns the code-set layer's ICU converters on or off for a fuzz target's
 * next calls. CodeSet_Init turns ICU on when it finds ICU's data file in the
 * folder it is given; this keeps one such folder (with a stand-in data file:
 * the converters' data is linked in) for the life of the process.
 *
 *    FuzzUseIcu(in.Flag());
 *
 * One thread; the folder is removed at exit.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/public/codeset.h"

inline void
FuzzUseIcu(bool on)
{
   static const std::string folder = [] {
      char name[] = "/tmp/cs-fuzz-icu-XXXXXX";
      if (mkdtemp(name) == NULL) {
         perror("mkdtemp");
         abort();
      }
      static std::string file = std::string(name) + "/icudt44l.dat";
      FILE *data = fopen(file.c_str(), "w");
      if (data == NULL) {
         perror(file.c_str());
         abort();
      }
      fclose(data);
      atexit([] {
         unlink(file.c_str());
         rmdir(file.substr(0, file.rfind('/')).c_str());
      });
      return std::string(name);
   }();

   static int current = -1;

   if (current == static_cast<int>(on)) {
      return;
   }
   current = on;
   if (on) {
      CodeSet_Init(folder.c_str());
   } else {
      CodeSet_DisableIcu();
   }
}
