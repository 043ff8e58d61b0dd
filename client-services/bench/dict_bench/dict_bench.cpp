/*
 * Loading large dictionaries: a text of N distinct definitions parsed into
 * a new dictionary, then every name looked up once. The cases' repetitions
 * run interleaved, and the program ends with the cost per entry at 200,000
 * against that at 10,000 (goal: no quadratic term; 200,000 entries load
 * well under a second).
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/public/dictionary.h"
#include "testing/bench/PairedRuns.h"

namespace {

std::string
DefinitionsText(int count)
{
   std::string text;

   for (int i = 0; i < count; i++) {
      text += "setting.number" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
   }
   return text;
}

void
LoadDefinitions(benchmark::State &state)
{
   int count = (int)state.range(0);
   std::string text = DefinitionsText(count);

   for (auto _ : state) {
      Dictionary *dict = Dictionary_Create();
      MsgList *messages = NULL;

      if (!Dictionary_LoadFromBufferWithMsgList(dict, text.c_str(), FALSE, &messages)) {
         state.SkipWithError("the text did not load");
      }
      MsgList_Free(messages);
      benchmark::DoNotOptimize(Dictionary_GetAsString(dict, "setting.number0"));
      Dictionary_Free(dict);
   }
   state.SetItemsProcessed(state.iterations() * count);
}

void
LookUpEveryName(benchmark::State &state)
{
   int count = (int)state.range(0);
   std::string text = DefinitionsText(count);
   Dictionary *dict = Dictionary_Create();
   MsgList *messages = NULL;
   std::vector<std::string> names;

   Dictionary_LoadFromBufferWithMsgList(dict, text.c_str(), FALSE, &messages);
   MsgList_Free(messages);
   for (int i = 0; i < count; i++) {
      names.push_back("SETTING.number" + std::to_string(i));
   }
   for (auto _ : state) {
      for (const std::string &name : names) {
         benchmark::DoNotOptimize(Dictionary_GetAsString(dict, name.c_str()));
      }
   }
   state.SetItemsProcessed(state.iterations() * count);
   Dictionary_Free(dict);
}

BENCHMARK(LoadDefinitions)->Arg(10000)->Arg(25000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(LookUpEveryName)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int
main(int argc, char **argv)
{
   using zv::bench::AtLeast;

   /*
    * Entries per second at 200,000 over those at 10,000: 1.0 is a cost per entry that does not
    * grow, a quadratic term alone gives 0.05; at least 0.1 leaves room for the larger working set.
    */
   return zv::bench::RunPaired(
      argc, argv,
      {
         {"load per entry, 200,000 / 10,000 entries", "LoadDefinitions/200000",
          "LoadDefinitions/10000", AtLeast(0.1), "items_per_second"},
         {"look-up per entry, 200,000 / 10,000 entries", "LookUpEveryName/200000",
          "LookUpEveryName/10000", AtLeast(0.1), "items_per_second"},
      });
}
