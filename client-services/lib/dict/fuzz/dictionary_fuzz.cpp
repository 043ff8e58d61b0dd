/*
 * Fuzz target of the dictionary files: any text read as a dictionary file
 * either fails to load or loads into entries that, written back and read
 * again, are the same entries, and a second write gives the same text as
 * the first (the layout of a rewritten file is stable). A line whose text
 * ends in CR cannot be written back as it was read, since the format reads
 * CR LF as a line end and each line is written with LF; such CRs are taken
 * out of the input first.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/public/dictionary.h"
#include "lib/public/msgList.h"
#include "lib/public/unicode.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

void
Require(bool condition, const char *what)
{
   if (!condition) {
      fprintf(stderr, "dictionary check failed: %s\n", what);
      abort();
   }
}

void
Collect(const char *name, const char *text, uint32_t, void *data)
{
   static_cast<Entries *>(data)->emplace_back(name, text == NULL ? "" : text);
}

Entries
EntriesOf(Dictionary *dict)
{
   Entries entries;
   Dictionary_Iterate(dict, Collect, &entries, FALSE);
   return entries;
}

std::string
Written(Dictionary *dict)
{
   char *buffer = NULL;
   size_t size = 0;
   Require(Dictionary_WriteToBuffer(dict, &buffer, &size), "a loaded dictionary can be written");
   Require(size > 0 && buffer[size - 1] == '\0', "the written text ends in its NUL");
   std::string text(buffer, size - 1);
   free(buffer);
   return text;
}

/* The text with the CRs before each LF (and at its end) taken out. */
std::string
WithoutCrAtLineEnds(const std::string &text)
{
   std::string out;
   for (size_t i = 0; i < text.size(); i++) {
      size_t end = i;
      while (end < text.size() && text[end] == '\r') {
         end++;
      }
      if (end > i && (end == text.size() || text[end] == '\n')) {
         i = end - 1;
         continue;
      }
      out += text[i];
   }
   return out;
}

/* The dictionary, or NULL when the text does not load. */
Dictionary *
Loaded(const std::string &text)
{
   Dictionary *dict = Dictionary_Create();
   MsgList *messages = NULL;
   Bool ok = DictionaryParseBuffer(dict, text.c_str(), FALSE, UNICODE_ENCODING_UTF8, &messages);
   MsgList_Free(messages);
   if (!ok) {
      Dictionary_Free(dict);
      return NULL;
   }
   return dict;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* The files are read as NUL-terminated texts. */
   std::string text(reinterpret_cast<const char *>(data), size);
   text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
   text = WithoutCrAtLineEnds(text);

   Dictionary *first = Loaded(text);
   if (first == NULL) {
      return 0;
   }
   std::string written = Written(first);
   Dictionary *second = Loaded(written);
   Require(second != NULL, "a written dictionary loads again");
   Require(EntriesOf(second) == EntriesOf(first), "reading back gives the same entries");
   Require(Written(second) == written, "a second write gives the same text");
   Dictionary_Free(second);
   Dictionary_Free(first);
   return 0;
}
