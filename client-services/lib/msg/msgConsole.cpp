/*
 * The console user interface of the message facility. Answers are read a
 * line at a time so a bad answer never leaves half a line for the next
 * prompt; the end of standard input gives the default, so a program run
 * without a terminal cannot hang on a question.
 */
#include "lib/public/msgConsole.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/msg/msgInt.h"
#include "lib/public/msgLocalize.h"
#include "lib/public/msgPost.h"
#include "lib/public/productState.h"
#include "lib/public/strutil.h"

namespace {

constexpr int kLineWidth = 79;
constexpr int kShownProgress = 64;
constexpr size_t kAnswerLine = 1024;

/* The text of the progress shown now; one thread shows progress. */
char gProgressText[kLineWidth + 1];

void
WriteHeader(const char *marked, const char *text)
{
   char *title = Msg_Localize(marked);

   fprintf(stdout, "\n\n%s %s:\n%s\n", ProductState_GetName(), title, text);
   free(title);
}

void
WriteChoice(int number, const char *marked)
{
   char *label = Msg_LocalizeButtonText(marked);

   fprintf(stdout, "%d) %s\n", number, label);
   free(label);
}

void
WritePrompt(int choices)
{
   char *prompt =
      Msg_FormatLocalized("@&!*@*@(msg.msg.chooseNumber)Select a number from 0-%d: ", choices - 1);

   fprintf(stdout, "\n%s", prompt);
   fflush(stdout);
   free(prompt);
}

/* Skips what is left of a line longer than the buffer; FALSE at the end of input. */
bool
DiscardRestOfLine(void)
{
   int c;

   while ((c = getchar()) != EOF && c != '\n') {
   }
   return c != EOF;
}

/* One answer line as a choice below choices; -1 for a line that is not one. */
int
ParseChoice(const char *line, int choices)
{
   const char *rest = line;
   uint32_t number;

   if (!StrUtil_ParseDecimalUint(&number, &rest)) {
      return -1;
   }
   while (*rest == ' ' || *rest == '\t' || *rest == '\r') {
      rest++;
   }
   if ((*rest != '\n' && *rest != '\0') || number >= (uint32_t)choices) {
      return -1;
   }
   return (int)number;
}

} // namespace

void
MsgConsolePost(int severity, const char *id, const char *text)
{
   (void)id;
   fprintf(stderr, "\n%s %s:\n%s\n", ProductState_GetName(),
           MsgList_StripId(MsgSeverityCaption(severity)), text);
   fflush(stderr);
}

int
MsgConsoleQuestion(const char *const *labels, int defaultIndex, const char *id, const char *text)
{
   int count = 0;
   char line[kAnswerLine];

   (void)id;
   WriteHeader("@&!*@*@(msg.msg.question)Question", text);
   while (labels[count] != NULL) {
      WriteChoice(count, labels[count]);
      count++;
   }
   for (;;) {
      size_t length;
      int choice;

      WritePrompt(count);
      if (fgets(line, sizeof line, stdin) == NULL) {
         return defaultIndex;
      }
      length = strlen(line);
      if (length > 0 && line[length - 1] != '\n' && !feof(stdin)) {
         if (!DiscardRestOfLine()) {
            return defaultIndex;
         }
         continue;
      }
      choice = ParseChoice(line, count);
      if (choice >= 0) {
         return choice;
      }
   }
}

int
MsgConsoleProgress(const char *id, const char *text, int percent, Bool cancellable)
{
   char line[kLineWidth + 1];

   (void)id;
   (void)cancellable;
   if (percent < 0) {
      snprintf(gProgressText, sizeof gProgressText, "%s", text == NULL ? "" : text);
   }
   snprintf(line, sizeof line, "%.*s (%d%%)", kShownProgress, gProgressText, percent);
   fprintf(stdout, "\r%-*.*s", kLineWidth, kLineWidth, line);
   if (percent > 100) {
      fputc('\n', stdout);
   }
   fflush(stdout);
   return 0;
}

int
MsgConsoleHint(Bool cancelAllowed, const char *id, const char *text)
{
   int choices = cancelAllowed ? 2 : 1;

   (void)id;
   WriteHeader("@&!*@*@(msg.msg.hint)Hint", text);
   WriteChoice(0, "@&!*@*@(button.ok)OK");
   if (cancelAllowed) {
      WriteChoice(1, "@&!*@*@(button.cancel)Cancel");
   }
   for (;;) {
      int choice;
      int read;

      WritePrompt(choices);
      read = scanf("%d", &choice);
      if (read == EOF || !DiscardRestOfLine()) {
         /* Without input the hint counts as seen. */
         return read == 1 && choice >= 0 && choice < choices ? choice : MSG_HINT_OK;
      }
      if (read == 1 && choice >= 0 && choice < choices) {
         return choice;
      }
   }
}
