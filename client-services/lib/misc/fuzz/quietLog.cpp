/*
 * The log of the fuzz targets whose decoders write a line for each unknown
 * name or undefined variable: under the fuzzing engine those lines would only
 * slow it, so its start-up hook points the library's log at a file that
 * cannot be opened, which silences it (see log.h). The replay programs run
 * without the hook and keep every line, a Panic's included.
 */
#include "lib/public/log.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   ServiceImplOpenLog("/nonexistent-folder/cs-fuzz.log");
   return 0;
}
