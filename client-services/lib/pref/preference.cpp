/*
 * The process's preference store: six dictionaries searched in order, the
 * first that defines a name answering it. The store is built whole, then
 * published with a compare-and-swap, so a reader never sees it half made.
 */
#include "lib/public/preference.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib/public/dictionary.h"
#include "lib/public/locationHook.h"
#include "lib/public/log.h"
#include "lib/public/productState.h"
#include "lib/public/str.h"
#include "lib/public/userlock.h"
#include "lib/public/util.h"

#define VERIFY_SOURCE_FILE "lib/user/preference"
#include "lib/public/csVerify.h"

namespace {

// The order of these values is the search order: PreferenceGet walks the dictionaries from index 0
// and stops at the first that defines the name. A global setting therefore beats a run-time one,
// and the user's files beat the host's and the site's. Moving a value changes which one wins, and
// kLevelNames has to move with it. kLevelCount stays last because it sizes the arrays.
enum PreferenceLevel {
   kGlobalSettings,
   kNonPersistent,
   kUserPreferences,
   kUserDefaults,
   kHostDefaults,
   kSiteDefaults,
   kLevelCount,
};

const char *const kLevelNames[kLevelCount] = {"GLOBAL SETTINGS",  "NON PERSISTENT",
                                              "USER PREFERENCES", "USER DEFAULTS",
                                              "HOST DEFAULTS",    "SITE DEFAULTS"};

constexpr MX_Rank kPreferenceLockRank = 0xF0007100;
// Serves twice: as the host directory when the product state lacks the capability bit, and as the
// fallback for "libdir" in PreferenceDirPath.
constexpr char kDefaultHostDirectory[] = "/Library/Application Support/Quorvant Zenlith";
constexpr char kUserPreferencesPath[] = "~/Library/Preferences/Quorvant Zenlith/preferences";
constexpr char kUserDefaultsPath[] = "~/Library/Preferences/Quorvant Zenlith/config";

// Owns its lock, dictionaries and paths. Every level has a dictionary, but a path may be NULL:
// kNonPersistent has no file, and the two user levels get no path when the user's files are left
// out.
struct PreferenceStore {
   MXUserRecLock *lock;
   Dictionary *dictionaries[kLevelCount];
   char *paths[kLevelCount];
};

// NULL while no store is open. Getters then answer their defaults, while Preference_SetFromString
// and Preference_Log require a store.
std::atomic<PreferenceStore *> gStore{nullptr};

const char *
HostDirectory(void)
{
   // The capability bit decides, not whether a host directory was set; with the bit on and no
   // directory set, the product state's own fallback is used.
   return (ProductState_GetCapabilities() & PRODUCTSTATE_CAP_HOST_DIRECTORY) != 0
             ? ProductState_GetHostDirectory()
             : kDefaultHostDirectory;
}

/* The preference directory followed by suffix; NULL when the location look-up has none. */
char *
PreferenceDirPath(PreferenceStore *store, const char *suffix)
{
   LocationLookupFunction lookup = Location_GetLookupFunction();
   char *directory;
   char *path;

   if (lookup != NULL) {
      // A hook replaces the "libdir" setting altogether. Its result is freed below, so it must
      // hand over a heap string.
      directory = lookup("prefDir");
   } else {
      // Reads the host dictionary, so that level has to be loaded before this function is called.
      // Without "libdir", the suffix "/config" gives "/Library/Application Support/Quorvant
      // Zenlith/config".
      directory =
         Dictionary_GetStringF(store->dictionaries[kHostDefaults], kDefaultHostDirectory, "libdir");
   }
   if (directory == NULL) {
      return NULL;
   }
   path = Str_SafeAsprintf(NULL, "%s%s", directory, suffix);
   free(directory);
   return path;
}

// A failed load is logged and the open goes on. The level can still hold entries read before the
// line that failed, so the message does not mean that its dictionary is empty.
void
LoadLevel(PreferenceStore *store, PreferenceLevel level)
{
   MsgList *messages = NULL;

   /* A FIFO or a device in a preference folder must neither hang nor exhaust the process. */
   if (!Dictionary_LoadRegularFileWithMsgList(store->dictionaries[level], store->paths[level],
                                              &messages)) {
      MsgList_Log(messages);
      Log("PREF Optional preferences file not found at %s. Using default values.\n",
          store->paths[level]);
   }
   MsgList_Free(messages);
}

void
PreferenceStoreFree(PreferenceStore *store)
{
   for (int i = 0; i < kLevelCount; i++) {
      Dictionary_Free(store->dictionaries[i]);
      free(store->paths[i]);
   }
   MXUser_DestroyRecLock(store->lock);
   free(store);
}

void
PreferenceStoreCreate(Bool allowUser)
{
   PreferenceStore *store;
   PreferenceStore *expected = NULL;

   // The first open wins until Preference_Close. After Preference_OpenWithoutUser, a call of
   // Preference_Open returns here and the user's files stay out.
   if (gStore.load() != NULL) {
      return;
   }
   store = (PreferenceStore *)Util_SafeCalloc(1, sizeof *store);
   store->lock = MXUser_CreateRecLock("preferenceLock", kPreferenceLockRank);
   // Each level needs a dictionary even without a file: look-ups go through all of them, and the
   // user level also takes recorded defaults.
   for (int i = 0; i < kLevelCount; i++) {
      store->dictionaries[i] = Dictionary_Create();
   }
   // The host file comes first because the steps below depend on it: it can switch off the user's
   // files, and its "libdir" can locate the global and site files.
   store->paths[kHostDefaults] = Str_SafeAsprintf(NULL, "%s/config", HostDirectory());
   LoadLevel(store, kHostDefaults);
   if (Dictionary_GetBoolF(store->dictionaries[kHostDefaults], FALSE, "disableUserPreferences")) {
      Log("PREF Disabling user preferences because disableUserPreferences is set.\n");
      allowUser = FALSE;
   }
   store->paths[kGlobalSettings] = PreferenceDirPath(store, "/settings");
   store->paths[kSiteDefaults] = PreferenceDirPath(store, "/config");
   if (allowUser) {
      // With differing real and effective ids the process runs with rights its caller may lack, so
      // files the caller can edit in the home folder must not steer it.
      if (getuid() == geteuid()) {
         store->paths[kUserPreferences] = Util_ExpandString(kUserPreferencesPath);
         store->paths[kUserDefaults] = Util_ExpandString(kUserDefaultsPath);
      } else {
         Log("setuid: ignoring user's config and preferences\n");
      }
   }
   // The order of these four loads does not affect precedence, since each file fills its own
   // dictionary.
   LoadLevel(store, kGlobalSettings);
   LoadLevel(store, kSiteDefaults);
   LoadLevel(store, kUserDefaults);
   LoadLevel(store, kUserPreferences);
   // Two threads can both pass the check at the top and build a store. The one that loses here
   // frees its own, which no reader has seen.
   if (!gStore.compare_exchange_strong(expected, store)) {
      PreferenceStoreFree(store);
   }
}

/*
 * Runs read with the dictionary that answers name (the first that defines
 * it, else the user's preferences, which then record a caller's default),
 * under the store lock; FALSE without a store.
 */
template <typename Read>
bool
PreferenceGet(const char *name, Read read)
{
   PreferenceStore *store = gStore.load();
   Dictionary *answering = NULL;

   // read is not run on this path, so whatever the caller put in its result beforehand stands.
   if (store == NULL) {
      Log("PREF early PreferenceGet(%s), using default\n", name);
      return false;
   }
   MXUser_AcquireRecLock(store->lock);
   for (Dictionary *dict : store->dictionaries) {
      if (Dictionary_IsDefined(dict, name)) {
         answering = dict;
         break;
      }
   }
   read(answering != NULL ? answering : store->dictionaries[kUserPreferences]);
   MXUser_ReleaseRecLock(store->lock);
   return true;
}

// T must be the type that Dictionary_Get's result points to for the given type, as int32_t is for
// DICT_LONG; another pairing would read the wrong bytes. The value is copied inside the callback,
// while the lock is held.
template <typename T>
T
PreferenceGetValue(T defaultValue, DictionaryEntryType type, const char *name)
{
   T value = defaultValue;

   PreferenceGet(name, [&](Dictionary *dict) {
      value = *(const T *)Dictionary_Get(dict, &defaultValue, type, name);
   });
   return value;
}

} // namespace

