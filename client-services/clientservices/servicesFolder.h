/*
 * The stop step's removal of the Services folder, as root, below a chain of
 * folders that others may be able to change. A link anywhere in that chain
 * would lead a path-based removal into another tree, so the chain is opened
 * from "/" one folder at a time without following links, and the folder is
 * removed relative to its parent's descriptor. A mount point inside it is
 * never entered, also a bind mount of the same file system: what is mounted
 * there belongs elsewhere. Each entry that stays is named in a warning (a
 * mount point as "... stays: another file system is mounted there."), since
 * the removal itself only fails.
 *
 *    if (!ServicesRemoveFolder("/Library/Application Support/X/Services")) { ... }
 *
 * One thread.
 */
#pragma once

#include "lib/public/csTypes.h"

/*
 * Removes the folder at the absolute path and everything in it; the folder
 * itself being a link removes the link. TRUE when it is gone, also when a
 * folder of the chain is missing or not a folder at all (nothing of it
 * there to remove). FALSE with errno set (that of the last entry that
 * stayed) after the warnings, also when a folder above it is a link (the
 * folder is left untouched).
 */
Bool ServicesRemoveFolder(const char *path);
