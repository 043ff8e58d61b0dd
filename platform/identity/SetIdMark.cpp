// The kernel sets AT_SECURE in the auxiliary vector of a program it started with changed
// credentials (set-id bits, file capabilities, a security module's say).
#include "platform/identity/SetIdMark.h"

#include <sys/auxv.h>

int issetugid(void) {
    return getauxval(AT_SECURE) != 0 ? 1 : 0;
}
