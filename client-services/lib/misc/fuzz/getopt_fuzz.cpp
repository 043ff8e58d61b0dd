/*
 * Fuzz target of the option parser: a table of long-option records and a
 * command line from the input. Util_GetoptFromTable must parse the command
 * line exactly as getopt_long does with the short-option text and long-option
 * array that the table's rules give, written out here, step by step: the same
 * results, the same option arguments, the same flags set, and the same place
 * in the command line.
 */
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzInput.h"
#include "lib/public/util.h"

namespace {

constexpr size_t kMaxRecords = 8;
constexpr size_t kMaxArguments = 12;
constexpr int kMaxSteps = 32;

/* What one parse step gave, with optarg as an offset into the command line. */
struct Step {
   int result;
   int index;
   long argument; // -1: none; else argument number * 4096 + offset
   int optionCharacter;
   int flags[kMaxRecords];

   bool
   operator==(const Step &other) const
   {
      return result == other.result && index == other.index && argument == other.argument &&
             optionCharacter == other.optionCharacter &&
             memcmp(flags, other.flags, sizeof flags) == 0;
   }
};

struct CommandLine {
   std::vector<std::string> words;
   std::vector<char *> argv;

   void
   Reset()
   {
      argv.clear();
      for (std::string &word : words) {
         argv.push_back(word.data());
      }
      argv.push_back(NULL);
   }
};

long
ArgumentPlace(const CommandLine &line, const char *argument)
{
   if (argument == NULL) {
      return -1;
   }
   for (size_t i = 0; i < line.words.size(); i++) {
      const char *start = line.words[i].c_str();
      if (argument >= start && argument <= start + line.words[i].size()) {
         return static_cast<long>(i * 4096 + static_cast<size_t>(argument - start));
      }
   }
   fprintf(stderr, "getopt check failed: an option argument outside the command line\n");
   abort();
}

/* The short-option text and long-option array the table's rules give. */
std::string
ShortOptions(const std::vector<option> &records, int mode, bool silent)
{
   std::string text = mode == 1 ? "+" : mode == 2 ? "-" : "";

   if (silent) {
      text += ":";
   }
   for (const option &record : records) {
      if (record.val >= 1 && record.val <= 255) {
         text.push_back(static_cast<char>(record.val));
         text += record.has_arg == required_argument   ? ":"
                 : record.has_arg == optional_argument ? "::"
                                                       : "";
      }
   }
   return text;
}

std::vector<option>
LongOptions(const std::vector<option> &records)
{
   std::vector<option> named;

   for (const option &record : records) {
      if (record.name != NULL) {
         named.push_back(record);
      }
   }
   named.push_back(option{NULL, 0, NULL, 0});
   return named;
}

template <typename Parse>
std::vector<Step>
Steps(CommandLine &line, int *flags, bool questionIsOption, bool colonIsOption, Parse parse)
{
   std::vector<Step> steps;

   line.Reset();
   memset(flags, 0, kMaxRecords * sizeof *flags);
   optind = 0; /* glibc starts a new scan from scratch */
   opterr = 0;
   for (int i = 0; i < kMaxSteps; i++) {
      optarg = NULL; /* only some steps set it: what an earlier one left must not count */
      Step step;
      step.result = parse(static_cast<int>(line.words.size()), line.argv.data());
      step.index = optind;
      step.argument = ArgumentPlace(line, optarg);
      /*
       * glibc carries optopt over from earlier scans: it means something after
       * an error only (a '?' or ':' that is not an option of the table's own).
       */
      bool error =
         (step.result == ':' && !colonIsOption) || (step.result == '?' && !questionIsOption);
      step.optionCharacter = error ? optopt : 0;
      memcpy(step.flags, flags, sizeof step.flags);
      steps.push_back(step);
      if (step.result == -1) {
         break;
      }
   }
   return steps;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const char *const kNames[] = {"alpha", "beta", "a", "al", "help", "x-y", "", "alphabet"};
   static int flags[kMaxRecords];
   FuzzInput in(data, size);
   std::vector<std::string> names;
   std::vector<option> records;

   size_t count = in.Below(kMaxRecords + 1);
   names.reserve(count);
   for (size_t i = 0; i < count; i++) {
      uint64_t naming = in.Below(4);
      names.push_back(naming == 0 ? in.Text() : kNames[in.Below(8)]);
      option record;
      record.name = naming == 1 ? NULL : names.back().c_str();
      record.has_arg = static_cast<int>(in.Below(3));
      record.flag = in.Below(4) == 0 ? &flags[i] : NULL;
      uint64_t value = in.Below(4);
      record.val = value == 0   ? static_cast<int>(in.Below(300))
                   : value == 1 ? "abcxyz0?:-+W;"[in.Below(13)]
                                : 'a' + static_cast<int>(in.Below(26));
      if (record.name == NULL && record.val == 0) {
         record.val = 'q'; /* a nameless record of value 0 would end the table */
      }
      records.push_back(record);
   }
   int mode = static_cast<int>(in.Below(4));
   bool silent = in.Flag();

   CommandLine line;
   line.words.push_back("prog");
   for (size_t n = in.Below(kMaxArguments); n > 0 && !in.Empty(); n--) {
      line.words.push_back(in.Text());
   }

   std::vector<option> table = records;
   table.push_back(option{NULL, 0, NULL, 0});
   bool questionIsOption = false;
   bool colonIsOption = false;
   for (const option &record : records) {
      questionIsOption = questionIsOption || record.val == '?';
      colonIsOption = colonIsOption || record.val == ':';
   }
   std::vector<Step> library =
      Steps(line, flags, questionIsOption, colonIsOption, [&](int argc, char **argv) {
         return Util_GetoptFromTable(argc, argv, table.data(), mode, silent ? TRUE : FALSE);
      });

   std::string shortOptions = ShortOptions(records, mode, silent);
   std::vector<option> longOptions = LongOptions(records);
   std::vector<Step> reference =
      Steps(line, flags, questionIsOption, colonIsOption, [&](int argc, char **argv) {
         return getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), NULL);
      });

   if (library != reference) {
      fprintf(stderr,
              "getopt check failed: the table parses as its short and long options\n"
              "short options \"%s\"\n",
              shortOptions.c_str());
      for (const std::vector<Step> *steps : {&library, &reference}) {
         fprintf(stderr, steps == &library ? "table:" : "getopt_long:");
         for (const Step &step : *steps) {
            fprintf(stderr, " (%d %d %ld %d)", step.result, step.index, step.argument,
                    step.optionCharacter);
         }
         fprintf(stderr, "\n");
      }
      abort();
   }
   return 0;
}
