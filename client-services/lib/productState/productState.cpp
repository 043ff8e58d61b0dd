/*
 * The product state: process-wide fields, each NULL until its first set
 * publishes a new allocation with compare-and-swap, and derived texts cached
 * the same way. Nothing is ever freed or cleared, so the pointers readers
 * get stay valid for the process's life.
 */
#include "lib/public/productState.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/escape.h"
#include "lib/public/str.h"
#include "lib/public/strutil.h"
#include "lib/public/util.h"

namespace {

// Answers for a product that was never set and also for one set to 0.
constexpr uint32_t kDefaultProduct = 16;
constexpr char kDefaultName[] = "Quorvant Zenlith";
constexpr char kDefaultVersion[] = "8.20.0";
// Marks an escaped byte in serialized text and is itself escaped: ';' becomes "#3B" and '#'
// becomes "#23".
constexpr char kEscapeByte = '#';

// Fields are pointers so that NULL can mean "not set", apart from a number set to 0. What they
// point to must come from the malloc family, because Publish frees a losing copy with free.
std::atomic<uint32_t *> gProduct{nullptr};
std::atomic<char *> gName{nullptr};
std::atomic<char *> gVersion{nullptr};
std::atomic<uint64_t *> gBuildNumber{nullptr};
std::atomic<uint64_t *> gCapabilities{nullptr};
std::atomic<char *> gHostDirectory{nullptr};
std::atomic<char *> gBundleIdentifier{nullptr};
std::atomic<uint32_t *> gCompatProduct{nullptr};
std::atomic<char *> gCompatVersion{nullptr};
// Looked at by ProductState_Set alone; the setters of single fields work whether it is on or not.
std::atomic<bool> gStateSet{false};

// Derived values are fixed at their first read. Setting the version after
// ProductState_GetFullVersion has run leaves the cached text as it was, so fields should be set
// before anything reads these.
std::atomic<char *> gBuildString{nullptr};
std::atomic<char *> gFullVersion{nullptr};
std::atomic<char *> gRegistryPath{nullptr};
std::atomic<unsigned *> gVersionNumbers{nullptr};

/* Publishes fresh unless the slot is taken; the loser's copy is freed. Returns the winner. */
template <typename T>
T *
Publish(std::atomic<T *> &slot, T *fresh)
{
   T *expected = nullptr;

   // On failure the exchange writes the slot's current pointer into expected, which is why
   // expected can be returned as the winner.
   if (slot.compare_exchange_strong(expected, fresh)) {
      return fresh;
   }
   free(fresh);
   return expected;
}

// NULL leaves the slot open, so the getter keeps its default and a later call can still set the
// field. The load only saves a needless copy; Publish decides between racing callers.
void
SetString(std::atomic<char *> &slot, const char *value)
{
   if (value != NULL && slot.load() == NULL) {
      Publish(slot, Util_SafeStrdup(value));
   }
}

// Unlike a NULL string, 0 does take the slot: after a product of 0, a later 4 is ignored.
template <typename T>
void
SetNumber(std::atomic<T *> &slot, T value)
{
   if (slot.load() == NULL) {
      T *fresh = static_cast<T *>(Util_SafeMalloc(sizeof(T)));
      *fresh = value;
      Publish(slot, fresh);
   }
}

const char *
StringOr(const std::atomic<char *> &slot, const char *fallback)
{
   const char *value = slot.load();
   return value != NULL ? value : fallback;
}

/* A derived text: computed until a cached value exists. */
const char *
Cached(std::atomic<char *> &slot, char *(*compute)(void))
{
   // Threads that arrive together may each run compute, but all return the one published text.
   const char *value = slot.load();
   return value != NULL ? value : Publish(slot, compute());
}

char *
ComputeBuildString(void)
{
   uint64_t build = ProductState_GetBuildNumber();
   if (build == 0) {
      // Only a zero build is padded, giving "build-00000"; 1234 gives "build-1234" and 77 gives
      // "build-77".
      return Str_SafeAsprintf(NULL, "build-%05llu", 0ull);
   }
   return Str_SafeAsprintf(NULL, "build-%llu", (unsigned long long)build);
}

char *
ComputeFullVersion(void)
{
   // Goes through the cached build string, so the first call fixes that text too.
   return Str_SafeAsprintf(NULL, "%s %s", ProductState_GetVersion(), ProductState_GetBuildString());
}

char *
ComputeRegistryPath(void)
{
   return ProductState_GetRegistryPathForName(ProductState_GetName());
}

/* "key=value;" with the value escaped. */
void
AppendStringPair(char **text, const char *key, const char *value)
{
   // One flag for each byte value; the casts keep the index from going negative. '=' needs no
   // flag, because the reader splits a pair at its first '='. "Odd;Name#1" becomes
   // "Odd#3BName#231".
   int flags[256] = {0};
   flags[(unsigned char)kEscapeByte] = 1;
   flags[(unsigned char)';'] = 1;
   char *escaped = Escape_Encode(kEscapeByte, flags, value, strlen(value), NULL);
   VERIFY(escaped != NULL);
   StrUtil_AppendFormat(text, "%s=%s;", key, escaped);
   free(escaped);
}

} // namespace

