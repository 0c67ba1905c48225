// name_match_bench: the two scaling cases of member-name matching, with
// Google Benchmark: a name of 8 MiB and four million components looked up
// in a set of a million names, and building that set.
#include <benchmark/benchmark.h>

#include <string>

#include "FnStringCollection.h"
#include "MemberNameMatcher.h"

namespace {

const int kComponents = 4 << 20;  // "a/" each: 8 MiB
const int kSetSize = 1000000;

std::string DeepName(const char* last)
{
    std::string name;
    name.reserve(2 * static_cast<size_t>(kComponents) + 8);
    for (int i = 0; i < kComponents; i++)
        name += "a/";
    return name + last;
}

// A million names in no order, as a list file brings them.
void AddNames(FnStringCollection& names)
{
    for (int i = 0; i < kSetSize; i++) {
        int k = static_cast<int>((static_cast<long long>(i) * 7919) % kSetSize);
        names.AddString(esprintf("usr/share/doc/pkg%d/file%d.txt", k % 5000, k));
    }
}

// The member's name walks its whole length: the set holds a name of the
// same depth that differs only in its last component, so every byte is
// hashed and the longest prefixes are looked up.
void DeepNameMiss(benchmark::State& state)
{
    const Estring member(DeepName("f").c_str());
    FnStringCollection names;
    AddNames(names);
    names.AddString(DeepName("g").c_str());
    CMemberNameMatcher matcher(names, CMemberNameMatcher::matchAnyCase, true);
    matcher.Drops("");  // the set is hashed at the first lookup, outside the timing
    for (auto _ : state)
        benchmark::DoNotOptimize(matcher.Drops(member));
    state.SetBytesProcessed(state.iterations() * member.length());
}

// The deep name matches a set entry of the same length: the hit is
// confirmed by comparing all 8 MiB, without regard to case.
void DeepNameHit(benchmark::State& state)
{
    const Estring member(DeepName("f").c_str());
    FnStringCollection names;
    AddNames(names);
    names.AddString(DeepName("F").c_str());
    CMemberNameMatcher matcher(names, CMemberNameMatcher::matchAnyCase, true);
    matcher.Drops("");
    for (auto _ : state)
        benchmark::DoNotOptimize(matcher.Drops(member));
    state.SetBytesProcessed(state.iterations() * member.length());
}

// A million names added, put in order, and hashed by the matcher's first
// lookup: what an operation with a list of a million names pays first.
void BuildMillionNameSet(benchmark::State& state)
{
    for (auto _ : state) {
        FnStringCollection names;
        AddNames(names);
        CMemberNameMatcher matcher(names, CMemberNameMatcher::matchAnyCase, true);
        benchmark::DoNotOptimize(matcher.Drops("usr/share/doc/pkg1/file1.txt"));
    }
    state.SetItemsProcessed(state.iterations() * kSetSize);
}

}  // namespace

BENCHMARK(DeepNameMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(DeepNameHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildMillionNameSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
