/*
 * Loading large dictionaries: a text of N distinct definitions parsed into
 * a new dictionary, then every name looked up once. The time per entry
 * should not grow with N (goal: 200,000 entries load within 20 times the
 * time of 10,000, i.e. linearly, and well under a second).
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/public/dictionary.h"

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

BENCHMARK_MAIN();