// TRUE even when files are missing or a store was already open.
Bool
Preference_Open(void)
{
   PreferenceStoreCreate(TRUE);
   return TRUE;
}

void
Preference_OpenWithoutUser(void)
{
   PreferenceStoreCreate(FALSE);
}

// The exchange detaches the store before freeing it, so of two calls only one frees. No other
// thread may still be inside a getter, as it would be using the store being freed.
void
Preference_Close(void)
{
   PreferenceStore *store = gStore.exchange(nullptr);

   if (store != NULL) {
      PreferenceStoreFree(store);
   }
}

Bool
Preference_GetBool(Bool defaultValue, const char *name)
{
   return PreferenceGetValue<Bool>(defaultValue, DICT_BOOL, name);
}

int32_t
Preference_GetTriState(int32_t defaultValue, const char *name)
{
   return PreferenceGetValue<int32_t>(defaultValue, DICT_TRISTATE, name);
}

int32_t
Preference_GetLong(int32_t defaultValue, const char *name)
{
   return PreferenceGetValue<int32_t>(defaultValue, DICT_LONG, name);
}

int64_t
Preference_GetInt64(int64_t defaultValue, const char *name)
{
   return PreferenceGetValue<int64_t>(defaultValue, DICT_INT64, name);
}

double
Preference_GetDouble(double defaultValue, const char *name)
{
   return PreferenceGetValue<double>(defaultValue, DICT_DOUBLE, name);
}