// Takes effect once. A second call changes nothing, not even a field the first left unset by
// passing NULL. Fields already filled by a single setter keep their value.
void
ProductState_Set(uint32_t product, const char *name, const char *version, uint64_t buildNumber,
                 uint64_t capabilities, const char *bundleIdentifier)
{
   if (gStateSet.load()) {
      return;
   }
   gStateSet.store(true);
   SetNumber(gProduct, product);
   SetString(gName, name);
   SetString(gVersion, version);
   SetNumber(gBuildNumber, buildNumber);
   SetNumber(gCapabilities, capabilities);
   SetString(gBundleIdentifier, bundleIdentifier);
}

void
ProductState_SetProduct(uint32_t product)
{
   SetNumber(gProduct, product);
}

void
ProductState_SetName(const char *name)
{
   SetString(gName, name);
}

// ProductState_Set has no argument for the host directory, so it has to be set here. The first
// directory stays.
void
ProductState_SetHostDirectory(const char *directory)
{
   SetString(gHostDirectory, directory);
}

uint32_t
ProductState_GetProduct(void)
{
   const uint32_t *product = gProduct.load();
   return product == NULL || *product == 0 ? kDefaultProduct : *product;
}

// True when at least one bit of mask is in the product. The default counts: an unset product is 16
// and matches a mask of 16.
Bool
ProductState_IsProduct(uint32_t mask)
{
   return (ProductState_GetProduct() & mask) != 0;
}

// Reads the stored field without the default, so an unset product gives FALSE. A product of 4
// gives TRUE, 2 gives FALSE.
Bool
ProductState_TestProductBit2(void)
{
   const uint32_t *product = gProduct.load();
   return product != NULL && (*product & 4) != 0;
}

const char *
ProductState_GetName(void)
{
   return StringOr(gName, kDefaultName);
}

const char *
ProductState_GetVersion(void)
{
   return StringOr(gVersion, kDefaultVersion);
}

// An unset build number and one set to 0 look the same to callers.
uint64_t
ProductState_GetBuildNumber(void)
{
   const uint64_t *build = gBuildNumber.load();
   return build == NULL ? 0 : *build;
}

const char *
ProductState_GetBuildString(void)
{
   return Cached(gBuildString, ComputeBuildString);
}

const char *
ProductState_GetFullVersion(void)
{
   return Cached(gFullVersion, ComputeFullVersion);
}

const char *
ProductState_GetCompilationOption(void)
{
   return "Release";
}

const char *
ProductState_GetRegistryPath(void)
{
   return Cached(gRegistryPath, ComputeRegistryPath);
}

// Returns a new string that the caller frees, unlike ProductState_GetRegistryPath, whose cached
// text must not be freed.
char *
ProductState_GetRegistryPathForName(const char *name)
{
   return Str_SafeAsprintf(NULL, "SOFTWARE\\Quorvant\\%s", name);
}

// Without a directory the answer is the product name, not a path: a name of "First" gives "First".
const char *
ProductState_GetHostDirectory(void)
{
   return StringOr(gHostDirectory, ProductState_GetName());
}

uint64_t
ProductState_GetCapabilities(void)
{
   const uint64_t *capabilities = gCapabilities.load();
   return capabilities == NULL ? 0 : *capabilities;
}

const char *
ProductState_GetBundleIdentifier(void)
{
   return StringOr(gBundleIdentifier, "");
}

void
ProductState_GetVersionNumbers(unsigned *major, unsigned *minor, unsigned *patch)
{
   unsigned *numbers = gVersionNumbers.load();

   if (numbers == NULL) {
      // The zeroed array supplies the parts that sscanf does not reach: "3.x" stops after the
      // first number and gives 3, 0, 0.
      unsigned *fresh = static_cast<unsigned *>(Util_SafeCalloc(3, sizeof *fresh));
      const char *version = ProductState_GetVersion();
      // This version text holds no digits to parse, so it is given the numbers of kDefaultVersion.
      if (strcmp(version, "e.x.p") == 0) {
         fresh[0] = 8;
         fresh[1] = 20;
         fresh[2] = 0;
      } else {
         sscanf(version, "%u.%u.%u", &fresh[0], &fresh[1], &fresh[2]);
      }
      numbers = Publish(gVersionNumbers, fresh);
   }
   // A caller that needs only some of the parts may pass NULL for the others.
   if (major != NULL) {
      *major = numbers[0];
   }
   if (minor != NULL) {
      *minor = numbers[1];
   }
   if (patch != NULL) {
      *patch = numbers[2];
   }
}

void
ProductState_SetCompatibility(uint32_t product, const char *version)
{
   SetNumber(gCompatProduct, product);
   SetString(gCompatVersion, version);
}

