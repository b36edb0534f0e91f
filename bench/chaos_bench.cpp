// The chaos run of the whole program (tests/support/chaos.h), longer than the
// test's: chaos_bench [rounds] [--seed N] [--steps N] [--trace]. Prints each
// round's faults as they are found and the run's figures (requests, replies,
// streams, disruptions per second); exits 1 when any round found a fault.
#include "core/startup.h"
#include "support/chaos.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    // The program reads PDF documents in a worker started from its own
    // executable: this one.
    if (argc == 3 && std::wcscmp(argv[1], L"--pdf-text") == 0)
        return app::PdfWorkerMain(_wtoi(argv[2]));
    int rounds = 40;
    zt::ChaosOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring a = argv[i];
        if (a == L"--seed" && i + 1 < argc)
            options.seed = static_cast<std::uint32_t>(_wtoi(argv[++i]));
        else if (a == L"--steps" && i + 1 < argc)
            options.steps = _wtoi(argv[++i]);
        else if (a == L"--trace")
            options.trace = true;
        else
            rounds = std::max(1, _wtoi(argv[i]));
    }
    zt::ChaosRun run(options);
    if (!run.Start())
        return 1;
    std::printf("chaos: %d rounds of %d steps, seed %u\n", rounds, options.steps, options.seed);
    int faults = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        for (const std::string& fault : run.Round())
        {
            ++faults;
            std::printf("FAULT %s\n", fault.c_str());
        }
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto& f = run.figures();
    std::printf("%d rounds in %.1f s: %lld requests (%.1f/s), %lld replies, %lld streams, %lld disruptions; "
                "%d faults\n",
                f.rounds, seconds, f.requests, f.requests / seconds, f.replies, f.streams, f.disruptions, faults);
    std::fflush(stdout);
    // Threads of the program's modules run on: end as the program does.
    ExitProcess(faults == 0 ? 0 : 1);
}