// The caller frees the result, which is NULL when the name is absent and the default is NULL.
char *
Preference_GetString(const char *defaultValue, const char *name)
{
   char *value = NULL;

   /* Copied under the lock: a run-time set of the same name may replace it right after. */
   if (!PreferenceGet(name, [&](Dictionary *dict) {
          value = Util_SafeStrdup(
             *(char *const *)Dictionary_Get(dict, &defaultValue, DICT_STRING, name));
       })) {
      return Util_SafeStrdup(defaultValue);
   }
   return value;
}

// A default is expanded just like a stored value. Expansion works on a private copy, after the
// lock is released.
char *
Preference_GetPathName(const char *defaultValue, const char *name)
{
   char *value = Preference_GetString(defaultValue, name);
   char *expanded;

   if (value == NULL) {
      return NULL;
   }
   expanded = Util_ExpandString(value);
   free(value);
   return expanded;
}

Bool
Preference_NotSet(const char *name)
{
   PreferenceStore *store = gStore.load();
   Bool notSet = TRUE;

   if (store == NULL) {
      return TRUE;
   }
   MXUser_AcquireRecLock(store->lock);
   for (Dictionary *dict : store->dictionaries) {
      // A default recorded by a getter does not count as set. Once one level has the name set, the
      // remaining ones are not asked.
      notSet = notSet && Dictionary_NotSet(dict, name);
   }
   MXUser_ReleaseRecLock(store->lock);
   return notSet;
}

// Writes to the level just below the global settings. With replace FALSE an earlier run-time value
// stays: "u=run" then "u=again" leaves "run"; with TRUE the later text wins.
void
Preference_SetFromString(const char *text, Bool replace)
{
   PreferenceStore *store = gStore.load();

   VERIFY(store != NULL);
   MXUser_AcquireRecLock(store->lock);
   if (replace) {
      Dictionary_SetFromString(store->dictionaries[kNonPersistent], text, NULL);
   } else {
      Dictionary_AddFromString(store->dictionaries[kNonPersistent], text, NULL);
   }
   MXUser_ReleaseRecLock(store->lock);
}

void
Preference_Log(void)
{
   PreferenceStore *store = gStore.load();

   VERIFY(store != NULL);
   MXUser_AcquireRecLock(store->lock);
   for (int i = 0; i < kLevelCount; i++) {
      // A user level without a path is skipped, along with any defaults recorded in it. Other
      // levels are logged with an empty path, as the run-time level is.
      if ((i == kUserPreferences || i == kUserDefaults) && store->paths[i] == NULL) {
         continue;
      }
      Log("DICT --- %s %s\n", kLevelNames[i], store->paths[i] == NULL ? "" : store->paths[i]);
      Dictionary_Log(store->dictionaries[i]);
   }
   MXUser_ReleaseRecLock(store->lock);
}
