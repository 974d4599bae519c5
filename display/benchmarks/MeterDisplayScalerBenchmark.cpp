#include <benchmark/benchmark.h>

#include "display/MeterDisplayScaler.h"

// dBToPct runs in every bar's paint and for every gradient stop of every meter.
static void BM_dBToPct(benchmark::State& state)
{
    MeterDisplayScaler scaler;
    scaler.setDbMarks(static_cast<MarkIncrements>(state.range(0)));
    float db = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(scaler.dBToPct(db));
        db -= 0.37f;
        if (db < -110.0f)
            db = 5.0f;
    }
}
BENCHMARK(BM_dBToPct)->Arg(1)->Arg(3)->Arg(13);
