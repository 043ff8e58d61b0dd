/*
 * The line list of a dictionary beyond reading and writing: adding a line
 * (as reading does for every kept line), and the lines a program puts at
 * the top of a file: an interpreter line, header lines.
 */
#include <cstring>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/dictll.h"
#include "lib/public/dynbuf.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

// Puts lines into a dictionary's doubly linked line list, and sets an interpreter line or a block
// of header lines at its top. Both top-of-file routines first look at the lines already there,
// then go through DictionaryAddLine, which formats the text, ties the line to its entry and links
// it in. The lines they add have no entry.
DictionaryLine *
DictionaryAddLine(Dictionary *dict, const char *text, DictionaryEntry *entry, Bool atFront)
{
   DictionaryLine *line = (DictionaryLine *)Util_SafeCalloc(1, sizeof *line);
   DynBuf formatted;

   DynBuf_Init(&formatted);
   if (!DictLine_Format(&formatted, NULL, text)) {
      Panic("Failed to marshal line: %s\n", text);
   }
   line->text = DynBuf_DetachString(&formatted);
   line->entry = entry;
   if (entry != NULL) {
      entry->line = line;
   }
   if (atFront) {
      // An empty list has no old first line to point back, so the assignment below sets lastLine
      // instead and the new line is both ends.
      line->next = dict->firstLine;
      (dict->firstLine != NULL ? dict->firstLine->prev : dict->lastLine) = line;
      dict->firstLine = line;
   } else {
      line->prev = dict->lastLine;
      (dict->lastLine != NULL ? dict->lastLine->next : dict->firstLine) = line;
      dict->lastLine = line;
   }
   return line;
}

Bool
Dictionary_AddInterpreterLine(Dictionary *dict, const char *interpreter)
{
   char *text;

   if (dict->firstLine != NULL && strncmp(dict->firstLine->text, "#!", 2) == 0) {
      return FALSE;
   }
   text = Str_SafeAsprintf(NULL, "#!%s", interpreter);
   DictionaryAddLine(dict, text, NULL, TRUE);
   DictionaryFreeString(text);
   return TRUE;
}

void
Dictionary_PrependHeaderLines(const char *const *lines, Dictionary *dict)
{
   const DictionaryLine *line = dict->firstLine;
   size_t count = 0;
   bool same = true;

   for (; lines[count] != NULL; count++) {
      size_t length = strlen(lines[count]);

      // A match is the header plus "\n" exactly: for "# a", the stored "# a\n" matches and "#
      // ab\n" does not.
      if (same && (line == NULL || strncmp(line->text, lines[count], length) != 0 ||
                   strcmp(line->text + length, "\n") != 0)) {
         same = false;
      }
      if (line != NULL) {
         line = line->next;
      }
   }
   if (same) {
      return;
   }
   // Each line goes to the very front, so adding them backwards leaves them in the given order.
   while (count > 0) {
      DictionaryAddLine(dict, lines[--count], NULL, TRUE);
   }
}