// When nothing was set, the product is 0 but the version is the product's own. The version pointer
// belongs to the state and is not to be freed.
void
ProductState_GetCompatibility(uint32_t *product, const char **version)
{
   const uint32_t *compatProduct = gCompatProduct.load();

   if (product != NULL) {
      *product = compatProduct == NULL ? 0 : *compatProduct;
   }
   if (version != NULL) {
      *version = StringOr(gCompatVersion, ProductState_GetVersion());
   }
}

// Fields appear in the fixed order below, whatever the mask; bits without a field are ignored, and
// a mask of 0 gives an empty string. The caller frees the result.
char *
ProductState_Serialize(uint32_t mask)
{
   char *text = Util_SafeStrdup("");

   if (mask & PRODUCTSTATE_FLAG_PRODUCT) {
      StrUtil_AppendFormat(&text, "%s=%u;", "product", ProductState_GetProduct());
   }
   if (mask & PRODUCTSTATE_FLAG_NAME) {
      AppendStringPair(&text, "name", ProductState_GetName());
   }
   if (mask & PRODUCTSTATE_FLAG_VERSION) {
      AppendStringPair(&text, "version", ProductState_GetVersion());
   }
   if (mask & PRODUCTSTATE_FLAG_BUILDNUMBER) {
      StrUtil_AppendFormat(&text, "%s=%llu;", "buildnumber",
                           (unsigned long long)ProductState_GetBuildNumber());
   }
   if (mask & PRODUCTSTATE_FLAG_CAPABILITIES) {
      StrUtil_AppendFormat(&text, "%s=%llu;", "capabilities",
                           (unsigned long long)ProductState_GetCapabilities());
   }
   if (mask & PRODUCTSTATE_FLAG_BUNDLEID) {
      AppendStringPair(&text, "bundleidentifier", ProductState_GetBundleIdentifier());
   }
   return text;
}

// Starts from the current values, lets the text override them and passes everything to
// ProductState_Set in one call. The result tells which fields were read from the text, not which
// took effect: if the state was set before, nothing changes. Fields missing from the text are set
// to what their getters answer now, defaults included.
uint32_t
ProductState_Deserialize(const char *text)
{
   uint32_t product = ProductState_GetProduct();
   char *name = Util_SafeStrdup(ProductState_GetName());
   char *version = Util_SafeStrdup(ProductState_GetVersion());
   uint64_t buildNumber = ProductState_GetBuildNumber();
   uint64_t capabilities = ProductState_GetCapabilities();
   char *bundleIdentifier = Util_SafeStrdup(ProductState_GetBundleIdentifier());
   uint32_t found = 0;
   unsigned index = 0;
   char *token;

   while ((token = StrUtil_GetNextToken(&index, text, ";")) != NULL) {
      char *equals = strchr(token, '=');
      // A token without '=' or with nothing after it, such as "name=", is skipped and leaves both
      // the field and its bit alone.
      if (equals == NULL || equals[1] == '\0') {
         free(token);
         continue;
      }
      *equals = '\0';
      const char *key = token;
      const char *raw = equals + 1;
      // Decoded only after the text was split at ';', so an escaped "#3B" can put a ';' into a
      // value without ending it.
      char *value = Escape_Decode(kEscapeByte, raw, strlen(raw), NULL);
      VERIFY(value != NULL);
      int32_t number32;
      int64_t number64;
      uint64_t unsigned64;
      if (strcmp(key, "product") == 0) {
         // A value that does not parse, such as "x", keeps the current product and leaves its bit
         // off.
         if (StrUtil_StrToInt(&number32, value)) {
            product = (uint32_t)number32;
            found |= PRODUCTSTATE_FLAG_PRODUCT;
         }
      } else if (strcmp(key, "name") == 0) {
         free(name);
         name = Util_SafeStrdup(value);
         found |= PRODUCTSTATE_FLAG_NAME;
      } else if (strcmp(key, "version") == 0) {
         // The copy held so far is freed first, so a repeated key is allowed and the last one
         // wins: "version=2.0;version=3.0" gives 3.0.
         free(version);
         version = Util_SafeStrdup(value);
         found |= PRODUCTSTATE_FLAG_VERSION;
      } else if (strcmp(key, "buildnumber") == 0) {
         if (StrUtil_StrToUint64(&unsigned64, value)) {
            buildNumber = unsigned64;
            found |= PRODUCTSTATE_FLAG_BUILDNUMBER;
         }
      } else if (strcmp(key, "capabilities") == 0) {
         // Parsed as signed, so "-1" is accepted and sets all 64 bits.
         if (StrUtil_StrToInt64(&number64, value)) {
            capabilities = (uint64_t)number64;
            found |= PRODUCTSTATE_FLAG_CAPABILITIES;
         }
      } else if (strcmp(key, "bundleidentifier") == 0) {
         free(bundleIdentifier);
         bundleIdentifier = Util_SafeStrdup(value);
         found |= PRODUCTSTATE_FLAG_BUNDLEID;
      }
      free(value);
      free(token);
   }
   // The strings can be freed afterwards because SetString stores copies of its own.
   ProductState_Set(product, name, version, buildNumber, capabilities, bundleIdentifier);
   free(name);
   free(version);
   free(bundleIdentifier);
   return found;
}
