#pragma once

// Runs a benchmark binary's benchmarks and then prints, for each subject, its
// time per iteration over the time of a plain copy of the same data: the
// figure our overhead is judged by, independent of the machine's speed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrelix::bench
{
// The usual console table, keeping each benchmark's time per iteration (the
// median when run with repetitions, otherwise its one run).
class PlainCopyRatio : public benchmark::ConsoleReporter
{
public:
    struct Subject
    {
        const char* benchmark; // function name as registered
        const char* label;     // what the printed line calls it
    };

    // Plain text: the figures usually end up in logs.
    PlainCopyRatio() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || ! (median || run.run_type == Run::RT_Iteration))
                continue;

            const auto& name = run.run_name.function_name;
            if (median || medians.count (name) == 0)
                nanosecondsPerIteration[name] = run.GetAdjustedRealTime();
            if (median)
                medians.insert (name);
        }
        ConsoleReporter::ReportRuns (runs);
    }

    // Prints "<label> / plain copy ratio: <x>" for each subject that ran,
    // when the plain copy ran too (a --benchmark_filter may leave it out).
    void printRatios (const char* plainCopy, std::initializer_list<Subject> subjects) const
    {
        const auto plain = nanosecondsPerIteration.find (plainCopy);
        if (plain == nanosecondsPerIteration.end() || ! (plain->second > 0.0))
            return;
        for (const auto& subject : subjects)
            if (const auto it = nanosecondsPerIteration.find (subject.benchmark); it != nanosecondsPerIteration.end())
                std::printf ("%s / plain copy ratio: %.1f\n", subject.label, it->second / plain->second);
    }

    // The whole main of a ratio benchmark: runs what the command line selects,
    // then prints the ratios. Returns the process exit code.
    static int run (int argc, char** argv, const char* plainCopy, std::initializer_list<Subject> subjects)
    {
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;

        PlainCopyRatio reporter;
        benchmark::RunSpecifiedBenchmarks (&reporter);
        benchmark::Shutdown();
        reporter.printRatios (plainCopy, subjects);
        return 0;
    }

private:
    std::map<std::string, double> nanosecondsPerIteration;
    std::set<std::string> medians;
};
} // namespace kestrelix::bench
