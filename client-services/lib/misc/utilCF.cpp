/*
 * CoreFoundation helpers over the platform's object model: strings copied
 * out as UTF-8 (through the direct character pointer when there is one),
 * property-list files read whole and parsed, and the version texts of the
 * system's version dictionary.
 */
#include "lib/public/utilCF.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/public/dynbuf.h"
#include "lib/public/log.h"
#include "lib/public/util.h"
#include "platform/plist/CFData.h"
#include "platform/plist/CFPropertyList.h"

namespace {

// Copies text out of CoreFoundation objects and loads property lists whose root is a dictionary. A
// dictionary from Util_ReadPlistDictionary belongs to the caller, who must release it;
// HostinfoMacVersionStrings only borrows the one it is given. Each version text passes through
// CopyStringValue and Util_CFStringToUtf8Copy and comes back as memory to be released with free.
Bool ReadWholeFile(const char *path, DynBuf *contents);
Bool CopyStringValue(CFDictionaryRef dictionary, const char *key, char **out);

} // namespace

char *
Util_CFStringToUtf8Copy(CFStringRef string)
{
   const char *direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8);

   // The direct pointer belongs to the string, hence the copy. CoreFoundation may return NULL here
   // even for a convertible string, so the slower path must stay.
   if (direct != NULL) {
      return Util_SafeStrdup(direct);
   }
   // The maximum size leaves out the terminator, hence the extra byte.
   CFIndex size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
   char *text = static_cast<char *>(Util_SafeMalloc(static_cast<size_t>(size)));
   if (!CFStringGetCString(string, text, size, kCFStringEncodingUTF8)) {
      Log("Failed to get C string from CFString.\n");
      free(text);
      return NULL;
   }
   return text;
}

CFDictionaryRef
Util_ReadPlistDictionary(const char *path)
{
   DynBuf contents;

   DynBuf_Init(&contents);
   if (!ReadWholeFile(path, &contents)) {
      DynBuf_Destroy(&contents);
      return NULL;
   }
   // CFDataCreate copies the bytes, so the buffer can be destroyed straight away.
   CFDataRef data =
      CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(DynBuf_Get(&contents)),
                   static_cast<CFIndex>(DynBuf_GetSize(&contents)));
   DynBuf_Destroy(&contents);
   CFPropertyListRef root =
      CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, NULL, NULL);
   CFRelease(data);
   if (root == NULL) {
      return NULL;
   }
   // A property list may also have an array or a string at its root; such a root is released and
   // refused.
   if (CFGetTypeID(root) != CFDictionaryGetTypeID()) {
      CFRelease(root);
      return NULL;
   }
   return static_cast<CFDictionaryRef>(root);
}

Bool
HostinfoMacVersionStrings(CFDictionaryRef dictionary, char **name, char **version, char **build)
{
   char **outs[] = {name, version, build};
   const char *keys[] = {"ProductName", "ProductVersion", "ProductBuildVersion"};
   Bool ok = TRUE;

   // Clearing every output first lets the cleanup below free all of them, including those the loop
   // never reached.
   for (char **out : outs) {
      if (out != NULL) {
         *out = NULL;
      }
   }
   for (size_t i = 0; i < CS_ARRAYSIZE(outs) && ok; i++) {
      // A NULL output means the caller does not want that text, and it counts as success.
      ok = outs[i] == NULL || CopyStringValue(dictionary, keys[i], outs[i]);
   }
   // The result is all or nothing: if ProductVersion is missing, the ProductName already copied is
   // freed again.
   if (!ok) {
      for (char **out : outs) {
         if (out != NULL) {
            free(*out);
            *out = NULL;
         }
      }
   }
   return ok;
}

namespace {

Bool
ReadWholeFile(const char *path, DynBuf *contents)
{
   FILE *file = fopen(path, "rb");
   char chunk[4096];
   size_t n;
   Bool ok = file != NULL;

   while (ok && (n = fread(chunk, 1, sizeof chunk, file)) > 0) {
      ok = DynBuf_Append(contents, chunk, n);
   }
   if (file != NULL) {
      // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
      ok = ok && !ferror(file);
      fclose(file);
   }
   return ok;
}

/* *out = a UTF-8 copy of the string under key (NULL and FALSE when absent or not a string). */
Bool
CopyStringValue(CFDictionaryRef dictionary, const char *key, char **out)
{
   *out = NULL;
   CFStringRef keyString =
      CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
   // The dictionary keeps ownership of the value, so only the key created above is released.
   CFTypeRef value = CFDictionaryGetValue(dictionary, keyString);
   CFRelease(keyString);
   if (value == NULL || CFGetTypeID(value) != CFStringGetTypeID()) {
      return FALSE;
   }
   *out = Util_CFStringToUtf8Copy(static_cast<CFStringRef>(value));
   return *out != NULL;
}

} // namespace
