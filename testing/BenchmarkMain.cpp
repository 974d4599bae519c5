// The main of every benchmark program: Google Benchmark's own, after the display guard.
#include <benchmark/benchmark.h>

#include "testing/PrivateDisplay.h"

int main(int argc, char** argv)
{
    testing_support::useOnlyAPrivateDisplay();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
